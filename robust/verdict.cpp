#include "robust/verdict.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

namespace t2000::robust {

namespace {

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

// The least certain symbols of a stretch, in order, when none was unfit.
std::vector<size_t> weakest(const SymbolStream &s, size_t from, size_t to)
{
    std::vector<size_t> idx;
    for (size_t i = from; i < to && i < s.bits.size(); ++i)
        idx.push_back(i);
    const size_t k = std::min(kWeakestShown, idx.size());
    std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end(),
                      [&](size_t a, size_t b) { return s.margin[a] < s.margin[b]; });
    idx.resize(k);
    std::sort(idx.begin(), idx.end());
    return idx;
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

// Whether streams a and b were read by one family.
bool sameFamily(const std::vector<SymbolStream> &passes, int a, int b)
{
    if (a == b)
        return true;
    const Family fa = passes[static_cast<size_t>(a)].family;
    return fa != Family::Own && fa == passes[static_cast<size_t>(b)].family;
}

// Whether the reads (by pass) come from at least two families.
template <class Reads, class PassOf>
bool twoFamilies(const std::vector<SymbolStream> &passes, const Reads &reads, PassOf passOf)
{
    int first = -1;
    for (const auto &r : reads) {
        if (first < 0)
            first = passOf(r);
        else if (!sameFamily(passes, first, passOf(r)))
            return true;
    }
    return false;
}

// Whether a reading of the stream that ends before symbol `end` may decide
// alone. The reader of a capture's own samples weighs each pulse's length on
// its own: in a long run of "0"s lasting a whole number of samples each, a
// pulse gained or lost moves no sample and can read as certain. Its reading
// decides alone only where it ends exactly where the stream's pulses end: at
// a gap, or before pilot tone. The count its header states fixes how many
// symbols it holds, so a lone gained symbol leaves the last one outside it
// and a lone lost one takes in the gap or the pilot pulse behind it (a
// slip); a gain and a loss that cancel garble the bytes between them, which
// the check then catches but once in 256.
bool decidesAlone(const std::vector<SymbolStream> &passes, int pass, size_t end)
{
    const SymbolStream &s = passes[static_cast<size_t>(pass)];
    if (s.family != Family::SampledSequence)
        return true;
    if (end == 0 || end > s.flags.size())
        return false;
    return (s.flags[end - 1] & kGap) || (end < s.flags.size() && (s.flags[end] & kPilot));
}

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
    const double tol = kVoteOffset * std::max(1.0, as.lengths.zeroPeriod);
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

// The file's header fields from the read h.
void fillHeader(const std::vector<SymbolStream> &passes, const HeaderRead &h, RecoveredFile &f)
{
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
}

// The symbols before `at` the description of a file starts with.
size_t describedFrom(size_t at)
{
    return at >= kDescribedBefore ? at - kDescribedBefore : 0;
}
size_t describedFrom(int at)
{
    return static_cast<size_t>(std::max(0, at - static_cast<int>(kDescribedBefore)));
}

// The symbols a failed reading reports: its unfit ones, or when none was
// unfit, the weakest of [from, to).
void reportUnfit(const SymbolStream &s, const Fit &fit, size_t from, size_t to, RecoveredFile &f)
{
    std::vector<size_t> bad = fit.unfit;
    if (bad.empty())
        bad = weakest(s, from, to);
    for (size_t i : bad)
        f.unfit.push_back(spot(s, i));
}

// The reads with the block's last symbol told by the check, where it alone
// makes the check fail. That symbol lies before the gap and is read by its
// pulse alone: under heavy hiss on a head that lost the highs, nothing after
// it sets its length, so it is the block's likeliest symbol to be misread. A
// read is told only when that symbol is uncertain, its check fails in that
// symbol's bit alone, and nothing in it may have slipped; a pulse alone that
// reads with certainty is left as read.
std::vector<Read> endByCheck(const std::vector<SymbolStream> &passes,
                             const std::vector<Read> &reads, size_t span)
{
    std::vector<Read> out = reads;
    for (Read &r : out) {
        BlockRead &b = r.b;
        if (!b.complete || b.fit.slips != 0 || (b.stored ^ b.calc) != 1)
            continue;
        const SymbolStream &s = passes[static_cast<size_t>(r.pass)];
        const size_t last = b.address + span - 1;
        if ((s.flags[last] & (kSure | kPulseSure)) || (s.bits[last] != '0' && s.bits[last] != '1'))
            continue;
        b.stored = b.calc;
        b.lastByCheck = true;
    }
    return out;
}

// The block reads' one taken alone or by two families, or nullptr; conflict
// tells whether two passing reads hold other bytes.
const Read *acceptedBlock(const std::vector<SymbolStream> &passes, const std::vector<Read> &reads,
                          bool &conflict)
{
    const Read *best = nullptr;
    conflict = false;
    std::vector<const Read *> passing;
    for (const Read &r : reads) {
        if (!r.b.passes())
            continue;
        if (best && best->b.bytes != r.b.bytes)
            conflict = true;
        if (!best || r.b.fit.unsure < best->b.fit.unsure)
            best = &r;
        passing.push_back(&r);
    }
    if (best &&
        !(best->b.certain() &&
          decidesAlone(passes, best->pass,
                       best->b.address + kSyncLength + 8 * best->b.bytes.size() + 8)) &&
        !twoFamilies(passes, passing, [](const Read *r) { return r->pass; }))
        best = nullptr;
    return best;
}

// The block the streams voted for.
void takeVote(const std::vector<SymbolStream> &passes, const Vote &vote, size_t span,
              RecoveredFile &f)
{
    f.status = EntryStatus::Ok;
    const SymbolStream &s = passes[static_cast<size_t>(vote.anchor->pass)];
    f.pass = vote.anchor->pass;
    f.method = vote.method;
    f.agreeing = vote.voters;
    f.blockFound = true;
    f.block = vote.bytes;
    f.blockStored = vote.stored;
    f.blockCalc = vote.calc;
    f.blockIndex = static_cast<int>(vote.anchor->b.address);
    f.blockSample = s.sample[vote.anchor->b.address];
    describe(s, describedFrom(f.headerIndex), vote.anchor->b.address + span, f);
}

// The read that came closest to a block that is not ok: complete first, then
// with a passing check, then with the fewest unfit symbols.
const Read *closestBlock(const std::vector<Read> &reads)
{
    const Read *best = &reads.front();
    for (const Read &r : reads) {
        auto key = [](const BlockRead &b) {
            return std::make_tuple(b.complete ? 0 : 1, b.stored == b.calc ? 0 : 1,
                                   b.fit.unfit.size() + static_cast<size_t>(b.fit.unsure));
        };
        if (key(r.b) < key(best->b))
            best = &r;
    }
    return best;
}

} // namespace

const HeaderRead *acceptedHeader(const std::vector<SymbolStream> &passes,
                                 const std::vector<HeaderRead> &group)
{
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
    if (acc && !(acc->certain() && decidesAlone(passes, acc->pass, acc->end)) &&
        !twoFamilies(passes, passing, [](const HeaderRead *h) { return h->pass; }))
        acc = nullptr;
    return conflict ? nullptr : acc;
}

RecoveredFile headerFailed(const std::vector<SymbolStream> &passes,
                           const std::vector<HeaderRead> &group)
{
    // The read that came closest: a passing check first, then the fewest
    // unfit symbols.
    const HeaderRead *best = &group.front();
    for (const HeaderRead &h : group) {
        auto key = [](const HeaderRead &r) {
            return std::make_pair(r.stored == r.calc ? 0 : 1, r.fit.unfit.size() + r.fit.unsure);
        };
        if (key(h) < key(*best))
            best = &h;
    }
    RecoveredFile f;
    fillHeader(passes, *best, f);
    f.status = EntryStatus::BadHeader;
    const SymbolStream &s = passes[static_cast<size_t>(best->pass)];
    reportUnfit(s, best->fit, best->at + kPatternLength, best->end, f);
    describe(s, describedFrom(best->at), best->end, f);
    return f;
}

RecoveredFile blockDecided(const std::vector<SymbolStream> &passes,
                           const std::vector<HeaderRead> &group, const HeaderRead &header,
                           const std::vector<Read> &reads)
{
    RecoveredFile f;
    fillHeader(passes, header, f);
    if (reads.empty()) {
        f.status = EntryStatus::NoBlock;
        describe(passes[static_cast<size_t>(header.pass)], describedFrom(header.at), header.end, f);
        return f;
    }
    // The same rule for the block as for the header: one reader with
    // certainty, or readers of two families with the same bytes; a passing
    // read with other bytes spoils it.
    bool conflict = false;
    const Read *best = acceptedBlock(passes, reads, conflict);
    const size_t span = kSyncLength + 8 * static_cast<size_t>(f.count) + 8;
    if (!best && !conflict)
        if (const std::optional<Vote> vote = voteOn(passes, reads, span, f)) {
            takeVote(passes, *vote, span, f);
            return f;
        }
    // Neither decided: the readings once more with the block's last symbol
    // told by the check where that is all that fails.
    std::vector<Read> byCheck;
    if (!best && !conflict) {
        byCheck = endByCheck(passes, reads, span);
        bool spoilt = false;
        if (const Read *told = acceptedBlock(passes, byCheck, spoilt); told && !spoilt) {
            // The file comes from a reading that passes as read, where one does.
            best = told;
            for (const Read &r : byCheck)
                if (r.b.passes() && !r.b.lastByCheck && r.b.bytes == told->b.bytes &&
                    (best->b.lastByCheck || r.b.fit.unsure < best->b.fit.unsure))
                    best = &r;
        }
    }
    if (best && !conflict) {
        f.status = EntryStatus::Ok;
        for (const Read &r : byCheck.empty() ? reads : byCheck)
            f.agreeing += r.b.passes() && r.b.bytes == best->b.bytes;
    } else {
        f.status = EntryStatus::BadBlock;
        best = closestBlock(reads);
    }
    const SymbolStream &s = passes[static_cast<size_t>(best->pass)];
    f.pass = best->pass;
    f.method = methodOf(s, best->pass);
    if (best->b.lastByCheck)
        f.method += ", the block's last symbol told by its check";
    f.blockFound = true;
    f.block = best->b.bytes;
    f.blockStored = best->b.stored;
    f.blockCalc = best->b.calc;
    f.blockIndex = static_cast<int>(best->b.address);
    f.blockSample = s.sample[best->b.address];
    if (f.status != EntryStatus::Ok)
        reportUnfit(s, best->b.fit, best->b.address + kSyncLength, best->b.address + span, f);
    if (best->pass != header.pass) {
        // Report the header's position in the stream the block came from.
        for (const HeaderRead &h : group)
            if (h.pass == best->pass) {
                f.headerIndex = static_cast<int>(h.at);
                f.headerSample = h.sample;
            }
    }
    describe(s, describedFrom(f.headerIndex), best->b.address + span, f);
    return f;
}

Fit fitOf(const SymbolStream &s, size_t from, size_t to, size_t laneBase, bool pulseAtEnd)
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

PilotKind pilotKind(const SymbolStream &s, size_t i)
{
    if (s.bits[i] != '1' || (s.flags[i] & kSuspect))
        return PilotKind::None;
    if (s.flags[i] & kPilot)
        return PilotKind::Long;
    return (s.flags[i] & kSure) ? PilotKind::One : PilotKind::None;
}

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

} // namespace t2000::robust
