#include "synth/channel.h"

#include "synth/damage.h"
#include "synth/half_waves.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <tuple>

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
        c.saturation, c.hysteresis, c.headField,    c.recordUs,     c.modulation,  c.printSeconds,
        c.gapUm,      c.spacingUm,  c.azimuthDeg,   c.trackUm,      c.stereoDelay, c.bassUs,
        c.tapeUs,     c.playUs,     c.drift,        c.driftSeconds, c.wowDepth,    c.wowHz,
        c.wow2Depth,  c.wow2Hz,     c.flutterDepth, c.flutterHz,    c.scrape,      c.hiss,
        c.acHz,       c.humHz,      c.humLevel,     c.humHarmonics, c.drive};
    for (double v : lengths)
        if (!(v >= 0) || !std::isfinite(v))
            throw std::invalid_argument("channel settings must be finite and not negative");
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

// A Gaussian of unit sigma, from the standard's own engine so that a seed
// draws the same numbers with every library.
class Gauss {
public:
    explicit Gauss(uint32_t seed) : engine_(seed) {}
    double next()
    {
        const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967296.0;
        const double u2 = static_cast<double>(engine_()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }

private:
    std::mt19937 engine_;
};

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

// Two tracks summed, the second `delay` cells behind the first.
Kernel stereoSum(double delay)
{
    Kernel k;
    if (delay <= 1e-9)
        return k;
    const int whole = static_cast<int>(std::floor(delay));
    const double frac = delay - whole;
    k.taps.assign(static_cast<size_t>(whole + 2), 0.0);
    k.centre = 0;
    k.taps[0] += 0.5;
    k.taps[static_cast<size_t>(whole)] += 0.5 * (1 - frac);
    k.taps[static_cast<size_t>(whole + 1)] += 0.5 * frac;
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

// ---- the codec ----

// A file in memory that libsndfile writes and reads through its virtual I/O.
struct Memory {
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;

    static sf_count_t length(void *self) { return static_cast<sf_count_t>(of(self).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        Memory &s = of(self);
        const sf_count_t to = whence == SEEK_SET ? offset
                              : whence == SEEK_CUR
                                  ? s.pos + offset
                                  : static_cast<sf_count_t>(s.bytes.size()) + offset;
        if (to < 0)
            return -1;
        s.pos = to;
        return to;
    }
    static sf_count_t read(void *dst, sf_count_t count, void *self)
    {
        Memory &s = of(self);
        const sf_count_t size = static_cast<sf_count_t>(s.bytes.size());
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - s.pos));
        if (n > 0)
            std::memcpy(dst, s.bytes.data() + s.pos, static_cast<size_t>(n));
        s.pos += n;
        return n;
    }
    static sf_count_t write(const void *src, sf_count_t count, void *self)
    {
        Memory &s = of(self);
        const size_t end = static_cast<size_t>(s.pos + count);
        if (s.bytes.size() < end)
            s.bytes.resize(end, 0);
        std::memcpy(s.bytes.data() + s.pos, src, static_cast<size_t>(count));
        s.pos += count;
        return count;
    }
    static sf_count_t tell(void *self) { return of(self).pos; }
    static Memory &of(void *self) { return *static_cast<Memory *>(self); }
};

// libsndfile's compression level for a constant bit rate: for MPEG layer III
// the level runs linearly over the bit rates of the rate's MPEG version.
double compressionFor(Codec codec, int kbps, int rate)
{
    if (codec == Codec::Mp3) {
        const double lo = rate >= 32000 ? 32 : 8, hi = rate >= 32000   ? 320
                                                       : rate >= 16000 ? 160
                                                                       : 64;
        return std::clamp((hi - kbps) / (hi - lo), 0.0, 1.0);
    }
    // Opus: the level runs linearly from 256 kb/s down to 6 kb/s a channel.
    return std::clamp((256.0 - kbps) / (256.0 - 6.0), 0.0, 1.0);
}

// The samples encoded and decoded again, as they come out of the decoder.
std::vector<float> encodeDecode(const std::vector<float> &in, int rate, Codec codec, int kbps)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = codec == Codec::Mp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                                      : SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (!sf_format_check(&info))
        throw std::invalid_argument("libsndfile cannot write this codec at this rate");
    Memory mem;
    SF_VIRTUAL_IO io{&Memory::length, &Memory::seek, &Memory::read, &Memory::write, &Memory::tell};
    SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
    if (!f)
        throw std::invalid_argument(std::string("libsndfile cannot write the codec: ") +
                                    sf_strerror(nullptr));
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    double level = compressionFor(codec, kbps, rate);
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    const sf_count_t n = static_cast<sf_count_t>(in.size());
    const bool ok = sf_writef_float(f, in.data(), n) == n;
    sf_close(f);
    if (!ok)
        throw std::invalid_argument("libsndfile failed to encode the codec");

    mem.pos = 0;
    SF_INFO rinfo{};
    SNDFILE *r = sf_open_virtual(&io, SFM_READ, &rinfo, &mem);
    if (!r)
        throw std::invalid_argument(std::string("libsndfile cannot read the codec back: ") +
                                    sf_strerror(nullptr));
    std::vector<float> out;
    constexpr sf_count_t kBlock = 65536;
    std::vector<float> buf(static_cast<size_t>(kBlock) *
                           static_cast<size_t>(std::max(1, rinfo.channels)));
    for (;;) {
        const sf_count_t got = sf_readf_float(r, buf.data(), kBlock);
        if (got <= 0)
            break;
        for (sf_count_t k = 0; k < got; ++k)
            out.push_back(buf[static_cast<size_t>(k * rinfo.channels)]);
    }
    sf_close(r);
    return out;
}

// How many samples late the decoder gives back what went in: measured once
// for each codec setting on a burst of noise, whose match has one peak.
long decoderDelay(int rate, Codec codec, int kbps)
{
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, long> known;
    const auto key = std::make_tuple(rate, static_cast<int>(codec), kbps);
    {
        const std::lock_guard<std::mutex> hold(lock);
        const auto it = known.find(key);
        if (it != known.end())
            return it->second;
    }
    constexpr long kBurst = 16384, kMaxLag = 2400;
    std::vector<float> probe(static_cast<size_t>(kBurst + 2 * kMaxLag), 0.0f);
    uint32_t x = 12345;
    for (long k = 0; k < kBurst; ++k) {
        x = x * 1664525u + 1013904223u;
        probe[static_cast<size_t>(kMaxLag + k)] = static_cast<float>((x >> 8) / 16777216.0 - 0.5);
    }
    const std::vector<float> out = encodeDecode(probe, rate, codec, kbps);
    long best = 0;
    double bestSum = -1e300;
    for (long lag = -kMaxLag; lag <= kMaxLag; ++lag) {
        double sum = 0;
        for (long k = kMaxLag; k < kMaxLag + kBurst; ++k)
            if (k + lag >= 0 && k + lag < static_cast<long>(out.size()))
                sum += static_cast<double>(probe[static_cast<size_t>(k)]) *
                       out[static_cast<size_t>(k + lag)];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    const std::lock_guard<std::mutex> hold(lock);
    known[key] = best;
    return best;
}

// The samples through the codec, in their own time and length.
std::vector<float> codecPass(const std::vector<float> &in, int rate, Codec codec, int kbps)
{
    const long delay = decoderDelay(rate, codec, kbps);
    const std::vector<float> out = encodeDecode(in, rate, codec, kbps);
    std::vector<float> aligned(in.size(), 0.0f);
    const long n = static_cast<long>(out.size());
    for (size_t k = 0; k < in.size(); ++k) {
        const long at = static_cast<long>(k) + delay;
        if (at >= 0 && at < n)
            aligned[k] = out[static_cast<size_t>(at)];
    }
    return aligned;
}

// The noise spans in playback time, walked with the samples, as the damage
// renderer walks them.
class SpanNoise {
public:
    SpanNoise(const std::vector<NoiseSpan> &noise, const ChannelTransport &tr, double hiss,
              uint32_t seed)
        : gauss_(seed)
    {
        for (const NoiseSpan &s : noise)
            spans_.push_back({tr.playback(s.from), tr.playback(s.to),
                              (hiss > 0 ? std::hypot(s.sigma, hiss) : s.sigma) / 128.0});
    }
    double add(double v, double t)
    {
        while (span_ < spans_.size() && t >= spans_[span_].to)
            ++span_;
        if (span_ < spans_.size() && t >= spans_[span_].from && spans_[span_].sigma > 0)
            v += spans_[span_].sigma * gauss_.next();
        return v;
    }

private:
    struct Span {
        double from, to, sigma;
    };
    std::vector<Span> spans_;
    size_t span_ = 0;
    Gauss gauss_;
};

double quantize(double v, int bits)
{
    if (bits == 8)
        return std::round(v * 128.0) / 128.0;
    if (bits == 16)
        return std::round(v * 32768.0) / 32768.0;
    return v;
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

    // The tape: the write current into magnetisation, the neighbouring wraps,
    // the head.
    const size_t cells = static_cast<size_t>(std::ceil(std::max(0.0, end) * kCells)) + 1;
    std::vector<float> m = writeCurrent(halves, cells);
    if (recordSideActs(c))
        recordSide(m, c, damage.seed);
    printThrough(m, c);
    const Kernel head = headKernel(c);
    if (!head.identity())
        m = applyKernel(m, head);
    std::vector<PlacedLift> lifts;
    for (const ChannelDropout &d : c.dropouts)
        lifts.push_back({d.where * end, d.ms * 1e-3 * kSampleRate, d.lossDb, d.liftUm});
    liftOff(m, lifts);

    // The playback: at the capture's rate, or at 44.1 kHz before a cheap
    // resampler takes it to the capture's rate.
    const bool cheap = c.cheapResampler && rate != kSampleRate;
    const int analogRate = cheap ? kSampleRate : rate;
    const double endTime = tr.playback(end);
    const size_t count = static_cast<size_t>(std::ceil(endTime * analogRate));
    std::vector<float> out(count);
    FirstOrder shelf = sameDouble(c.tapeUs, c.playUs)
                           ? FirstOrder()
                           : FirstOrder::shelf(c.playUs * 1e-6, c.tapeUs * 1e-6, analogRate);
    FirstOrder bass =
        c.bassUs > 0 ? FirstOrder::highPass(c.bassUs * 1e-6, analogRate) : FirstOrder();
    FirstOrder ac =
        c.acHz > 0 ? FirstOrder::highPass(1.0 / (2 * kPi * c.acHz), analogRate) : FirstOrder();
    SpanNoise hiss(noise, tr, c.hiss, levels.seed);
    const double amplitude = levels.amplitude / 128.0;
    const double dc = (levels.dc + c.dc) / 128.0;
    const double hum = c.humLevel / 128.0, w = 2 * kPi * c.humHz;
    double prevX = tr.tape(-0.5 / analogRate) * kCells;
    for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / analogRate;
        const double nextX = tr.tape((static_cast<double>(n) + 0.5) / analogRate) * kCells;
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

    if (cheap) {
        // Linear interpolation between the 44.1 kHz samples, no low-pass: what
        // lies above half the new rate folds back into the band.
        const size_t m2 = static_cast<size_t>(std::ceil(endTime * rate));
        std::vector<float> low(m2);
        const double step = static_cast<double>(analogRate) / rate;
        for (size_t k = 0; k < m2; ++k) {
            const double u = static_cast<double>(k) * step;
            const size_t i = static_cast<size_t>(u);
            const double f = u - static_cast<double>(i);
            const float a = i < out.size() ? out[i] : 0.0f;
            const float b = i + 1 < out.size() ? out[i + 1] : a;
            low[k] = static_cast<float>(a + (b - a) * f);
        }
        out = std::move(low);
    }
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

const char *channelEffectName(ChannelEffect e)
{
    switch (e) {
    case ChannelEffect::Saturation: return "saturation";
    case ChannelEffect::Hysteresis: return "under-bias hysteresis";
    case ChannelEffect::Modulation: return "modulation noise";
    case ChannelEffect::Gap: return "gap loss";
    case ChannelEffect::Spacing: return "spacing loss";
    case ChannelEffect::Azimuth: return "azimuth";
    case ChannelEffect::StereoSum: return "stereo head summed";
    case ChannelEffect::Equalisation: return "equalisation";
    case ChannelEffect::Drift: return "drift";
    case ChannelEffect::Wow: return "wow";
    case ChannelEffect::Flutter: return "flutter";
    case ChannelEffect::Dropouts: return "dropouts";
    case ChannelEffect::PrintThrough: return "print-through";
    case ChannelEffect::Hiss: return "hiss";
    case ChannelEffect::AcCoupling: return "AC coupling and DC";
    case ChannelEffect::Hum: return "hum";
    case ChannelEffect::Clipping: return "clipping";
    case ChannelEffect::CheapResampler: return "cheap resampler";
    case ChannelEffect::Mp3: return "MP3";
    case ChannelEffect::Opus: return "Opus";
    case ChannelEffect::All: return "everything";
    }
    return "?";
}

const char *severityName(Severity s)
{
    switch (s) {
    case Severity::Mild: return "mild";
    case Severity::Moderate: return "moderate";
    case Severity::Severe: return "severe";
    }
    return "?";
}

Channel channelPreset(ChannelEffect e, Severity s)
{
    const int i = static_cast<int>(s);
    auto pick = [i](double mild, double moderate, double severe) {
        return i == 0 ? mild : i == 1 ? moderate : severe;
    };
    Channel c;
    switch (e) {
    case ChannelEffect::Saturation:
        c.saturation = pick(1.5, 3.0, 6.0);
        c.recordUs = pick(10, 15, 20);
        break;
    case ChannelEffect::Hysteresis:
        c.hysteresis = pick(0.1, 0.2, 0.35);
        c.headField = pick(0.03, 0.06, 0.12);
        c.recordUs = pick(15, 20, 30);
        c.saturation = 2.0;
        c.bassUs = 3180; // a head reads no steady field
        break;
    case ChannelEffect::Modulation: c.modulation = pick(0.02, 0.04, 0.08); break;
    case ChannelEffect::Gap: c.gapUm = pick(2.0, 3.5, 5.0); break;
    case ChannelEffect::Spacing: c.spacingUm = pick(0.4, 0.8, 1.4); break;
    case ChannelEffect::Azimuth: c.azimuthDeg = pick(0.15, 0.3, 0.5); break;
    case ChannelEffect::StereoSum:
        c.stereoDelay = pick(0.5, 1.5, 3.5);
        c.azimuthDeg = pick(0.05, 0.1, 0.25);
        break;
    case ChannelEffect::Equalisation:
        // The record amplifier's own rise keeps the edges finite, so that the
        // treble boost of a mismatched playback shows as an overshoot.
        c.recordUs = 10;
        c.bassUs = pick(3180, 3180, 1590);
        c.tapeUs = pick(100, 70, 50);
        c.playUs = 120;
        break;
    case ChannelEffect::Drift: c.drift = pick(0.01, 0.025, 0.04); break;
    case ChannelEffect::Wow:
        c.wowDepth = pick(0.005, 0.01, 0.02);
        c.wowHz = pick(0.5, 1.0, 1.6);
        c.wow2Depth = pick(0.0, 0.003, 0.005);
        c.wow2Hz = 0.3;
        break;
    case ChannelEffect::Flutter:
        c.flutterDepth = pick(0.001, 0.0025, 0.005);
        c.flutterHz = pick(8, 10, 12);
        c.scrape = pick(0.0002, 0.0005, 0.001);
        break;
    case ChannelEffect::Dropouts:
        if (i == 0) {
            c.dropouts = {{0.4, 3, 6, 1.0}};
        } else if (i == 1) {
            c.dropouts = {{0.3, 10, 12, 2.0}, {0.7, 8, 10, 1.5}};
        } else {
            c.dropouts = {{0.2, 20, 18, 2.5}, {0.5, 10, 14, 2.0}, {0.8, 30, 12, 2.0}};
        }
        break;
    case ChannelEffect::PrintThrough:
        c.printDb = pick(-45, -40, -35);
        c.printSeconds = pick(1.5, 2.0, 2.5);
        break;
    case ChannelEffect::Hiss: c.hiss = pick(4, 8, 14); break;
    case ChannelEffect::AcCoupling:
        c.acHz = pick(5, 15, 30);
        c.dc = pick(3, 8, 15);
        break;
    case ChannelEffect::Hum:
        c.humLevel = pick(5, 12, 25);
        c.humHz = pick(50, 60, 50);
        c.humHarmonics = pick(0.2, 0.4, 0.6);
        break;
    case ChannelEffect::Clipping:
        c.bassUs = 3180;
        c.humLevel = pick(8, 12, 16);
        c.dc = pick(5, 10, 15);
        c.drive = pick(1.4, 1.7, 2.0);
        break;
    case ChannelEffect::CheapResampler:
        c.rate = i == 0 ? 16000 : i == 1 ? 11025 : 8000;
        c.cheapResampler = true;
        break;
    case ChannelEffect::Mp3:
        c.codec = Codec::Mp3;
        c.kbps = i == 0 ? 128 : i == 1 ? 96 : 64;
        break;
    case ChannelEffect::Opus:
        c.codec = Codec::Opus;
        c.rate = 48000;
        c.kbps = i == 0 ? 96 : i == 1 ? 64 : 48;
        break;
    case ChannelEffect::All: {
        // Every effect of the tape and the deck a step milder than asked,
        // and MP3 at the asked rate.
        const Severity each = s == Severity::Severe ? Severity::Moderate : Severity::Mild;
        for (int k = 0; k < static_cast<int>(ChannelEffect::CheapResampler); ++k)
            c = combine(c, channelPreset(static_cast<ChannelEffect>(k), each));
        // The stereo head's tilt is the tilted head's.
        c.azimuthDeg = channelPreset(ChannelEffect::Azimuth, each).azimuthDeg;
        c = combine(c, channelPreset(ChannelEffect::Mp3, s));
        break;
    }
    }
    return c;
}

Channel combine(Channel a, const Channel &b)
{
    const Channel d;
    auto take = [](auto &to, const auto &from, const auto &none) {
        if (from != none)
            to = from;
    };
    take(a.saturation, b.saturation, d.saturation);
    take(a.hysteresis, b.hysteresis, d.hysteresis);
    take(a.headField, b.headField, d.headField);
    take(a.recordUs, b.recordUs, d.recordUs);
    take(a.modulation, b.modulation, d.modulation);
    take(a.printDb, b.printDb, d.printDb);
    take(a.printSeconds, b.printSeconds, d.printSeconds);
    take(a.gapUm, b.gapUm, d.gapUm);
    take(a.spacingUm, b.spacingUm, d.spacingUm);
    take(a.azimuthDeg, b.azimuthDeg, d.azimuthDeg);
    take(a.trackUm, b.trackUm, d.trackUm);
    take(a.stereoDelay, b.stereoDelay, d.stereoDelay);
    take(a.bassUs, b.bassUs, d.bassUs);
    take(a.tapeUs, b.tapeUs, d.tapeUs);
    take(a.playUs, b.playUs, d.playUs);
    take(a.drift, b.drift, d.drift);
    take(a.driftSeconds, b.driftSeconds, d.driftSeconds);
    take(a.wowDepth, b.wowDepth, d.wowDepth);
    take(a.wowHz, b.wowHz, d.wowHz);
    take(a.wow2Depth, b.wow2Depth, d.wow2Depth);
    take(a.wow2Hz, b.wow2Hz, d.wow2Hz);
    take(a.flutterDepth, b.flutterDepth, d.flutterDepth);
    take(a.flutterHz, b.flutterHz, d.flutterHz);
    take(a.scrape, b.scrape, d.scrape);
    a.dropouts.insert(a.dropouts.end(), b.dropouts.begin(), b.dropouts.end());
    take(a.hiss, b.hiss, d.hiss);
    take(a.acHz, b.acHz, d.acHz);
    take(a.humHz, b.humHz, d.humHz);
    take(a.humLevel, b.humLevel, d.humLevel);
    take(a.humHarmonics, b.humHarmonics, d.humHarmonics);
    take(a.dc, b.dc, d.dc);
    take(a.drive, b.drive, d.drive);
    take(a.rate, b.rate, d.rate);
    take(a.cheapResampler, b.cheapResampler, d.cheapResampler);
    take(a.codec, b.codec, d.codec);
    take(a.kbps, b.kbps, d.kbps);
    take(a.bits, b.bits, d.bits);
    return a;
}

std::string describe(const Channel &c)
{
    std::string out;
    char buf[160];
    auto add = [&](bool on, const char *format, double x, double y = 0, double z = 0) {
        if (!on)
            return;
        std::snprintf(buf, sizeof buf, format, x, y, z);
        out += out.empty() ? "" : ", ";
        out += buf;
    };
    add(c.saturation > 0, "saturation %.1f", c.saturation);
    add(c.hysteresis > 0, "hysteresis %.2f", c.hysteresis);
    add(c.headField != 0, "head field %.2f", c.headField);
    add(c.recordUs > 0, "record rise %.0f us", c.recordUs);
    add(c.modulation > 0, "modulation noise %.0f %%", 100 * c.modulation);
    add(c.printDb < 0, "print-through %.0f dB at %.1f s", c.printDb, c.printSeconds);
    add(c.gapUm > 0, "gap %.1f um", c.gapUm);
    add(c.spacingUm > 0, "spacing %.1f um", c.spacingUm);
    add(c.azimuthDeg > 0, "azimuth %.2f deg", c.azimuthDeg);
    add(c.stereoDelay > 0, "stereo summed %.1f samples apart", c.stereoDelay);
    add(c.bassUs > 0, "bass %.0f us", c.bassUs);
    add(!sameDouble(c.tapeUs, c.playUs), "%.0f us tape played at %.0f us", c.tapeUs, c.playUs);
    add(c.drift > 0, "drift %.1f %%", 100 * c.drift);
    add(c.wowDepth > 0, "wow %.2f %% at %.1f Hz", 100 * c.wowDepth, c.wowHz);
    add(c.wow2Depth > 0, "wow %.2f %% at %.1f Hz", 100 * c.wow2Depth, c.wow2Hz);
    add(c.flutterDepth > 0, "flutter %.2f %% at %.0f Hz", 100 * c.flutterDepth, c.flutterHz);
    add(c.scrape > 0, "scrape %.2f %%", 100 * c.scrape);
    for (const ChannelDropout &d : c.dropouts)
        add(true, "dropout %.0f ms of %.0f dB", d.ms, d.lossDb);
    add(c.hiss > 0, "hiss %.0f", c.hiss);
    add(c.acHz > 0, "AC coupling %.0f Hz", c.acHz);
    add(c.humLevel > 0, "hum %.0f at %.0f Hz", c.humLevel, c.humHz);
    add(c.humLevel > 0 && c.humHarmonics > 0, "harmonics %.1f", c.humHarmonics);
    add(c.dc != 0, "DC %.0f", c.dc);
    add(c.drive != 1.0, "capture gain %.1f", c.drive);
    add(c.rate != kSampleRate, c.cheapResampler ? "%.0f Hz cheap resampler" : "%.0f Hz", c.rate);
    add(c.codec == Codec::Mp3, "MP3 %.0f kb/s", c.kbps);
    add(c.codec == Codec::Opus, "Opus %.0f kb/s", c.kbps);
    add(c.bits != 0, "%.0f-bit", c.bits);
    return out.empty() ? "transparent" : out;
}

} // namespace t2000::synth
