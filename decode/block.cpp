#include "decode/block.h"

#include "decode/header.h"

#include <algorithm>

namespace t2000 {

namespace {
constexpr int kSyncLength = static_cast<int>(kBlockSync.size());
constexpr uint8_t kBlockFlag = 0xFF;
} // namespace

std::vector<int> blockCandidates(std::string_view bits, int hdrpos, std::string_view sync)
{
    std::vector<int> found;
    if (sync.empty())
        return found;

    // The 1-based position hdrpos + 2560 is the 0-based index hdrpos + 2559.
    const int64_t size = static_cast<int64_t>(bits.size());
    const int64_t begin = static_cast<int64_t>(hdrpos) + kBlockSearchOffset - 1;
    if (begin < 0 || begin >= size)
        return found;
    const int64_t end = std::min(size, begin + kBlockSearchLength);

    std::string_view region =
        bits.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
    size_t from = 0;
    for (;;) {
        size_t at = region.find(sync, from);
        if (at == std::string_view::npos)
            break;
        found.push_back(static_cast<int>(begin + static_cast<int64_t>(at)));
        from = at + sync.size();
    }
    return found;
}

std::vector<int> blockCandidates(const TapeState &st, int hdrpos)
{
    return blockCandidates(st.bits, hdrpos, st.blocksync);
}

int blockCount(const Header &h)
{
    return fieldValue(h, headerLayout(h).count);
}

int blockCount(const TapeState &st)
{
    return blockCount(headerOf(st));
}

int blockSymbols(const Header &h)
{
    return kSyncLength + 8 * (blockCount(h) + 1);
}

int blockSymbols(const TapeState &st)
{
    return blockSymbols(headerOf(st));
}

BlockSelection selectData(std::string_view bits, const Header &h, int address)
{
    const int count = blockCount(h);
    BlockSelection s{{address + kSyncLength, (h.basic ? count + 1 : count) * 8}, true};
    if (static_cast<int64_t>(bits.size()) < static_cast<int64_t>(address) + s.highlight.length)
        s.whole = false;
    return s;
}

BlockSelection selectData(TapeState &st, int address)
{
    const BlockSelection s = selectData(st.bits, headerOf(st), address);
    if (!s.whole)
        st.badstart = 1;
    return s;
}

namespace {

// Reads the block's count data bytes into data (the first `room` of them
// when data holds fewer; none when it is null) and returns its check bytes.
BlockCheck readInto(std::string_view bits, int count, int address, uint8_t *data, int64_t room)
{
    const int64_t first = static_cast<int64_t>(address) + kSyncLength;
    uint8_t x = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t b = byteAt(bits, first + 8 * static_cast<int64_t>(i));
        if (data && i < room)
            data[i] = b;
        x ^= b;
    }
    BlockCheck check;
    check.stored = byteAt(bits, first + 8 * static_cast<int64_t>(count));
    check.calc = x ^ kBlockFlag;
    return check;
}

} // namespace

Block readBlock(std::string_view bits, const Header &h, int address)
{
    const int count = blockCount(h);
    Block b;
    b.data.resize(static_cast<size_t>(count));
    b.check = readInto(bits, count, address, b.data.data(), count);
    return b;
}

BlockCheck checkBlock(std::string_view bits, const Header &h, int address)
{
    return readInto(bits, blockCount(h), address, nullptr, 0);
}

std::optional<BlockCheck> crcTest(TapeState &st, int address)
{
    if (st.badstart) {
        st.badstart = 0;
        return std::nullopt;
    }
    // blockdata holds any count a header can state; the bound only guards
    // against a working buffer that is smaller than laid out.
    const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(st.workbuf.size()) - kBlockBase);
    return readInto(st.bits, blockCount(st), address, room > 0 ? st.blockdata() : nullptr, room);
}

std::vector<uint8_t> blockBytes(std::string_view bits, const Header &h, int address)
{
    const int count = blockCount(h);
    const int64_t first = static_cast<int64_t>(address) + kSyncLength;
    std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i)
        bytes[static_cast<size_t>(i)] = byteAt(bits, first + 8 * static_cast<int64_t>(i));
    return bytes;
}

std::vector<uint8_t> blockBytes(const TapeState &st, int address)
{
    return blockBytes(st.bits, headerOf(st), address);
}

std::string checkByteCell(uint8_t b)
{
    return "$" + dec2hex(b) + " (" + std::to_string(b) + ")";
}

} // namespace t2000
