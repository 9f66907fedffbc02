// The sequence reader: the band-limited signal is cut into the string of
// "0", "1" and pilot pulses (a low half-wave, then a high one) and gaps whose
// square shapes correlate best with it as a whole, found by dynamic
// programming over the sample grid. Each pulse may be up to a fifth shorter
// or longer than its learned period, a length away from it weighed by a
// prior; a gap is a stretch as long as four "0"s without pulses, such as the
// quiet behind a block. No single crossing or edge decides where a pulse
// starts, so noise that would move or add crossings only lowers how sure the
// reading is.
//
// How sure each symbol is comes from the best reading that differs from the
// chosen one at that symbol: forward and backward best scores give, for every
// pulse of any kind that covers a point, the best whole reading through it.
// The gap to the chosen reading, scaled by the amplitude over the noise
// power, is a log-likelihood ratio. In noise the close other readings hold a
// symbol more or less (a "1" read as two "0"s), which garbles every byte
// behind it, so such a symbol is never merely uncertain: it carries the odds
// of that reading, and a header or block decides alone only when the odds of
// all its symbols together are small (robust/recover.cpp).
#include "robust/band.h"
#include "robust/robust.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace t2000::robust {

namespace {

// The log-likelihood ratio from which a symbol counts as read with
// certainty: the best other reading is e^-kSureRatio as likely.
constexpr double kSureRatio = 14.0;
// Below this ratio the other reading is too likely to weigh: the symbol is
// suspect.
constexpr double kOddsRatio = 4.0;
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
// What a gap scores per sample, a share of the pulses' amplitude: more than
// pulses fitted to noise, far less than real ones.
constexpr double kGapShare = 0.5;

struct Kind {
    char sym;
    bool pilot;
    double lowShare; // the low half-wave's share of the period
    int lo, hi;      // period range in samples
};

constexpr double kNone = -std::numeric_limits<double>::infinity();

} // namespace

SymbolStream sequenceStream(const SymbolStream &guide, std::span<const float> samples)
{
    SymbolStream out = guidedStream(guide, "sequence reader");
    const PulseLengths &L = guide.lengths;
    const double zp = L.zeroPeriod, op = L.onePeriod, pp = L.pilotPeriod;
    // The sample grid must resolve a "0" from a "1" with room for timing.
    if (!(zp >= 6) || !(op > 1.4 * zp) || !(pp > 1.4 * op) || samples.size() < 4 * pp)
        return out;
    const std::vector<float> y = bandLimit(samples, 0.2, 16, zp / 2);
    const size_t n = y.size();
    const double sign = guide.inverted ? -1.0 : 1.0;
    // Pulses are negative in the integral.
    std::vector<double> sum(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        sum[i + 1] = sum[i] + sign * y[i];

    auto share = [](double low, double period) {
        return period > 0 && low > 0 ? std::clamp(low / period, 0.3, 0.7) : 0.5;
    };
    const double zeroOne = (zp + op) / 2, onePilot = (op + pp) / 2;
    // A gap is as long as four "0"s: replacing pulses by it must cost
    // several pulses' fit.
    const int gapLength =
        static_cast<int>(std::min(std::lround(4 * zp), std::lround(std::ceil(1.2 * pp))));
    Kind kinds[kKinds] = {
        {'0', false, share(L.zero, zp), static_cast<int>(std::floor(0.8 * zp)),
         static_cast<int>(std::min(std::ceil(1.2 * zp), std::floor(zeroOne)))},
        {'1', false, share(L.one, op),
         static_cast<int>(std::max(std::floor(0.8 * op), std::floor(zeroOne) + 1)),
         static_cast<int>(std::min(std::ceil(1.2 * op), std::floor(onePilot)))},
        {'1', true, share(L.pilot, pp),
         static_cast<int>(std::max(std::floor(0.8 * pp), std::floor(onePilot) + 1)),
         static_cast<int>(std::ceil(1.2 * pp))},
        {'5', false, 0.5, gapLength, gapLength},
        {'0', false, share(L.zero, zp), 0, 0},
        {'1', false, share(L.one, op), 0, 0},
    };
    for (int k : {kZeroAlone, kOneAlone}) {
        kinds[k].lo = kinds[k - kZeroAlone].lo + gapLength;
        kinds[k].hi = kinds[k - kZeroAlone].hi + gapLength;
    }
    // Kinds the DP weighs: the gap joins once the amplitude is known.
    int used = kQuiet;
    double gapFit = 0;
    int longest = 0;
    for (const Kind &k : kinds)
        longest = std::max(longest, k.hi);
    if (n <= static_cast<size_t>(2 * longest))
        return out;

    // The correlation of a pulse of kind k and the period's length at t0,
    // and what its length costs: the prior of a length away from the learned
    // one, in the correlation's units (zero until the noise is known).
    auto fit = [&](size_t t0, int k, int period) {
        const size_t low = t0 + static_cast<size_t>(std::lround(period * kinds[k].lowShare));
        const size_t t1 = t0 + static_cast<size_t>(period);
        if (k == kQuiet)
            return gapFit * period;
        if (k >= kZeroAlone) {
            const size_t pulse =
                t0 + static_cast<size_t>(std::lround((period - gapLength) * kinds[k].lowShare));
            return (sum[pulse] - sum[t0]) * -1.0 + gapFit * static_cast<double>(t1 - pulse);
        }
        return (sum[low] - sum[t0]) * -1.0 + (sum[t1] - sum[low]);
    };
    std::vector<double> cost[kKinds];
    for (int k = 0; k < kKinds; ++k)
        cost[k].assign(static_cast<size_t>(kinds[k].hi) + 1, 0.0);
    auto score = [&](size_t t0, int k, int period) {
        return fit(t0, k, period) - cost[k][static_cast<size_t>(period)];
    };

    // Best scores of readings ending (alpha) and starting (beta) at each
    // sample; a reading may begin within the first and end within the last
    // pilot period.
    std::vector<double> alpha(n + 1), beta(n + 1);
    std::vector<int32_t> back(n + 1); // kind * 4096 + period
    auto forward = [&] {
        std::fill(alpha.begin(), alpha.end(), kNone);
        std::fill(back.begin(), back.end(), -1);
        for (size_t t1 = 0; t1 <= n; ++t1) {
            if (t1 <= static_cast<size_t>(longest))
                alpha[t1] = 0;
            for (int k = 0; k < used; ++k)
                for (int T = kinds[k].lo; T <= kinds[k].hi; ++T) {
                    if (t1 < static_cast<size_t>(T))
                        break;
                    const size_t t0 = t1 - static_cast<size_t>(T);
                    if (alpha[t0] == kNone)
                        continue;
                    const double v = alpha[t0] + score(t0, k, T);
                    if (v > alpha[t1]) {
                        alpha[t1] = v;
                        back[t1] = k * 4096 + T;
                    }
                }
        }
    };
    struct Pulse {
        size_t t0;
        int kind, period;
        double fit;
    };
    size_t end = n;
    std::vector<Pulse> path;
    auto trace = [&] {
        end = n;
        for (size_t t = n - static_cast<size_t>(longest); t <= n; ++t)
            if (alpha[t] > alpha[end])
                end = t;
        path.clear();
        for (size_t t = end; t > 0 && back[t] >= 0;) {
            const int k = back[t] / 4096, T = back[t] % 4096;
            const size_t t0 = t - static_cast<size_t>(T);
            path.push_back({t0, k, T, fit(t0, k, T)});
            t = t0;
        }
        std::reverse(path.begin(), path.end());
    };
    // Amplitude and noise power of the fit: the mean correlation per sample
    // is the amplitude, what the square shapes leave of the signal's power
    // is the noise.
    double amplitude = 0, noise = 0;
    auto measure = [&] {
        double fitted = 0, covered = 0, power = 0;
        for (const Pulse &p : path) {
            if (p.kind == kQuiet)
                continue;
            fitted += p.fit;
            covered += p.period;
            for (size_t i = p.t0; i < p.t0 + static_cast<size_t>(p.period); ++i)
                power += static_cast<double>(y[i]) * y[i];
        }
        amplitude = fitted / covered;
        noise = std::max(power / covered - amplitude * amplitude, 1e-12);
    };

    // A first reading without the lengths' prior measures the noise; the
    // second weighs each length by its prior, a spread of kLengthSpread of
    // the period (at least a sample): a reading of the noise's own timing
    // costs that much more.
    forward();
    trace();
    if (path.empty())
        return out;
    measure();
    if (!(amplitude > 0))
        return out;
    const double periods[kQuiet] = {zp, op, pp};
    for (int k = 0; k < kQuiet; ++k) {
        const double spread = std::max(1.0, kLengthSpread * periods[k]);
        for (int T = kinds[k].lo; T <= kinds[k].hi; ++T) {
            const double d = (T - periods[k]) / spread;
            cost[k][static_cast<size_t>(T)] = noise / amplitude * d * d / 2;
        }
    }
    for (int k : {kZeroAlone, kOneAlone})
        for (int T = kinds[k].lo; T <= kinds[k].hi; ++T)
            cost[k][static_cast<size_t>(T)] =
                cost[k - kZeroAlone][static_cast<size_t>(T - gapLength)];
    used = kKinds;
    gapFit = kGapShare * amplitude;
    forward();
    trace();
    measure();
    const double best = alpha[end];
    std::fill(beta.begin(), beta.end(), kNone);
    for (size_t t0 = n + 1; t0-- > 0;) {
        if (t0 + static_cast<size_t>(longest) >= n)
            beta[t0] = 0;
        for (int k = 0; k < kKinds; ++k)
            for (int T = kinds[k].lo; T <= kinds[k].hi; ++T) {
                const size_t t1 = t0 + static_cast<size_t>(T);
                if (t1 > n)
                    break;
                if (beta[t1] == kNone)
                    continue;
                beta[t0] = std::max(beta[t0], score(t0, k, T) + beta[t1]);
            }
    }

    // The best whole reading whose pulse covering sample m reads another
    // symbol than `kind` (or a gap).
    auto otherThrough = [&](size_t m, int kind) {
        double v = kNone;
        const size_t from = m >= static_cast<size_t>(longest) ? m - longest + 1 : 0;
        for (size_t u0 = from; u0 <= m; ++u0) {
            if (alpha[u0] == kNone)
                continue;
            for (int k = 0; k < kKinds; ++k) {
                if (kinds[k].sym == kinds[kind].sym && kinds[k].pilot == kinds[kind].pilot)
                    continue;
                for (int T = kinds[k].lo; T <= kinds[k].hi; ++T) {
                    const size_t u1 = u0 + static_cast<size_t>(T);
                    if (u1 <= m)
                        continue;
                    if (u1 > n)
                        break;
                    if (beta[u1] != kNone)
                        v = std::max(v, alpha[u0] + score(u0, k, T) + beta[u1]);
                }
            }
        }
        return v;
    };

    // Local amplitude: a dropout lowers what a gap in the scores is worth.
    std::vector<double> prefixFit(path.size() + 1, 0), prefixLen(path.size() + 1, 0);
    for (size_t i = 0; i < path.size(); ++i) {
        const bool pulse = path[i].kind != kQuiet;
        prefixFit[i + 1] = prefixFit[i] + (pulse ? path[i].fit : 0);
        prefixLen[i + 1] = prefixLen[i] + (pulse ? path[i].period : 0);
    }
    for (size_t i = 0; i < path.size(); ++i) {
        const Pulse &p = path[i];
        if (p.kind == kQuiet) {
            // What follows the pulse before it is a gap.
            if (!out.flags.empty())
                out.flags.back() |= kGap;
            continue;
        }
        const size_t a = i >= kAmplitudeWindow ? i - kAmplitudeWindow : 0;
        const size_t b = std::min(path.size(), i + kAmplitudeWindow + 1);
        const double local =
            prefixLen[b] > prefixLen[a]
                ? std::clamp((prefixFit[b] - prefixFit[a]) / (prefixLen[b] - prefixLen[a]), 0.0,
                             amplitude)
                : 0.0;
        // At the pulse's middle: a neighbour of another kind stretched
        // that far would leave the symbols the same and only move an edge,
        // which the lengths allowed keep from reaching it.
        const int own = p.kind >= kZeroAlone ? p.period - gapLength : p.period;
        const double other = otherThrough(p.t0 + static_cast<size_t>(own / 2), p.kind);
        const double ratio = other == kNone ? std::numeric_limits<double>::infinity()
                                            : local * std::max(0.0, best - other) / noise;
        uint8_t flags = kinds[p.kind].pilot ? kPilot : 0;
        if (p.kind >= kZeroAlone)
            flags |= kGap;
        float odds = 0;
        if (ratio >= kSureRatio) {
            flags |= kSure | kPulseSure;
        } else if (ratio < kOddsRatio) {
            flags |= kSuspect;
        } else {
            flags |= kOdds;
            odds = static_cast<float>(std::exp(-ratio));
        }
        out.slipOdds.push_back(odds);
        out.bits.push_back(kinds[p.kind].sym);
        out.pulse.push_back(kinds[p.kind].sym);
        out.windowSample.push_back(out.sample.empty()
                                       ? timing::kFirstWalkSample
                                       : windowSampleAfter(out.sample.back(), out.rate));
        out.sample.push_back(static_cast<double>(p.t0));
        out.flags.push_back(flags);
        out.margin.push_back(static_cast<float>(std::clamp(ratio / (2 * kSureRatio), 0.0, 1.0)));
    }
    return out;
}

} // namespace t2000::robust
