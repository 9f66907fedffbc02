/*
 * Finds data blocks in a string of symbols and reads them. An address from blockCandidates,
 * together with the header whose count field sets the length, is what the reading functions work
 * from. readBlock, checkBlock and readBlockInto share one loop in readInto, so they give the same
 * check bytes for the same block; blockBytes copies the bytes without computing a check. Nothing
 * is kept between calls.
 */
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
    // An empty pattern would match without moving the search on, and the loop below would never
    // end.
    if (sync.empty())
        return found;

    // The search starts kBlockSearchOffset places after the header's 1-based
    // position.
    const int64_t size = static_cast<int64_t>(bits.size());
    // For a header at position 1 the ordinal is 2561, so the region starts at index 2560.
    const int64_t begin = SymbolIndex::ordinal(int64_t{hdrpos} + kBlockSearchOffset).index();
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

int blockCount(const Header &h)
{
    return fieldValue(h, headerLayout(h).count);
}

int blockSymbols(const Header &h)
{
    // The extra byte is the check byte: a count of 256 gives 10 + 8 * 257 = 2066 symbols.
    return kSyncLength + 8 * (blockCount(h) + 1);
}

BlockSelection selectData(std::string_view bits, const Header &h, int address)
{
    const int count = blockCount(h);
    BlockSelection s{{address + kSyncLength, (h.basic ? count + 1 : count) * 8}, true};
    if (static_cast<int64_t>(bits.size()) < static_cast<int64_t>(address) + s.highlight.length)
        s.whole = false;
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
        // Bytes that find no room still enter the XOR below, so the check covers the whole block
        // however little is stored.
        if (data && i < room)
            data[i] = b;
        x ^= b;
    }
    BlockCheck check;
    check.stored = byteAt(bits, first + 8 * static_cast<int64_t>(count));
    // The flag byte is folded in here: data $01 $02 gives $03 ^ $FF = $FC, and a count of 0 gives
    // $FF.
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

BlockCheck readBlockInto(std::string_view bits, const Header &h, int address,
                         std::span<uint8_t> data)
{
    return readInto(bits, blockCount(h), address, data.empty() ? nullptr : data.data(),
                    static_cast<int64_t>(data.size()));
}

std::vector<uint8_t> blockBytes(std::string_view bits, const Header &h, int address)
{
    const int count = blockCount(h);
    const int64_t first = static_cast<int64_t>(address) + kSyncLength;
    // One place more than the count, filled by the loop's last pass with the stored check byte.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i)
        bytes[static_cast<size_t>(i)] = byteAt(bits, first + 8 * static_cast<int64_t>(i));
    return bytes;
}

std::string checkByteCell(uint8_t b)
{
    return "$" + dec2hex(b) + " (" + std::to_string(b) + ")";
}

} // namespace t2000
