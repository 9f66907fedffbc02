// A symbol's place in a symbol string, in one type. The stages count symbols
// from 0; the header search names the pattern's place counting from 1, as a
// search for a substring does. The conversion happens here and nowhere else.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

namespace t2000 {

class SymbolIndex {
public:
    constexpr SymbolIndex() = default;
    // The symbol at 0-based index i.
    static constexpr SymbolIndex at(int64_t i) { return SymbolIndex(i); }
    // The symbol a 1-based position names.
    static constexpr SymbolIndex ordinal(int64_t p) { return SymbolIndex(p - 1); }

    // 0-based, the index into the string.
    constexpr int64_t index() const { return i_; }
    constexpr size_t offset() const { return static_cast<size_t>(i_); }
    // 1-based, as the header search counts.
    constexpr int64_t position() const { return i_ + 1; }

    constexpr SymbolIndex operator+(int64_t n) const { return SymbolIndex(i_ + n); }
    constexpr SymbolIndex operator-(int64_t n) const { return SymbolIndex(i_ - n); }
    constexpr int64_t operator-(SymbolIndex o) const { return i_ - o.i_; }
    constexpr auto operator<=>(const SymbolIndex &) const = default;

private:
    constexpr explicit SymbolIndex(int64_t i) : i_(i) {}
    int64_t i_ = 0;
};

// A range of symbols: the first one's 0-based index and how many follow it
// (a highlighted range covers start to start + length, both included).
struct SymbolRange {
    int32_t start = 0;
    int32_t length = 0;
};

} // namespace t2000
