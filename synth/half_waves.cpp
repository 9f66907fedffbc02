#include "synth/half_waves.h"

#include "synth/noise.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace t2000::synth {

namespace {

constexpr double kPi = std::numbers::pi;
// A glitch: low samples of the dip (the longest low run the walk reads as a
// "5") and the high samples it keeps either side.
constexpr double kDipLength = timing::kShortestZero - 1;
constexpr double kDipMargin = 2.0;

// The level on the tape at a time, for one pulse shape. Reads halves from a
// cursor that moves with the time, so a monotonic sweep costs O(1) a sample.
class TapeReader {
public:
    TapeReader(const std::vector<HalfWave> &halves, bool rounded, bool sine)
        : h_(halves), rounded_(rounded), sine_(sine)
    {
    }

    // The level at tape time t (0 outside the tape).
    double at(double t)
    {
        const size_t i = find(t);
        if (i == kNone)
            return 0.0;
        const HalfWave &w = h_[i];
        if (sine_)
            return w.level * std::sin(kPi * (t - w.start) / w.length);
        if (!rounded_)
            return w.level;
        // Raised-cosine edges one nominal sample either side of each edge.
        const double fromStart = t - w.start;
        const double toEnd = w.start + w.length - t;
        if (fromStart < 1.0 && i > 0) {
            const double prev = h_[i - 1].level;
            const double u = (fromStart + 1.0) / 2.0; // 0.5 .. 1
            return prev + (w.level - prev) * (1.0 - std::cos(kPi * u)) / 2.0;
        }
        if (toEnd < 1.0 && i + 1 < h_.size()) {
            const double next = h_[i + 1].level;
            const double u = (1.0 - toEnd) / 2.0; // 0 .. 0.5
            return w.level + (next - w.level) * (1.0 - std::cos(kPi * u)) / 2.0;
        }
        return w.level;
    }

    // The mean level over [a, b] of the square wave: edges inside a sample
    // give it the share of each level, so fractional edges stay visible.
    double mean(double a, double b)
    {
        if (b <= a)
            return at(a);
        size_t i = find(a);
        double sum = 0.0;
        double t = a;
        if (i == kNone) {
            if (a >= end())
                return 0.0;
            i = 0;
            t = h_[0].start;
        }
        while (t < b && i < h_.size()) {
            const double e = std::min(b, h_[i].start + h_[i].length);
            sum += h_[i].level * (e - t);
            t = e;
            ++i;
        }
        return sum / (b - a);
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    double end() const { return h_.empty() ? 0.0 : h_.back().start + h_.back().length; }

    size_t find(double t)
    {
        if (h_.empty() || t < h_[0].start || t >= end())
            return kNone;
        while (cur_ > 0 && t < h_[cur_].start)
            --cur_;
        while (cur_ + 1 < h_.size() && t >= h_[cur_].start + h_[cur_].length)
            ++cur_;
        // A jump far back or forward: binary search instead of a long walk.
        if (t < h_[cur_].start || t >= h_[cur_].start + h_[cur_].length) {
            auto it = std::upper_bound(h_.begin(), h_.end(), t,
                                       [](double x, const HalfWave &w) { return x < w.start; });
            cur_ = static_cast<size_t>(it - h_.begin()) - 1;
        }
        return cur_;
    }

    const std::vector<HalfWave> &h_;
    bool rounded_, sine_;
    size_t cur_ = 0;
};

// Tape time (nominal samples) as a function of playback time (seconds).
struct Transport {
    double speed, wd, wr, fd, fr;
    double tape(double t) const
    {
        double x = t;
        if (wd > 0 && wr > 0)
            x += wd / (2 * kPi * wr) * (1.0 - std::cos(2 * kPi * wr * t));
        if (fd > 0 && fr > 0)
            x += fd / (2 * kPi * fr) * (1.0 - std::cos(2 * kPi * fr * t));
        return x * speed * kSampleRate;
    }
    double rateAt(double t) const
    {
        double r = 1.0;
        if (wd > 0 && wr > 0)
            r += wd * std::sin(2 * kPi * wr * t);
        if (fd > 0 && fr > 0)
            r += fd * std::sin(2 * kPi * fr * t);
        return r * speed * kSampleRate;
    }
    // The playback time at which the tape reaches tape time x.
    double playback(double x) const
    {
        double t = x / (speed * kSampleRate);
        for (int k = 0; k < 30; ++k) {
            const double step = (tape(t) - x) / rateAt(t);
            t -= step;
            if (std::abs(step) < 1e-12)
                break;
        }
        return t;
    }
};

void checkDamage(const Damage &d)
{
    if (d.rate <= 0 || !(d.speed > 0))
        throw std::invalid_argument("rate and speed must be positive");
    if (!(d.wowDepth >= 0 && d.flutterDepth >= 0 && d.wowDepth + d.flutterDepth < 1.0))
        throw std::invalid_argument("wow and flutter depths must lie in 0 to below 1");
    if (!(d.pumpDepth >= 0 && d.pumpDepth < 1.0))
        throw std::invalid_argument("pump depth must lie in 0 to below 1");
    if (d.bits != 0 && d.bits != 8 && d.bits != 16)
        throw std::invalid_argument("bits must be 0, 8 or 16");
    if (d.noise < 0 || d.echoLevel < 0 || d.echoDelay < 0 || d.lowpass < 0 || d.acCoupling < 0 ||
        d.clip < 0)
        throw std::invalid_argument("damage levels and cutoffs must not be negative");
}

// A second-order Butterworth low-pass by the bilinear transform; the signal
// passes unchanged without a cutoff below half the rate.
class LowPass {
public:
    LowPass(double cutoff, double rate)
    {
        if (cutoff > 0 && cutoff < rate / 2) {
            const double k = std::tan(kPi * cutoff / rate);
            const double q = std::numbers::sqrt2 / 2;
            const double norm = 1.0 / (1.0 + k / q + k * k);
            b0_ = k * k * norm;
            b1_ = 2 * b0_;
            b2_ = b0_;
            a1_ = 2 * (k * k - 1) * norm;
            a2_ = (1 - k / q + k * k) * norm;
        }
    }
    double operator()(double v)
    {
        if (b1_ == 0)
            return v;
        const double y = b0_ * v + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = v;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// AC coupling: a first-order high-pass; none without a cutoff.
class HighPass {
public:
    HighPass(double cutoff, double rate)
        : on_(cutoff > 0), a_(on_ ? 1.0 / (1.0 + 2 * kPi * cutoff / rate) : 1.0)
    {
    }
    double operator()(double v)
    {
        if (!on_)
            return v;
        const double y = a_ * (out_ + v - in_);
        in_ = v;
        out_ = y;
        return y;
    }

private:
    bool on_;
    double a_;
    double in_ = 0, out_ = 0;
};

// The track played through the damage, one output sample after another: the
// level the head reads (the pulses, print-through, the room, an unequalised
// head), then the chain behind it (level, dropouts, pumping, filters, hum,
// clipping, DC, noise, inversion, quantization).
class Player {
public:
    Player(const std::vector<HalfWave> &halves, const std::vector<NoiseSpan> &noise,
           const PlayLevels &levels, const Damage &damage)
        : d_(damage), tr_{damage.speed, damage.wowDepth, damage.wowRate, damage.flutterDepth,
                          damage.flutterRate},
          rate_(damage.rate),
          rounded_(levels.shape == Shape::Rounded && damage.shape == PulseShape::FromSignal),
          sine_(damage.shape == PulseShape::Sine), square_(!rounded_ && !sine_),
          main_(halves, rounded_, sine_), before_(halves, rounded_, sine_),
          after_(halves, rounded_, sine_), echoShift_(damage.echoDelay * kSampleRate),
          amplitude_(levels.amplitude / 128.0), lowPass_(damage.lowpass, rate_),
          highPass_(damage.acCoupling, rate_), noise_(noise, tr_, levels.seed),
          hum_(damage.humLevel / 128.0), clip_(damage.clip / 128.0), dc_(levels.dc / 128.0),
          half_(0.5 / rate_)
    {
        rooms_.reserve(damage.reflections.size());
        for (size_t k = 0; k < damage.reflections.size(); ++k)
            rooms_.emplace_back(halves, rounded_, sine_);
    }

    const Transport &transport() const { return tr_; }

    float sample(size_t n)
    {
        const double t = static_cast<double>(n) / rate_;
        return static_cast<float>(std::clamp(chain(headLevel(t), t), -1.0, 1.0));
    }

private:
    double headLevel(double t)
    {
        const double x = tr_.tape(t);
        double v = square_ ? main_.mean(tr_.tape(t - half_), tr_.tape(t + half_)) : main_.at(x);
        if (d_.echoLevel > 0 && echoShift_ > 0)
            v += d_.echoLevel * (before_.at(x - echoShift_) + after_.at(x + echoShift_));
        for (size_t k = 0; k < rooms_.size(); ++k) {
            const auto [delay, level] = d_.reflections[k];
            // The room hears the played signal: the delay is in playback time.
            v += level * rooms_[k].at(tr_.tape(t - delay));
        }
        if (d_.unequalised) {
            // A sharp edge from -1 to +1 within a sample keeps its height.
            const double diff = (v - previous_) / 2.0;
            previous_ = v;
            v = diff;
        }
        return v;
    }

    double chain(double v, double t)
    {
        v *= amplitude_;
        for (const Dropout &d : d_.dropouts)
            if (t >= d.at && t < d.at + d.length)
                v *= d.depth;
        if (d_.pumpDepth > 0)
            v *= 1.0 + d_.pumpDepth * std::sin(2 * kPi * d_.pumpRate * t);
        v = highPass_(lowPass_(v));
        if (hum_ > 0)
            v += hum_ * std::sin(2 * kPi * d_.humHz * t);
        if (clip_ > 0)
            v = std::clamp(v, -clip_, clip_);
        v += dc_;
        v = noise_.add(v, t);
        if (d_.invert)
            v = -v;
        if (d_.bits == 8)
            v = std::round(v * 128.0) / 128.0;
        else if (d_.bits == 16)
            v = std::round(v * 32768.0) / 32768.0;
        return v;
    }

    const Damage &d_;
    const Transport tr_;
    const double rate_;
    const bool rounded_, sine_, square_;
    TapeReader main_, before_, after_;
    std::vector<TapeReader> rooms_;
    const double echoShift_;
    double previous_ = 0; // the last sample's level, for the unequalised head
    const double amplitude_;
    LowPass lowPass_;
    HighPass highPass_;
    SpanNoise<Transport> noise_;
    const double hum_, clip_, dc_;
    const double half_;
};

} // namespace

void HalfWaveTrack::add(double length, float level)
{
    exact_ += length;
    const double end = whole_ ? std::max(t_ + 1.0, std::round(exact_)) : exact_;
    halves_.push_back({t_, end - t_, level});
    t_ = end;
}

void HalfWaveTrack::addPulse(char symbol, double low, double high, bool glitch)
{
    symbols_ += symbol;
    lowStart_.push_back(t_);
    add(low, -1.0f);
    if (!glitch) {
        add(high, +1.0f);
        return;
    }
    const double total = std::max(high, kDipLength + 2 * kDipMargin);
    const double before = (total - kDipLength) / 2;
    add(before, +1.0f);
    symbols_ += '5';
    lowStart_.push_back(t_);
    add(kDipLength, -1.0f);
    add(total - kDipLength - before, +1.0f);
}

TapeMarks HalfWaveTrack::addTape(const Tape &tape, const Signal &signal)
{
    const TapePlan tp = planTape(tape, signal);
    const std::string &plan = tp.symbols;
    const size_t headerEnd = tp.headerAt + 2 + 8 * headerBytes(tape).size();
    TapeMarks marks;
    const size_t n = plan.size();
    for (size_t k = 0; k < n; ++k) {
        if (k == tp.headerAt) {
            marks.headerIndex = symbols_.size();
            marks.headerStart = t_;
        }
        if (k == headerEnd)
            marks.headerEnd = t_;
        if (k == tp.blockAt) {
            marks.blockIndex = symbols_.size();
            marks.blockStart = t_;
        }
        const double scale =
            1.0 + signal.drift * (n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0);
        const double nominal =
            plan[k] == '0' ? signal.zero : (tp.pilot[k] ? signal.pilot : signal.one);
        const double low = nominal * scale;
        addPulse(plan[k], low, low * signal.highRatio, tp.glitches.count(k) != 0);
    }
    marks.blockEnd = t_;
    return marks;
}

double playbackSeconds(const Damage &damage, double x)
{
    if (damage.channel)
        return channelPlaybackSeconds(damage, x);
    const Transport tr{damage.speed, damage.wowDepth, damage.wowRate, damage.flutterDepth,
                       damage.flutterRate};
    return tr.playback(x);
}

std::vector<float> play(const std::vector<HalfWave> &halves, double end,
                        const std::vector<NoiseSpan> &noise, const PlayLevels &levels,
                        const Damage &damage)
{
    checkDamage(damage);
    if (damage.channel)
        return playThroughChannel(halves, end, noise, levels, damage);
    Player player(halves, noise, levels, damage);
    const double endTime = player.transport().playback(end);
    const size_t count = static_cast<size_t>(std::ceil(endTime * damage.rate));
    std::vector<float> samples(count);
    for (size_t n = 0; n < count; ++n)
        samples[n] = player.sample(n);
    return samples;
}

} // namespace t2000::synth
