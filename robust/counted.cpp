// Where a stream's own reading puts the block its header states
// (robust/counted.h).
#include "robust/counted.h"

#include "decode/acceptance.h"
#include "decode/block.h"
#include "decode/header.h"
#include "decode/tape_scan.h"
#include "robust/verdict.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace t2000::robust {

namespace {

// The block sync behind the header [at, end) of s that the acceptance rule
// lets it claim first, or npos.
size_t syncBehind(const SymbolStream &s, size_t at, size_t end, int count)
{
    const std::string_view all(s.bits);
    const std::function<double(int64_t)> start = [&](int64_t k) {
        const int64_t last = static_cast<int64_t>(s.sample.size()) - 1;
        if (k <= last)
            return s.sample[static_cast<size_t>(std::max<int64_t>(0, k))];
        return s.sample.back() +
               static_cast<double>(k - last) * std::max(1.0, s.lengths.zeroPeriod);
    };
    const size_t reach = std::min(all.size(), end + kBlockReach);
    for (size_t b = all.find(kBlockSync, end); b != std::string_view::npos && b < reach;
         b = all.find(kBlockSync, b + kSyncLength)) {
        const Refusal r = placeBlock(all, start, static_cast<int64_t>(at),
                                     static_cast<int64_t>(end), static_cast<int64_t>(b), count);
        if (r == Refusal::NotPilotBetween)
            return std::string_view::npos;
        if (r == Refusal::None)
            return b;
    }
    return std::string_view::npos;
}

// Whether the block of `symbols` symbols at b reads with certainty as it
// stands.
bool readsCertain(const SymbolStream &s, size_t b, size_t symbols, const Header &header)
{
    if (b + symbols > s.bits.size())
        return false;
    std::string bits = s.bits.substr(b, symbols);
    const size_t last = b + symbols - 1;
    if (!(s.flags[last] & kSure) && (s.flags[last] & kPulseSure))
        bits.back() = s.pulse[last];
    const Block block = readBlock(bits, header, 0);
    const Fit fit = fitOf(s, b + 2, b + symbols, b + kSyncLength, true);
    return block.check.stored == block.check.calc && fit.slips == 0 && fit.clean &&
           fit.unsure <= kAloneUnsure && fit.odds <= kAloneOdds;
}

} // namespace

std::optional<StatedBlock> blockToHold(const SymbolStream &s)
{
    // Every header pattern behind pilot tone, in the order of the stream.
    std::vector<std::pair<size_t, int>> patterns;
    for (int v = 0; v < 4; ++v)
        for (size_t at = s.bits.find(headerVariant(v).pattern); at != std::string::npos;
             at = s.bits.find(headerVariant(v).pattern, at + 1))
            patterns.emplace_back(at, v);
    std::sort(patterns.begin(), patterns.end());
    for (const auto &[at, v] : patterns) {
        const size_t symbols = static_cast<size_t>(headerSymbols(headerVariant(v)));
        if (at + symbols > s.bits.size() || !followsPilot(s, at))
            continue;
        const HeaderFound h = readHeaderAt(s.bits, v, at);
        const Fit fit = fitOf(s, at + 1, at + symbols, at + kPatternLength);
        if (fit.slips != 0 || h.calc != storedHeaderCrc(h.header) ||
            !acceptHeader(h.header, h.name))
            continue;
        const int count = blockCount(h.header);
        const size_t b = syncBehind(s, at, at + symbols, count);
        const size_t span = kSyncLength + 8 * static_cast<size_t>(count) + 8;
        if (b == std::string::npos || readsCertain(s, b, span, h.header))
            continue;
        // The symbols the stream reads from the sync to the first gap.
        size_t end = b;
        while (end < s.bits.size() && !(s.flags[end] & kGap))
            ++end;
        if (end >= s.bits.size())
            continue;
        const size_t read = end + 1 - b;
        if (read + 1 < span || read > span + 1)
            continue;
        return StatedBlock{b, span, read};
    }
    return std::nullopt;
}

} // namespace t2000::robust
