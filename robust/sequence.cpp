// The sequence reader: the band-limited signal is cut into the string of
// "0", "1" and pilot pulses (a low half-wave, then a high one) and gaps whose
// square shapes correlate best with it as a whole, found by dynamic
// programming over the sample grid. Each pulse may be up to a fifth shorter
// or longer than its learned period, a length away from it weighed by a
// prior; a gap is a stretch as long as four "0"s without pulses, such as the
// quiet behind a block, scored against the level of the pulses around it
// (kBridgeZeros), so that a dropout's quieter pulses read as pulses. No
// single crossing or edge decides where a pulse starts, so noise that would
// move or add crossings only lowers how sure the reading is.
//
// How sure each symbol is comes from the best reading that differs from the
// chosen one at that symbol: forward and backward best scores give, for every
// pulse of any kind that covers a point, the best whole reading through it.
// The gap to the chosen reading, scaled by the amplitude at the symbol over
// the noise power, is a log-likelihood ratio; in a dropout that amplitude is
// the lowered one of the few pulses beside the symbol, not the stretch's. In
// noise the close other readings hold a symbol more or less (a "1" read as
// two "0"s), which garbles every byte behind it, so such a symbol is never
// merely uncertain: it carries the odds of that reading, and a header or
// block decides alone only when the odds of all its symbols together are
// small (robust/verdict.h). The ratios that make a symbol certain, or
// suspect, are robust/weighed.h's, shared with the readers built like this one.
// A block read within a symbol of its header's count but not with
// certainty is read once more held to that count (robust/counted.h).
#include "core/progress.h"
#include "robust/band.h"
#include "robust/counted.h"
#include "robust/robust.h"
#include "robust/weighed.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace t2000::robust {

namespace {

// The spread of a pulse's length about the learned period, a share of it.
constexpr double kLengthSpread = 0.05;
// Symbols either side whose fit gives the local amplitude.
constexpr size_t kAmplitudeWindow = 24;

// "0", "1", pilot, and a gap: a stretch without pulses, such as the quiet
// after a block, where fitting pulses to the noise would blur the last
// real ones.
constexpr int kKinds = 6, kQuiet = 3;
// A "0" or a "1" pulse and a gap after it, its high half-wave quiet: the
// last pulse before a gap, read by its pulse alone.
constexpr int kZeroAlone = 4, kOneAlone = 5;
// What a gap scores per sample, a share of the level of the pulses around
// it: more than pulses fitted to noise, far less than real ones.
constexpr double kGapShare = 0.5;
// Where the tape lifts off the head (an oxide dropout, 1 to 30 ms) the
// pulses go on 6 to 20 dB lower, and a gap scored against the whole
// stretch's amplitude would outscore them. A pulse of the first reading
// that fits better than a gap at that amplitude is sound; sound pulses at
// most kBridgeZeros "0" periods apart (some 40 ms, longer than a dropout)
// make one run, and inside a run a gap is scored against the level of the
// pulses there: the lower of the mean fits of the kLevelPulses pulses up to
// and from each. A run's first and last kLevelPulses pulses, where a block
// starts out of the hiss or rings out into it, and everything outside the
// runs keep the stretch's amplitude, so that the last pulse before the
// quiet behind a block reads as before.
constexpr double kBridgeZeros = 160;
constexpr size_t kLevelPulses = 4;
// The level a gap is scored against never falls below this share of the
// stretch's amplitude (-20 dB: a dropout deeper than that leaves little to
// read) nor below kAboveHiss times the quietest root-mean-square level of
// kLevelPulses pulses in the stretch, the hiss, against which pulses fitted
// to the noise score well below half. A level below kSilence of the
// amplitude is digital silence (padding, a codec's muting), not hiss.
constexpr double kLevelFloor = 0.1;
constexpr double kAboveHiss = 3.0;
constexpr double kSilence = 1e-3;

struct Kind {
    char sym;
    bool pilot;
    double lowShare; // the low half-wave's share of the period
    int lo, hi;      // period range in samples
};

constexpr double kNone = -std::numeric_limits<double>::infinity();

struct Pulse {
    size_t t0;
    int kind, period;
    double fit;
};

// The dynamic programme over one stretch of band-limited samples y.
class Sequence {
public:
    Sequence(const PulseLengths &lengths, std::vector<float> y, double sign);
    // Whether the stretch is long enough for a reading.
    bool readable() const { return n_ > static_cast<size_t>(2 * longest_); }
    // The best reading without the lengths' prior; false when it finds no
    // pulse of any strength.
    bool readFirst();
    // The best reading with the lengths weighed by their prior, and the best
    // readings from each sample on.
    void readWeighed();
    // The symbols of the best reading, with how sure each is.
    void emit(SymbolStream &out) const { emit(out, path_, nullptr); }
    // The symbols of the best reading whose block `b` of the stream first
    // read is held to the count its header states (robust/counted.h); false
    // where no reading keeps to it.
    bool readHeld(const StatedBlock &b, SymbolStream &out) const;
    // Told how far the reading has come: its four sweeps over the stretch
    // (the first reading, the weighed one forward and backward, and the
    // symbols' odds) count alike. Throws Stopped when told to stop.
    Progress *progress = nullptr;

private:
    static constexpr int kSweeps = 4;
    // Step `at` of `of` of the sweep under way.
    void tell(size_t at, size_t of) const
    {
        tellSweep(progress, sweep_, kSweeps, static_cast<int64_t>(at), static_cast<int64_t>(of),
                  4096);
    }
    // The correlation of a pulse of kind k and the period's length at t0.
    double fit(size_t t0, int k, int period) const
    {
        const Kind &kind = kinds_[k];
        const size_t low = t0 + static_cast<size_t>(std::lround(period * kind.lowShare));
        const size_t t1 = t0 + static_cast<size_t>(period);
        if (k == kQuiet)
            return gapFit(t0, t1);
        if (k >= kZeroAlone) {
            const size_t pulse =
                t0 + static_cast<size_t>(std::lround((period - gapLength_) * kind.lowShare));
            return (sum_[pulse] - sum_[t0]) * -1.0 + gapFit(pulse, t1);
        }
        return (sum_[low] - sum_[t0]) * -1.0 + (sum_[t1] - sum_[low]);
    }
    // What a gap over samples [t0, t1) scores: a share of the level there.
    double gapFit(size_t t0, size_t t1) const { return kGapShare * (level_[t1] - level_[t0]); }
    // ... less what its length costs: the prior of a length away from the
    // learned one, in the correlation's units (zero until the noise is
    // known).
    double score(size_t t0, int k, int period) const
    {
        return fit(t0, k, period) - cost_[k][static_cast<size_t>(period)];
    }
    void forward();
    void trace();
    void measure();
    void followLevel();
    void backward();
    double otherThrough(size_t m, int kind) const;
    void emit(SymbolStream &out, const std::vector<Pulse> &path, const HeldOdds *held) const;
    StepSort sortOf(int k) const
    {
        return k == kQuiet            ? StepSort::Gap
               : kinds_[k].pilot      ? StepSort::Pilot
               : kinds_[k].sym == '1' ? StepSort::One
                                      : StepSort::Zero;
    }

    std::vector<float> y_;
    size_t n_;
    std::vector<double> sum_; // the integral of the signal, pulses negative
    double periods_[kQuiet];
    int gapLength_ = 0, longest_ = 0;
    Kind kinds_[kKinds];
    std::vector<double> cost_[kKinds];
    // Kinds the DP weighs: the gap joins once the amplitude is known.
    int used_ = kQuiet;
    // The integral of the level a gap is scored against (zero until the
    // amplitude is known).
    std::vector<double> level_;
    // Best scores of readings ending (alpha) and starting (beta) at each
    // sample; a reading may begin within the first and end within the last
    // pilot period.
    std::vector<double> alpha_, beta_;
    std::vector<int32_t> back_; // kind * 4096 + period
    size_t end_ = 0;
    std::vector<Pulse> path_;
    double amplitude_ = 0, noise_ = 0, best_ = 0;
    mutable int sweep_ = 0;
};

Sequence::Sequence(const PulseLengths &L, std::vector<float> y, double sign)
    : y_(std::move(y)), n_(y_.size()),
      sum_(n_ + 1, 0.0), periods_{L.zeroPeriod, L.onePeriod, L.pilotPeriod}
{
    for (size_t i = 0; i < n_; ++i)
        sum_[i + 1] = sum_[i] + sign * y_[i];
    const double zp = L.zeroPeriod, op = L.onePeriod, pp = L.pilotPeriod;
    auto share = [](double low, double period) {
        return period > 0 && low > 0 ? std::clamp(low / period, 0.3, 0.7) : 0.5;
    };
    const double zeroOne = (zp + op) / 2, onePilot = (op + pp) / 2;
    // A gap is as long as four "0"s: replacing pulses by it must cost
    // several pulses' fit.
    gapLength_ = static_cast<int>(std::min(std::lround(4 * zp), std::lround(std::ceil(1.2 * pp))));
    const Kind kinds[kKinds] = {
        {'0', false, share(L.zero, zp), static_cast<int>(std::floor(0.8 * zp)),
         static_cast<int>(std::min(std::ceil(1.2 * zp), std::floor(zeroOne)))},
        {'1', false, share(L.one, op),
         static_cast<int>(std::max(std::floor(0.8 * op), std::floor(zeroOne) + 1)),
         static_cast<int>(std::min(std::ceil(1.2 * op), std::floor(onePilot)))},
        {'1', true, share(L.pilot, pp),
         static_cast<int>(std::max(std::floor(0.8 * pp), std::floor(onePilot) + 1)),
         static_cast<int>(std::ceil(1.2 * pp))},
        {'5', false, 0.5, gapLength_, gapLength_},
        {'0', false, share(L.zero, zp), 0, 0},
        {'1', false, share(L.one, op), 0, 0},
    };
    std::copy(std::begin(kinds), std::end(kinds), kinds_);
    for (int k : {kZeroAlone, kOneAlone}) {
        kinds_[k].lo = kinds_[k - kZeroAlone].lo + gapLength_;
        kinds_[k].hi = kinds_[k - kZeroAlone].hi + gapLength_;
    }
    for (const Kind &k : kinds_)
        longest_ = std::max(longest_, k.hi);
    for (int k = 0; k < kKinds; ++k)
        cost_[k].assign(static_cast<size_t>(kinds_[k].hi) + 1, 0.0);
    alpha_.resize(n_ + 1);
    beta_.resize(n_ + 1);
    level_.assign(n_ + 1, 0.0);
    back_.resize(n_ + 1);
    end_ = n_;
}

void Sequence::forward()
{
    std::fill(alpha_.begin(), alpha_.end(), kNone);
    std::fill(back_.begin(), back_.end(), -1);
    for (size_t t1 = 0; t1 <= n_; ++t1) {
        tell(t1, n_);
        if (t1 <= static_cast<size_t>(longest_))
            alpha_[t1] = 0;
        for (int k = 0; k < used_; ++k)
            for (int T = kinds_[k].lo; T <= kinds_[k].hi; ++T) {
                if (t1 < static_cast<size_t>(T))
                    break;
                const size_t t0 = t1 - static_cast<size_t>(T);
                if (alpha_[t0] == kNone)
                    continue;
                const double v = alpha_[t0] + score(t0, k, T);
                if (v > alpha_[t1]) {
                    alpha_[t1] = v;
                    back_[t1] = k * 4096 + T;
                }
            }
    }
}

void Sequence::trace()
{
    end_ = n_;
    for (size_t t = n_ - static_cast<size_t>(longest_); t <= n_; ++t)
        if (alpha_[t] > alpha_[end_])
            end_ = t;
    path_.clear();
    for (size_t t = end_; t > 0 && back_[t] >= 0;) {
        const int k = back_[t] / 4096, T = back_[t] % 4096;
        const size_t t0 = t - static_cast<size_t>(T);
        path_.push_back({t0, k, T, fit(t0, k, T)});
        t = t0;
    }
    std::reverse(path_.begin(), path_.end());
}

// Amplitude and noise power of the fit: the mean correlation per sample is
// the amplitude, what the square shapes leave of the signal's power is the
// noise.
void Sequence::measure()
{
    double fitted = 0, covered = 0, power = 0;
    for (const Pulse &p : path_) {
        if (p.kind == kQuiet)
            continue;
        fitted += p.fit;
        covered += p.period;
        for (size_t i = p.t0; i < p.t0 + static_cast<size_t>(p.period); ++i)
            power += static_cast<double>(y_[i]) * y_[i];
    }
    amplitude_ = fitted / covered;
    noise_ = std::max(power / covered - amplitude_ * amplitude_, 1e-12);
}

// The level a gap is scored against, from the first reading's pulses (see
// kBridgeZeros): the stretch's amplitude, but inside a run of sound pulses
// the level of the pulses there, between a floor above the hiss and the
// amplitude.
void Sequence::followLevel()
{
    const size_t n = path_.size();
    std::vector<double> fitted(n + 1, 0), covered(n + 1, 0), power(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const Pulse &p = path_[i];
        double e = 0;
        for (size_t j = p.t0; j < p.t0 + static_cast<size_t>(p.period); ++j)
            e += static_cast<double>(y_[j]) * y_[j];
        fitted[i + 1] = fitted[i] + p.fit;
        covered[i + 1] = covered[i] + p.period;
        power[i + 1] = power[i] + e;
    }
    auto mean = [&](size_t a, size_t b) {
        return (fitted[b] - fitted[a]) / (covered[b] - covered[a]);
    };
    double hiss = amplitude_;
    for (size_t i = 0; i + kLevelPulses <= n; ++i) {
        const double rms = std::sqrt((power[i + kLevelPulses] - power[i]) /
                                     (covered[i + kLevelPulses] - covered[i]));
        if (rms > kSilence * amplitude_)
            hiss = std::min(hiss, rms);
    }
    const double floor =
        std::min(amplitude_, std::max(kLevelFloor * amplitude_, kAboveHiss * hiss));
    std::vector<double> per(n_, amplitude_);
    const double bridge = kBridgeZeros * periods_[0];
    auto sound = [&](size_t i) { return path_[i].fit >= kGapShare * amplitude_ * path_[i].period; };
    for (size_t first = 0; first < n;) {
        if (!sound(first)) {
            ++first;
            continue;
        }
        // The run of pulses from `first` to the last sound pulse that no
        // wider stretch than the bridge separates from the one before.
        size_t last = first;
        for (size_t j = first + 1; j < n; ++j) {
            const Pulse &end = path_[last];
            if (static_cast<double>(path_[j].t0 - end.t0 - static_cast<size_t>(end.period)) >
                bridge)
                break;
            if (sound(j))
                last = j;
        }
        for (size_t i = first + kLevelPulses; i + kLevelPulses <= last; ++i) {
            const size_t a = i - kLevelPulses, b = i + kLevelPulses + 1;
            const double level =
                std::clamp(std::min(mean(a, i + 1), mean(i, b)), floor, amplitude_);
            const Pulse &p = path_[i];
            std::fill(per.begin() + static_cast<std::ptrdiff_t>(p.t0),
                      per.begin() +
                          static_cast<std::ptrdiff_t>(p.t0 + static_cast<size_t>(p.period)),
                      level);
        }
        first = last + 1;
    }
    for (size_t t = 0; t < n_; ++t)
        level_[t + 1] = level_[t] + per[t];
}

bool Sequence::readFirst()
{
    sweep_ = 0;
    forward();
    trace();
    if (path_.empty())
        return false;
    measure();
    return amplitude_ > 0;
}

// The second reading weighs each length by its prior, a spread of
// kLengthSpread of the period (at least a sample): a reading of the noise's
// own timing costs that much more.
void Sequence::readWeighed()
{
    for (int k = 0; k < kQuiet; ++k) {
        const double spread = std::max(1.0, kLengthSpread * periods_[k]);
        for (int T = kinds_[k].lo; T <= kinds_[k].hi; ++T) {
            const double d = (T - periods_[k]) / spread;
            cost_[k][static_cast<size_t>(T)] = noise_ / amplitude_ * d * d / 2;
        }
    }
    for (int k : {kZeroAlone, kOneAlone})
        for (int T = kinds_[k].lo; T <= kinds_[k].hi; ++T)
            cost_[k][static_cast<size_t>(T)] =
                cost_[k - kZeroAlone][static_cast<size_t>(T - gapLength_)];
    used_ = kKinds;
    followLevel();
    sweep_ = 1;
    forward();
    trace();
    measure();
    best_ = alpha_[end_];
    sweep_ = 2;
    backward();
}

void Sequence::backward()
{
    std::fill(beta_.begin(), beta_.end(), kNone);
    for (size_t t0 = n_ + 1; t0-- > 0;) {
        tell(n_ - t0, n_);
        if (t0 + static_cast<size_t>(longest_) >= n_)
            beta_[t0] = 0;
        for (int k = 0; k < kKinds; ++k)
            for (int T = kinds_[k].lo; T <= kinds_[k].hi; ++T) {
                const size_t t1 = t0 + static_cast<size_t>(T);
                if (t1 > n_)
                    break;
                if (beta_[t1] == kNone)
                    continue;
                beta_[t0] = std::max(beta_[t0], score(t0, k, T) + beta_[t1]);
            }
    }
}

// The best whole reading whose pulse covering sample m reads another symbol
// than `kind` (or a gap).
double Sequence::otherThrough(size_t m, int kind) const
{
    double v = kNone;
    const size_t from = m >= static_cast<size_t>(longest_) ? m - longest_ + 1 : 0;
    for (size_t u0 = from; u0 <= m; ++u0) {
        if (alpha_[u0] == kNone)
            continue;
        for (int k = 0; k < kKinds; ++k) {
            if (kinds_[k].sym == kinds_[kind].sym && kinds_[k].pilot == kinds_[kind].pilot)
                continue;
            for (int T = kinds_[k].lo; T <= kinds_[k].hi; ++T) {
                const size_t u1 = u0 + static_cast<size_t>(T);
                if (u1 <= m)
                    continue;
                if (u1 > n_)
                    break;
                if (beta_[u1] != kNone)
                    v = std::max(v, alpha_[u0] + score(u0, k, T) + beta_[u1]);
            }
        }
    }
    return v;
}

bool Sequence::readHeld(const StatedBlock &b, SymbolStream &out) const
{
    std::vector<CountedStep> steps;
    std::vector<std::pair<int, int>> kindPeriod;
    for (int k = 0; k < used_; ++k)
        for (int T = kinds_[k].lo; T <= kinds_[k].hi; ++T) {
            steps.push_back({T, k >= kZeroAlone ? T - gapLength_ : T, sortOf(k)});
            kindPeriod.emplace_back(k, T);
        }
    std::vector<size_t> pulseOf;
    for (size_t i = 0; i < path_.size(); ++i)
        if (path_[i].kind != kQuiet)
            pulseOf.push_back(i);
    if (b.first + b.read > pulseOf.size())
        return false;
    auto ownOf = [&](const Pulse &p) {
        return p.kind >= kZeroAlone ? p.period - gapLength_ : p.period;
    };
    std::vector<int64_t> mids2;
    for (size_t k = b.first; k < b.first + b.read; ++k) {
        const Pulse &p = path_[pulseOf[k]];
        mids2.push_back(2 * static_cast<int64_t>(p.t0) + ownOf(p));
    }
    const Pulse &last = path_[pulseOf[b.first + b.read - 1]];
    const int64_t to2 = 2 * (static_cast<int64_t>(last.t0) + ownOf(last) + gapLength_);
    auto score = [&](size_t t0, size_t step) {
        return this->score(t0, kindPeriod[step].first, kindPeriod[step].second);
    };
    CountedProgramme<decltype(score)> held(n_, steps, score, alpha_, beta_);
    auto tell = [&](int64_t at, int64_t of) { tellSweep(progress, 3, kSweeps, at, of, 4096); };
    if (!held.hold(path_[pulseOf[b.first]].t0, to2, mids2,
                   static_cast<int>(b.symbols) - static_cast<int>(b.read), tell))
        return false;
    // The step of the first reading's best reading ending at t.
    std::vector<int> firstOf(kKinds, 0);
    for (size_t s = steps.size(); s-- > 0;)
        firstOf[static_cast<size_t>(kindPeriod[s].first)] = static_cast<int>(s);
    auto back = [&](size_t t) {
        if (back_[t] < 0)
            return -1;
        const int k = back_[t] / 4096;
        return firstOf[static_cast<size_t>(k)] + back_[t] % 4096 - kinds_[k].lo;
    };
    std::vector<Pulse> path;
    for (const auto &[t0, s] : held.path(back)) {
        const auto [k, T] = kindPeriod[static_cast<size_t>(s)];
        path.push_back({t0, k, T, fit(t0, k, T)});
    }
    const HeldOdds odds = held.odds();
    emit(out, path, &odds);
    return true;
}

void Sequence::emit(SymbolStream &out, const std::vector<Pulse> &path, const HeldOdds *held) const
{
    // The amplitude at each symbol, for what a gap in the scores is worth:
    // the lower of the mean fit of the pulses within kAmplitudeWindow and of
    // the kLevelPulses up to or from it on its side of any gap, which
    // follows a dropout down where the wider window would still hold the
    // louder pulses around it and make the readings there look surer than
    // they are.
    std::vector<double> prefixFit(path.size() + 1, 0), prefixLen(path.size() + 1, 0);
    for (size_t i = 0; i < path.size(); ++i) {
        const bool pulse = path[i].kind != kQuiet;
        prefixFit[i + 1] = prefixFit[i] + (pulse ? path[i].fit : 0);
        prefixLen[i + 1] = prefixLen[i] + (pulse ? path[i].period : 0);
    }
    auto level = [&](size_t from, size_t to) {
        return prefixLen[to] > prefixLen[from]
                   ? (prefixFit[to] - prefixFit[from]) / (prefixLen[to] - prefixLen[from])
                   : 0.0;
    };
    // Each place's side of the gaps: [sideFrom, sideTo) of the path, a pulse
    // alone before a gap closing its side.
    auto closes = [&](size_t i) { return path[i].kind == kQuiet || path[i].kind >= kZeroAlone; };
    std::vector<size_t> sideFrom(path.size(), 0), sideTo(path.size(), path.size());
    for (size_t i = 1; i < path.size(); ++i)
        sideFrom[i] = closes(i - 1) ? i : sideFrom[i - 1];
    for (size_t i = path.size(); i-- > 0;)
        sideTo[i] = closes(i) || i + 1 == path.size() ? i + 1 : sideTo[i + 1];
    sweep_ = 3;
    for (size_t i = 0; i < path.size(); ++i) {
        tell(i, path.size());
        const Pulse &p = path[i];
        if (p.kind == kQuiet) {
            // What follows the pulse before it is a gap.
            if (!out.flags.empty())
                out.flags.back() |= kGap;
            continue;
        }
        const size_t a = i >= kAmplitudeWindow ? i - kAmplitudeWindow : 0;
        const size_t b = std::min(path.size(), i + kAmplitudeWindow + 1);
        const size_t c = std::max(sideFrom[i], i >= kLevelPulses ? i - kLevelPulses : 0);
        const size_t d = std::min(sideTo[i], i + kLevelPulses + 1);
        const double near = std::min(level(c, i + 1), level(i, d));
        const double local = std::clamp(std::min(level(a, b), near), 0.0, amplitude_);
        // At the pulse's middle: a neighbour of another kind stretched
        // that far would leave the symbols the same and only move an edge,
        // which the lengths allowed keep from reaching it.
        const int own = p.kind >= kZeroAlone ? p.period - gapLength_ : p.period;
        const size_t m = p.t0 + static_cast<size_t>(own / 2);
        const bool inHeld = held && held->holds(m);
        const double other = inHeld ? held->other(m, sortOf(p.kind)) : otherThrough(m, p.kind);
        const double best = inHeld ? held->best : best_;
        const double ratio = other == kNone ? std::numeric_limits<double>::infinity()
                                            : local * std::max(0.0, best - other) / noise_;
        appendWeighed(out, kinds_[p.kind].sym, kinds_[p.kind].pilot, p.kind >= kZeroAlone, ratio,
                      static_cast<double>(p.t0));
    }
}

} // namespace

SymbolStream sequenceStream(const SymbolStream &guide, std::span<const float> samples,
                            Progress *progress)
{
    SymbolStream out = guidedStream(guide, "sequence reader");
    const PulseLengths &L = guide.lengths;
    const double zp = L.zeroPeriod, op = L.onePeriod, pp = L.pilotPeriod;
    // The sample grid must resolve a "0" from a "1" with room for timing.
    if (!(zp >= 6) || !(op > 1.4 * zp) || !(pp > 1.4 * op) || samples.size() < 4 * pp)
        return out;
    Sequence seq(L, bandLimit(samples, 0.2, 16, zp / 2), guide.inverted ? -1.0 : 1.0);
    seq.progress = progress;
    // A first reading without the lengths' prior measures the noise; the
    // second weighs each length by it.
    if (!seq.readable() || !seq.readFirst())
        return out;
    seq.readWeighed();
    seq.emit(out);
    // A block the stream reads within a symbol of its header's count, but
    // not with certainty, is read once more held to that count.
    if (const std::optional<StatedBlock> b = blockToHold(out)) {
        SymbolStream held = guidedStream(guide, "sequence reader");
        if (seq.readHeld(*b, held))
            return held;
    }
    return out;
}

} // namespace t2000::robust
