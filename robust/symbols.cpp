// Steps 3 to 5 of a pass (robust/robust.h): the half-waves paired into
// symbols, the pulse lengths learned from the recording, and each symbol
// classified with how sure its reading is.
#include "robust/robust.h"

#include "core/median.h"
#include "core/timing.h"
#include "robust/crossings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace t2000::robust {

namespace {

// The period of a "1" over that of a "0", as the format writes them: the seed
// of the "1" class wherever the recording has too few "1"s to learn it from.
constexpr double kOneRatio = timing::kOneLength / timing::kZeroLength;
// Where a tape's pilot pulses are as long as its "1"s, the pilot class is
// set this far above the "1" period, beyond the longest "1" a drifting tape
// plays, so that every long pulse reads as a "1": about the format's pilot
// over its "1".
constexpr double kNoPilotRatio = 1.91;
static_assert(kNoPilotRatio > timing::kPilotLength / timing::kOneLength - 0.01 &&
              kNoPilotRatio < timing::kPilotLength / timing::kOneLength + 0.01);

// A period this far from its class bound, in parts of the way to the class
// centre, reads with certainty; the pulse before a gap, whose end leans
// towards the level of what follows, needs the wider kGapMargin.
constexpr double kSureMargin = 0.3;
constexpr double kGapMargin = 0.75;

// Half-waves longer than this many "0" pulses are gaps: the polarity is
// judged without them, and the periods are learned from pulses before them
// by their low half-wave alone.
constexpr double kGapPulses = 12;
// The lengths are learned from pulses whose halves differ by less than this
// share of their period and whose period lies within kRepeatShare of the one
// before.
constexpr double kAlikeShare = 0.3, kRepeatShare = 0.12;
// A pass whose learned "0" lies further than this ratio from the one its
// filters were sized for reads the recording again.
constexpr double kReadAgainRatio = 1.25;

struct Pair {
    double start, low, high; // high < 0: none (the recording ended)
    bool merged;
};

// The half-waves paired into symbols, each pair made from the crossings
// when it is asked for: a long recording holds millions of them, and the
// crossings alone take half the room of the pairs. Pair k starts at kept
// crossing first + 2k.
class Pairs {
public:
    Pairs(CrossingTimes kept, size_t first)
        : kept_(std::move(kept)), first_(first), halves_(kept_.size() > 0 ? kept_.size() - 1 : 0),
          n_(halves_ > first_ ? (halves_ - first_ + 1) / 2 : 0)
    {
    }
    size_t size() const { return n_; }
    Pair operator[](size_t k) const
    {
        const size_t j = first_ + 2 * k;
        const double t0 = kept_[j], t1 = kept_[j + 1];
        const bool second = j + 1 < halves_;
        return {t0, t1 - t0, second ? kept_[j + 2] - t1 : -1.0,
                kept_.marked(j) || (second && kept_.marked(j + 1))};
    }
    // The period of pair k as periodOf() takes it, without its marks.
    double period(size_t k, Measure m, double gapHigh) const
    {
        const size_t j = first_ + 2 * k;
        double t0, t1, t2 = 0;
        const bool second = j + 1 < halves_;
        if (const double *t = kept_.run(j, second ? 3 : 2)) {
            t0 = t[0];
            t1 = t[1];
            if (second)
                t2 = t[2];
        } else {
            t0 = kept_[j];
            t1 = kept_[j + 1];
            if (second)
                t2 = kept_[j + 2];
        }
        const double low = t1 - t0, high = second ? t2 - t1 : -1.0;
        if (m == Measure::Pulse || high < 0 || high > gapHigh)
            return 2 * low;
        return low + high;
    }
    // Lets go of the crossings of the pairs before k: they are not asked
    // for again.
    void releaseBefore(size_t k) { kept_.releaseBefore(first_ + 2 * k); }
    void clear() { kept_.clear(); }

private:
    CrossingTimes kept_;
    size_t first_, halves_, n_;
};

// Step 4: the half-waves paired into symbols.
Pairs pairHalves(Crossings &cx, const PassSettings &ps, double zeroPulse, bool &inverted)
{
    // The crossings come with their spikes merged (findCrossings()).
    CrossingTimes &kept = cx.times;
    const size_t halves = kept.size() > 0 ? kept.size() - 1 : 0;
    auto len = [&](size_t j) { return kept[j + 1] - kept[j]; };
    // cx.firstLow: half 0 is low. The pairing starts at a low half-wave
    // (normal) or at a high one (inverted).
    auto startFor = [&](bool inv) -> size_t { return (cx.firstLow != inv) ? 0 : 1; };

    if (ps.polarity == Polarity::Auto) {
        double cost[2] = {0, 0};
        const double gap = kGapPulses * zeroPulse;
        for (int inv = 0; inv < 2; ++inv) {
            for (size_t j = startFor(inv != 0); j + 1 < halves; j += 2) {
                const double a = len(j), b = len(j + 1);
                if (a < gap && b < gap)
                    cost[inv] += std::abs(a - b) / (a + b);
            }
        }
        inverted = cost[1] < cost[0];
    } else {
        inverted = ps.polarity == Polarity::Inverted;
    }
    return Pairs(std::move(kept), startFor(inverted));
}

double periodOf(const Pair &p, Measure m, double gapHigh)
{
    if (m == Measure::Pulse || p.high < 0 || p.high > gapHigh)
        return 2 * p.low;
    return p.low + p.high;
}

struct Centres {
    double zero, one, pilot;
};

// The period histogram: log2 bins around the guessed "0" period, with their
// running sums, so that the count over any stretch of octaves is two reads.
class PeriodHistogram {
public:
    static constexpr int kBinsPerOctave = 32;
    static constexpr double kLow = -2.0, kHigh = 4.5; // octaves around the guess

    // `periods(f)` calls f with each period in turn.
    template <class Periods>
    PeriodHistogram(const Periods &periods, double guess)
        : bins_(static_cast<int>((kHigh - kLow) * kBinsPerOctave) + 1),
          prefix_(static_cast<size_t>(bins_) + 1, 0)
    {
        std::vector<int> hist(static_cast<size_t>(bins_) + 1, 0);
        const double g = std::log2(guess);
        periods([&](double p) {
            if (!(p > 0))
                return;
            const int b = static_cast<int>(std::floor((std::log2(p) - g - kLow) * kBinsPerOctave));
            if (b >= 0 && b < bins_)
                ++hist[static_cast<size_t>(b)];
        });
        for (int b = 0; b < bins_; ++b)
            prefix_[static_cast<size_t>(b) + 1] =
                prefix_[static_cast<size_t>(b)] + hist[static_cast<size_t>(b)];
    }

    int bins() const { return bins_; }
    // The bin boundary nearest an octave around the guess.
    int binAt(double octave) const
    {
        return std::clamp(static_cast<int>(std::lround((octave - kLow) * kBinsPerOctave)), 0,
                          bins_);
    }
    // Periods in bins [lo, hi).
    int countBins(int lo, int hi) const
    {
        return prefix_[static_cast<size_t>(hi)] - prefix_[static_cast<size_t>(lo)];
    }
    // Periods between two octaves around the guess.
    int countIn(double from, double to) const { return countBins(binAt(from), binAt(to)); }

private:
    int bins_;
    std::vector<int> prefix_; // element b counts the periods of bins [0, b)
};

// A class of pulses reaches a quarter octave either side of its centre.
constexpr double kClassReach = 0.25;
// A pilot class of its own lies this far above the "1" period at least
// (beyond the "1" class's reach), and at most this far: a pilot about three
// times a "1" long. In octaves.
const double kPilotFrom = std::log2(1.25), kPilotTo = std::log2(3.5);
// A class of "0"s stands out when it holds this many periods, and this many
// times what as wide a stretch between the "0" and the "1" holds: the
// trough, half an octave above the "0", kTroughReach either side (half the
// class's width, so its count is doubled).
constexpr int kZeroClass = 16, kZeroOverTrough = 2;
constexpr double kTroughAt = 0.5, kTroughReach = 0.125;
// The "0" period is searched this many bins either side of the guess
// (1.5 octaves).
constexpr int kSearchBins = 48;
// A pilot tone's worth of pulses beyond the "1" makes a pilot class of its
// own; its peak is the bin with the most periods within kPilotPeakBins.
constexpr int kPilotPulses = 64;
constexpr int kPilotPeakBins = PeriodHistogram::kBinsPerOctave / 16;
// The refinement: rounds of class means over the periods within kRefineReach
// of the "0" and the pilot, a class's mean taken only from kClassPeriods
// periods on; the classes are kept at least kOneOverZero and kPilotOverOne
// apart whatever the data.
constexpr int kRefineRounds = 4;
constexpr double kRefineReach = 1.6;
constexpr int kClassPeriods = 8;
constexpr double kOneOverZero = 1.4, kPilotOverOne = 1.2;

// Periods within a class's reach of an octave around the guess.
int countNear(const PeriodHistogram &h, double octave)
{
    return h.countIn(octave - kClassReach, octave + kClassReach);
}

// The octave, around the guess, of the "0" period: the one whose double
// gathers the "1"s, with the pulses beyond the "1" counted as pilot tone,
// among those where a class of "0"s stands out; the nearest to the guess of
// equal scores.
double zeroOctave(const PeriodHistogram &h)
{
    constexpr int kBins = PeriodHistogram::kBinsPerOctave;
    auto zeroStandsOut = [&](double o) {
        const int zeros = countNear(h, o);
        return zeros >= kZeroClass &&
               zeros >= kZeroOverTrough * 2 *
                            h.countIn(o + kTroughAt - kTroughReach, o + kTroughAt + kTroughReach);
    };
    double best = 0;
    int bestScore = -1;
    bool bestStandsOut = false;
    for (int k = -kSearchBins; k <= kSearchBins; ++k) {
        const double o = static_cast<double>(k) / kBins;
        const int score = countNear(h, o) + countNear(h, o + 1.0) +
                          h.countIn(o + 1.0 + kPilotFrom, o + 1.0 + kPilotTo);
        const bool standsOut = zeroStandsOut(o);
        if (standsOut != bestStandsOut) {
            if (!standsOut)
                continue;
        } else if (score < bestScore || (score == bestScore && std::abs(o) >= std::abs(best))) {
            continue;
        }
        bestScore = score;
        best = o;
        bestStandsOut = standsOut;
    }
    return best;
}

// The bin of the pilot class beyond the "1" of the "0" at octave `zero`:
// the most frequent period there, where a pilot tone's worth of pulses lies
// there; -1 for none.
int pilotBin(const PeriodHistogram &h, double zero)
{
    int bin = -1, count = 0;
    for (int b = h.binAt(zero + 1.0 + kPilotFrom); b < h.binAt(zero + 1.0 + kPilotTo); ++b) {
        const int lo = std::clamp(b - kPilotPeakBins, 0, h.bins()),
                  hi = std::clamp(b + kPilotPeakBins + 1, 0, h.bins());
        const int n = h.countBins(lo, hi);
        if (n > count) {
            count = n;
            bin = b;
        }
    }
    return count >= kPilotPulses ? bin : -1;
}

// The centres refined by class means, split at the geometric means between
// them. Without a pilot class of its own the pilot follows the "1".
template <class Periods> Centres refined(const Periods &periods, Centres c, bool ownPilot)
{
    for (int iter = 0; iter < kRefineRounds; ++iter) {
        const double t01 = std::sqrt(c.zero * c.one), t1p = std::sqrt(c.one * c.pilot);
        double s[3] = {0, 0, 0};
        int n[3] = {0, 0, 0};
        periods([&](double p) {
            if (p < c.zero / kRefineReach || p > c.pilot * kRefineReach)
                return;
            const int k = p < t01 ? 0 : (p < t1p ? 1 : 2);
            s[k] += p;
            ++n[k];
        });
        Centres next = c;
        if (n[0] >= kClassPeriods)
            next.zero = s[0] / n[0];
        if (n[1] >= kClassPeriods)
            next.one = s[1] / n[1];
        else
            next.one = next.zero * kOneRatio;
        if (ownPilot && n[2] >= kClassPeriods)
            next.pilot = s[2] / n[2];
        else if (!ownPilot)
            next.pilot = next.one * kNoPilotRatio;
        next.one = std::max(next.one, next.zero * kOneOverZero);
        next.pilot = std::max(next.pilot, next.one * kPilotOverOne);
        c = next;
    }
    return c;
}

// Step 5, the global part. The format has two pulse lengths, a short "0"
// and a long "1" of about twice its period; a pilot tone is a long run of
// long pulses, as long as a "1" or longer, whatever the writing program
// chose. The "0" period is the one whose double gathers the "1"s, with the
// pulses beyond the "1" period counted as pilot tone, among the periods
// where a class of "0"s stands out: the "0" is the shortest pulse, and
// without that a tape whose pilot is as long as its "1"s reads as one of
// pulses half as long. The pilot is a class of its own only where enough
// pulses lie beyond the "1"; else pilot pulses read as "1"s. Then the
// centres are refined by class means.
template <class Periods> Centres learnCentres(const Periods &periods, double zeroGuess)
{
    const PeriodHistogram h(periods, zeroGuess);
    const double best = zeroOctave(h);
    Centres c{zeroGuess * std::exp2(best), 0, 0};
    c.one = c.zero * kOneRatio;
    const int pilot = pilotBin(h, best);
    const bool ownPilot = pilot >= 0;
    // Without a pilot class of its own the pilot class lies beyond every
    // pulse the format writes: pilot pulses read as "1"s.
    c.pilot = ownPilot ? zeroGuess * std::exp2(PeriodHistogram::kLow +
                                               (pilot + 0.5) / PeriodHistogram::kBinsPerOctave)
                       : c.one * kNoPilotRatio;
    return refined(periods, c, ownPilot);
}

// Periods below this share of the "0" read as "5"; "1"s and pilot pulses
// above this many pilot periods are suspect.
constexpr double kShortest = 0.55, kLongest = 1.6;

// What a period reads as, by the class bounds alone; how sure is asked of
// the bounds (Bounds::margin) only where it is needed.
struct Reading {
    char sym;
    uint8_t flags;
    double per;
};

// A period nearer than this share to the "0" or the "1" period has its
// margin worked out in full; beyond it, the logarithms that the margin's
// clamping hides are not taken (see Bounds::margin).
constexpr double kCentreShare = 1e-9;

// Class bounds around the "0", "1" and pilot periods at the current speed,
// and the logarithms of the class widths, each taken once when first needed.
class Bounds {
public:
    Bounds(double z, double o, double pl)
        : z_(z), o_(o), t01_(std::sqrt(z * o)), t1p_(std::sqrt(o * pl)), tmin_(kShortest * z),
          tmax_(kLongest * pl)
    {
    }

    Reading read(double per) const
    {
        if (per < tmin_)
            return {'5', kSuspect, per};
        if (per < t01_)
            return {'0', 0, per};
        uint8_t flags = 0;
        if (per >= t1p_)
            flags |= kPilot;
        if (per > tmax_)
            flags |= kSuspect;
        return {'1', flags, per};
    }

    // 0 at a class bound, 1 at the class centre or beyond: for a "0" the
    // lower of its log distances to the bounds on either side, each over
    // the centre's, for a "1" its log distance above the bound.
    //
    // A "0" below the centre is nearer the lower bound, its distance from the
    // upper one over the centre's at least 1, and the other way above the
    // centre; a "1" above the centre reads 1. So only the one logarithm that
    // decides is taken, except within kCentreShare of the centre, far wider
    // than the logarithm's rounding, where both are. The figures are those of
    // the full formula to the last bit.
    double margin(const Reading &r) const
    {
        if (r.sym == '5')
            return 0.0;
        const double per = r.per;
        double m;
        if (r.sym == '0') {
            if (per < z_ * (1 - kCentreShare))
                m = std::log(per / tmin_) / logZeroOverMin();
            else if (per > z_ * (1 + kCentreShare))
                m = std::log(t01_ / per) / logBoundOverZero();
            else
                m = std::min(std::log(t01_ / per) / logBoundOverZero(),
                             std::log(per / tmin_) / logZeroOverMin());
        } else {
            if (per > o_ * (1 + kCentreShare))
                return 1.0;
            m = std::log(per / t01_) / logOneOverBound();
        }
        return std::clamp(m, 0.0, 1.0);
    }

private:
    double logBoundOverZero() const
    {
        if (!haveBoundOverZero_) {
            boundOverZero_ = std::log(t01_ / z_);
            haveBoundOverZero_ = true;
        }
        return boundOverZero_;
    }
    double logZeroOverMin() const
    {
        if (!haveZeroOverMin_) {
            zeroOverMin_ = std::log(z_ / tmin_);
            haveZeroOverMin_ = true;
        }
        return zeroOverMin_;
    }
    double logOneOverBound() const
    {
        if (!haveOneOverBound_) {
            oneOverBound_ = std::log(o_ / t01_);
            haveOneOverBound_ = true;
        }
        return oneOverBound_;
    }

    double z_, o_, t01_, t1p_, tmin_, tmax_;
    mutable double boundOverZero_ = 0, zeroOverMin_ = 0, oneOverBound_ = 0;
    mutable bool haveBoundOverZero_ = false, haveZeroOverMin_ = false, haveOneOverBound_ = false;
};

// A high half-wave beyond this many pilot periods is a gap: the pulse
// before it is read alone.
constexpr double kGapHigh = 1.3;
// The usual imbalance of a symbol's halves is taken from this many symbols
// at most; the low half-wave's share of a period it gives is kept between
// kLowShareMin and kLowShareMax.
constexpr size_t kBalanceSymbols = 20000;
constexpr double kLowShareMin = 0.2, kLowShareMax = 0.8;
// A half-wave's faint disagreement leaves a reading certain from this
// margin of its period on.
constexpr double kHalvesFitMargin = 0.5;
// The speed follows each certain period by this share of its ratio to the
// class centre, a ratio kept within kRatioMin and kRatioMax, and stays
// within kSpeedMin and kSpeedMax.
constexpr double kSpeedGain = 0.1;
constexpr double kRatioMin = 0.8, kRatioMax = 1.25;
constexpr double kSpeedMin = 0.75, kSpeedMax = 1.33;

// The usual share of a symbol's period its low half-wave takes (a duty
// cycle other than one half, or what the channel does to it), from the
// median imbalance of the halves of whole symbols shorter than a gap.
double usualLowShare(const Pairs &pairs, const Centres &c, double gapHigh)
{
    std::vector<double> bal;
    for (size_t k = 0; k < pairs.size() && bal.size() < kBalanceSymbols; ++k) {
        const Pair p = pairs[k];
        if (p.high > 0 && p.high < gapHigh && p.low + p.high < c.pilot * kGapHigh)
            bal.push_back((p.low - p.high) / (p.low + p.high));
    }
    const double medBal = median(bal);
    return std::clamp((1.0 + medBal) / 2.0, kLowShareMin, kLowShareMax);
}

// What one symbol reads as, and how sure.
struct SymbolReading {
    char sym;   // by its period, or its pulse alone for Measure::Pulse and before a gap
    char pulse; // by its pulse (low half-wave) alone
    double margin;
    uint8_t flags;
    // Its readings clearly disagree and it reads as a "0": whether it is a
    // gained symbol its neighbours settle (markSplits()).
    bool disagree;
};

// Reads a symbol three ways: by its period, its low half-wave and its high
// half-wave, each half scaled to a period by the usual duty cycle. Readings
// that clearly disagree are what a lost or gained crossing leaves; a faint
// disagreement is only noise.
SymbolReading readSymbol(const Pair &p, const Bounds &bounds, bool gap, double lowShare,
                         Measure measure)
{
    const Reading byLow = bounds.read(p.low / lowShare);
    const Reading byPeriod = gap ? byLow : bounds.read(p.low + p.high);
    const Reading byHigh = gap ? byLow : bounds.read(p.high / (1.0 - lowShare));
    const Reading &main = measure == Measure::Pulse ? byLow : byPeriod;
    const double mainMargin = bounds.margin(main);
    uint8_t flags = main.flags;
    bool agree = true;
    bool clear = false;
    // A reading that disagrees is clear when it is a "5", or when it and
    // the main one are both sure enough: its margin is needed only when the
    // main one's is.
    auto compare = [&](const Reading &r) {
        if (r.sym == main.sym)
            return;
        agree = false;
        if (r.sym == '5' ||
            (!(mainMargin < kSureMargin) && std::min(bounds.margin(r), mainMargin) >= kSureMargin))
            clear = true;
    };
    compare(byLow);
    compare(byPeriod);
    compare(byHigh);
    // Two "0"s that lost the crossings between them read as a "1" whose
    // halves clearly disagree; a crossing moved by noise inside a "0"
    // leaves its period whole.
    if (clear && main.sym != '0')
        flags |= kSuspect;
    if (gap)
        flags |= kGap;
    if (p.merged)
        flags |= kMerged;
    // A faint disagreement of a half-wave leaves a reading certain when its
    // period lies well inside its class.
    const bool halvesFit = agree || (!clear && mainMargin >= kHalvesFitMargin);
    // A merged spike leaves a reading certain only when every reading
    // of it agrees.
    // The pulse before a gap is read by its length alone, and the end of
    // that length leans towards the level of what follows: it needs a
    // wider margin to be certain.
    const double pulseMargin = gap ? kGapMargin : kSureMargin;
    if (mainMargin >= pulseMargin && halvesFit && !(flags & kSuspect) && (!p.merged || agree))
        flags |= kSure;
    if (!(byLow.flags & kSuspect) && !p.merged &&
        ((&main == &byLow || gap) ? mainMargin : bounds.margin(byLow)) >= pulseMargin)
        flags |= kPulseSure;
    return {main.sym, byLow.sym, mainMargin, flags, clear && main.sym == '0'};
}

// The speed that follows wow and drift around the lengths learned over the
// whole recording, and the lengths of the certain symbols that lead it.
class SpeedFollower {
public:
    explicit SpeedFollower(const Centres &c) : c_(c) {}
    double speed() const { return speed_; }

    // A certain symbol of class cls (0 "0", 1 "1", 2 pilot) read whole.
    void follow(const Pair &p, int cls)
    {
        const double per = p.low + p.high;
        const double centre = cls == 0 ? c_.zero : (cls == 1 ? c_.one : c_.pilot);
        const double r = std::clamp(per / (centre * speed_), kRatioMin, kRatioMax);
        // The bounds keep a stretch of hiss from pulling the speed so far
        // that the pilot tone reads as "1"s.
        speed_ = std::clamp(speed_ * (1.0 + kSpeedGain * (r - 1.0)), kSpeedMin, kSpeedMax);
        sumLow_[cls] += p.low;
        sumPer_[cls] += per;
        ++count_[cls];
    }

    // The mean lengths of the certain symbols of each class; the centres'
    // where a class had none.
    PulseLengths lengths() const
    {
        auto meanOr = [](double s, int k, double fallback) { return k > 0 ? s / k : fallback; };
        PulseLengths l;
        l.zeroPeriod = meanOr(sumPer_[0], count_[0], c_.zero);
        l.onePeriod = meanOr(sumPer_[1], count_[1], c_.one);
        l.pilotPeriod = meanOr(sumPer_[2], count_[2], c_.pilot);
        l.zero = meanOr(sumLow_[0], count_[0], c_.zero / 2);
        l.one = meanOr(sumLow_[1], count_[1], c_.one / 2);
        l.pilot = meanOr(sumLow_[2], count_[2], c_.pilot / 2);
        return l;
    }

private:
    const Centres &c_;
    double speed_ = 1.0;
    double sumLow_[3] = {0, 0, 0}, sumPer_[3] = {0, 0, 0};
    int count_[3] = {0, 0, 0};
};

// A gained symbol (a spike that split a pulse) leaves two uncertain
// readings side by side; a lone one with certain neighbours is noise.
void markSplits(const std::vector<bool> &disagree, std::vector<uint8_t> &flags)
{
    const size_t n = flags.size();
    for (size_t k = 0; k < n; ++k) {
        if (!disagree[k])
            continue;
        const bool before = k > 0 && !(flags[k - 1] & kSure);
        const bool after = k + 1 < n && !(flags[k + 1] & kSure);
        if (before || after)
            flags[k] |= kSuspect | kSplit;
    }
}

// An empty stream of the pass, room made for n symbols.
SymbolStream passStream(const PassSettings &ps, double rate, Crossings &cx, bool inverted, size_t n)
{
    SymbolStream out;
    out.rate = rate;
    out.settings = ps;
    out.method = ps.name();
    out.inverted = inverted;
    out.levelLog = std::move(cx.levelLog);
    out.bits.reserve(n);
    out.pulse.reserve(n);
    out.sample.reserve(n);
    out.windowSample.reserve(n);
    out.flags.reserve(n);
    out.margin.reserve(n);
    return out;
}

// Step 5, symbol by symbol: each pair read against the class bounds at the
// speed the certain symbols before it set. The crossings of the pairs read
// are let go as the stream grows, so the two are never held whole at once.
SymbolStream classify(Pairs &pairs, const Centres &c, const PassSettings &ps, double rate,
                      Crossings &cx, bool inverted)
{
    const size_t n = pairs.size();
    SymbolStream out = passStream(ps, rate, cx, inverted, n);
    const double gapHigh = kGapHigh * c.pilot;
    const double lowShare = usualLowShare(pairs, c, gapHigh);
    SpeedFollower follower(c);
    std::vector<bool> disagree;
    disagree.reserve(n);
    // The bounds at the speed of the symbol before, made anew only when the
    // speed moves: between certain symbols it stays.
    Bounds bounds(c.zero, c.one, c.pilot);
    double boundsSpeed = 1.0;
    double before = 0; // the start of the pulse before
    for (size_t k = 0; k < n; ++k) {
        const Pair p = pairs[k];
        if (k % (CrossingTimes::kBlock / 2) == 0)
            pairs.releaseBefore(k);
        const double speed = follower.speed();
        if (speed != boundsSpeed) {
            bounds = Bounds(c.zero * speed, c.one * speed, c.pilot * speed);
            boundsSpeed = speed;
        }
        const bool gap = p.high < 0 || p.high > gapHigh * speed;
        const SymbolReading r = readSymbol(p, bounds, gap, lowShare, ps.measure);
        disagree.push_back(r.disagree);
        const int cls = r.sym == '0' ? 0 : (r.sym == '1' ? ((r.flags & kPilot) ? 2 : 1) : -1);
        if ((r.flags & kSure) && !gap && cls >= 0)
            follower.follow(p, cls);
        out.pulse.push_back(r.pulse);
        out.bits.push_back(r.sym);
        out.windowSample.push_back(static_cast<int32_t>(k == 0 ? timing::kFirstWalkSample
                                                               : windowSampleAfter(before, rate)));
        before = p.start;
        out.sample.push_back(p.start);
        out.flags.push_back(r.flags);
        out.margin.push_back(static_cast<float>(r.margin));
    }
    pairs.clear();
    markSplits(disagree, out.flags);
    out.lengths = follower.lengths();
    // The median level: the middle of the logged levels, each as exact in
    // float as in double, so sorted in float to hold half the room.
    if (!out.levelLog.empty()) {
        std::vector<float> lv = out.levelLog;
        const auto mid = lv.begin() + static_cast<std::ptrdiff_t>(lv.size() / 2);
        std::nth_element(lv.begin(), mid, lv.end());
        out.level = *mid;
    }
    return out;
}

} // namespace

std::string PassSettings::name() const
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "hysteresis %.2f, smoothing %.2f, baseline %.0f, level %.0f",
                  hysteresis, smoothing, baseline, level);
    std::string out = buf;
    if (twoSided)
        out += ", two-sided";
    if (centred)
        out += ", centred level";
    if (restore > 0)
        out += ", AC restored at " + std::to_string(static_cast<int>(restore)) + " Hz";
    if (polarity != Polarity::Auto)
        out += polarity == Polarity::Normal ? ", normal" : ", inverted";
    if (measure == Measure::Pulse)
        out += ", pulse only";
    return out;
}

namespace {

// The sums of the squares and the fourth powers of the samples' distances
// from the mean, each term as d * d and d * d * d * d, added in the samples'
// order (exact) or in eight interleaved sums (fast). The terms are never
// negative, so either order lies within (n - 1) * epsilon of the true sum.
void moments(std::span<const float> samples, double mean, bool exact, double &m2, double &m4)
{
    m2 = 0;
    m4 = 0;
    size_t i = 0;
    if (!exact) {
        constexpr size_t kWays = 8;
        double s2[kWays] = {}, s4[kWays] = {};
        for (; i + kWays <= samples.size(); i += kWays)
            for (size_t w = 0; w < kWays; ++w) {
                const double d = samples[i + w] - mean;
                s2[w] += d * d;
                s4[w] += d * d * d * d;
            }
        for (size_t w = 0; w < kWays; ++w) {
            m2 += s2[w];
            m4 += s4[w];
        }
    }
    for (; i < samples.size(); ++i) {
        const double d = samples[i] - mean;
        m2 += d * d;
        m4 += d * d * d * d;
    }
}

} // namespace

bool onlyEdges(std::span<const float> samples)
{
    // Gaussian hiss has a kurtosis of 3 and a tape's pulses less; the edges
    // alone of the pulses are rare spikes, far above it.
    if (samples.size() < 1024)
        return false;
    double mean = 0;
    for (float v : samples)
        mean += v;
    const double n = static_cast<double>(samples.size());
    mean /= n;
    constexpr double kEdges = 6.0;
    auto kurtosis = [&](bool exact, double &m2) {
        double m4 = 0;
        moments(samples, mean, exact, m2, m4);
        m2 /= n;
        m4 /= n;
        return m4 / (m2 * m2);
    };
    double m2 = 0;
    const double fast = kurtosis(false, m2);
    // The fast sums' kurtosis lies within 6 n epsilon of the exact one's;
    // only near the bound does the order of the sums decide.
    constexpr double kNear = 1e-5;
    if (std::isfinite(fast) && std::abs(fast - kEdges) > kNear * kEdges && n < 1e10)
        return m2 > 0 && fast > kEdges;
    const double exact = kurtosis(true, m2);
    return m2 > 0 && exact > kEdges;
}

bool onlyEdges(const SampleReader &read, int64_t size)
{
    // As above, each sum taken in the same order over stretches read in
    // turn: the mean in sample order, the fast moments in eight interleaved
    // sums (a stretch read is a whole number of eight samples long, so each
    // sample falls in the same sum as it does over the whole span) and the
    // samples past the last eight after them; the exact ones only near the
    // bound.
    if (size < 1024)
        return false;
    constexpr int64_t kRead = 65536;
    constexpr size_t kWays = 8;
    static_assert(kRead % kWays == 0);
    std::vector<float> buffer, padded;
    auto each = [&](auto &&f) {
        for (int64_t from = 0; from < size; from += kRead) {
            const int64_t to = std::min(size, from + kRead);
            std::span<const float> got = read(from, to, buffer);
            // A reader that comes short reads as silence to the end.
            if (got.size() < static_cast<size_t>(to - from)) {
                padded.assign(got.begin(), got.end());
                padded.resize(static_cast<size_t>(to - from), 0.0f);
                got = padded;
            }
            f(from, got.first(static_cast<size_t>(to - from)));
        }
    };
    double mean = 0;
    each([&](int64_t, std::span<const float> part) {
        for (float v : part)
            mean += v;
    });
    const double n = static_cast<double>(size);
    mean /= n;
    constexpr double kEdges = 6.0;
    const int64_t laned = size - size % static_cast<int64_t>(kWays);
    double s2[kWays] = {}, s4[kWays] = {};
    // The samples past the last eight (all in the last stretch read), added
    // in order after the interleaved sums.
    float tail[kWays] = {};
    size_t tails = 0;
    each([&](int64_t from, std::span<const float> part) {
        const size_t inLanes =
            static_cast<size_t>(std::clamp<int64_t>(laned - from, 0, std::ssize(part)));
        for (size_t i = 0; i + kWays <= inLanes; i += kWays)
            for (size_t w = 0; w < kWays; ++w) {
                const double d = part[i + w] - mean;
                s2[w] += d * d;
                s4[w] += d * d * d * d;
            }
        for (size_t i = inLanes; i < part.size(); ++i)
            tail[tails++] = part[i];
    });
    double m2 = 0, m4 = 0;
    for (size_t w = 0; w < kWays; ++w) {
        m2 += s2[w];
        m4 += s4[w];
    }
    for (size_t i = 0; i < tails; ++i) {
        const double d = tail[i] - mean;
        m2 += d * d;
        m4 += d * d * d * d;
    }
    m2 /= n;
    m4 /= n;
    const double fast = m4 / (m2 * m2);
    constexpr double kNear = 1e-5;
    if (std::isfinite(fast) && std::abs(fast - kEdges) > kNear * kEdges && n < 1e10)
        return m2 > 0 && fast > kEdges;
    double e2 = 0, e4 = 0;
    each([&](int64_t, std::span<const float> part) {
        for (float v : part) {
            const double d = v - mean;
            e2 += d * d;
            e4 += d * d * d * d;
        }
    });
    e2 /= n;
    e4 /= n;
    return e2 > 0 && e4 / (e2 * e2) > kEdges;
}

int64_t windowSampleAfter(double nativeSample, double rate)
{
    // The walk classifies a pulse in the window that starts one sample past
    // the start of the pulse before it.
    const double p = std::ceil(imageSample(nativeSample, rate)) + 1.0;
    return static_cast<int64_t>(std::clamp(p, static_cast<double>(timing::kFirstWalkSample),
                                           static_cast<double>(kMostWindowSample)));
}

namespace {

// One pass: the crossings of `crossings(zeroPulse)` paired and classified,
// read again once with filters sized for the "0" learned where it lies far
// from the one expected.
template <class FindCrossings>
SymbolStream decodeWith(const FindCrossings &crossings, double rate, const PassSettings &settings,
                        double zeroPulse)
{
    if (!(zeroPulse > 0))
        zeroPulse = timing::kZeroLength * rate / timing::kSampleRate;
    for (int attempt = 0;; ++attempt) {
        Crossings cx = crossings(zeroPulse);
        bool inverted = false;
        Pairs pairs = pairHalves(cx, settings, zeroPulse, inverted);
        // The lengths are learned from pulses whose two halves are alike and
        // whose period the pulse before repeats, as a tape's pilot tone and
        // runs of equal bits do; the crossings of hiss in a gap between
        // files rarely are, and a long gap would otherwise teach its own.
        // Which pairs those are; their periods are made again from the
        // pairs each time they are read, not held.
        const double gapHigh = kGapPulses * zeroPulse;
        std::vector<uint8_t> taken(pairs.size());
        double before = 0;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const Pair p = pairs[k];
            const double per = periodOf(p, settings.measure, gapHigh);
            if (p.high > 0 && std::abs(p.low - p.high) < kAlikeShare * (p.low + p.high) &&
                std::abs(per - before) < kRepeatShare * per)
                taken[k] = 1;
            before = per;
        }
        auto periods = [&](auto &&f) {
            for (size_t k = 0; k < pairs.size(); ++k)
                if (taken[k])
                    f(pairs.period(k, settings.measure, gapHigh));
        };
        const Centres c = learnCentres(periods, 2 * zeroPulse);
        std::vector<uint8_t>().swap(taken);
        const double learned = c.zero / 2;
        // Filters sized for a pulse far from the one found: read again.
        if (attempt == 0 && std::abs(std::log(learned / zeroPulse)) > std::log(kReadAgainRatio)) {
            zeroPulse = learned;
            continue;
        }
        return classify(pairs, c, settings, rate, cx, inverted);
    }
}

} // namespace

SymbolStream decodeSymbols(std::span<const float> samples, double rate,
                           const PassSettings &settings, double zeroPulse, Progress *progress)
{
    return decodeWith(
        [&](double zp) { return findCrossings(samples, rate, settings, zp, progress); }, rate,
        settings, zeroPulse);
}

SymbolStream decodeSymbols(const SampleReader &read, int64_t size, double rate,
                           const PassSettings &settings, double zeroPulse, Progress *progress)
{
    return decodeWith(
        [&](double zp) { return findCrossings(read, size, rate, settings, zp, progress); }, rate,
        settings, zeroPulse);
}

} // namespace t2000::robust