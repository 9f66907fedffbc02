#include "decode/header.h"

#include <array>
#include <stdexcept>

namespace t2000 {

namespace {

const std::array<HeaderVariant, 4> kVariants{{
    {"$03 - T2000 (common)", "100000000000000011", 0x03, false, 10, 7},
    {"$00 - T2000 (rare)", "100000000000000000", 0x00, false, 10, 7},
    {"$3A - T2000 (Atmas4)", "100000000000111010", 0x3A, false, 10, 7},
    {"$03 - TurboBasic (TLO)", "100000000000000011", 0x03, true, 110, 18},
}};

// hdr index of the first byte after the name, per layout.
constexpr int kT2000Base = 0;
constexpr int kBasicBase = 7;
constexpr int kT2000Crc = 6;
constexpr int kBasicCrc = 24;

std::string wordLine(const char *label, uint8_t lo, uint8_t hi)
{
    unsigned value = lo | (hi << 8);
    return std::string(label) + dec2hex(hi) + dec2hex(lo) + " (" + std::to_string(value) + ")";
}

std::string byteLine(const char *label, uint8_t b)
{
    return std::string(label) + dec2hex(b) + " (" + std::to_string(b) + ")";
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

const HeaderVariant &headerVariant(int item)
{
    if (item < 0 || item >= static_cast<int>(kVariants.size()))
        throw std::out_of_range("header variant " + std::to_string(item));
    return kVariants[static_cast<size_t>(item)];
}

std::optional<HeaderFound> findHeader(TapeState &st, int item)
{
    const HeaderVariant &v = headerVariant(item);
    st.blocksync = kBlockSync;

    // find() only reports an occurrence that lies wholly inside bits.
    size_t at = st.bits.find(v.pattern);
    if (at == std::string::npos)
        return std::nullopt;

    HeaderFound found;
    found.hdrpos = static_cast<int>(at) + 1;

    st.isbasic = v.basic ? 1 : 0;
    st.namelen = v.namelen;
    st.hdrlen = v.hdrlen;
    st.selstart = found.hdrpos;
    st.sellen = (v.namelen + v.hdrlen + 3) * 8;

    // The bytes follow the 18-symbol pattern without a gap: 0-based index
    // hdrpos + 17 is the symbol right after it.
    const int base = v.basic ? kBasicBase : kT2000Base;
    const int crcIndex = v.basic ? kBasicCrc : kT2000Crc;
    const int64_t first = static_cast<int64_t>(found.hdrpos) + 17;
    uint8_t calc = v.seed;
    found.name.reserve(static_cast<size_t>(v.namelen));
    for (int i = 0; i < v.namelen + v.hdrlen; ++i) {
        uint8_t b = byteAt(st.bits, first + 8 * static_cast<int64_t>(i));
        if (i < v.namelen) {
            found.name.push_back(static_cast<char>(b));
            calc ^= b;
        } else {
            int h = base + i - v.namelen;
            st.hdr[static_cast<size_t>(h)] = b;
            if (h != crcIndex)
                calc ^= b;
        }
    }
    found.calc = calc;
    return found;
}

std::vector<std::string> headerMemoLines(const TapeState &st, uint8_t calc)
{
    const auto &h = st.hdr;
    if (st.isbasic) {
        return {
            wordLine("LOMEM:  $", h[7], h[8]),   wordLine("VNT:    $", h[9], h[10]),
            wordLine("VNTE:   $", h[11], h[12]), wordLine("VVT:    $", h[13], h[14]),
            wordLine("STMTAB: $", h[15], h[16]), wordLine("STMCUR: $", h[17], h[18]),
            wordLine("STARP:  $", h[19], h[20]), byteLine("CRC:    $", h[kBasicCrc]),
            byteLine("CALC:   $", calc),
        };
    }
    return {
        wordLine("FROM:   $", h[0], h[1]), wordLine("BYTES:  $", h[2], h[3]),
        wordLine("START:  $", h[4], h[5]), byteLine("CRC:    $", h[kT2000Crc]),
        byteLine("CALC:   $", calc),
    };
}

} // namespace t2000
