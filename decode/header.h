// Header search and header record.
//
// Header block, offsets in symbols from the first symbol of the header pattern.
// Every byte is eight symbols, most significant bit first; 16-bit fields are
// little-endian (low byte first).
//
//   T2000 layout (items 0-2)          TurboBasic layout (item 3)
//   off   len  field      hdr         off   len  field      hdr
//   0     2    "10"       -           0     2    "10"       -
//   2     8    flag $00   -           2     8    flag $00   -
//   10    8    type byte  -           10    8    type $03   -
//   18    80   name (10)  -           18    880  name (110) -
//   98    16   FROM       0, 1        898   16   LOMEM      7, 8
//   114   16   BYTES      2, 3        914   16   VNT        9, 10
//   130   16   START      4, 5        930   16   VNTE       11, 12
//   146   8    CRC        6           946   16   VVT        13, 14
//   (154 symbols)                     962   16   STMTAB     15, 16
//                                     978   16   STMCUR     17, 18
//                                     994   16   STARP      19, 20
//                                     1010  24   3 bytes    21, 22, 23
//                                     1034  8    CRC        24
//                                     (1042 symbols)
//
// Check byte: the type byte (the variant's seed) XOR every name byte XOR every
// header byte before CRC, that is the XOR of the whole block from the flag
// byte up to the byte before CRC. A sound header has CRC equal to it.
#pragma once

#include "core/position.h"
#include "core/state.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace t2000 {

// Up to eight symbols to a byte, most significant bit first. Only '1' sets a
// bit; '0', '5' and anything else are clear bits, missing symbols count as 0
// and symbols after the eighth are ignored.
uint8_t bin2dec(std::string_view symbols);

// The byte of the eight symbols of bits that begin at the 0-based index;
// symbols outside bits (past its end, or before its start) count as 0.
uint8_t byteAt(std::string_view bits, int64_t index);

// A 16-bit field as the memo and the reports show it: "$2000 (8192)".
std::string wordText(unsigned value);

// Two uppercase hexadecimal digits, high digit first: "03", "3A", "FF".
std::string dec2hex(uint8_t b);

// A 16-bit header field: its name as the memo and the reports show it, and
// the hdr index of its low byte (the high byte follows).
struct HeaderField {
    const char *name;
    int lo;
};

// The fields of the table above, by name.
namespace field {
inline constexpr HeaderField FROM{"FROM", 0}, BYTES{"BYTES", 2}, START{"START", 4};
inline constexpr HeaderField LOMEM{"LOMEM", 7}, VNT{"VNT", 9}, VNTE{"VNTE", 11}, VVT{"VVT", 13},
    STMTAB{"STMTAB", 15}, STMCUR{"STMCUR", 17}, STARP{"STARP", 19};
} // namespace field

// One header layout as the table above lays it out.
struct HeaderLayout {
    const char *name;                   // "T2000" or "TurboBasic"
    bool basic;                         // the TurboBasic layout
    int namelen;                        // name bytes
    int hdrlen;                         // header bytes after the name, check byte included
    int base;                           // hdr index of the first header byte after the name
    std::span<const HeaderField> words; // the 16-bit fields, in the order of the tape
    int crc;                            // hdr index of the check byte
    HeaderField count;                  // the field that states the block's length
    int outputHead;                     // bytes the output file holds before the block
    const char *extension;              // the output file's extension
};

const HeaderLayout &headerLayout(bool basic);

// The header bytes as read, at the hdr indices of the table above, and the
// layout they were read in.
struct Header {
    std::array<uint8_t, 25> hdr{};
    bool basic = false;
};

inline const HeaderLayout &headerLayout(const Header &h)
{
    return headerLayout(h.basic);
}
// The value of a 16-bit field of h.
inline int fieldValue(const Header &h, const HeaderField &f)
{
    return h.hdr[static_cast<size_t>(f.lo)] | (h.hdr[static_cast<size_t>(f.lo) + 1] << 8);
}
// The stored check byte of h, in its layout.
inline uint8_t storedHeaderCrc(const Header &h)
{
    return h.hdr[static_cast<size_t>(headerLayout(h).crc)];
}

// Symbols of every header pattern: "10", the flag byte and the type byte.
inline constexpr int kHeaderPatternSymbols = 18;

struct HeaderVariant {
    const char *text;    // the item text of the header-variant list
    const char *pattern; // 18-symbol header pattern: "10", flag $00, type byte
    uint8_t seed;        // type byte, also the check seed
    bool basic;          // TurboBasic layout
    int namelen, hdrlen; // 10/7 or 110/18, as the layout states
    const HeaderLayout &layout() const { return headerLayout(basic); }
};

// Item 0..3 of the header-variant list; other items throw std::out_of_range.
const HeaderVariant &headerVariant(int item);

// The data-block sync pattern: "10" and the flag byte $FF.
constexpr std::string_view kBlockSync = "1011111111";

// The notice when the chosen variant's pattern is not in the symbols.
inline constexpr const char *kHeaderNotFound = "Header not found";

struct HeaderFound {
    int hdrpos; // 1-based position of the pattern's first symbol
    // The pattern's first symbol, as a place in the symbol string.
    SymbolIndex at() const { return SymbolIndex::ordinal(hdrpos); }
    std::string name; // exactly namelen characters (raw bytes, zeros included)
    uint8_t calc;     // computed check byte
    // The symbols to highlight for the header: from hdrpos (the pattern's
    // second symbol, 0-based), (namelen + hdrlen + 3) * 8 of them.
    SymbolRange highlight{};
    // The header bytes: the variant's layout read from the symbols (symbols
    // past the end of bits count as 0), the other layout's bytes as they were
    // in the header the read started from.
    Header header{};
};

// The first occurrence of the variant's pattern that lies wholly inside bits,
// read as readHeaderAt reads it; std::nullopt when there is none.
std::optional<HeaderFound> findHeader(std::string_view bits, int item, const Header &prior = {});

// Reads the name and the header bytes of the variant whose pattern begins at
// the 0-based index `at` of bits, over the bytes of `prior`, and computes the
// check byte.
HeaderFound readHeaderAt(std::string_view bits, int item, size_t at, const Header &prior = {});

// Symbols of the variant's header block, from the pattern's first symbol to
// its check byte: 154 or 1,042.
int headerSymbols(const HeaderVariant &v);

// The field lines shown for the header, in its layout, followed by the stored
// and the computed check byte.
std::vector<std::string> headerMemoLines(const Header &h, uint8_t calc);

} // namespace t2000
