// Steps 1 and 2 of a pass (robust/robust.h): the band limiting and the
// Schmitt trigger whose crossings the pairing takes.
#include "robust/crossings.h"

#include "core/progress.h"
#include "robust/band.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <optional>

namespace t2000::robust {

CrossingTimes::Block CrossingTimes::newBlock()
{
    void *p = mmap(nullptr, kBlock * (sizeof(double) + 1), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return Block(static_cast<double *>(p));
}

void CrossingTimes::Unmap::operator()(double *block) const
{
    munmap(block, kBlock * (sizeof(double) + 1));
}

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

// The same floor over a recording read a stretch at a time, each stretch with
// the "0" pulse before it, the magnitudes summed in the same order.
double triggerFloor(const SampleReader &read, int64_t n, double zeroPulse)
{
    constexpr int64_t kRead = 65536;
    double mag = 0;
    const int64_t step = std::max<int64_t>(1, std::lround(zeroPulse));
    int64_t counted = 0;
    std::vector<float> buffer;
    int64_t c = step;
    for (int64_t from = 0; c < n; from += kRead) {
        const int64_t to = std::min(n, from + kRead);
        if (c >= to)
            continue;
        const int64_t lo = std::max<int64_t>(0, std::min(from, c) - step);
        const std::span<const float> got = read(lo, to, buffer);
        auto at = [&](int64_t i) {
            const size_t k = static_cast<size_t>(i - lo);
            return k < got.size() ? got[k] : 0.0f;
        };
        for (; c < to; c += kFloorStride) {
            mag += std::abs(at(c) - at(c - step)) / 2;
            ++counted;
        }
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

// The samples a pass reads: a whole span, or a window of a recording read a
// stretch at a time through a reader, in order, so that a pass over a long
// recording holds only the samples its filters reach.
class Samples {
public:
    explicit Samples(std::span<const float> x)
        : n_(static_cast<int64_t>(x.size())), end_(n_), data_(x.data())
    {
    }
    Samples(const SampleReader &read, int64_t n) : read_(&read), n_(std::max<int64_t>(0, n)) {}

    int64_t size() const { return n_; }
    bool whole() const { return read_ == nullptr; }
    // The samples as one span; only for a whole span.
    std::span<const float> span() const { return {data_, static_cast<size_t>(n_)}; }
    // Sample i, which the last need() covered.
    const float *at(int64_t i) const { return data_ + (i - base_); }

    // Makes samples [lo, hi) of the recording (clamped to it) readable;
    // those before lo may be let go. lo never moves back.
    void need(int64_t lo, int64_t hi)
    {
        if (whole())
            return;
        lo = std::clamp<int64_t>(lo, base_, n_);
        hi = std::clamp<int64_t>(hi, lo, n_);
        if (hi <= end_)
            return;
        if (lo - base_ >= kRead) {
            const int64_t from = std::min(lo, end_);
            buffer_.erase(buffer_.begin(), buffer_.begin() + (from - base_));
            base_ = from;
        }
        const int64_t to = std::min(n_, std::max(hi, end_ + kRead));
        const std::span<const float> got = (*read_)(end_, to, scratch_);
        const size_t want = static_cast<size_t>(to - end_);
        buffer_.insert(buffer_.end(), got.begin(), got.begin() + std::min(got.size(), want));
        // A reader that comes short (a file cut off since its size was
        // taken) reads as silence to the end.
        buffer_.resize(static_cast<size_t>(to - base_), 0.0f);
        end_ = to;
        data_ = buffer_.data();
    }

private:
    static constexpr int64_t kRead = 65536; // samples asked of the reader at once
    const SampleReader *read_ = nullptr;
    int64_t n_ = 0;
    int64_t base_ = 0, end_ = 0; // samples [base_, end_) are readable
    const float *data_ = nullptr;
    std::vector<float> buffer_, scratch_;
};

// Step 1: a centred box average a fraction of a "0" pulse long, minus the
// baseline: a centred box average taken twice (a triangle), whose ripple on
// the pulses is far smaller than one box's, so a quiet stretch next to a loud
// one keeps its own zero line. The values come a block at a time, in order,
// so that a pass over a long recording need not hold them all: the first box
// average is kept only as long as the second box needs it.
//
// Each running sum is a chain of additions in sample order. The sums are
// taken in loops that hold nothing else, and the divisions by the window
// lengths, which no sum waits for, in loops of their own that the compiler
// turns into vector instructions; the values are those of the sums taken one
// sample at a time, to the last bit.
class BandStream {
public:
    static constexpr size_t kBlock = 4096;

    BandStream(Samples &x, double smoothing, double baseline, double zeroPulse)
        : x_(x), n_(x.size()), ha_(oddLength(smoothing * zeroPulse) / 2),
          q_(std::max<int64_t>(1, (oddLength(baseline * zeroPulse) / 2) / 2)),
          reach_(std::max(ha_, q_)), runA_(kBlock), runB_(kBlock), runBox_(kBlock)
    {
        x_.need(0, 2 * reach_ + 1);
        for (int64_t i = 0; i <= std::min(q_ - 1, n_ - 1); ++i)
            boxSum_ += at(i);
        for (int64_t i = 0; i <= std::min(ha_ - 1, n_ - 1); ++i)
            sumA_ += at(i);
        const int64_t first = std::min(q_, n_);
        boxUpTo(first);
        for (int64_t i = 0; i < first; ++i)
            sumB_ += box(i);
    }

    // The band-limited values of the next out.size() samples (at most
    // kBlock), from sample 0 on.
    void fill(std::span<float> out)
    {
        const int64_t c0 = c_;
        c_ += static_cast<int64_t>(out.size());
        // What the sums below reach: back to the first box average's
        // window before c0, on to the second box's beyond the block.
        x_.need(c0 - reach_ - 1, c_ + 2 * q_ + 1);
        boxUpTo(std::min(c_ + q_, n_));
        // The running sums; where every window lies inside the recording,
        // without a test per sample.
        int64_t c = c0;
        auto edgeSums = [&](int64_t to) {
            for (; c < to; ++c) {
                if (c + ha_ < n_)
                    sumA_ += at(c + ha_);
                if (c - ha_ - 1 >= 0)
                    sumA_ -= at(c - ha_ - 1);
                if (c + q_ < n_)
                    sumB_ += box(c + q_);
                if (c - q_ - 1 >= 0)
                    sumB_ -= box(c - q_ - 1);
                runA_[static_cast<size_t>(c - c0)] = sumA_;
                runB_[static_cast<size_t>(c - c0)] = sumB_;
            }
        };
        edgeSums(std::clamp(reach_ + 1, c0, c_));
        if (const int64_t to = std::clamp(n_ - reach_, c, c_); c < to) {
            const size_t len = static_cast<size_t>(to - c);
            const float *xIn = x_.at(c + ha_), *xOut = x_.at(c - ha_ - 1);
            const float *bIn = box_.data() + (c + q_ - boxBase_),
                        *bOut = box_.data() + (c - q_ - 1 - boxBase_);
            double *outA = runA_.data() + (c - c0), *outB = runB_.data() + (c - c0);
            double a = sumA_, b = sumB_;
            for (size_t k = 0; k < len; ++k) {
                a += xIn[k];
                a -= xOut[k];
                b += bIn[k];
                b -= bOut[k];
                outA[k] = a;
                outB[k] = b;
            }
            sumA_ = a;
            sumB_ = b;
            c = to;
        }
        edgeSums(c_);
        // The values: each sum over its window's length, the windows
        // clamped at the recording's ends.
        c = c0;
        auto edgeValues = [&](int64_t to) {
            for (; c < to; ++c) {
                const size_t i = static_cast<size_t>(c - c0);
                out[i] = static_cast<float>(runA_[i] / count(c, ha_) - runB_[i] / count(c, q_));
            }
        };
        edgeValues(std::clamp(reach_, c0, c_));
        if (const int64_t to = std::clamp(n_ - reach_, c, c_); c < to) {
            const double na = static_cast<double>(2 * ha_ + 1);
            const double nb = static_cast<double>(2 * q_ + 1);
            const size_t from = static_cast<size_t>(c - c0), end = static_cast<size_t>(to - c0);
            float *o = out.data();
            const double *a = runA_.data(), *b = runB_.data();
            for (size_t i = from; i < end; ++i)
                o[i] = static_cast<float>(a[i] / na - b[i] / nb);
            c = to;
        }
        edgeValues(c_);
        // The box values no later block reads.
        const int64_t keep = std::max<int64_t>(boxBase_, c_ - q_ - 1);
        if (keep - boxBase_ >= static_cast<int64_t>(kBlock)) {
            box_.erase(box_.begin(), box_.begin() + (keep - boxBase_));
            boxBase_ = keep;
        }
    }

private:
    double at(int64_t i) const { return *x_.at(i); }
    double box(int64_t i) const { return box_[static_cast<size_t>(i - boxBase_)]; }
    // Samples of a centred window of half-width h at c, clamped at the ends.
    double count(int64_t c, int64_t h) const
    {
        return static_cast<double>(std::min(c + h, n_ - 1) - std::max<int64_t>(c - h, 0) + 1);
    }
    // The first box average of every sample before `end`.
    void boxUpTo(int64_t end)
    {
        int64_t c = boxNext_;
        if (end <= c)
            return;
        box_.resize(static_cast<size_t>(end - boxBase_));
        auto edge = [&](int64_t to) {
            for (; c < to; ++c) {
                if (c + q_ < n_)
                    boxSum_ += at(c + q_);
                if (c - q_ - 1 >= 0)
                    boxSum_ -= at(c - q_ - 1);
                box_[static_cast<size_t>(c - boxBase_)] =
                    static_cast<float>(boxSum_ / count(c, q_));
            }
        };
        edge(std::clamp(q_ + 1, c, end));
        // Inside the recording: a block's sums in one loop, then their
        // division in another.
        const int64_t inside = std::clamp(n_ - q_, c, end);
        const double nb = static_cast<double>(2 * q_ + 1);
        while (c < inside) {
            const size_t len = std::min(static_cast<size_t>(inside - c), kBlock);
            const float *xIn = x_.at(c + q_), *xOut = x_.at(c - q_ - 1);
            double *sums = runBox_.data();
            double s = boxSum_;
            for (size_t k = 0; k < len; ++k) {
                s += xIn[k];
                s -= xOut[k];
                sums[k] = s;
            }
            boxSum_ = s;
            float *b = box_.data() + (c - boxBase_);
            for (size_t k = 0; k < len; ++k)
                b[k] = static_cast<float>(sums[k] / nb);
            c += static_cast<int64_t>(len);
        }
        edge(end);
        boxNext_ = end;
    }

    Samples &x_;
    int64_t n_, ha_, q_, reach_;
    // The first box average of samples [boxBase_, boxNext_).
    std::vector<float> box_;
    int64_t boxBase_ = 0, boxNext_ = 0;
    double boxSum_ = 0, sumA_ = 0, sumB_ = 0;
    int64_t c_ = 0; // the next sample to fill
    // A block's running sums.
    std::vector<double> runA_, runB_, runBox_;
};

std::vector<float> bandLimit(std::span<const float> x, double smoothing, double baseline,
                             double zeroPulse)
{
    Samples xs(x);
    BandStream b(xs, smoothing, baseline, zeroPulse);
    std::vector<float> band(x.size());
    for (size_t from = 0; from < band.size(); from += BandStream::kBlock)
        b.fill(
            std::span<float>(band).subspan(from, std::min(BandStream::kBlock, band.size() - from)));
    return band;
}

namespace {

// The band-limited values, a block at a time in order: from a whole array
// where a level needs them all at once, else from a BandStream that holds
// none.
class BandSource {
public:
    BandSource(Samples &x, const PassSettings &ps, double zeroPulse)
        : whole_(ps.twoSided || ps.centred),
          band_(whole_ ? bandLimit(x.span(), ps.smoothing, ps.baseline, zeroPulse)
                       : std::vector<float>{})
    {
        if (!whole_)
            stream_.emplace(x, ps.smoothing, ps.baseline, zeroPulse);
    }
    // The whole array: empty unless the level needs it.
    const std::vector<float> &band() const { return band_; }
    // The values of samples [from, from + out.size()), the blocks asked for
    // in order.
    void fill(int64_t from, std::span<float> out)
    {
        if (whole_)
            std::copy_n(band_.begin() + from, out.size(), out.begin());
        else
            stream_->fill(out);
    }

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

    // Whether the level is the forward follower's alone.
    bool follower() const { return !twoSided_ && !centred_; }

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

// The level that follows the magnitude of the signal forwards, moving by
// alpha a sample.
struct Follower {
    double env, alpha;
};

// The trigger's level where it is the follower's alone.
struct FollowerLevel {
    double at(int64_t, double env) const { return env; }
};

// The trigger's threshold at samples [c0, c0 + n), whose band-limited
// values y holds, and the level at each first sample of a step of the level
// log; returns how many it logged. The follower's chain alone in its loop,
// in a function of its own so that the chain stays in a register.
template <class Level>
[[gnu::noinline]] size_t thresholds(const Level &levels, int64_t c0, const float *y, int64_t n,
                                    Follower &follower, double hysteresis, double floor,
                                    double *threshold, float *logged)
{
    constexpr int64_t kStep = SymbolStream::kLevelStep;
    size_t logs = 0;
    double env = follower.env;
    const double alpha = follower.alpha;
    for (int64_t i = 0; i < n;) {
        const int64_t end = std::min(n, (c0 + i) / kStep * kStep + kStep - c0);
        if ((c0 + i) % kStep == 0) {
            env += (std::abs(static_cast<double>(y[i])) - env) * alpha;
            const double level = levels.at(c0 + i, env);
            threshold[i] = hysteresis * std::max(level, floor);
            logged[logs++] = static_cast<float>(level);
            ++i;
        }
        for (; i < end; ++i) {
            env += (std::abs(static_cast<double>(y[i])) - env) * alpha;
            const double level = levels.at(c0 + i, env);
            threshold[i] = hysteresis * std::max(level, floor);
        }
    }
    follower.env = env;
    return logs;
}

// Step 3 as the crossings come: half-wave i (t[i] .. t[i + 1]) is a spike
// inside the open one when it is shorter than `spike` and two crossings
// follow its start; both of its crossings are dropped, keeping the polarity
// of what follows. The first crossing is always kept, and the last two are
// kept as they are.
class SpikeMerger {
public:
    explicit SpikeMerger(double spike) : spike_(spike) {}

    void add(double t, Crossings &out)
    {
        if (out.times.empty()) {
            keep(t, out);
            return;
        }
        pending_[count_++] = t;
        if (count_ < 3)
            return;
        if (pending_[1] - pending_[0] < spike_) {
            out.times.markLast();
            pending_[0] = pending_[2];
            count_ = 1;
        } else {
            keep(pending_[0], out);
            pending_[0] = pending_[1];
            pending_[1] = pending_[2];
            count_ = 2;
        }
    }
    void finish(Crossings &out)
    {
        for (int k = 0; k < count_; ++k)
            keep(pending_[k], out);
        count_ = 0;
    }

private:
    static void keep(double t, Crossings &out) { out.times.push_back(t); }

    double spike_;
    double pending_[3] = {0, 0, 0};
    int count_ = 0;
};

// The Schmitt trigger: it changes state when the signal passes the
// threshold of the other side, and times the crossing at the zero between
// two samples that came last before it, so that the threshold's lag does
// not move the crossing.
//
// A block of samples at a time: the trigger runs over the block noting only
// where it fired, without a branch per sample, and each firing is then timed
// by the last zero the signal passed at or before it, looked for backwards.
// A zero before the block is carried over from the blocks before. Once the
// trigger has a side, it fires where the signal, negated on the high side,
// exceeds the threshold, and the firings alternate.
class Schmitt {
public:
    Schmitt(double hysteresis, double floor, double spike)
        : hysteresis_(hysteresis), floor_(floor), spikes_(spike)
    {
    }
    // The crossings still held back by the spike merging.
    void finish(Crossings &out) { spikes_.finish(out); }

    // The band-limited values of samples [c0, c0 + n) at y[0 .. n), with
    // y[-1] the value before c0 when c0 > 0; the follower moves on over
    // them, and the level is logged every SymbolStream::kLevelStep samples.
    template <class Level>
    void block(int64_t c0, const float *y, int64_t n, Follower &follower, const Level &levels,
               Crossings &out)
    {
        constexpr int64_t kStep = SymbolStream::kLevelStep;
        fired_.resize(static_cast<size_t>(n) + 1);
        thresholds_.resize(static_cast<size_t>(n));
        int64_t *fired = fired_.data();
        double *threshold = thresholds_.data();
        size_t count = 0;
        logged_.resize(static_cast<size_t>(n / kStep) + 2);
        const size_t logs = thresholds(levels, c0, y, n, follower, hysteresis_, floor_,
                                       thresholds_.data(), logged_.data());
        out.levelLog.insert(out.levelLog.end(), logged_.data(), logged_.data() + logs);
        int64_t i = 0;
        // Until the trigger first takes a side.
        for (; i < n && state_ == 0; ++i) {
            const double v = y[i], t = threshold[i];
            state_ = v < -t ? -1 : (v > t ? +1 : 0);
        }
        const int highFirst = state_ > 0 ? 1 : 0;
        int high = highFirst;
        for (; i < n; ++i) {
            const double v = y[i], t = threshold[i];
            const int low = v < -t ? 1 : 0, up = v > t ? 1 : 0;
            const int fire = (high & low) | ((high ^ 1) & up);
            fired[count] = i;
            count += static_cast<size_t>(fire);
            high ^= fire;
        }
        if (state_ != 0)
            state_ = high ? +1 : -1;
        for (size_t k = 0; k < count; ++k) {
            // The first firing goes down from the high side, and each one
            // after it the other way.
            const bool down = (highFirst != 0) == (k % 2 == 0);
            if (out.times.empty())
                out.firstLow = down;
            spikes_.add(zeroBefore(c0, y, fired[k], down), out);
        }
        // The last zeros of the block, for the blocks after it.
        bool haveDown = false, haveUp = false;
        for (int64_t j = n - 1; j >= (c0 > 0 ? 0 : 1) && !(haveDown && haveUp); --j) {
            const double prev = y[j - 1], v = y[j];
            if (!haveDown && prev >= 0 && v < 0) {
                lastDown_ = timeOf(c0 + j, prev, v);
                haveDown = true;
            } else if (!haveUp && prev < 0 && v >= 0) {
                lastUp_ = timeOf(c0 + j, prev, v);
                haveUp = true;
            }
        }
    }

private:
    // Where the signal passed zero between samples c - 1 and c.
    static double timeOf(int64_t c, double prev, double v)
    {
        return prev >= 0 ? static_cast<double>(c - 1) + prev / (prev - v)
                         : static_cast<double>(c - 1) + (-prev) / (v - prev);
    }
    // The last zero passed downwards (or upwards) at or before y[i].
    double zeroBefore(int64_t c0, const float *y, int64_t i, bool down) const
    {
        for (int64_t j = i; j >= (c0 > 0 ? 0 : 1); --j) {
            const double prev = y[j - 1], v = y[j];
            if (down ? (prev >= 0 && v < 0) : (prev < 0 && v >= 0))
                return timeOf(c0 + j, prev, v);
        }
        return down ? lastDown_ : lastUp_;
    }

    double hysteresis_, floor_;
    SpikeMerger spikes_;
    int state_ = 0; // 0 unknown, +1 high, -1 low
    double lastDown_ = 0, lastUp_ = 0;
    std::vector<int64_t> fired_;
    std::vector<double> thresholds_;
    std::vector<float> logged_;
};

} // namespace

namespace {

// Step 2: the level that follows the signal, and the Schmitt trigger with
// crossings timed at the zero between two samples. A floor below 0 is taken
// here of the whole span (AC restored where the settings say); a reader's is
// taken before, its samples read once more for it.
Crossings crossingsOf(Samples &xs, double floor, double rate, const PassSettings &ps,
                      double zeroPulse, Progress *progress)
{
    Crossings out;
    const int64_t n = xs.size();
    if (n < 3)
        return out;
    const double envAlpha = 1.0 / std::max(2.0, ps.level * zeroPulse);
    std::vector<float> restored;
    std::optional<Samples> restoredSamples;
    Samples *x = &xs;
    if (ps.restore > 0) {
        restored = acRestored(xs.span(), ps.restore, rate);
        x = &restoredSamples.emplace(restored);
    }
    // A floor under the trigger: where the signal is gone (a quiet tail, a
    // silent stretch) the level falls to nothing, and the rounding of the
    // band limiting alone would cross it.
    if (floor < 0)
        floor = triggerFloor(x->span(), zeroPulse);
    // Only the two-sided and the centred level need every band-limited value
    // at once; the other passes take them in order and hold none.
    const int64_t head =
        std::min<int64_t>(n, static_cast<int64_t>(kStartPulses * zeroPulse) + kStartSamples);
    x->need(0, head);
    double env =
        startingLevel(std::span<const float>(x->at(0), static_cast<size_t>(head)), zeroPulse);
    BandSource band(*x, ps, zeroPulse);
    const TriggerLevel levels(n, band.band(), ps, zeroPulse, env, envAlpha);

    out.levelLog.reserve(static_cast<size_t>(n / SymbolStream::kLevelStep + 1));

    Schmitt trigger(ps.hysteresis, floor, ps.spike * zeroPulse);
    Follower follower{env, envAlpha};
    // The block's values after the one before it.
    std::vector<float> values(BandStream::kBlock + 1);
    // In blocks, so that telling the progress costs nothing per sample.
    constexpr int64_t kTellEvery = 65536;
    static_assert(kTellEvery % static_cast<int64_t>(BandStream::kBlock) == 0);
    for (int64_t from = 0; from < n; from += static_cast<int64_t>(BandStream::kBlock)) {
        if (progress && from % kTellEvery == 0) {
            if (progress->cancelled())
                throw Stopped();
            progress->progress(from, n);
        }
        const int64_t len = std::min(n - from, static_cast<int64_t>(BandStream::kBlock));
        values[0] = values[BandStream::kBlock];
        band.fill(from, std::span<float>(values).subspan(1, static_cast<size_t>(len)));
        if (levels.follower())
            trigger.block(from, values.data() + 1, len, follower, FollowerLevel{}, out);
        else
            trigger.block(from, values.data() + 1, len, follower, levels, out);
    }
    trigger.finish(out);
    return out;
}

} // namespace

Crossings findCrossings(std::span<const float> x, double rate, const PassSettings &ps,
                        double zeroPulse, Progress *progress)
{
    Samples xs(x);
    return crossingsOf(xs, -1.0, rate, ps, zeroPulse, progress);
}

bool readsInOrder(const PassSettings &ps)
{
    return !ps.twoSided && !ps.centred && !(ps.restore > 0);
}

Crossings findCrossings(const SampleReader &read, int64_t size, double rate, const PassSettings &ps,
                        double zeroPulse, Progress *progress)
{
    if (!readsInOrder(ps)) {
        std::vector<float> buffer;
        return findCrossings(read(0, size, buffer), rate, ps, zeroPulse, progress);
    }
    Samples xs(read, size);
    const double floor = size >= 3 ? triggerFloor(read, size, zeroPulse) : 0.0;
    return crossingsOf(xs, floor, rate, ps, zeroPulse, progress);
}

} // namespace t2000::robust
