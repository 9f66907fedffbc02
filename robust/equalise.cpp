// The equalising reader (robust/equalise.h).
#include "robust/equalise.h"

#include "robust/band.h"
#include "robust/matched.h"
#include "robust/readers.h"

#include <algorithm>
#include <cmath>

namespace t2000::robust {

namespace {

// The timing of the shapes follows the guide's pulse starts by this share
// of each start's distance from where the timing expected it, and the speed
// by this share of that distance over the symbol's period: slowly enough
// that a crossing the channel moved by a fraction of a "0" moves the shapes
// by a tenth of it, fast enough for wow.
constexpr double kFollowTime = 0.1, kFollowSpeed = 0.01;
// A pulse start further from the timing than this share of a "0" period is a
// slip (a symbol gained or lost): the timing starts again there.
constexpr double kSlipShare = 0.35;
// The filter spans this many "0" periods, a channel's smear either side.
constexpr double kSpanZeros = 4.0;
constexpr int kLeastTaps = 9, kMostTaps = 129;
// The share of the signal's power on the diagonal: the filter boosts no
// frequency the stretch holds too little of above this (about -30 dB).
constexpr double kRidge = 1e-3;
// Fewer weighed samples than this many filter lengths teach nothing.
constexpr int kLeastTraining = 64;
// The filter is learned once more from the equalised stretch's crossings
// where they weigh more than this share of samples beyond the guide's: a
// reading little better teaches the same filter.
constexpr double kRelearnGain = 0.05;
// A guide that weighed less than half of what the crossings weigh read
// little of its stretch (hiss, a gap): the filter it taught is no better
// than a guess, nor are the crossings of what it equalised.
constexpr double kRelearnMost = 2.0;

// The period and the low half-wave's share of symbol k of the guide.
void shapeOf(const SymbolStream &g, size_t k, double &period, double &lowShare)
{
    const PulseLengths &l = g.lengths;
    double low = l.zero;
    period = l.zeroPeriod;
    if (g.bits[k] == '1') {
        const bool pilot = g.flags[k] & kPilot;
        period = pilot ? l.pilotPeriod : l.onePeriod;
        low = pilot ? l.pilot : l.one;
    }
    lowShare = period > 0 && low > 0 ? std::clamp(low / period, 0.3, 0.7) : 0.5;
}

// Adds `value` over [a, b) of the sample grid, each sample covering
// [i - 0.5, i + 0.5), by its overlap.
void addOver(std::vector<float> &out, double a, double b, double value)
{
    const int64_t n = static_cast<int64_t>(out.size());
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(a + 0.5)));
    const int64_t last = std::min<int64_t>(n - 1, static_cast<int64_t>(std::floor(b + 0.5)));
    for (int64_t i = first; i <= last; ++i) {
        const double lo = std::max(a, static_cast<double>(i) - 0.5);
        const double hi = std::min(b, static_cast<double>(i) + 0.5);
        if (hi > lo)
            out[static_cast<size_t>(i)] += static_cast<float>(value * (hi - lo));
    }
}

// Solves the symmetric positive definite system a x = b (a row-major, n by
// n) by Cholesky; false when a is not positive definite.
bool solve(std::vector<double> a, std::vector<double> &b, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; ++k)
            d -= a[j * n + k] * a[j * n + k];
        if (!(d > 0))
            return false;
        d = std::sqrt(d);
        a[j * n + j] = d;
        for (size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (size_t k = 0; k < j; ++k)
                s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / d;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        double s = b[i];
        for (size_t k = 0; k < i; ++k)
            s -= a[i * n + k] * b[k];
        b[i] = s / a[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t k = i + 1; k < n; ++k)
            s -= a[k * n + i] * b[k];
        b[i] = s / a[i * n + i];
    }
    return true;
}

} // namespace

Shapes guideShapes(const SymbolStream &g, size_t samples)
{
    Shapes out;
    out.ideal.assign(samples, 0.0f);
    out.weight.assign(samples, 0);
    const double zp = g.lengths.zeroPeriod;
    if (!(zp > 0))
        return out;
    const double level = g.level > 0 ? g.level : 1.0;
    const double pulse = g.inverted ? level : -level;
    double t = -1, speed = 1;
    for (size_t k = 0; k < g.bits.size(); ++k) {
        const bool data = g.bits[k] != '5' && !(g.flags[k] & (kSuspect | kGap));
        if (!data) {
            t = -1;
            continue;
        }
        double period = 0, lowShare = 0.5;
        shapeOf(g, k, period, lowShare);
        const double start = g.sample[k];
        const bool tracked = t >= 0 && std::abs(start - t) <= kSlipShare * zp * speed;
        if (tracked) {
            const double e = start - t;
            t += kFollowTime * e;
            speed = std::clamp(speed + kFollowSpeed * e / period, 0.75, 1.33);
        } else {
            t = start;
        }
        period *= speed;
        const double split = t + lowShare * period, end = t + period;
        addOver(out.ideal, t, split, pulse);
        addOver(out.ideal, split, end, -pulse);
        if (tracked) {
            const size_t a =
                static_cast<size_t>(std::clamp(std::ceil(t), 0.0, static_cast<double>(samples)));
            const size_t b =
                static_cast<size_t>(std::clamp(std::floor(end), 0.0, static_cast<double>(samples)));
            std::fill(out.weight.begin() + static_cast<std::ptrdiff_t>(a),
                      out.weight.begin() + static_cast<std::ptrdiff_t>(std::max(a, b)), 1);
        }
        t = end;
    }
    return out;
}

namespace {

// The weighed samples of the shapes that a filter of half-width h can learn
// from in n samples.
size_t weighedIn(const Shapes &shapes, size_t n, size_t h)
{
    if (n < 2 * h + 1)
        return 0;
    const auto from = shapes.weight.begin() + static_cast<std::ptrdiff_t>(h);
    const auto to = shapes.weight.begin() + static_cast<std::ptrdiff_t>(n - h);
    return static_cast<size_t>(std::count(from, to, uint8_t{1}));
}

// The autocorrelation of y over the filter's m lags.
std::vector<double> autocorrelation(std::span<const float> y, size_t m)
{
    const size_t n = y.size();
    // Sample by sample over the lags, each lag's sum taken in the samples'
    // order: the loop over the lags carries no sum.
    std::vector<double> r(m, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double a = y[i];
        const size_t lags = std::min(m, n - i);
        const float *b = y.data() + i;
        for (size_t d = 0; d < lags; ++d)
            r[d] += a * b[d];
    }
    for (double &v : r)
        v /= static_cast<double>(n);
    return r;
}

// learnEqualiser() with y's autocorrelation over the filter's lags given.
std::vector<double> learnWith(std::span<const float> y, const Shapes &shapes, size_t m,
                              double ridge, const std::vector<double> &r)
{
    const size_t n = y.size();
    const int64_t h = static_cast<int64_t>(m / 2);
    std::vector<double> p(m, 0.0);
    size_t weighed = 0;
    for (int64_t i = h; i + h < static_cast<int64_t>(n); ++i) {
        if (!shapes.weight[static_cast<size_t>(i)])
            continue;
        ++weighed;
        const double x = shapes.ideal[static_cast<size_t>(i)];
        for (int64_t j = -h; j <= h; ++j)
            p[static_cast<size_t>(j + h)] += x * y[static_cast<size_t>(i + j)];
    }
    if (weighed == 0 || r.size() != m || !(r[0] > 0))
        return {};
    for (double &v : p)
        v /= static_cast<double>(weighed);
    std::vector<double> a(m * m);
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < m; ++j)
            a[i * m + j] = r[i > j ? i - j : j - i] + (i == j ? ridge * r[0] : 0.0);
    if (!solve(std::move(a), p, m))
        return {};
    return p;
}

// Whether the shapes weigh enough of y to teach a filter of m taps.
bool teaches(std::span<const float> y, const Shapes &shapes, size_t m)
{
    const size_t n = y.size();
    return n >= 4 * m && shapes.ideal.size() >= n && shapes.weight.size() >= n &&
           weighedIn(shapes, n, m / 2) >= static_cast<size_t>(kLeastTraining) * m;
}

} // namespace

std::vector<double> learnEqualiser(std::span<const float> y, const Shapes &shapes, int taps,
                                   double ridge)
{
    const size_t m = static_cast<size_t>(taps);
    // The autocorrelation over the whole stretch keeps the system Toeplitz;
    // the correlation with the shapes only where they are weighed.
    if (!teaches(y, shapes, m))
        return {};
    return learnWith(y, shapes, m, ridge, autocorrelation(y, m));
}

std::vector<float> applyEqualiser(std::span<const float> y, const std::vector<double> &filter)
{
    const int64_t n = static_cast<int64_t>(y.size());
    const int64_t h = static_cast<int64_t>(filter.size()) / 2;
    std::vector<float> out(y.size(), 0.0f);
    // A block of samples at a time, tap by tap, each sample's sum taken in
    // the taps' order: the loops over the samples run without a branch or a
    // carried sum.
    constexpr int64_t kBlock = 4096;
    std::vector<double> sum(static_cast<size_t>(std::min(n, kBlock)));
    for (int64_t start = 0; start < n; start += kBlock) {
        const int64_t end = std::min(n, start + kBlock);
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int64_t j = -h; j <= h; ++j) {
            const double f = filter[static_cast<size_t>(j + h)];
            const int64_t lo = std::max(start, -j), hi = std::min(end, n - j);
            const float *in = y.data();
            double *to = sum.data();
            for (int64_t i = lo; i < hi; ++i)
                to[i - start] += f * in[i + j];
        }
        for (int64_t i = start; i < end; ++i)
            out[static_cast<size_t>(i)] = static_cast<float>(sum[static_cast<size_t>(i - start)]);
    }
    return out;
}

namespace {

// The stretch equalised, and the crossings of it; an empty stretch where the
// guide holds too few symbols to learn from. Under heavy hiss the guide reads
// few symbols with the tracking the shapes need, and those it reads wrongly
// teach the filter wrong shapes: the filter is learned once more from the
// crossings of the stretch it equalised, which read more of them and more
// of them right, and kept where that reading weighs more samples.
struct Equalised {
    std::vector<float> z;
    SymbolStream crossings;
};
Equalised equalised(const SymbolStream &guide, std::span<const float> samples,
                    Progress *progress = nullptr)
{
    Equalised out;
    const double zp = guide.lengths.zeroPeriod;
    if (!(zp > 0) || guide.bits.empty())
        return out;
    const int taps =
        std::clamp(static_cast<int>(std::lround(kSpanZeros * zp)) | 1, kLeastTaps, kMostTaps);
    // DC, hum and the slow wander removed as the passes remove them, the
    // highs kept: they are what the filter restores.
    const std::vector<float> y = bandLimit(samples, 0, 16, zp / 2);
    const size_t m = static_cast<size_t>(taps);
    std::vector<double> r, filter;
    double before = 0;
    {
        const Shapes shapes = guideShapes(guide, y.size());
        if (!teaches(y, shapes, m))
            return out;
        r = autocorrelation(y, m);
        filter = learnWith(y, shapes, m, kRidge, r);
        before = static_cast<double>(weighedIn(shapes, y.size(), m / 2));
    }
    if (filter.empty())
        return out;
    out.z = applyEqualiser(y, filter);
    out.crossings = decodeSymbols(out.z, guide.rate, kDefaultPass, zp / 2, progress);
    if (!out.crossings.bits.empty()) {
        // The crossings' timing is the equalised stretch's; the shapes it
        // stands for keep the guide's polarity and level, the samples' own.
        SymbolStream &c = out.crossings;
        const bool inverted = c.inverted;
        const double level = c.level;
        c.inverted = guide.inverted;
        c.level = guide.level;
        const Shapes again = guideShapes(c, y.size());
        c.inverted = inverted;
        c.level = level;
        const double after = static_cast<double>(weighedIn(again, y.size(), m / 2));
        if (teaches(y, again, m) && after > (1 + kRelearnGain) * before &&
            after <= kRelearnMost * before) {
            const std::vector<double> better = learnWith(y, again, m, kRidge, r);
            if (!better.empty()) {
                out.z = applyEqualiser(y, better);
                out.crossings = decodeSymbols(out.z, guide.rate, kDefaultPass, zp / 2, progress);
            }
        }
    }
    out.crossings.method = "equalised, " + out.crossings.method;
    return out;
}

} // namespace

SymbolStream equalisedStream(const SymbolStream &guide, std::span<const float> samples,
                             Progress *progress)
{
    Equalised e = equalised(guide, samples, progress);
    if (e.z.empty())
        return guidedStream(guide, "equalising reader");
    return std::move(e.crossings);
}

SymbolStream equalisedSequenceStream(const SymbolStream &guide, std::span<const float> samples,
                                     Progress *progress)
{
    const Equalised e = equalised(guide, samples);
    if (e.z.empty())
        return guidedStream(guide, "sequence reader of the equalised stretch");
    return sequenceStream(e.crossings, e.z, progress);
}

SymbolStream equalisedMatchedStream(const SymbolStream &guide, std::span<const float> samples,
                                    Progress *progress)
{
    const Equalised e = equalised(guide, samples);
    if (e.z.empty())
        return guidedStream(guide, "matched sequence reader of the equalised stretch");
    SymbolStream s = matchedStream(e.crossings, e.z, progress);
    s.method = "equalised, " + s.method;
    return s;
}

} // namespace t2000::robust
