#include "robust/recover.h"

#include "decode/acceptance.h"
#include "decode/block.h"
#include "decode/header.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace t2000::robust {

namespace {

constexpr size_t kPatternLength = kHeaderPatternSymbols;
constexpr size_t kSyncLength = kBlockSync.size();
// Symbols before a header that must be mostly pilot tone: pulses of the
// pilot's length read without doubt. Noise, hum or a data block does not
// make such a run.
constexpr size_t kLeadCheck = 32;
constexpr size_t kLeadPilots = 24;
// How far a pilot pulse's period may lie from the median of those around
// it: wow, flutter and noise move crossings, hiss scatters them.
constexpr double kPilotSpread = 0.2;
constexpr size_t kUnfitShown = 8;
// A local level below this share of the stream's level (about -32 dB) is a
// dropout too deep to read through; an oxide dropout of 20 dB that also
// lost the highs leaves about twice this.
constexpr double kFaint = 0.025;
// Uncertain readings one reader alone may leave in a header or block it
// decides: few enough that the stretch's noise leaves the certain ones right.
constexpr int kAloneUnsure = 2;
// Summed odds of the other readings of a sequence reader's symbols (each of
// which holds a symbol more or less and garbles the rest, so that its check
// passes once in 256): up to kPassOdds the reading may be confirmed by
// another family, up to kAloneOdds it decides alone, the chance of a wrong
// file that passes then being below kAloneOdds / 256.
constexpr double kPassOdds = 0.5;
constexpr double kAloneOdds = 1.0 / 64;

// How a stretch of symbols reads: certain enough for its check to decide.
struct Fit {
    bool clean = true;
    int unsure = 0;
    // The odds, summed, of the other readings of symbols flagged kOdds.
    double odds = 0;
    int slips = 0;             // readings that may have gained or lost a symbol, or missing ones
    std::vector<size_t> unfit; // indices, in order
};

// Whether symbol i lies where the local level is below kFaint of the
// stream's level.
bool faint(const SymbolStream &s, size_t i)
{
    if (s.levelLog.empty() || !(s.level > 0) || i >= s.sample.size())
        return false;
    const size_t k = std::min(static_cast<size_t>(std::max(0.0, s.sample[i])) /
                                  static_cast<size_t>(SymbolStream::kLevelStep),
                              s.levelLog.size() - 1);
    return s.levelLog[k] < kFaint * s.level;
}

// Symbols [from, to) of the stream; those from laneBase on count in an XOR
// check, lane = (index - laneBase) mod 8. The last symbol of a block is read
// by its pulse alone (what follows it may be a gap, an echo or the next
// recording), so there a gap or a lopsided reading is only uncertain.
Fit fitOf(const SymbolStream &s, size_t from, size_t to, size_t laneBase, bool pulseAtEnd = false)
{
    Fit f;
    unsigned lanes = 0;
    for (size_t i = from; i < to; ++i) {
        if (i >= s.bits.size()) {
            f.clean = false;
            ++f.slips;
            if (f.unfit.size() < kUnfitShown && !s.bits.empty())
                f.unfit.push_back(s.bits.size() - 1);
            break;
        }
        uint8_t fl = s.flags[i];
        if (pulseAtEnd && i + 1 == to) {
            if (!(fl & kSure))
                fl = (fl & kPulseSure) ? kSure : 0;
        } else if (fl & kGap) {
            fl |= kSuspect;
        }
        // Nothing after a gap belongs to the same block.
        if (i > from && (s.flags[i - 1] & kGap))
            fl |= kSuspect;
        // Nor is anything read where the signal has all but gone (a deep
        // dropout): the readers' thresholds follow the local level down to
        // the hiss, whose crossings then read as pulses.
        if (faint(s, i))
            fl |= kSuspect;
        if ((fl & kOdds) && !(fl & (kSuspect | kPilot)) && i < s.slipOdds.size()) {
            f.odds += s.slipOdds[i];
            if (f.odds > kPassOdds) {
                f.clean = false;
                ++f.slips;
                if (f.unfit.size() < kUnfitShown)
                    f.unfit.push_back(i);
            }
            continue;
        }
        if (fl & (kSuspect | kPilot)) {
            f.clean = false;
            ++f.slips;
            if (f.unfit.size() < kUnfitShown)
                f.unfit.push_back(i);
        } else if (!(fl & kSure)) {
            ++f.unsure;
            // Two uncertain readings side by side may be one pulse split in
            // two.
            if (i > from && !(s.flags[i - 1] & kSure) && !(pulseAtEnd && i + 1 == to)) {
                f.clean = false;
                if (f.unfit.size() < kUnfitShown)
                    f.unfit.push_back(i);
            }
            if (i < laneBase)
                continue;
            const unsigned bit = 1u << ((i - laneBase) % 8);
            if (lanes & bit) {
                f.clean = false;
                if (f.unfit.size() < kUnfitShown)
                    f.unfit.push_back(i);
            }
            lanes |= bit;
        }
    }
    return f;
}

// The least certain symbols of a stretch, in order, when none was unfit.
std::vector<size_t> weakest(const SymbolStream &s, size_t from, size_t to)
{
    std::vector<size_t> idx;
    for (size_t i = from; i < to && i < s.bits.size(); ++i)
        idx.push_back(i);
    const size_t k = std::min<size_t>(4, idx.size());
    std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end(),
                      [&](size_t a, size_t b) { return s.margin[a] < s.margin[b]; });
    idx.resize(k);
    std::sort(idx.begin(), idx.end());
    return idx;
}

struct BlockRead {
    size_t address = 0; // in the stream
    bool complete = false;
    std::vector<uint8_t> bytes;
    uint8_t stored = 0, calc = 0;
    Fit fit;
    // The check passes and no reading may have gained or lost a symbol.
    bool passes() const { return complete && fit.slips == 0 && stored == calc; }
    // ... and one reader alone decides: at most kAloneUnsure readings were
    // uncertain, each in a bit position of its own and none beside another,
    // so that any of them read wrongly fails the check.
    bool certain() const
    {
        return passes() && fit.clean && fit.unsure <= kAloneUnsure && fit.odds <= kAloneOdds;
    }
};

struct HeaderRead {
    int pass = 0;
    int variant = 0;
    size_t at = 0; // first symbol of the pattern
    double sample = 0;
    std::string name;
    std::array<uint8_t, 25> hdr{};
    uint8_t stored = 0, calc = 0;
    size_t end = 0; // one past the stored check byte
    Fit fit;
    bool passes() const { return fit.slips == 0 && stored == calc; }
    bool certain() const
    {
        return passes() && fit.clean && fit.unsure <= kAloneUnsure && fit.odds <= kAloneOdds;
    }
};

std::optional<HeaderRead> readHeader(const SymbolStream &s, int pass, int variant, size_t at)
{
    const HeaderVariant &v = headerVariant(variant);
    const size_t symbols = static_cast<size_t>(headerSymbols(v));
    const std::string_view bits = std::string_view(s.bits).substr(at, symbols);
    const std::optional<HeaderFound> found = findHeader(bits, variant);
    if (!found || found->hdrpos != 1)
        return std::nullopt;
    HeaderRead h;
    h.pass = pass;
    h.variant = variant;
    h.at = at;
    h.sample = s.sample[at];
    h.name = found->name;
    h.hdr = found->header.hdr;
    h.calc = found->calc;
    h.stored = storedHeaderCrc(found->header);
    h.end = at + symbols;
    h.fit = fitOf(s, at + 1, h.end, at + kPatternLength);
    // A header of no block, or of neither name nor address, is no file
    // (decode/acceptance.h): a run of zero bytes in data reads as one.
    if (h.passes() && !acceptHeader(found->header, found->name))
        return std::nullopt;
    return h;
}

// Where symbol k of the stream starts; past its end, one "0" period on per
// symbol.
double startOf(const SymbolStream &s, int64_t k)
{
    if (s.sample.empty())
        return 0;
    const int64_t last = static_cast<int64_t>(s.sample.size()) - 1;
    if (k <= last)
        return s.sample[static_cast<size_t>(std::max<int64_t>(0, k))];
    return s.sample.back() + static_cast<double>(k - last) * std::max(1.0, s.lengths.zeroPeriod);
}

// Every block candidate behind the header in the stream that the acceptance
// rule lets it claim (decode/acceptance.h: only pilot tone between, not a
// block of pilot tone), read with the header's count. The search ends where
// something other than pilot tone follows the header.
std::vector<BlockRead> readBlocks(const SymbolStream &s, const HeaderRead &h,
                                  const std::array<uint8_t, 25> &hdr)
{
    const HeaderVariant &v = headerVariant(h.variant);
    const Header header{hdr, v.basic};
    const int count = blockCount(header);
    const size_t span = kSyncLength + 8 * static_cast<size_t>(count) + 8;
    const std::string_view all(s.bits);
    const std::function<double(int64_t)> start = [&](int64_t k) { return startOf(s, k); };
    std::vector<BlockRead> out;
    const size_t reach = std::min(all.size(), h.end + kBlockReach);
    for (size_t at = all.find(kBlockSync, h.end); at != std::string_view::npos && at < reach;
         at = all.find(kBlockSync, at + kSyncLength)) {
        const Refusal refusal =
            placeBlock(all, start, static_cast<int64_t>(h.at), static_cast<int64_t>(h.end),
                       static_cast<int64_t>(at), count);
        if (refusal == Refusal::NotPilotBetween)
            break;
        if (refusal != Refusal::None)
            continue;
        BlockRead b;
        b.address = at;
        b.complete = at + span <= all.size();
        if (b.complete) {
            // The block's last symbol as its pulse alone reads, when its
            // period is uncertain.
            std::string bits(all.substr(at, span));
            const size_t last = at + span - 1;
            if (!(s.flags[last] & kSure) && (s.flags[last] & kPulseSure))
                bits.back() = s.pulse[last];
            Block block = readBlock(bits, header, 0);
            b.stored = block.check.stored;
            b.calc = block.check.calc;
            b.bytes = std::move(block.data);
        }
        // The flag byte must read as data, not pilot; the XOR covers the data
        // and the check byte.
        b.fit = fitOf(s, b.address + 2, b.address + span, b.address + kSyncLength, true);
        out.push_back(std::move(b));
    }
    return out;
}

// The pilot tone is a run of long pulses of one length, the writing
// program's choice: longer than a data "1" (read as pilot-length pulses) or
// as long as one (read as certain "1"s). Which of the two a symbol is.
enum class PilotKind { None, Long, One };
PilotKind pilotKind(const SymbolStream &s, size_t i)
{
    if (s.bits[i] != '1' || (s.flags[i] & kSuspect))
        return PilotKind::None;
    if (s.flags[i] & kPilot)
        return PilotKind::Long;
    return (s.flags[i] & kSure) ? PilotKind::One : PilotKind::None;
}

// A header follows pilot tone: most of the kLeadCheck symbols before it are
// pilot pulses of one kind whose periods agree with each other, as a tone's
// do and the crossings of hiss do not.
bool followsPilot(const SymbolStream &s, size_t at)
{
    if (at < kLeadCheck)
        return false;
    size_t longs = 0, ones = 0;
    for (size_t i = at - kLeadCheck; i < at; ++i) {
        const PilotKind k = pilotKind(s, i);
        longs += k == PilotKind::Long;
        ones += k == PilotKind::One;
    }
    const PilotKind kind = longs >= ones ? PilotKind::Long : PilotKind::One;
    if (std::max(longs, ones) < kLeadPilots)
        return false;
    std::vector<double> periods;
    for (size_t i = at - kLeadCheck; i < at; ++i)
        if (pilotKind(s, i) == kind)
            periods.push_back(s.sample[i + 1] - s.sample[i]);
    std::nth_element(periods.begin(),
                     periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                     periods.end());
    const double median = periods[periods.size() / 2];
    const size_t regular =
        static_cast<size_t>(std::count_if(periods.begin(), periods.end(), [&](double p) {
            return std::abs(p - median) <= kPilotSpread * median;
        }));
    return regular >= kLeadPilots;
}

// The family a stream's reader belongs to; a stream without one is a family
// of its own.
int familyOf(const std::vector<SymbolStream> &passes, int pass)
{
    const int f = passes[static_cast<size_t>(pass)].family;
    return f >= 0 ? f : 1000 + pass;
}

// Whether the reads (by pass) come from at least two families.
template <class Reads, class PassOf>
bool twoFamilies(const std::vector<SymbolStream> &passes, const Reads &reads, PassOf passOf)
{
    int first = -1;
    for (const auto &r : reads) {
        const int f = familyOf(passes, passOf(r));
        if (first < 0)
            first = f;
        else if (f != first)
            return true;
    }
    return false;
}

SymbolSpot spot(const SymbolStream &s, size_t i)
{
    return {s.bits[i], s.sample[i], s.sample[i] / s.rate};
}

// Pulse lengths and level over the stream's symbols [from, to).
void describe(const SymbolStream &s, size_t from, size_t to, RecoveredFile &f)
{
    f.lengths = s.lengths;
    f.level = s.level;
    double per[3] = {0, 0, 0};
    int n[3] = {0, 0, 0};
    to = std::min(to, s.bits.size());
    for (size_t i = from; i + 1 < to; ++i) {
        if (!(s.flags[i] & kSure))
            continue;
        const int k = s.flags[i] & kPilot ? 2 : (s.bits[i] == '1' ? 1 : 0);
        // The next symbol's start closes this one's period.
        per[k] += s.sample[i + 1] - s.sample[i];
        ++n[k];
    }
    if (n[0])
        f.lengths.zeroPeriod = per[0] / n[0];
    if (n[1])
        f.lengths.onePeriod = per[1] / n[1];
    if (n[2])
        f.lengths.pilotPeriod = per[2] / n[2];
    // The low half-waves scale with the periods as the stream learned them.
    auto scaleLow = [](double lowAll, double perAll, double perHere) {
        return perAll > 0 ? lowAll * perHere / perAll : lowAll;
    };
    f.lengths.zero = scaleLow(s.lengths.zero, s.lengths.zeroPeriod, f.lengths.zeroPeriod);
    f.lengths.one = scaleLow(s.lengths.one, s.lengths.onePeriod, f.lengths.onePeriod);
    f.lengths.pilot = scaleLow(s.lengths.pilot, s.lengths.pilotPeriod, f.lengths.pilotPeriod);
    if (!s.levelLog.empty() && from < to) {
        const size_t a = static_cast<size_t>(s.sample[from]) / SymbolStream::kLevelStep;
        const size_t b = static_cast<size_t>(s.sample[to - 1]) / SymbolStream::kLevelStep;
        std::vector<float> lv(
            s.levelLog.begin() + static_cast<std::ptrdiff_t>(std::min(a, s.levelLog.size() - 1)),
            s.levelLog.begin() + static_cast<std::ptrdiff_t>(std::min(b + 1, s.levelLog.size())));
        if (!lv.empty()) {
            std::nth_element(lv.begin(), lv.begin() + static_cast<std::ptrdiff_t>(lv.size() / 2),
                             lv.end());
            f.level = lv[lv.size() / 2];
        }
    }
}

std::string methodOf(const SymbolStream &s, int pass)
{
    return "robust pass " + std::to_string(pass + 1) + " (" + s.method + ")";
}

bool sameHeader(const HeaderRead &a, const HeaderRead &b)
{
    return a.name == b.name && a.hdr == b.hdr && a.stored == b.stored;
}

struct Read {
    int pass;
    BlockRead b;
};

struct Vote {
    const Read *anchor = nullptr;
    int voters = 0;
    std::vector<uint8_t> bytes;
    uint8_t stored = 0, calc = 0;
    std::string method;
};

// Block reads of several streams that all reach the block's end without a
// reading that may have slipped hold the same symbols at the same offsets, so
// they can vote symbol by symbol: a certain reading wins over uncertain ones,
// certain readings that disagree spoil the block, and the uncertain that
// remain must keep to separate bit positions as for a single read.
std::optional<Vote> voteOn(const std::vector<SymbolStream> &passes, const std::vector<Read> &reads,
                           size_t span, const RecoveredFile &f)
{
    std::vector<const Read *> sound;
    for (const Read &r : reads)
        if (r.b.complete && r.b.fit.slips == 0)
            sound.push_back(&r);
    if (sound.size() < 2)
        return std::nullopt;
    const Read *anchor = sound.front();
    for (const Read *r : sound)
        if (r->b.fit.unsure < anchor->b.fit.unsure)
            anchor = r;
    const SymbolStream &as = passes[static_cast<size_t>(anchor->pass)];
    const double t0 = as.sample[anchor->b.address];
    const double tol = 0.5 * std::max(1.0, as.lengths.zeroPeriod);
    std::vector<const Read *> voters;
    for (const Read *r : sound) {
        const SymbolStream &s = passes[static_cast<size_t>(r->pass)];
        if (std::abs(s.sample[r->b.address] - t0) <= tol)
            voters.push_back(r);
    }
    if (voters.size() < 2 || !twoFamilies(passes, voters, [](const Read *r) { return r->pass; }))
        return std::nullopt;

    std::string bits(span, '0');
    unsigned lanes = 0;
    bool prevUnsure = false;
    for (size_t i = kSyncLength; i < span; ++i) {
        char sure = 0, any = 0;
        int ones = 0, zeros = 0;
        for (const Read *r : voters) {
            const SymbolStream &s = passes[static_cast<size_t>(r->pass)];
            const size_t k = r->b.address + i;
            uint8_t fl = s.flags[k];
            char c = s.bits[k];
            if (i + 1 == span && !(fl & kSure) && (fl & kPulseSure)) {
                fl |= kSure;
                c = s.pulse[k];
            }
            if (fl & kSure) {
                if (sure && sure != c)
                    return std::nullopt;
                sure = c;
            }
            ones += c == '1';
            zeros += c != '1';
            if (r == anchor)
                any = c;
        }
        const bool unsure = !sure;
        bits[i] = sure ? sure : (ones > zeros ? '1' : (zeros > ones ? '0' : any));
        if (unsure) {
            const unsigned bit = 1u << ((i - kSyncLength) % 8);
            if ((lanes & bit) || (prevUnsure && i + 1 != span))
                return std::nullopt;
            lanes |= bit;
        }
        prevUnsure = unsure;
    }
    Vote v;
    v.anchor = anchor;
    v.voters = static_cast<int>(voters.size());
    // The voted symbols checked as the block decoding checks a block.
    Block block = readBlock(bits, f.header(), 0);
    v.bytes = std::move(block.data);
    v.stored = block.check.stored;
    v.calc = block.check.calc;
    if (v.stored != v.calc)
        return std::nullopt;
    v.method = "robust vote of passes";
    for (const Read *r : voters)
        v.method += " " + std::to_string(r->pass + 1);
    return v;
}

// One file: the header reads of every pass that found it.
RecoveredFile decide(const std::vector<SymbolStream> &passes, const std::vector<HeaderRead> &group)
{
    RecoveredFile f;
    f.variant = group.front().variant;
    // A header is taken when one reader read it with certainty, or readers
    // of two families read the same header with a passing check; any two
    // passing reads that differ spoil it.
    const HeaderRead *acc = nullptr;
    bool conflict = false;
    std::vector<const HeaderRead *> passing;
    for (const HeaderRead &h : group) {
        if (!h.passes())
            continue;
        if (acc && !sameHeader(*acc, h))
            conflict = true;
        if (!acc || h.fit.unsure < acc->fit.unsure)
            acc = &h;
        passing.push_back(&h);
    }
    if (acc && !acc->certain() &&
        !twoFamilies(passes, passing, [](const HeaderRead *h) { return h->pass; }))
        acc = nullptr;
    auto fillHeader = [&](const HeaderRead &h) {
        f.variant = h.variant;
        f.name = h.name;
        f.hdr = h.hdr;
        f.headerStored = h.stored;
        f.headerCalc = h.calc;
        f.pass = h.pass;
        f.method = methodOf(passes[static_cast<size_t>(h.pass)], h.pass);
        f.headerIndex = static_cast<int>(h.at);
        f.headerSample = h.sample;
        f.count = blockCount(f.header());
    };
    if (!acc || conflict) {
        // The read that came closest: a passing check first, then the fewest
        // unfit symbols.
        const HeaderRead *best = &group.front();
        for (const HeaderRead &h : group) {
            auto key = [](const HeaderRead &r) {
                return std::make_pair(r.stored == r.calc ? 0 : 1,
                                      r.fit.unfit.size() + r.fit.unsure);
            };
            if (key(h) < key(*best))
                best = &h;
        }
        fillHeader(*best);
        f.status = EntryStatus::BadHeader;
        const SymbolStream &s = passes[static_cast<size_t>(best->pass)];
        std::vector<size_t> bad = best->fit.unfit;
        if (bad.empty())
            bad = weakest(s, best->at + kPatternLength, best->end);
        for (size_t i : bad)
            f.unfit.push_back(spot(s, i));
        describe(s, best->at >= 64 ? best->at - 64 : 0, best->end, f);
        return f;
    }
    fillHeader(*acc);

    // The block in every pass that found this header, read with the
    // accepted header's count.
    std::vector<Read> reads;
    for (const HeaderRead &h : group)
        for (BlockRead &b : readBlocks(passes[static_cast<size_t>(h.pass)], h, acc->hdr))
            reads.push_back({h.pass, std::move(b)});
    const SymbolStream *hs = &passes[static_cast<size_t>(acc->pass)];
    if (reads.empty()) {
        f.status = EntryStatus::NoBlock;
        describe(*hs, acc->at >= 64 ? acc->at - 64 : 0, acc->end, f);
        return f;
    }
    // The same rule for the block: one reader with certainty, or readers of
    // two families with the same bytes; a passing read with other bytes
    // spoils it.
    const Read *best = nullptr;
    conflict = false;
    std::vector<const Read *> passingBlocks;
    for (const Read &r : reads) {
        if (!r.b.passes())
            continue;
        if (best && best->b.bytes != r.b.bytes)
            conflict = true;
        if (!best || r.b.fit.unsure < best->b.fit.unsure)
            best = &r;
        passingBlocks.push_back(&r);
    }
    if (best && !best->b.certain() &&
        !twoFamilies(passes, passingBlocks, [](const Read *r) { return r->pass; }))
        best = nullptr;
    const size_t span = kSyncLength + 8 * static_cast<size_t>(f.count) + 8;
    std::optional<Vote> vote;
    if (!best && !conflict)
        vote = voteOn(passes, reads, span, f);
    if (vote) {
        f.status = EntryStatus::Ok;
        const SymbolStream &s = passes[static_cast<size_t>(vote->anchor->pass)];
        f.pass = vote->anchor->pass;
        f.method = vote->method;
        f.agreeing = vote->voters;
        f.blockFound = true;
        f.block = vote->bytes;
        f.blockStored = vote->stored;
        f.blockCalc = vote->calc;
        f.blockIndex = static_cast<int>(vote->anchor->b.address);
        f.blockSample = s.sample[vote->anchor->b.address];
        describe(s, static_cast<size_t>(std::max(0, f.headerIndex - 64)),
                 vote->anchor->b.address + span, f);
        return f;
    }
    if (best && !conflict) {
        f.status = EntryStatus::Ok;
        for (const Read &r : reads)
            f.agreeing += r.b.passes() && r.b.bytes == best->b.bytes;
    } else {
        f.status = EntryStatus::BadBlock;
        best = &reads.front();
        for (const Read &r : reads) {
            auto key = [](const BlockRead &b) {
                return std::make_tuple(b.complete ? 0 : 1, b.stored == b.calc ? 0 : 1,
                                       b.fit.unfit.size() + static_cast<size_t>(b.fit.unsure));
            };
            if (key(r.b) < key(best->b))
                best = &r;
        }
    }
    const SymbolStream &s = passes[static_cast<size_t>(best->pass)];
    f.pass = best->pass;
    f.method = methodOf(s, best->pass);
    f.blockFound = true;
    f.block = best->b.bytes;
    f.blockStored = best->b.stored;
    f.blockCalc = best->b.calc;
    f.blockIndex = static_cast<int>(best->b.address);
    f.blockSample = s.sample[best->b.address];
    if (f.status != EntryStatus::Ok) {
        std::vector<size_t> bad = best->b.fit.unfit;
        if (bad.empty())
            bad = weakest(s, best->b.address + kSyncLength, best->b.address + span);
        for (size_t i : bad)
            f.unfit.push_back(spot(s, i));
    }
    if (best->pass != acc->pass) {
        // Report the header's position in the stream the block came from.
        for (const HeaderRead &h : group)
            if (h.pass == best->pass) {
                f.headerIndex = static_cast<int>(h.at);
                f.headerSample = h.sample;
            }
    }
    describe(s, static_cast<size_t>(std::max(0, f.headerIndex - 64)), best->b.address + span, f);
    return f;
}

// How well a file was read: the lower, the better.
int rankOf(const RecoveredFile &f)
{
    switch (f.status) {
    case EntryStatus::Ok: return 0;
    case EntryStatus::BadBlock: return 1;
    case EntryStatus::NoBlock: return 2;
    case EntryStatus::BadHeader: return 3;
    }
    return 4;
}

} // namespace

std::vector<RecoveredFile> recoverFiles(const std::vector<SymbolStream> &passes, int variant)
{
    std::vector<int> variants;
    if (variant >= 0)
        variants.push_back(variant);
    else
        variants = {0, 1, 2, 3};

    // Every header read, grouped by layout and time: reads of different
    // passes within a few pilot periods of each other are the same header.
    std::vector<HeaderRead> reads;
    for (size_t p = 0; p < passes.size(); ++p) {
        const SymbolStream &s = passes[p];
        for (int v : variants) {
            const std::string pattern = headerVariant(v).pattern;
            for (size_t at = s.bits.find(pattern); at != std::string::npos;
                 at = s.bits.find(pattern, at + 1)) {
                if (!followsPilot(s, at))
                    continue;
                if (std::optional<HeaderRead> h = readHeader(s, static_cast<int>(p), v, at))
                    reads.push_back(std::move(*h));
            }
        }
    }
    std::stable_sort(reads.begin(), reads.end(),
                     [](const HeaderRead &a, const HeaderRead &b) { return a.sample < b.sample; });
    std::vector<std::vector<HeaderRead>> groups;
    for (const HeaderRead &h : reads) {
        const SymbolStream &s = passes[static_cast<size_t>(h.pass)];
        const double tolerance = 16 * std::max(1.0, s.lengths.pilotPeriod);
        bool placed = false;
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            const HeaderRead &g = it->front();
            if (h.sample - g.sample > 4 * tolerance)
                break;
            if (g.variant == h.variant && std::abs(g.sample - h.sample) <= tolerance) {
                // One read per pass in a group.
                bool seen = false;
                for (const HeaderRead &o : *it)
                    seen |= o.pass == h.pass;
                if (!seen)
                    it->push_back(h);
                placed = true;
                break;
            }
        }
        if (!placed)
            groups.push_back({h});
    }

    std::vector<RecoveredFile> files;
    for (const auto &g : groups)
        files.push_back(decide(passes, g));

    // Variants 0 and 3 share a pattern: at one place keep the layout that
    // read best, and a bad header only once.
    std::vector<RecoveredFile> kept;
    for (RecoveredFile &f : files) {
        bool drop = false;
        for (RecoveredFile &k : kept) {
            const double tol = 16 * std::max(1.0, f.lengths.pilotPeriod);
            if (std::abs(k.headerSample - f.headerSample) > tol)
                continue;
            if (rankOf(f) < rankOf(k))
                k = std::move(f);
            drop = true;
            break;
        }
        if (!drop)
            kept.push_back(std::move(f));
    }
    return kept;
}

namespace {

// Pilot tone that runs this many symbols is where a file may begin.
constexpr size_t kPilotRun = 128;
// Pilot symbols before a header that a stretch read again keeps, for the
// readers to settle on the level and the lengths.
constexpr size_t kPilotKept = 400;
// Symbols behind a pilot tone that a header of any layout fills.
constexpr size_t kHeaderReach = 1100;

using Stretch = std::pair<int64_t, int64_t>; // samples [first, second)

// The sample where symbol k of the stream starts; past the stream's end,
// estimated from the mean symbol period.
double sampleAt(const SymbolStream &s, int64_t k, double total)
{
    if (s.sample.empty())
        return 0;
    const int64_t last = static_cast<int64_t>(s.sample.size()) - 1;
    if (k <= 0)
        return s.sample.front();
    if (k <= last)
        return s.sample[static_cast<size_t>(k)];
    const double period = 0.75 * (s.lengths.zeroPeriod + s.lengths.onePeriod);
    return std::min(total, s.sample.back() + static_cast<double>(k - last) * period);
}

// The first symbol of the pilot tone before symbol k, at most kPilotKept back.
size_t pilotStart(const SymbolStream &s, size_t k)
{
    size_t a = k;
    while (a > 0 && k - a < kPilotKept && s.bits[a - 1] == '1')
        --a;
    return a;
}

// Where a file the first pass did not recover lies: from the pilot tone
// before its header to the end of its block (to the end of its header while
// the header is not sound: its count is not known).
Stretch fileStretch(const SymbolStream &s, const RecoveredFile &f, double total)
{
    const size_t header = static_cast<size_t>(std::max(0, f.headerIndex));
    const double margin = 4 * std::max(1.0, s.lengths.pilotPeriod);
    const double a = sampleAt(s, static_cast<int64_t>(pilotStart(s, header)), total) - margin;
    int64_t end = static_cast<int64_t>(header) + headerSymbols(headerVariant(f.variant)) + 16;
    if (f.status != EntryStatus::BadHeader) {
        const int64_t span = static_cast<int64_t>(kSyncLength) + 8 * int64_t{f.count} + 8;
        // The block follows the pilot tone behind the header, however long
        // the writing program made it: a block found ahead of the pilot's
        // end was read inside it.
        size_t k = header + static_cast<size_t>(headerSymbols(headerVariant(f.variant)));
        const size_t reach = std::min(s.bits.size(), k + kBlockReach);
        while (k + 1 < reach && (s.bits[k] == '1' || s.bits[k + 1] == '1'))
            ++k;
        const int64_t pilotEnd = static_cast<int64_t>(k);
        end = (f.blockFound && f.blockIndex >= 0
                   ? std::max<int64_t>(f.blockIndex, pilotEnd)
                   : std::max<int64_t>(static_cast<int64_t>(header) + kBlockSearchOffset +
                                           kBlockSearchLength,
                                       pilotEnd)) +
              span + 16;
    }
    const double b = sampleAt(s, end, total) + margin;
    return {static_cast<int64_t>(std::max(0.0, a)),
            static_cast<int64_t>(std::min(total, std::ceil(b)))};
}

// Runs of pilot tone in the stream: [first, last] symbol indices. A symbol
// lies in pilot tone when most of the symbols around it are pilot pulses of
// one kind (pilotKind) read without doubt: noise, hum or wow may spoil a few.
std::vector<std::pair<size_t, size_t>> pilotRuns(const SymbolStream &s)
{
    constexpr size_t kWindow = 64, kNeeded = 44;
    const size_t n = s.bits.size();
    std::vector<uint32_t> longs(n + 1, 0), ones(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const PilotKind k = pilotKind(s, i);
        longs[i + 1] = longs[i] + (k == PilotKind::Long);
        ones[i + 1] = ones[i] + (k == PilotKind::One);
    }
    std::vector<std::pair<size_t, size_t>> runs;
    bool in = false;
    size_t start = 0;
    auto close = [&](size_t last) {
        if (in && last + 1 - start >= kPilotRun)
            runs.push_back({start, last});
        in = false;
    };
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i >= kWindow / 2 ? i - kWindow / 2 : 0;
        const size_t b = std::min(n, a + kWindow);
        const bool pilot =
            b - a == kWindow && std::max(longs[b] - longs[a], ones[b] - ones[a]) >= kNeeded;
        if (pilot && !in) {
            in = true;
            start = i;
        } else if (!pilot && in) {
            close(i - 1);
        }
    }
    if (in)
        close(n - 1);
    return runs;
}

// The stretches the further passes read: every file the first pass found
// and did not recover, and every pilot tone that no header the first pass
// found follows (its header may be too worn for that pass to find). A gap
// without pilot tone is never read again.
std::vector<Stretch> failedStretches(const SymbolStream &s, const std::vector<RecoveredFile> &files,
                                     double total)
{
    std::vector<Stretch> out;
    for (const RecoveredFile &f : files)
        if (f.status != EntryStatus::Ok)
            out.push_back(fileStretch(s, f, total));
    for (const auto &run : pilotRuns(s)) {
        const size_t first = run.first, last = run.second;
        // A run is a file's when a header follows it, or when it lies between
        // a recovered file's header and block.
        const bool owned = std::any_of(files.begin(), files.end(), [&](const RecoveredFile &f) {
            const size_t h = static_cast<size_t>(std::max(0, f.headerIndex));
            if (h >= first && h <= last + 64)
                return true;
            const size_t block = static_cast<size_t>(std::max(0, f.blockIndex));
            return f.blockFound && h < first && block > last;
        });
        if (owned)
            continue;
        // The header may follow the run, or lie before it when the run is
        // the pilot between a header and its block.
        const size_t a = first > kHeaderReach ? first - kHeaderReach : 0;
        out.push_back(
            {static_cast<int64_t>(sampleAt(s, static_cast<int64_t>(a), total)),
             static_cast<int64_t>(sampleAt(s, static_cast<int64_t>(last + kHeaderReach), total))});
    }
    std::sort(out.begin(), out.end());
    std::vector<Stretch> merged;
    for (const Stretch &x : out) {
        if (!merged.empty() && x.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, x.second);
        else
            merged.push_back(x);
    }
    return merged;
}

// The symbols of the stream that start in samples [a, b), their positions
// counted from a; a lies on a step of the level log.
SymbolStream slice(const SymbolStream &s, int64_t a, int64_t b)
{
    SymbolStream out = withoutSymbols(s);
    const auto lo = std::lower_bound(s.sample.begin(), s.sample.end(), static_cast<double>(a));
    const auto hi = std::lower_bound(lo, s.sample.end(), static_cast<double>(b));
    const size_t i = static_cast<size_t>(lo - s.sample.begin());
    const size_t j = static_cast<size_t>(hi - s.sample.begin());
    out.bits = s.bits.substr(i, j - i);
    out.pulse = s.pulse.substr(i, j - i);
    for (size_t k = i; k < j; ++k)
        out.sample.push_back(s.sample[k] - static_cast<double>(a));
    out.track.assign(s.track.begin() + static_cast<std::ptrdiff_t>(i),
                     s.track.begin() + static_cast<std::ptrdiff_t>(j));
    out.flags.assign(s.flags.begin() + static_cast<std::ptrdiff_t>(i),
                     s.flags.begin() + static_cast<std::ptrdiff_t>(j));
    out.margin.assign(s.margin.begin() + static_cast<std::ptrdiff_t>(i),
                      s.margin.begin() + static_cast<std::ptrdiff_t>(j));
    if (!s.slipOdds.empty())
        out.slipOdds.assign(s.slipOdds.begin() + static_cast<std::ptrdiff_t>(i),
                            s.slipOdds.begin() + static_cast<std::ptrdiff_t>(j));
    const size_t la = static_cast<size_t>(a / SymbolStream::kLevelStep);
    const size_t lb =
        std::min(s.levelLog.size(), static_cast<size_t>((b + SymbolStream::kLevelStep - 1) /
                                                        SymbolStream::kLevelStep));
    if (la < lb)
        out.levelLog.assign(s.levelLog.begin() + static_cast<std::ptrdiff_t>(la),
                            s.levelLog.begin() + static_cast<std::ptrdiff_t>(lb));
    return out;
}

bool allOk(const std::vector<RecoveredFile> &files)
{
    return !files.empty() && std::all_of(files.begin(), files.end(), [](const RecoveredFile &f) {
        return f.status == EntryStatus::Ok;
    });
}

// The streams a stretch is read with and the files in them, positions
// counted from the stretch's start: the first pass's own reading of it, then
// one further reader at a time until every file in it is recovered.
struct StretchRead {
    std::vector<SymbolStream> streams;
    std::vector<RecoveredFile> files;
};

// Throws Stopped when the options' progress says to stop: asked before each
// stream is read.
void checkStop(const RecoverOptions &options)
{
    if (options.progress && options.progress->cancelled())
        throw Stopped();
}

StretchRead readStretch(std::span<const float> samples, double rate, const RecoverOptions &options,
                        SymbolStream first)
{
    StretchRead out;
    const double zero = first.lengths.zeroPeriod / 2;
    out.streams.push_back(std::move(first));
    auto done = [&] {
        out.files = recoverFiles(out.streams, options.variant);
        return !options.allPasses && allOk(out.files);
    };
    // The integrating reader first: it costs a fraction of a pass and errs
    // least like the crossings of the first pass.
    const int readers = static_cast<int>(options.passes.size());
    checkStop(options);
    SymbolStream integrated = integrateStream(out.streams.front(), samples);
    integrated.family = readers;
    out.streams.push_back(std::move(integrated));
    if (done())
        return out;
    // Then the passes that measure the pulse alone, whose readings the high
    // half-waves' noise does not touch, then the others in their order.
    std::vector<int> order;
    for (int pulseOnly = 1; pulseOnly >= 0; --pulseOnly)
        for (int p = 1; p < readers; ++p)
            if ((options.passes[static_cast<size_t>(p)].measure == Measure::Pulse) ==
                (pulseOnly != 0))
                order.push_back(p);
    for (int p : order) {
        checkStop(options);
        SymbolStream s = decodeSymbols(samples, rate, options.passes[static_cast<size_t>(p)], zero);
        s.family = p;
        out.streams.push_back(std::move(s));
        if (done())
            return out;
    }
    // Every stream once more with its uncertain readings settled.
    const size_t read = out.streams.size();
    for (size_t p = 0; p < read; ++p) {
        checkStop(options);
        out.streams.push_back(settle(out.streams[p], samples));
        if (done())
            return out;
    }
    // Last, the sequence reader, the dearest: it weighs every way of cutting
    // the stretch into pulses. It reads only a stretch where a file was found
    // and not recovered: pilot tone that no reader found a header behind is
    // most often a gap's hiss.
    if (std::none_of(out.files.begin(), out.files.end(),
                     [](const RecoveredFile &f) { return f.status != EntryStatus::BadHeader; }))
        return out;
    checkStop(options);
    SymbolStream sequence = sequenceStream(out.streams.front(), samples);
    sequence.family = readers + 2;
    out.streams.push_back(std::move(sequence));
    out.files = recoverFiles(out.streams, options.variant);
    return out;
}

} // namespace

Recovery recover(std::span<const float> samples, double rate, const RecoverOptions &options)
{
    Recovery r;
    if (options.passes.empty())
        return r;
    checkStop(options);
    SymbolStream first = decodeSymbols(samples, rate, options.passes.front());
    first.family = 0;
    std::vector<RecoveredFile> files = recoverFiles({first}, options.variant);
    // A recording of edges alone shows the first pass neither a file nor
    // pilot tone: the pass that integrates the edges reads it instead.
    if (files.empty() && pilotRuns(first).empty() && onlyEdges(samples)) {
        SymbolStream edges = decodeSymbols(samples, rate, edgePass());
        edges.family = static_cast<int>(options.passes.size()) + 1;
        std::vector<RecoveredFile> found = recoverFiles({edges}, options.variant);
        if (!found.empty() || !pilotRuns(edges).empty()) {
            first = std::move(edges);
            files = std::move(found);
        }
    }
    const double total = static_cast<double>(samples.size());
    std::vector<Stretch> stretches;
    if (options.allPasses)
        stretches.push_back({0, static_cast<int64_t>(samples.size())});
    else
        stretches = failedStretches(first, files, total);
    // The first pass's stream is index 0; it joins the others at the end.
    r.passes.emplace_back();
    const SymbolStream &whole = first;

    // The first pass's files that no stretch holds stay as they are.
    std::vector<RecoveredFile> kept;
    auto inside = [&](const RecoveredFile &f) {
        return std::any_of(stretches.begin(), stretches.end(), [&](const Stretch &x) {
            return f.headerSample >= static_cast<double>(x.first) &&
                   f.headerSample < static_cast<double>(x.second);
        });
    };
    for (RecoveredFile &f : files)
        if (!inside(f))
            kept.push_back(std::move(f));

    // Each stretch read with the further readers; a file whose header they
    // read soundly and whose block lies beyond the stretch is read once more
    // to its block's end.
    for (size_t next = 0; next < stretches.size(); ++next) {
        int64_t a = stretches[next].first, b = stretches[next].second;
        a -= a % SymbolStream::kLevelStep;
        if (b - a < 64)
            continue;
        StretchRead read =
            readStretch(samples.subspan(static_cast<size_t>(a), static_cast<size_t>(b - a)), rate,
                        options, slice(whole, a, b));
        std::vector<int> index(read.streams.size(), -1);
        for (RecoveredFile &f : read.files) {
            if (f.status != EntryStatus::Ok && f.status != EntryStatus::BadHeader &&
                stretches.size() < 4 * files.size() + 64) {
                const SymbolStream &s = read.streams[static_cast<size_t>(f.pass)];
                Stretch longer = fileStretch(s, f, total - static_cast<double>(a));
                longer.first += a;
                longer.second += a;
                if (longer.second > b + 64 && longer.first < b) {
                    stretches.push_back({std::min(a, longer.first), longer.second});
                    continue;
                }
            }
            f.headerSample += static_cast<double>(a);
            f.blockSample += static_cast<double>(a);
            for (SymbolSpot &x : f.unfit) {
                x.sample += static_cast<double>(a);
                x.seconds = x.sample / rate;
            }
            // Only the streams a file came from are kept.
            if (f.pass >= 0) {
                int &k = index[static_cast<size_t>(f.pass)];
                if (k < 0) {
                    k = static_cast<int>(r.passes.size());
                    SymbolStream &s = read.streams[static_cast<size_t>(f.pass)];
                    for (double &x : s.sample)
                        x += static_cast<double>(a);
                    r.passes.push_back(std::move(s));
                }
                f.pass = k;
            }
            // A file read in two stretches: the better reading stays.
            auto same = std::find_if(kept.begin(), kept.end(), [&](const RecoveredFile &o) {
                return std::abs(o.headerSample - f.headerSample) <=
                       16 * std::max(1.0, f.lengths.pilotPeriod);
            });
            if (same == kept.end())
                kept.push_back(std::move(f));
            else if (rankOf(f) < rankOf(*same))
                *same = std::move(f);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const RecoveredFile &x, const RecoveredFile &y) {
        return x.headerSample < y.headerSample;
    });
    r.files = std::move(kept);
    r.passes.front() = std::move(first);
    return r;
}

} // namespace t2000::robust
