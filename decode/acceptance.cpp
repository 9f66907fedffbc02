#include "decode/acceptance.h"

#include "core/median.h"
#include "decode/block.h"

#include <algorithm>
#include <cmath>

namespace t2000 {

namespace {

// Rule 3: glitches a pilot tone between header and block may hold (a noise
// spike, a dropout's edge): a few, and a few more on a long pilot, never a
// cluster such as a byte of data makes.
constexpr int64_t kGlitchesAllowed = 4;
constexpr int64_t kGlitchEvery = 32;
constexpr int64_t kClusterSpan = 16;
constexpr int kClusterGlitches = 5;
// A pulse whose period is this many times the pilot's is a gap.
constexpr double kGapPeriods = 4.0;
// Rule 4: the pilot's "1"s are told from the data's only where they are
// this much longer, and only from this many "1"s of each.
constexpr double kDistinctPilot = 1.25;
constexpr size_t kTimingOnes = 8;
// "1"s in a row from the flag byte on that make a block's start pilot tone:
// the flag byte and eight bytes of $FF.
constexpr int64_t kPilotInBlock = 8 + 64;

// The periods of the "1"s among symbols [from, to).
std::vector<double> onePeriods(std::string_view bits, const std::function<double(int64_t)> &start,
                               int64_t from, int64_t to)
{
    std::vector<double> out;
    to = std::min<int64_t>(to, static_cast<int64_t>(bits.size()));
    for (int64_t k = std::max<int64_t>(0, from); k < to; ++k)
        if (bits[static_cast<size_t>(k)] == '1') {
            const double p = start(k + 1) - start(k);
            if (p > 0)
                out.push_back(p);
        }
    return out;
}

} // namespace

bool acceptHeader(const Header &h, std::string_view name)
{
    if (blockCount(h) == 0)
        return false;
    const bool named = std::any_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b != 0 && b != ' ' && b != 0x9B;
    });
    if (named)
        return true;
    const HeaderLayout &layout = headerLayout(h);
    return std::any_of(layout.words.begin(), layout.words.end(), [&](const HeaderField &f) {
        return f.lo != layout.count.lo && fieldValue(h, f) != 0;
    });
}

const char *refusalText(Refusal r)
{
    switch (r) {
    case Refusal::None: return "";
    case Refusal::NotPilotBetween:
        return "other symbols than pilot tone lie between the header and the block";
    case Refusal::PilotBlock: return "the block reads as pilot tone";
    case Refusal::AcrossHeader: return "another header lies between the header and the block";
    case Refusal::InsideBlock: return "the block lies inside an earlier block behind the header";
    }
    return "";
}

namespace {

// The symbols between a header and its block are pilot tone, without a
// cluster of other symbols or a gap. Returns whether they are, with the
// periods of the pilot's "1"s and their median.
bool onlyPilotBetween(std::string_view bits, const std::function<double(int64_t)> &start,
                      int64_t headerEnd, int64_t block, std::vector<double> &pilot,
                      double &pilotPeriod)
{
    const int64_t between = block - headerEnd;
    std::vector<int64_t> glitches;
    std::vector<double> periods; // of every pulse between
    periods.reserve(static_cast<size_t>(between));
    double last = start(headerEnd);
    for (int64_t k = headerEnd; k < block; ++k) {
        const double next = start(k + 1);
        periods.push_back(next - last);
        last = next;
        if (bits[static_cast<size_t>(k)] == '1') {
            if (periods.back() > 0)
                pilot.push_back(periods.back());
            continue;
        }
        glitches.push_back(k);
        if (glitches.size() >= static_cast<size_t>(kClusterGlitches) &&
            k - glitches[glitches.size() - kClusterGlitches] < kClusterSpan)
            return false;
    }
    if (static_cast<int64_t>(glitches.size()) > kGlitchesAllowed + between / kGlitchEvery)
        return false;
    pilotPeriod = median(pilot);
    for (double p : periods)
        if (p <= 0 || (pilotPeriod > 0 && p > kGapPeriods * pilotPeriod))
            return false;
    return true;
}

// Whether "1"s have the pilot's period rather than the data's (told only
// where the two differ: distinct).
struct PilotTiming {
    std::string_view bits;
    const std::function<double(int64_t)> &start;
    double pilot = 0, one = 0;
    bool distinct = false;

    bool operator()(int64_t from, int64_t to) const
    {
        if (!distinct)
            return false;
        const std::vector<double> ones = onePeriods(bits, start, from, to);
        if (ones.size() < kTimingOnes)
            return false;
        const double got = median(ones);
        return got > 0 && std::abs(std::log(got / pilot)) < std::abs(std::log(got / one));
    }
};

// A sync inside the span of an earlier one is that block's data, unless the
// earlier one was read inside the pilot: the "1"s run on from its flag byte
// past a few bytes with the pilot's period. Where the pilot's "1"s are the
// data's, a damaged block of $FF bytes cannot be told from pilot tone, and
// neither is taken.
bool insideEarlierBlock(std::string_view bits, int64_t headerEnd, int64_t block, int count,
                        const PilotTiming &pilotTimed)
{
    const int64_t size = static_cast<int64_t>(bits.size());
    const int64_t span = static_cast<int64_t>(kBlockSync.size()) + 8 * (int64_t{count} + 1);
    for (size_t at = bits.find(kBlockSync, static_cast<size_t>(headerEnd));
         at != std::string_view::npos && static_cast<int64_t>(at) < block;
         at = bits.find(kBlockSync, at + 1)) {
        const int64_t e = static_cast<int64_t>(at);
        if (e + span <= block)
            continue;
        int64_t run = e + 2;
        while (run < size && run < e + 2 + kPilotInBlock && bits[static_cast<size_t>(run)] == '1')
            ++run;
        if (run - (e + 2) < kPilotInBlock || !pilotTimed(e + 2, run))
            return true;
    }
    return false;
}

// A sync read inside the pilot tone: the pilot runs on behind it, past the
// flag byte and the first bytes of data, with the pilot's period. Where the
// pilot's "1"s are the data's, a block that begins with the pilot's worth of
// "1"s and holds another sync may be the pilot read up to the true block:
// neither is taken for it.
bool readInsidePilot(std::string_view bits, int64_t block, int64_t end,
                     const PilotTiming &pilotTimed)
{
    int64_t run = block + 2;
    while (run < end && bits[static_cast<size_t>(run)] == '1')
        ++run;
    if (run - (block + 2) < kPilotInBlock)
        return false;
    if (pilotTimed(block + 2, run))
        return true;
    const size_t inner = bits.find(kBlockSync, static_cast<size_t>(run));
    return !pilotTimed.distinct && inner != std::string_view::npos &&
           static_cast<int64_t>(inner) < end;
}

} // namespace

Refusal placeBlock(std::string_view bits, const std::function<double(int64_t)> &start,
                   int64_t headerStart, int64_t headerEnd, int64_t block, int count)
{
    const int64_t size = static_cast<int64_t>(bits.size());
    if (block < headerEnd || block >= size)
        return Refusal::NotPilotBetween;

    // Rule 3: pilot tone between, without a cluster of other symbols or a gap.
    std::vector<double> pilot; // the periods of the "1"s between
    double pilotPeriod = 0;
    if (!onlyPilotBetween(bits, start, headerEnd, block, pilot, pilotPeriod))
        return Refusal::NotPilotBetween;

    // Rule 4: the block is not pilot tone read as one.
    const int64_t dataFrom = block + static_cast<int64_t>(kBlockSync.size());
    const int64_t end = std::min(size, dataFrom + 8 * (int64_t{count} + 1));
    bool allOnes = true;
    for (int64_t k = block + 2; k < end && allOnes; ++k)
        allOnes = bits[static_cast<size_t>(k)] == '1';
    if (allOnes)
        return Refusal::PilotBlock;
    const std::vector<double> header =
        onePeriods(bits, start, headerStart + kHeaderPatternSymbols, headerEnd);
    PilotTiming pilotTimed{bits, start};
    pilotTimed.pilot = pilotPeriod;
    pilotTimed.one = header.size() >= kTimingOnes ? median(header) : 0;
    pilotTimed.distinct = pilotTimed.one > 0 && pilot.size() >= kTimingOnes &&
                          pilotPeriod >= kDistinctPilot * pilotTimed.one;
    if (insideEarlierBlock(bits, headerEnd, block, count, pilotTimed))
        return Refusal::InsideBlock;
    if (pilotTimed(dataFrom, end) || readInsidePilot(bits, block, end, pilotTimed))
        return Refusal::PilotBlock;
    return Refusal::None;
}

std::vector<CrossVerdict> crossCheck(const std::vector<Placed> &files)
{
    std::vector<CrossVerdict> out(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const Placed &f = files[i];
        for (size_t j = 0; j < files.size(); ++j) {
            if (j == i)
                continue;
            const Placed &o = files[j];
            if (f.block >= 0 && o.header > f.headerEnd && o.header < f.block)
                out[i].acrossHeader = true;
            if (o.block >= 0 && f.header >= o.block && f.header < o.blockEnd && out[i].nestedIn < 0)
                out[i].nestedIn = static_cast<int>(j);
        }
    }
    return out;
}

} // namespace t2000
