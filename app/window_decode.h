// The window's decode fields: the header and the block its handlers read
// last, under the names the window shows (hdr, isbasic, namelen, hdrlen,
// blocksync, badstart, blockdata), and the thin forms of the block decoding
// and the writers that store their results in them and read them back. The
// stages below the window take the symbols and the header and return values;
// only the window keeps what it read last.
//
// Every field starts as 0, empty or zero-filled.
#pragma once

#include "core/state.h"
#include "decode/block.h"
#include "decode/header.h"
#include "output/writers.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace t2000 {

// blockdata has room for the largest count a header can state (65,535
// bytes), so any block decodes and is written whole.
constexpr int kBlockRoom = 65535;

struct WindowDecode {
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
inline Header headerOf(const WindowDecode &d)
{
    return {d.hdr, d.isbasic != 0};
}

// Stores a header read with the variant item: its bytes, its layout and its
// lengths.
inline void storeHeader(WindowDecode &d, int item, const Header &h)
{
    const HeaderVariant &v = headerVariant(item);
    d.hdr = h.hdr;
    d.isbasic = v.basic ? 1 : 0;
    d.namelen = v.namelen;
    d.hdrlen = v.hdrlen;
}

// A recording's symbols beside the window's decode fields: the window itself,
// or a recording and its fields put together.
template <class W>
concept WindowTape = std::derived_from<W, TapeState> && std::derived_from<W, WindowDecode>;

// A recording and the window's decode fields, for decoding as the window does
// without a window.
struct DecodedTape : TapeState, WindowDecode {};

inline const HeaderLayout &headerLayout(const WindowDecode &d)
{
    return headerLayout(d.isbasic != 0);
}
inline int fieldValue(const WindowDecode &d, const HeaderField &f)
{
    return fieldValue(headerOf(d), f);
}
inline uint8_t storedHeaderCrc(const WindowDecode &d)
{
    return storedHeaderCrc(headerOf(d));
}
inline std::vector<std::string> headerMemoLines(const WindowDecode &d, uint8_t calc)
{
    return headerMemoLines(headerOf(d), calc);
}

// The header search on the window's fields: sets blocksync, then looks for
// the variant's first pattern in bits. When there is none, returns
// std::nullopt and nothing else changes. Otherwise stores the header read in
// hdr (the other layout's bytes stay as they were), isbasic, namelen and
// hdrlen.
template <WindowTape W> std::optional<HeaderFound> findHeader(W &w, int item)
{
    w.blocksync = kBlockSync;
    std::optional<HeaderFound> found = findHeader(w.bits, item, headerOf(w));
    if (found)
        storeHeader(w, item, found->header);
    return found;
}

// readHeaderAt over bits, storing the header as findHeader does (blocksync
// is left as it is).
template <WindowTape W> HeaderFound readHeaderAt(W &w, int item, size_t at)
{
    HeaderFound found = readHeaderAt(w.bits, item, at, headerOf(w));
    storeHeader(w, item, found.header);
    return found;
}

// The block candidates over bits with blocksync, which is empty until a
// header search sets it.
template <WindowTape W> std::vector<int> blockCandidates(const W &w, int hdrpos)
{
    return blockCandidates(w.bits, hdrpos, w.blocksync);
}

inline int blockCount(const WindowDecode &d)
{
    return blockCount(headerOf(d));
}
inline int blockSymbols(const WindowDecode &d)
{
    return blockSymbols(headerOf(d));
}

// The block selection on the window's fields; when bits does not hold the
// block, sets badstart.
template <WindowTape W> BlockSelection selectData(W &w, int address)
{
    const BlockSelection s = selectData(w.bits, headerOf(w), address);
    if (!s.whole)
        w.badstart = 1;
    return s;
}

// The block check on the window's fields: when badstart is set, clears it and
// returns std::nullopt; nothing else changes. Otherwise reads the block at
// address into blockdata and returns its check bytes.
template <WindowTape W> std::optional<BlockCheck> crcTest(W &w, int address)
{
    if (w.badstart) {
        w.badstart = 0;
        return std::nullopt;
    }
    return readBlockInto(w.bits, headerOf(w), address, w.blockbuf);
}

template <WindowTape W> std::vector<uint8_t> blockBytes(const W &w, int address)
{
    return blockBytes(w.bits, headerOf(w), address);
}

// The writers on the window's fields: hdr, in the layout isbasic names, and
// blockdata.
inline std::vector<uint8_t> xexImage(const WindowDecode &d)
{
    return xexImage(headerOf(d), d.blockbuf);
}
inline std::vector<uint8_t> tbaImage(const WindowDecode &d)
{
    return tbaImage(headerOf(d), d.blockbuf);
}
inline std::vector<uint8_t> outputImage(const WindowDecode &d)
{
    return outputImage(headerOf(d), d.blockbuf);
}
inline int64_t outputSize(const WindowDecode &d)
{
    return outputSize(headerOf(d));
}
inline void writeXex(const WindowDecode &d, const std::string &path = "out.xex")
{
    writeImage(xexImage(d), path);
}
inline void writeTba(const WindowDecode &d, const std::string &path = "out.tba")
{
    writeImage(tbaImage(d), path);
}

} // namespace t2000
