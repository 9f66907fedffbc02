/*
 * Turns the recording's symbols, one character each, into header records and the text shown for
 * them. Two constant layouts say where each field and the check byte lie, and four variants pair a
 * layout with a pattern and a check seed. findHeader locates a pattern and hands its index to
 * readHeaderAt, which fills the name, the header bytes and the computed check byte through byteAt.
 * Comparing the stored with the computed check byte is left to the caller, as scanTape does.
 */
#include "decode/header.h"

#include <array>
#include <stdexcept>

namespace t2000 {

namespace {

constexpr HeaderField kT2000Words[] = {field::FROM, field::BYTES, field::START};
constexpr HeaderField kBasicWords[] = {field::LOMEM,  field::VNT,    field::VNTE, field::VVT,
                                       field::STMTAB, field::STMCUR, field::STARP};

// Three words and the check byte; seven words, three bytes and the check byte.
constexpr HeaderLayout kT2000{"T2000", false, 10, 7, 0, kT2000Words, 6, field::BYTES, 12, ".xex"};
// Base 7 puts these bytes behind the T2000 ones (hdr 0 to 6), so one Header can hold both layouts
// at once.
constexpr HeaderLayout kBasic{"TurboBasic", true, 110,          18, 7,
                              kBasicWords,  24,   field::STARP, 14, ".tba"};

constexpr HeaderVariant variant(const char *text, const char *pattern, uint8_t seed,
                                const HeaderLayout &l)
{
    return {text, pattern, seed, l.basic, l.namelen, l.hdrlen};
}

// The index is the item number callers pass. Items 0 and 3 share a pattern, so only the check byte
// can tell them apart.
const std::array<HeaderVariant, 4> kVariants{{
    variant("$03 - T2000 (common)", "100000000000000011", 0x03, kT2000),
    variant("$00 - T2000 (rare)", "100000000000000000", 0x00, kT2000),
    variant("$3A - T2000 (Atmas4)", "100000000000111010", 0x3A, kT2000),
    variant("$03 - TurboBasic (TLO)", "100000000000000011", 0x03, kBasic),
}};

// A memo line's label, padded to eight characters.
std::string label(const char *name)
{
    std::string s = std::string(name) + ":";
    // The longest names, STMTAB and STMCUR, take seven characters with the colon, so a space
    // always remains; a longer name would be cut.
    s.resize(8, ' ');
    return s;
}

std::string wordLine(const char *name, unsigned value)
{
    return label(name) + wordText(value);
}

std::string byteLine(const char *name, uint8_t b)
{
    return label(name) + "$" + dec2hex(b) + " (" + std::to_string(b) + ")";
}

} // namespace

uint8_t bin2dec(std::string_view symbols)
{
    uint8_t result = 0;
    for (size_t k = 0; k < 8 && k < symbols.size(); ++k) {
        if (symbols[k] == '1')
            result |= static_cast<uint8_t>(0x80 >> k);
    }
    return result;
}

uint8_t byteAt(std::string_view bits, int64_t index)
{
    const int64_t size = static_cast<int64_t>(bits.size());
    // The sizes are compared as signed numbers, so a negative index goes to the loop below instead
    // of wrapping. With 20 symbols and index 16, symbols 16 to 19 fill the high four bits and the
    // low four stay 0.
    if (index >= 0 && index + 8 <= size)
        return bin2dec(bits.substr(static_cast<size_t>(index), 8));
    // Partly or wholly outside: take the symbols that exist, the rest are 0.
    uint8_t result = 0;
    for (int k = 0; k < 8; ++k) {
        int64_t at = index + k;
        if (at >= 0 && at < size && bits[static_cast<size_t>(at)] == '1')
            result |= static_cast<uint8_t>(0x80 >> k);
    }
    return result;
}

std::string dec2hex(uint8_t b)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string wordText(unsigned value)
{
    return "$" + dec2hex(static_cast<uint8_t>((value >> 8) & 0xFF)) +
           dec2hex(static_cast<uint8_t>(value & 0xFF)) + " (" + std::to_string(value) + ")";
}

const HeaderLayout &headerLayout(bool basic)
{
    return basic ? kBasic : kT2000;
}

const HeaderVariant &headerVariant(int item)
{
    // Tested before the cast, which would turn a negative item into a huge index.
    if (item < 0 || item >= static_cast<int>(kVariants.size()))
        throw std::out_of_range("header variant " + std::to_string(item));
    return kVariants[static_cast<size_t>(item)];
}

std::optional<HeaderFound> findHeader(std::string_view bits, int item, const Header &prior)
{
    // find() only reports an occurrence that lies wholly inside bits.
    const size_t at = bits.find(headerVariant(item).pattern);
    if (at == std::string_view::npos)
        return std::nullopt;
    return readHeaderAt(bits, item, at, prior);
}

int headerSymbols(const HeaderVariant &v)
{
    return kHeaderPatternSymbols + 8 * (v.namelen + v.hdrlen);
}

HeaderFound readHeaderAt(std::string_view bits, int item, size_t at, const Header &prior)
{
    const HeaderVariant &v = headerVariant(item);
    HeaderFound found;
    const SymbolIndex pattern = SymbolIndex::at(static_cast<int64_t>(at));
    found.hdrpos = static_cast<int>(pattern.position());
    // Starting from prior keeps the other layout's bytes, since the loop overwrites only this
    // layout's part of hdr.
    found.header = prior;
    found.header.basic = v.basic;
    // From the pattern's second symbol on.
    found.highlight = {static_cast<int32_t>((pattern + 1).index()), (v.namelen + v.hdrlen + 3) * 8};

    // The bytes follow the 18-symbol pattern without a gap.
    const HeaderLayout &layout = v.layout();
    const int64_t first = (pattern + kHeaderPatternSymbols).index();
    // The seed stands for the type byte, and the flag byte $00 would not change an XOR, so the
    // pattern is not read again.
    uint8_t calc = v.seed;
    found.name.reserve(static_cast<size_t>(v.namelen));
    for (int i = 0; i < v.namelen + v.hdrlen; ++i) {
        uint8_t b = byteAt(bits, first + 8 * static_cast<int64_t>(i));
        if (i < v.namelen) {
            found.name.push_back(static_cast<char>(b));
            calc ^= b;
        } else {
            // For TurboBasic, i = 110 gives hdr 7 and the last, i = 127, gives 24, the check byte.
            int h = layout.base + i - v.namelen;
            found.header.hdr[static_cast<size_t>(h)] = b;
            // The check byte is stored but kept out of the sum it is compared with.
            if (h != layout.crc)
                calc ^= b;
        }
    }
    found.calc = calc;
    return found;
}

std::vector<std::string> headerMemoLines(const Header &h, uint8_t calc)
{
    const HeaderLayout &layout = headerLayout(h);
    std::vector<std::string> lines;
    // The three TurboBasic bytes at hdr 21 to 23 belong to no word, so they get no line, though
    // they count in the check.
    for (const HeaderField &f : layout.words)
        lines.push_back(wordLine(f.name, static_cast<unsigned>(fieldValue(h, f))));
    lines.push_back(byteLine("CRC", storedHeaderCrc(h)));
    lines.push_back(byteLine("CALC", calc));
    return lines;
}

} // namespace t2000
