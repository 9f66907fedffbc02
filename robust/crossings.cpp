// Steps 1 and 2 of a pass (robust/robust.h): the band limiting and the
// Schmitt trigger whose crossings the pairing takes.
#include "robust/crossings.h"

#include "core/progress.h"
#include "robust/band.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace t2000::robust {

namespace {

// AC restoration lets its integral leak with this cutoff (Hz), below the
// pulses and the hum, so that DC does not pile up in it.
constexpr double kRestoreLeak = 20.0;
// The follower's starting level is taken over this many "0" pulses and this
// many samples more from the start, enough for a few pilot pulses.
constexpr int kStartPulses = 64, kStartSamples = 64;
// The starting level is never below this, in input units, so that a silent
// start leaves the follower something to move from.
constexpr double kLeastLevel = 1e-6;
// The trigger's floor: this share of the mean magnitude of the samples'
// change over a "0" pulse, taken every kFloorStride-th sample.
constexpr double kFloorShare = 0.05;
constexpr int kFloorStride = 16;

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
    const double leak = std::exp(-2 * std::numbers::pi * kRestoreLeak / rate);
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
    const int64_t head =
        std::min<int64_t>(n, static_cast<int64_t>(kStartPulses * zeroPulse) + kStartSamples);
    double mean = 0;
    for (int64_t i = 0; i < head; ++i)
        mean += x[static_cast<size_t>(i)];
    mean /= static_cast<double>(head);
    double env = 0;
    for (int64_t i = 0; i < head; ++i)
        env += std::abs(x[static_cast<size_t>(i)] - mean);
    return std::max(env / static_cast<double>(head), kLeastLevel);
}

// A floor under the trigger (see findCrossings): a share of the mean
// magnitude of the samples' change over a "0" pulse, taken every few
// samples. The change removes DC and hum as the band limiting does, without
// a sweep of its own.
double triggerFloor(std::span<const float> x, double zeroPulse)
{
    const int64_t n = static_cast<int64_t>(x.size());
    double mag = 0;
    const int64_t step = std::max<int64_t>(1, std::lround(zeroPulse));
    int64_t counted = 0;
    for (int64_t c = step; c < n; c += kFloorStride) {
        mag += std::abs(x[static_cast<size_t>(c)] - x[static_cast<size_t>(c - step)]) / 2;
        ++counted;
    }
    return kFloorShare * mag / static_cast<double>(std::max<int64_t>(1, counted));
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

namespace {

// The band-limited values, one per sample in order: from a whole array where
// a level needs them all at once, else from a BandStream that holds none.
class BandSource {
public:
    BandSource(std::span<const float> x, const PassSettings &ps, double zeroPulse)
        : whole_(ps.twoSided || ps.centred),
          band_(whole_ ? bandLimit(x, ps.smoothing, ps.baseline, zeroPulse) : std::vector<float>{})
    {
        if (!whole_)
            stream_.emplace(x, ps.smoothing, ps.baseline, zeroPulse);
    }
    // The whole array: empty unless the level needs it.
    const std::vector<float> &band() const { return band_; }
    float at(int64_t c) { return whole_ ? band_[static_cast<size_t>(c)] : stream_->next(); }

private:
    bool whole_;
    std::vector<float> band_;
    std::optional<BandStream> stream_;
};

// The trigger's level at each sample, from the level followed forwards:
// that alone, the lower of it and the level followed backwards (two-sided),
// or the centred level, which does without the follower.
class TriggerLevel {
public:
    // The level of the n samples whose band-limited values `band` holds
    // when it needs them; the follower starts at `start` and moves by alpha.
    TriggerLevel(int64_t n, const std::vector<float> &band, const PassSettings &ps,
                 double zeroPulse, double start, double alpha)
        : twoSided_(ps.twoSided), centred_(ps.centred), n_(n),
          side_(std::max<int64_t>(2, std::lround(ps.level * zeroPulse))),
          back_(ps.twoSided ? backwardLevel(band, start, alpha) : std::vector<float>{}),
          magnitudes_(ps.centred ? magnitudeSums(band) : std::vector<double>{})
    {
    }

    // The level at sample c, where the forward follower reads env.
    double at(int64_t c, double env) const
    {
        double level = twoSided_ ? std::min<double>(env, back_[static_cast<size_t>(c)]) : env;
        if (centred_) {
            // A dropout lowers the level from its first sample on, and the
            // level's return raises it only once the signal is back.
            const double before = meanOver(c - side_, c + 1), after = meanOver(c, c + side_ + 1);
            level = c < side_ ? after : (c + side_ >= n_ ? before : std::min(before, after));
        }
        return level;
    }

private:
    // The mean magnitude over samples [a, b), clamped to the recording.
    double meanOver(int64_t a, int64_t b) const
    {
        a = std::clamp<int64_t>(a, 0, n_);
        b = std::clamp<int64_t>(b, a, n_);
        return b > a ? (magnitudes_[static_cast<size_t>(b)] - magnitudes_[static_cast<size_t>(a)]) /
                           static_cast<double>(b - a)
                     : 0.0;
    }

    bool twoSided_, centred_;
    int64_t n_, side_;
    // Two-sided: the level followed from the end backwards, so the trigger
    // is ready for a sudden drop before it comes.
    std::vector<float> back_;
    // Centred: running sums of the magnitudes, for the mean on either side.
    std::vector<double> magnitudes_;
};

// The Schmitt trigger: it changes state when the signal passes the
// threshold of the other side, and times the crossing at the zero between
// two samples that came last before it, so that the threshold's lag does
// not move the crossing.
class Schmitt {
public:
    // Sample c of the band-limited signal, y, against thresholds +-h.
    void step(int64_t c, double y, double h, Crossings &out)
    {
        if (c > 0) {
            if (prev_ >= 0 && y < 0)
                lastDown_ = static_cast<double>(c - 1) + prev_ / (prev_ - y);
            else if (prev_ < 0 && y >= 0)
                lastUp_ = static_cast<double>(c - 1) + (-prev_) / (y - prev_);
        }
        if (state_ >= 0 && y < -h) {
            if (state_ > 0) {
                if (out.times.empty())
                    out.firstLow = true;
                out.times.push_back(lastDown_);
            }
            state_ = -1;
        } else if (state_ <= 0 && y > h) {
            if (state_ < 0) {
                if (out.times.empty())
                    out.firstLow = false;
                out.times.push_back(lastUp_);
            }
            state_ = +1;
        }
        prev_ = y;
    }

private:
    int state_ = 0; // 0 unknown, +1 high, -1 low
    double prev_ = 0;
    double lastDown_ = 0, lastUp_ = 0;
};

} // namespace

// Step 2: the level that follows the signal, and the Schmitt trigger with
// crossings timed at the zero between two samples.
Crossings findCrossings(std::span<const float> x, double rate, const PassSettings &ps,
                        double zeroPulse, Progress *progress)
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
    // Only the two-sided and the centred level need every band-limited value
    // at once; the other passes take them in order and hold none.
    BandSource band(x, ps, zeroPulse);
    double env = startingLevel(x, zeroPulse);
    const TriggerLevel levels(n, band.band(), ps, zeroPulse, env, envAlpha);

    out.times.reserve(static_cast<size_t>(n / std::max(2.0, zeroPulse)));
    out.levelLog.reserve(static_cast<size_t>(n / SymbolStream::kLevelStep + 1));

    // A floor under the trigger: where the signal is gone (a quiet tail, a
    // silent stretch) the level falls to nothing, and the rounding of the
    // band limiting alone would cross it.
    const double floor = triggerFloor(x, zeroPulse);
    Schmitt trigger;
    // In blocks, so that telling the progress costs nothing per sample.
    constexpr int64_t kTellEvery = 65536;
    for (int64_t from = 0; from < n; from += kTellEvery) {
        if (progress) {
            if (progress->cancelled())
                throw Stopped();
            progress->progress(from, n);
        }
        const int64_t to = std::min(n, from + kTellEvery);
        for (int64_t c = from; c < to; ++c) {
            const double y = band.at(c);
            env += (std::abs(y) - env) * envAlpha;
            const double level = levels.at(c, env);
            if (c % SymbolStream::kLevelStep == 0)
                out.levelLog.push_back(static_cast<float>(level));
            trigger.step(c, y, ps.hysteresis * std::max(level, floor), out);
        }
    }
    return out;
}

} // namespace t2000::robust
