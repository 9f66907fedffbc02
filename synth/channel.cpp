#include "synth/channel.h"

#include "synth/channel_codec.h"
#include "synth/damage.h"
#include "synth/half_waves.h"
#include "synth/noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <stdexcept>

namespace t2000::synth {

namespace {

constexpr double kPi = std::numbers::pi;
// Cells of the tape's magnetisation per sample of 44.1 kHz: fine enough for
// a gap or a spacing of a fraction of a micrometre.
constexpr int kCells = 4;
// Micrometres of tape that pass the head in one sample at 4.76 cm/s.
constexpr double kUmPerSample = 47600.0 / kSampleRate;
// The span of the drift when neither the channel nor the recording gives one.
constexpr double kDriftSeconds = 10.0;

bool sameDouble(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b));
}

void checkChannel(const Channel &c, int rate)
{
    const double lengths[] = {
        c.saturation, c.hysteresis,   c.recordUs,     c.modulation,  c.printSeconds, c.gapUm,
        c.spacingUm,  c.azimuthDeg,   c.trackUm,      c.stereoDelay, c.bassUs,       c.tapeUs,
        c.playUs,     c.drift,        c.driftSeconds, c.wowDepth,    c.wowHz,        c.wow2Depth,
        c.wow2Hz,     c.flutterDepth, c.flutterHz,    c.scrape,      c.hiss,         c.acHz,
        c.humHz,      c.humLevel,     c.humHarmonics, c.drive};
    for (double v : lengths)
        if (!(v >= 0) || !std::isfinite(v))
            throw std::invalid_argument("channel settings must be finite and not negative");
    if (!std::isfinite(c.headField) || !std::isfinite(c.printDb) || !std::isfinite(c.dc))
        throw std::invalid_argument("channel settings must be finite");
    if (c.printDb > 0 || c.hysteresis >= 0.9 || c.azimuthDeg >= 10 || c.drive <= 0)
        throw std::invalid_argument("channel settings out of range");
    if (c.drift + c.wowDepth + c.wow2Depth + c.flutterDepth + 2 * c.scrape >= 0.5)
        throw std::invalid_argument("the speed deviations must stay below 0.5");
    for (const ChannelDropout &d : c.dropouts)
        if (!(d.ms >= 0 && d.lossDb >= 0 && d.liftUm >= 0 && std::isfinite(d.where)))
            throw std::invalid_argument("a dropout needs a place, a length, a loss and a lift");
    if (c.bits != 0 && c.bits != 8 && c.bits != 16)
        throw std::invalid_argument("bits must be 0, 8 or 16");
    if (rate <= 0)
        throw std::invalid_argument("the rate must be positive");
    if (c.codec == Codec::Opus && rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 &&
        rate != 48000)
        throw std::invalid_argument("Opus takes 8, 12, 16, 24 or 48 kHz");
    if (c.codec == Codec::Mp3) {
        static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (std::find(std::begin(rates), std::end(rates), rate) == std::end(rates))
            throw std::invalid_argument("MP3 takes the MPEG rates from 8 to 48 kHz");
    }
    if (c.codec != Codec::None && c.kbps <= 0)
        throw std::invalid_argument("a codec needs a bit rate");
}

// The speed of the tape past the head, and where on the tape the head is.
class ChannelTransport {
public:
    ChannelTransport(const Channel &c, double speed, uint32_t seed, double driftSeconds)
        : speed_(speed), drift_(c.drift), driftT_(driftSeconds)
    {
        // The phases and the scrape's tones are drawn in a fixed order, so
        // that one effect's setting does not move another's.
        std::mt19937 gen(seed * 2654435761u + 0x51ED);
        auto unit = [&] { return static_cast<double>(gen()) / 4294967296.0; };
        const double p1 = 2 * kPi * unit(), p2 = 2 * kPi * unit(), p3 = 2 * kPi * unit();
        add(c.wowDepth, c.wowHz, p1);
        add(c.wow2Depth, c.wow2Hz, p2);
        add(c.flutterDepth, c.flutterHz, p3);
        constexpr int kTones = 5;
        for (int k = 0; k < kTones; ++k) {
            const double hz = 1000.0 + 3000.0 * unit();
            const double phase = 2 * kPi * unit();
            add(c.scrape * std::sqrt(2.0 / kTones), hz, phase);
        }
    }

    bool still() const { return waves_.empty() && drift_ == 0; }

    // Tape time (samples of 44.1 kHz) at playback time t (seconds).
    double tape(double t) const
    {
        double x = t;
        if (drift_ > 0)
            x += drift_ / 2 * (t - driftT_ / kPi * std::sin(kPi * t / driftT_));
        for (const Wave &w : waves_)
            x += w.depth / w.omega * (std::cos(w.phase) - std::cos(w.omega * t + w.phase));
        return x * speed_ * kSampleRate;
    }
    double rate(double t) const
    {
        double r = 1.0;
        if (drift_ > 0)
            r += drift_ * (1.0 - std::cos(kPi * t / driftT_)) / 2;
        for (const Wave &w : waves_)
            r += w.depth * std::sin(w.omega * t + w.phase);
        return r * speed_ * kSampleRate;
    }
    // The playback time at which the head reaches tape time x.
    double playback(double x) const
    {
        double t = x / (speed_ * kSampleRate);
        if (still())
            return t;
        for (int k = 0; k < 40; ++k) {
            const double step = (tape(t) - x) / rate(t);
            t -= step;
            if (std::abs(step) < 1e-12)
                break;
        }
        return t;
    }

private:
    struct Wave {
        double depth, omega, phase;
    };
    void add(double depth, double hz, double phase)
    {
        if (depth > 0 && hz > 0)
            waves_.push_back({depth, 2 * kPi * hz, phase});
    }
    double speed_, drift_, driftT_;
    std::vector<Wave> waves_;
};

double driftSpan(const Channel &c)
{
    return c.driftSeconds > 0 ? c.driftSeconds : kDriftSeconds;
}

// ---- the tape's magnetisation, kCells cells a sample ----

// The write current: the square half-waves, each cell the mean level over it.
std::vector<float> writeCurrent(const std::vector<HalfWave> &halves, size_t cells)
{
    std::vector<float> cur(cells, 0.0f);
    for (const HalfWave &w : halves) {
        const double a = w.start * kCells, b = (w.start + w.length) * kCells;
        if (w.level == 0 || b <= a)
            continue;
        for (size_t j = static_cast<size_t>(std::max(0.0, std::floor(a)));
             j < cells && static_cast<double>(j) < b; ++j) {
            const double lo = std::max(a, static_cast<double>(j));
            const double hi = std::min(b, static_cast<double>(j + 1));
            cur[j] += static_cast<float>(w.level * (hi - lo));
        }
    }
    return cur;
}

bool recordSideActs(const Channel &c)
{
    return c.saturation > 0 || c.hysteresis > 0 || c.headField != 0 || c.recordUs > 0 ||
           c.modulation > 0;
}

// The current into magnetisation: the record head's rise, the backlash of an
// under-biased tape, saturation, and modulation noise on the result.
void recordSide(std::vector<float> &m, const Channel &c, uint32_t seed)
{
    const double tau = c.recordUs * 1e-6 * kSampleRate * kCells;
    const double alpha = tau > 0 ? 1.0 - std::exp(-1.0 / tau) : 1.0;
    const double h = c.hysteresis;
    const double k = c.saturation;
    const double norm = k > 0 ? 1.0 / std::tanh(k) : 1.0;
    // Modulation noise correlated over about 2 um of tape.
    const double corr = 2.0 / kUmPerSample * kCells;
    const double a = std::exp(-1.0 / corr), b = std::sqrt(1.0 - a * a);
    Gauss g(seed ^ 0x6D0D);
    double lp = 0, back = 0, n = 0;
    for (float &v : m) {
        lp += alpha * (v + c.headField - lp);
        double y = lp;
        if (h > 0) {
            back = std::clamp(back, y - h, y + h);
            y = back / (1.0 - h);
        }
        if (k > 0)
            y = std::tanh(k * y) * norm;
        if (c.modulation > 0) {
            n = a * n + b * g.next();
            y *= 1.0 + c.modulation * n;
        }
        v = static_cast<float>(y);
    }
}

// The neighbouring wraps' magnetisation copied onto this one.
void printThrough(std::vector<float> &m, const Channel &c)
{
    if (c.printDb >= 0)
        return;
    const double p = std::pow(10.0, c.printDb / 20.0);
    const size_t shift = static_cast<size_t>(std::lround(c.printSeconds * kSampleRate * kCells));
    if (shift == 0 || shift >= m.size())
        return;
    const std::vector<float> src = m;
    for (size_t j = 0; j < m.size(); ++j) {
        double e = 0;
        if (j >= shift)
            e += src[j - shift];
        if (j + shift < src.size())
            e += src[j + shift];
        m[j] = static_cast<float>(src[j] + p * e);
    }
}

// An FIR kernel over cells, tap t at offset t - centre.
struct Kernel {
    std::vector<double> taps{1.0};
    int centre = 0;
    bool identity() const { return taps.size() == 1 && taps[0] == 1.0; }
};

Kernel convolve(const Kernel &a, const Kernel &b)
{
    Kernel k;
    k.taps.assign(a.taps.size() + b.taps.size() - 1, 0.0);
    for (size_t i = 0; i < a.taps.size(); ++i)
        for (size_t j = 0; j < b.taps.size(); ++j)
            k.taps[i + j] += a.taps[i] * b.taps[j];
    k.centre = a.centre + b.centre;
    return k;
}

// The mean over a window `width` cells wide: the gap, or a tilted gap's
// sweep across the track.
Kernel box(double width)
{
    Kernel k;
    if (width <= 1e-9)
        return k;
    const int r = static_cast<int>(std::ceil(width / 2 + 0.5));
    k.taps.assign(static_cast<size_t>(2 * r + 1), 0.0);
    k.centre = r;
    for (int j = -r; j <= r; ++j) {
        const double lo = std::max(j - 0.5, -width / 2), hi = std::min(j + 0.5, width / 2);
        if (hi > lo)
            k.taps[static_cast<size_t>(j + r)] = (hi - lo) / width;
    }
    return k;
}

// The spacing loss exp(-2 pi d / wavelength): a Cauchy kernel of half-width d
// cells, cut at 8 d and scaled back to a sum of 1.
Kernel spacing(double d)
{
    Kernel k;
    if (d <= 1e-9)
        return k;
    const int r = static_cast<int>(std::ceil(8 * d)) + 1;
    k.taps.assign(static_cast<size_t>(2 * r + 1), 0.0);
    k.centre = r;
    double sum = 0;
    for (int j = -r; j <= r; ++j) {
        const double w = std::atan((j + 0.5) / d) - std::atan((j - 0.5) / d);
        k.taps[static_cast<size_t>(j + r)] = w;
        sum += w;
    }
    for (double &w : k.taps)
        w /= sum;
    return k;
}

// Two tracks summed, `delay` cells apart, each half of it from the middle
// so that the sum keeps the pulses' places.
Kernel stereoSum(double delay)
{
    Kernel k;
    if (delay <= 1e-9)
        return k;
    const double first = -delay / 2;
    const int lo = static_cast<int>(std::floor(first));
    const int hi = static_cast<int>(std::ceil(delay / 2));
    k.taps.assign(static_cast<size_t>(hi - lo + 1), 0.0);
    k.centre = -lo;
    for (const double at : {first, delay / 2}) {
        const int whole = static_cast<int>(std::floor(at));
        const double frac = at - whole;
        k.taps[static_cast<size_t>(whole - lo)] += 0.5 * (1 - frac);
        if (frac > 0)
            k.taps[static_cast<size_t>(whole - lo + 1)] += 0.5 * frac;
    }
    return k;
}

std::vector<float> applyKernel(const std::vector<float> &m, const Kernel &k, size_t from = 0,
                               size_t to = static_cast<size_t>(-1))
{
    to = std::min(to, m.size());
    std::vector<float> out(to > from ? to - from : 0);
    const long n = static_cast<long>(m.size());
    const long taps = static_cast<long>(k.taps.size());
    for (size_t j = from; j < to; ++j) {
        double s = 0;
        const long base = static_cast<long>(j) - k.centre;
        const long t0 = std::max(0L, -base), t1 = std::min(taps, n - base);
        for (long t = t0; t < t1; ++t)
            s += k.taps[static_cast<size_t>(t)] * m[static_cast<size_t>(base + t)];
        out[j - from] = static_cast<float>(s);
    }
    return out;
}

// What the head reads: the magnetisation seen through the gap, across the
// tilted track, from its distance, and on a stereo head both tracks summed.
// The rate of change it reads is integrated back by the playback amplifier
// (equalise()), so the head's own output is taken as the flux it sees.
Kernel headKernel(const Channel &c)
{
    const double perUm = kCells / kUmPerSample;
    Kernel k = box(c.gapUm * perUm);
    k = convolve(k, box(c.trackUm * std::tan(c.azimuthDeg * kPi / 180.0) * perUm));
    k = convolve(k, spacing(c.spacingUm * perUm));
    k = convolve(k, stereoSum(c.stereoDelay * kCells));
    return k;
}

// Raised-cosine ramp from 0 at u = 0 to 1 at u = 1.
double ramp(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return (1.0 - std::cos(kPi * u)) / 2;
}

// Dropouts at tape times (samples): the tape lifted off the head, so that
// the highs go first and then the level.
struct PlacedLift {
    double at, length, loss, lift;
};

void liftOff(std::vector<float> &r, const std::vector<PlacedLift> &lifts)
{
    const double perUm = kCells / kUmPerSample;
    for (const PlacedLift &d : lifts) {
        const double a = d.at * kCells, len = d.length * kCells;
        if (len <= 0 || a >= static_cast<double>(r.size()))
            continue;
        const Kernel k = spacing(d.lift * perUm);
        const size_t from = static_cast<size_t>(std::max(0.0, std::floor(a)));
        const size_t to = std::min(r.size(), static_cast<size_t>(std::ceil(a + len)) + 1);
        const std::vector<float> lifted = applyKernel(r, k, from, to);
        const double gain = std::pow(10.0, -d.loss / 20.0);
        for (size_t j = from; j < to; ++j) {
            const double u = (static_cast<double>(j) + 0.5 - a) / len; // 0..1 across it
            const double edge = std::min(u, 1.0 - u);
            const double wl = ramp(edge / 0.2), wg = ramp(edge / 0.4);
            const double v = (1 - wl) * r[j] + wl * lifted[j - from];
            r[j] = static_cast<float>(v * (1.0 - (1.0 - gain) * wg));
        }
    }
}

// The mean of the cells over [a, b) (cell units); 0 beyond the tape.
double cellMean(const std::vector<float> &c, double a, double b)
{
    const double n = static_cast<double>(c.size());
    if (b <= a) {
        return a >= 0 && a < n ? c[static_cast<size_t>(a)] : 0.0;
    }
    double sum = 0;
    double j = std::floor(a);
    for (; j < b; j += 1.0) {
        if (j < 0 || j >= n)
            continue;
        const double lo = std::max(a, j), hi = std::min(b, j + 1.0);
        sum += c[static_cast<size_t>(j)] * (hi - lo);
    }
    return sum / (b - a);
}

// First-order sections by the bilinear transform.
class FirstOrder {
public:
    FirstOrder() = default;
    // (1 + s a) / (1 + s b)
    static FirstOrder shelf(double a, double b, double rate)
    {
        const double k = 2 * rate;
        return FirstOrder((1 + k * a), (1 - k * a), (1 + k * b), (1 - k * b));
    }
    // s T / (1 + s T)
    static FirstOrder highPass(double t, double rate)
    {
        const double k = 2 * rate;
        return FirstOrder(k * t, -k * t, 1 + k * t, 1 - k * t);
    }
    double operator()(double x)
    {
        if (!on_)
            return x;
        const double y = b0_ * x + b1_ * x1_ - a1_ * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }

private:
    FirstOrder(double n0, double n1, double d0, double d1)
        : on_(true), b0_(n0 / d0), b1_(n1 / d0), a1_(d1 / d0)
    {
    }
    bool on_ = false;
    double b0_ = 1, b1_ = 0, a1_ = 0, x1_ = 0, y1_ = 0;
};

double quantize(double v, int bits)
{
    if (bits == 8)
        return std::round(v * 128.0) / 128.0;
    if (bits == 16)
        return std::round(v * 32768.0) / 32768.0;
    return v;
}

// The tape as the head reads it, kCells cells a sample: the write current
// into magnetisation, the neighbouring wraps, the head, the dropouts.
std::vector<float> tapeFlux(const std::vector<HalfWave> &halves, double end, const Channel &c,
                            uint32_t seed)
{
    const size_t cells = static_cast<size_t>(std::ceil(std::max(0.0, end) * kCells)) + 1;
    std::vector<float> m = writeCurrent(halves, cells);
    if (recordSideActs(c))
        recordSide(m, c, seed);
    printThrough(m, c);
    const Kernel head = headKernel(c);
    if (!head.identity())
        m = applyKernel(m, head);
    std::vector<PlacedLift> lifts;
    for (const ChannelDropout &d : c.dropouts)
        lifts.push_back({d.where * end, d.ms * 1e-3 * kSampleRate, d.lossDb, d.liftUm});
    liftOff(m, lifts);
    return m;
}

// The flux played and captured at `rate` up to playback time `endTime`: the
// transport, the playback amplifier's equalisation and hiss, the damage's
// dropouts, hum, AC coupling, DC and the converter's full scale.
std::vector<float> playAndCapture(const std::vector<float> &m, const ChannelTransport &tr,
                                  double endTime, int rate, const std::vector<NoiseSpan> &noise,
                                  const PlayLevels &levels, const Damage &damage)
{
    const Channel &c = *damage.channel;
    const size_t count = static_cast<size_t>(std::ceil(endTime * rate));
    std::vector<float> out(count);
    FirstOrder shelf = sameDouble(c.tapeUs, c.playUs)
                           ? FirstOrder()
                           : FirstOrder::shelf(c.playUs * 1e-6, c.tapeUs * 1e-6, rate);
    FirstOrder bass = c.bassUs > 0 ? FirstOrder::highPass(c.bassUs * 1e-6, rate) : FirstOrder();
    FirstOrder ac =
        c.acHz > 0 ? FirstOrder::highPass(1.0 / (2 * kPi * c.acHz), rate) : FirstOrder();
    SpanNoise<ChannelTransport> hiss(noise, tr, levels.seed, c.hiss);
    const double amplitude = levels.amplitude / 128.0;
    const double dc = (levels.dc + c.dc) / 128.0;
    const double hum = c.humLevel / 128.0, w = 2 * kPi * c.humHz;
    double prevX = tr.tape(-0.5 / rate) * kCells;
    for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double nextX = tr.tape((static_cast<double>(n) + 0.5) / rate) * kCells;
        double v = amplitude * cellMean(m, prevX, nextX);
        prevX = nextX;
        v = bass(shelf(v));
        for (const Dropout &d : damage.dropouts)
            if (t >= d.at && t < d.at + d.length)
                v *= d.depth;
        v = hiss.add(v, t);
        if (hum > 0)
            v += hum * (std::sin(w * t) + c.humHarmonics * (0.5 * std::sin(2 * w * t + 1.0) +
                                                            std::sin(3 * w * t + 2.0) +
                                                            0.5 * std::sin(5 * w * t + 0.5)));
        v = ac(v) + dc;
        v = std::clamp(v * c.drive, -1.0, 1.0);
        if (damage.invert)
            v = -v;
        out[n] = static_cast<float>(v);
    }
    return out;
}

// Linear interpolation between the samples, no low-pass: what lies above
// half the new rate folds back into the band.
std::vector<float> cheapResample(const std::vector<float> &in, int from, int to, double endTime)
{
    const size_t count = static_cast<size_t>(std::ceil(endTime * to));
    std::vector<float> out(count);
    const double step = static_cast<double>(from) / to;
    for (size_t k = 0; k < count; ++k) {
        const double u = static_cast<double>(k) * step;
        const size_t i = static_cast<size_t>(u);
        const double f = u - static_cast<double>(i);
        const float a = i < in.size() ? in[i] : 0.0f;
        const float b = i + 1 < in.size() ? in[i + 1] : a;
        out[k] = static_cast<float>(a + (b - a) * f);
    }
    return out;
}

} // namespace

std::vector<float> playThroughChannel(const std::vector<HalfWave> &halves, double end,
                                      const std::vector<NoiseSpan> &noise, const PlayLevels &levels,
                                      const Damage &damage)
{
    const Channel &c = *damage.channel;
    const int rate = damage.rate;
    checkChannel(c, rate);
    if (!(damage.speed > 0))
        throw std::invalid_argument("the speed must be positive");
    const ChannelTransport tr(c, damage.speed, damage.seed, driftSpan(c));
    const std::vector<float> m = tapeFlux(halves, end, c, damage.seed);
    // Played at the capture's rate, or at 44.1 kHz before a cheap resampler
    // takes it to the capture's rate.
    const bool cheap = c.cheapResampler && rate != kSampleRate;
    const double endTime = tr.playback(end);
    std::vector<float> out =
        playAndCapture(m, tr, endTime, cheap ? kSampleRate : rate, noise, levels, damage);
    if (cheap)
        out = cheapResample(out, kSampleRate, rate, endTime);
    if (c.codec != Codec::None)
        out = codecPass(out, rate, c.codec, c.kbps);
    const int bits = c.bits != 0 ? c.bits : damage.bits;
    for (float &s : out)
        s = static_cast<float>(std::clamp(quantize(s, bits), -1.0, 1.0));
    return out;
}

double channelPlaybackSeconds(const Damage &damage, double x)
{
    const ChannelTransport tr(*damage.channel, damage.speed, damage.seed,
                              driftSpan(*damage.channel));
    return tr.playback(x);
}

FloatRecording renderThroughChannel(const Tape &tape, const Signal &signal, const Channel &channel,
                                    uint32_t seed)
{
    // Where the block lies and how long the tape runs, for the dropouts'
    // places and the drift's span.
    HalfWaveTrack track(false);
    const TapeMarks marks = track.addTape(tape, signal);
    const double end = track.time() + signal.tailSamples;
    Channel c = channel;
    if (c.driftSeconds <= 0)
        c.driftSeconds = std::max(1e-3, end / kSampleRate);
    const double span = marks.blockEnd - marks.blockStart;
    for (ChannelDropout &d : c.dropouts)
        d.where = end > 0 ? (marks.blockStart + d.where * span) / end : 0.0;
    Damage damage;
    damage.rate = c.rate;
    damage.seed = seed;
    damage.channel = c;
    return render(tape, signal, damage);
}

} // namespace t2000::synth
