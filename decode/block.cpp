#include "decode/block.h"

#include "decode/header.h"

#include <algorithm>

namespace t2000 {

namespace {
constexpr int kSyncLength = static_cast<int>(kBlockSync.size());
constexpr uint8_t kBlockFlag = 0xFF;
} // namespace

std::vector<int> blockCandidates(const TapeState &st, int hdrpos)
{
    std::vector<int> found;
    const std::string &sync = st.blocksync;
    if (sync.empty())
        return found;

    // The 1-based position hdrpos + 2560 is the 0-based index hdrpos + 2559.
    const int64_t size = static_cast<int64_t>(st.bits.size());
    const int64_t begin = static_cast<int64_t>(hdrpos) + kBlockSearchOffset - 1;
    if (begin < 0 || begin >= size)
        return found;
    const int64_t end = std::min(size, begin + kBlockSearchLength);

    std::string_view region(st.bits.data() + begin, static_cast<size_t>(end - begin));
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

int blockCount(const TapeState &st)
{
    return fieldValue(st, headerLayout(st).count);
}

int blockSymbols(const TapeState &st)
{
    return kSyncLength + 8 * (blockCount(st) + 1);
}

BlockSelection selectData(TapeState &st, int address)
{
    const int count = blockCount(st);
    BlockSelection s{{address + kSyncLength, (st.isbasic ? count + 1 : count) * 8}, true};
    if (static_cast<int64_t>(st.bits.size()) < static_cast<int64_t>(address) + s.highlight.length) {
        st.badstart = 1;
        s.whole = false;
    }
    return s;
}

std::optional<BlockCheck> crcTest(TapeState &st, int address)
{
    if (st.badstart) {
        st.badstart = 0;
        return std::nullopt;
    }
    const int count = blockCount(st);
    const int64_t first = static_cast<int64_t>(address) + kSyncLength;

    // blockdata holds any count a header can state; the bound only guards
    // against a working buffer that is smaller than laid out.
    const int64_t room = std::max<int64_t>(0, static_cast<int64_t>(st.workbuf.size()) - kBlockBase);
    uint8_t *data = room > 0 ? st.blockdata() : nullptr;
    uint8_t x = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t b = byteAt(st.bits, first + 8 * static_cast<int64_t>(i));
        if (i < room)
            data[i] = b;
        x ^= b;
    }
    BlockCheck check;
    check.stored = byteAt(st.bits, first + 8 * static_cast<int64_t>(count));
    check.calc = x ^ kBlockFlag;
    return check;
}

std::vector<uint8_t> blockBytes(const TapeState &st, int address)
{
    const int count = blockCount(st);
    const int64_t first = static_cast<int64_t>(address) + kSyncLength;
    std::vector<uint8_t> bytes(static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i)
        bytes[static_cast<size_t>(i)] = byteAt(st.bits, first + 8 * static_cast<int64_t>(i));
    return bytes;
}

std::string checkByteCell(uint8_t b)
{
    return "$" + dec2hex(b) + " (" + std::to_string(b) + ")";
}

} // namespace t2000
