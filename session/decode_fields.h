// The header and the block a session read last (hdr, isbasic, namelen,
// hdrlen, blocksync, badstart, blockdata), and the thin forms of the header
// layouts and the writers on them. The stages below take the symbols and the
// header and return values; only a session keeps what it read last
// (session/session.h), and the window shows it.
//
// Every field starts as 0, empty or zero-filled.
#pragma once

#include "core/state.h"
#include "decode/block.h"
#include "decode/header.h"
#include "output/writers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace t2000 {

// blockdata has room for the largest count a header can state (65,535
// bytes), so any block decodes and is written whole.
constexpr int kBlockRoom = 65535;

struct DecodeFields {
    uint8_t badstart = 0;
    std::string blocksync;
    std::array<uint8_t, 25> hdr{};
    int32_t namelen = 0;
    int32_t hdrlen = 0;
    uint8_t isbasic = 0;
    std::vector<uint8_t> blockbuf = std::vector<uint8_t>(kBlockRoom, 0);

    uint8_t *blockdata() { return blockbuf.data(); }
    const uint8_t *blockdata() const { return blockbuf.data(); }
};

// The header held in hdr, in the layout isbasic names.
inline Header headerOf(const DecodeFields &d)
{
    return {d.hdr, d.isbasic != 0};
}

// Stores a header read with the variant item: its bytes, its layout and its
// lengths.
inline void storeHeader(DecodeFields &d, int item, const Header &h)
{
    const HeaderVariant &v = headerVariant(item);
    d.hdr = h.hdr;
    d.isbasic = v.basic ? 1 : 0;
    d.namelen = v.namelen;
    d.hdrlen = v.hdrlen;
}

inline const HeaderLayout &headerLayout(const DecodeFields &d)
{
    return headerLayout(d.isbasic != 0);
}
inline int fieldValue(const DecodeFields &d, const HeaderField &f)
{
    return fieldValue(headerOf(d), f);
}
inline uint8_t storedHeaderCrc(const DecodeFields &d)
{
    return storedHeaderCrc(headerOf(d));
}
inline std::vector<std::string> headerMemoLines(const DecodeFields &d, uint8_t calc)
{
    return headerMemoLines(headerOf(d), calc);
}

inline int blockCount(const DecodeFields &d)
{
    return blockCount(headerOf(d));
}
inline int blockSymbols(const DecodeFields &d)
{
    return blockSymbols(headerOf(d));
}

// The writers on the fields: hdr, in the layout isbasic names, and
// blockdata.
inline std::vector<uint8_t> xexImage(const DecodeFields &d)
{
    return xexImage(headerOf(d), d.blockbuf);
}
inline std::vector<uint8_t> tbaImage(const DecodeFields &d)
{
    return tbaImage(headerOf(d), d.blockbuf);
}
inline std::vector<uint8_t> outputImage(const DecodeFields &d)
{
    return outputImage(headerOf(d), d.blockbuf);
}
inline int64_t outputSize(const DecodeFields &d)
{
    return outputSize(headerOf(d));
}
inline void writeXex(const DecodeFields &d, const std::string &path = "out.xex")
{
    writeImage(xexImage(d), path);
}
inline void writeTba(const DecodeFields &d, const std::string &path = "out.tba")
{
    writeImage(tbaImage(d), path);
}

} // namespace t2000
