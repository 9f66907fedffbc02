// Steps 1 and 2 of a pass (robust/robust.h): the band limiting and the
// Schmitt trigger whose crossings the pairing takes.
#include "robust/crossings.h"

#include "robust/band.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace t2000::robust {

namespace {

int oddLength(double samples)
{
    int n = std::max(1, static_cast<int>(std::lround(samples)));
    return n | 1;
}

// The samples with a first-order high-pass of the cutoff (Hz) undone:
// H(s) = s / (s + w) is undone by 1 + w / s; the integral leaks slowly so
// that DC and hum do not pile up.
std::vector<float> acRestored(std::span<const float> x, double cutoff, double rate)
{
    std::vector<float> restored(x.size());
    const double w = 2 * std::numbers::pi * cutoff / rate;
    const double leak = std::exp(-2 * std::numbers::pi * 20.0 / rate);
    double integral = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        integral = integral * leak + x[i];
        restored[i] = static_cast<float>(x[i] + w * integral);
    }
    return restored;
}

// A starting level: the mean magnitude of the first stretch around its mean.
double startingLevel(std::span<const float> x, double zeroPulse)
{
    const int64_t n = static_cast<int64_t>(x.size());
    const int64_t head = std::min<int64_t>(n, static_cast<int64_t>(64 * zeroPulse) + 64);
    double mean = 0;
    for (int64_t i = 0; i < head; ++i)
        mean += x[static_cast<size_t>(i)];
    mean /= static_cast<double>(head);
    double env = 0;
    for (int64_t i = 0; i < head; ++i)
        env += std::abs(x[static_cast<size_t>(i)] - mean);
    return std::max(env / static_cast<double>(head), 1e-6);
}

// A floor under the trigger (see findCrossings): a twentieth of the mean
// magnitude of the samples' change over a "0" pulse, taken every 16th sample.
double triggerFloor(std::span<const float> x, double zeroPulse)
{
    const int64_t n = static_cast<int64_t>(x.size());
    double mag = 0;
    const int64_t step = std::max<int64_t>(1, std::lround(zeroPulse));
    int64_t counted = 0;
    for (int64_t c = step; c < n; c += 16) {
        mag += std::abs(x[static_cast<size_t>(c)] - x[static_cast<size_t>(c - step)]) / 2;
        ++counted;
    }
    return 0.05 * mag / static_cast<double>(std::max<int64_t>(1, counted));
}

// The level followed from the end backwards, from `start`.
std::vector<float> backwardLevel(const std::vector<float> &band, double start, double alpha)
{
    const int64_t n = static_cast<int64_t>(band.size());
    std::vector<float> back(static_cast<size_t>(n));
    double e = start;
    for (int64_t c = n - 1; c >= 0; --c) {
        e += (std::abs(band[static_cast<size_t>(c)]) - e) * alpha;
        back[static_cast<size_t>(c)] = static_cast<float>(e);
    }
    return back;
}

// Running sums of the magnitudes: element i sums [0, i).
std::vector<double> magnitudeSums(const std::vector<float> &band)
{
    std::vector<double> sums(band.size() + 1);
    sums[0] = 0;
    for (size_t i = 0; i < band.size(); ++i)
        sums[i + 1] = sums[i] + std::abs(band[i]);
    return sums;
}

} // namespace

// Step 1: a centred box average a fraction of a "0" pulse long, minus the
// baseline: a centred box average taken twice (a triangle), whose ripple on
// the pulses is far smaller than one box's, so a quiet stretch next to a loud
// one keeps its own zero line. The values come one at a time, in order, so
// that a pass over a long recording need not hold them all: the first box
// average is kept only as long as the second box needs it (2q + 2 values).
class BandStream {
public:
    BandStream(std::span<const float> x, double smoothing, double baseline, double zeroPulse)
        : x_(x), n_(static_cast<int64_t>(x.size())), ha_(oddLength(smoothing * zeroPulse) / 2),
          q_(std::max<int64_t>(1, (oddLength(baseline * zeroPulse) / 2) / 2)),
          ringSize_(2 * q_ + 2), ring_(static_cast<size_t>(ringSize_))
    {
        for (int64_t i = 0; i <= std::min(q_ - 1, n_ - 1); ++i)
            boxSum_ += at(i);
        for (int64_t i = 0; i <= std::min(ha_ - 1, n_ - 1); ++i)
            sumA_ += at(i);
        for (int64_t i = 0; i <= std::min(q_ - 1, n_ - 1); ++i)
            sumB_ += nextBox();
    }

    // The band-limited value of the next sample, from sample 0 on.
    float next()
    {
        const int64_t c = c_++;
        if (c + ha_ < n_)
            sumA_ += at(c + ha_);
        if (c - ha_ - 1 >= 0)
            sumA_ -= at(c - ha_ - 1);
        if (c + q_ < n_)
            sumB_ += nextBox();
        if (c - q_ - 1 >= 0)
            sumB_ -= ring_[static_cast<size_t>((c - q_ - 1) % ringSize_)];
        return static_cast<float>(sumA_ / count(c, ha_) - sumB_ / count(c, q_));
    }

private:
    double at(int64_t i) const { return x_[static_cast<size_t>(i)]; }
    // Samples of a centred window of half-width h at c, clamped at the ends.
    double count(int64_t c, int64_t h) const
    {
        return static_cast<double>(std::min(c + h, n_ - 1) - std::max<int64_t>(c - h, 0) + 1);
    }
    float nextBox()
    {
        const int64_t c = boxNext_++;
        if (c + q_ < n_)
            boxSum_ += at(c + q_);
        if (c - q_ - 1 >= 0)
            boxSum_ -= at(c - q_ - 1);
        const float v = static_cast<float>(boxSum_ / count(c, q_));
        ring_[static_cast<size_t>(c % ringSize_)] = v;
        return v;
    }

    std::span<const float> x_;
    int64_t n_, ha_, q_, ringSize_;
    std::vector<float> ring_;
    double boxSum_ = 0, sumA_ = 0, sumB_ = 0;
    int64_t boxNext_ = 0, c_ = 0;
};

std::vector<float> bandLimit(std::span<const float> x, double smoothing, double baseline,
                             double zeroPulse)
{
    BandStream b(x, smoothing, baseline, zeroPulse);
    std::vector<float> band(x.size());
    for (float &v : band)
        v = b.next();
    return band;
}

// Step 2: the level that follows the signal, and the Schmitt trigger with
// crossings timed at the zero between two samples.
Crossings findCrossings(std::span<const float> x, double rate, const PassSettings &ps,
                        double zeroPulse)
{
    Crossings out;
    const int64_t n = static_cast<int64_t>(x.size());
    if (n < 3)
        return out;
    const double envAlpha = 1.0 / std::max(2.0, ps.level * zeroPulse);
    std::vector<float> restored;
    if (ps.restore > 0) {
        restored = acRestored(x, ps.restore, rate);
        x = restored;
    }
    // Only the two-sided level needs every band-limited value at once; the
    // other passes take them in order, twice (the floor below needs their
    // mean first), and hold none.
    const bool whole = ps.twoSided || ps.centred;
    const std::vector<float> band =
        whole ? bandLimit(x, ps.smoothing, ps.baseline, zeroPulse) : std::vector<float>{};
    std::optional<BandStream> stream;
    auto restart = [&] {
        if (!whole)
            stream.emplace(x, ps.smoothing, ps.baseline, zeroPulse);
    };
    auto bandAt = [&](int64_t c) { return whole ? band[static_cast<size_t>(c)] : stream->next(); };
    // The centred level: the mean magnitude over a window on either side of
    // each sample, the lower of the two, from running sums of magnitudes.
    const int64_t side = std::max<int64_t>(2, std::lround(ps.level * zeroPulse));
    const std::vector<double> magnitudes = ps.centred ? magnitudeSums(band) : std::vector<double>{};
    auto meanOver = [&](int64_t a, int64_t b) { // samples [a, b), clamped
        a = std::clamp<int64_t>(a, 0, n);
        b = std::clamp<int64_t>(b, a, n);
        return b > a ? (magnitudes[static_cast<size_t>(b)] - magnitudes[static_cast<size_t>(a)]) /
                           static_cast<double>(b - a)
                     : 0.0;
    };

    double env = startingLevel(x, zeroPulse);

    out.times.reserve(static_cast<size_t>(n / std::max(2.0, zeroPulse)));
    out.levelLog.reserve(static_cast<size_t>(n / SymbolStream::kLevelStep + 1));
    // Two-sided: the level is also followed backwards and the lower of the
    // two taken, so the trigger is ready for a sudden drop before it comes.
    const std::vector<float> back =
        ps.twoSided ? backwardLevel(band, env, envAlpha) : std::vector<float>{};

    // A floor under the trigger: where the signal is gone (a quiet tail, a
    // silent stretch) the level falls to nothing, and the rounding of the
    // band limiting alone would cross it.
    // The mean magnitude is taken of the samples' change over a "0" pulse,
    // every 16th sample: that removes DC and hum as the band limiting does,
    // without a sweep of its own.
    const double floor = triggerFloor(x, zeroPulse);
    restart();
    int state = 0; // 0 unknown, +1 high, -1 low
    double prev = 0;
    double lastDown = 0, lastUp = 0;
    const double hyst = ps.hysteresis;
    for (int64_t c = 0; c < n; ++c) {
        const double y = bandAt(c);
        env += (std::abs(y) - env) * envAlpha;
        double level = ps.twoSided ? std::min<double>(env, back[static_cast<size_t>(c)]) : env;
        if (ps.centred) {
            // A dropout lowers the level from its first sample on, and the
            // level's return raises it only once the signal is back.
            const double before = meanOver(c - side, c + 1), after = meanOver(c, c + side + 1);
            level = c < side ? after : (c + side >= n ? before : std::min(before, after));
        }
        if (c % SymbolStream::kLevelStep == 0)
            out.levelLog.push_back(static_cast<float>(level));
        if (c > 0) {
            if (prev >= 0 && y < 0)
                lastDown = static_cast<double>(c - 1) + prev / (prev - y);
            else if (prev < 0 && y >= 0)
                lastUp = static_cast<double>(c - 1) + (-prev) / (y - prev);
        }
        const double h = hyst * std::max(level, floor);
        if (state >= 0 && y < -h) {
            if (state > 0) {
                if (out.times.empty())
                    out.firstLow = true;
                out.times.push_back(lastDown);
            }
            state = -1;
        } else if (state <= 0 && y > h) {
            if (state < 0) {
                if (out.times.empty())
                    out.firstLow = false;
                out.times.push_back(lastUp);
            }
            state = +1;
        }
        prev = y;
    }
    return out;
}

} // namespace t2000::robust
