#include "audio/convert.h"

#include "audio/import.h"
#include "core/errors.h"

#include <soxr.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <numbers>
#include <numeric>
#include <string>
#include <thread>

namespace t2000::audio {

namespace {

constexpr double kHighPassHz = 500.0;
constexpr double kLowPassHz = 10000.0;
// The level only a few samples exceed lands this many steps from 128.
constexpr double kTargetSteps = 114.0;
constexpr size_t kHistogramBins = 4096;

} // namespace

BandMeter::BandMeter(int channels, int sampleRate) : channels_(channels)
{
    // A second-order section of the bilinear transform.
    auto section = [&](double hz, double q, bool high) {
        const double w = 2.0 * std::numbers::pi * hz / sampleRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad b{};
        if (high) {
            b.b0 = (1.0 + c) / 2.0 / a0;
            b.b1 = -(1.0 + c) / a0;
        } else {
            b.b0 = (1.0 - c) / 2.0 / a0;
            b.b1 = (1.0 - c) / a0;
        }
        b.b2 = b.b0;
        b.a1 = -2.0 * c / a0;
        b.a2 = (1.0 - alpha) / a0;
        stages_.push_back(b);
    };
    // Fourth order: two second-order sections with the Butterworth Qs.
    section(kHighPassHz, 0.54119610, true);
    section(kHighPassHz, 1.30656296, true);
    if (kLowPassHz < 0.45 * sampleRate)
        section(kLowPassHz, std::numbers::sqrt2 / 2.0, false);
    state_.assign(stages_.size() * 2 * static_cast<size_t>(channels), 0.0);
    energy_.assign(static_cast<size_t>(channels), 0.0);
}

void BandMeter::add(const float *frames, size_t count)
{
    for (int ch = 0; ch < channels_; ++ch)
        addChannel(frames, count, ch);
}

namespace {

struct Section {
    double b0, b1, b2, a1, a2;
};

// Runs the sections over one channel of interleaved frames, from the state z
// (two values per section) and leaves the state there; returns the energy of
// the outputs from `skip` on. The state stays in registers.
double filterEnergy(const Section (&f)[3], double (&z)[6], const float *frames, size_t count,
                    size_t stride, size_t skip)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        double x = frames[i * stride];
        for (int k = 0; k < 3; ++k) {
            // Transposed direct form II.
            const double y = f[k].b0 * x + z[2 * k];
            z[2 * k] = f[k].b1 * x - f[k].a1 * y + z[2 * k + 1];
            z[2 * k + 1] = f[k].b2 * x - f[k].a2 * y;
            x = y;
        }
        if (i >= skip)
            sum += x * x;
    }
    return sum;
}

} // namespace

void BandMeter::addChannel(const float *frames, size_t count, int channel)
{
    const size_t ch = static_cast<size_t>(channel);
    // A missing low-pass is a pass-through section.
    Section f[3] = {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    double z[6] = {};
    double *state = state_.data() + ch * stages_.size() * 2;
    for (size_t k = 0; k < stages_.size(); ++k) {
        const Biquad &b = stages_[k];
        f[k] = {b.b0, b.b1, b.b2, b.a1, b.a2};
        z[2 * k] = state[2 * k];
        z[2 * k + 1] = state[2 * k + 1];
    }
    energy_[ch] += filterEnergy(f, z, frames + ch, count, static_cast<size_t>(channels_), 0);
    for (size_t k = 0; k < stages_.size() * 2; ++k)
        state[k] = z[k];
}

double BandMeter::blockEnergy(const float *frames, size_t count, int channel) const
{
    Section f[3] = {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    for (size_t k = 0; k < stages_.size(); ++k) {
        const Biquad &b = stages_[k];
        f[k] = {b.b0, b.b1, b.b2, b.a1, b.a2};
    }
    double z[6] = {};
    return filterEnergy(f, z, frames + channel, count, static_cast<size_t>(channels_), kSettle);
}

int BandMeter::loudest() const
{
    int best = 0;
    for (int ch = 1; ch < channels_; ++ch)
        if (energy_[static_cast<size_t>(ch)] > energy_[static_cast<size_t>(best)])
            best = ch;
    return best;
}

namespace {

// Runs fn(begin, end, part) over `parts` parts of [0, count) at once (fewer
// for a short count); the parts depend on nothing else.
template <class F> void inParts(size_t count, size_t parts, F &&fn)
{
    parts = std::max<size_t>(1, std::min(parts, count / 65536 + 1));
    std::vector<std::thread> pool;
    std::vector<std::exception_ptr> errors(parts);
    for (size_t k = 0; k < parts; ++k) {
        auto run = [&, k] {
            try {
                fn(count * k / parts, count * (k + 1) / parts, k);
            } catch (...) {
                errors[k] = std::current_exception();
            }
        };
        if (k + 1 < parts)
            pool.emplace_back(run);
        else
            run();
    }
    for (std::thread &t : pool)
        t.join();
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
}

size_t threadCount()
{
    return std::min<size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

Level levelFor(const float *samples, size_t count)
{
    Level level;
    if (count == 0)
        return level;
    const size_t parts = 8;
    // Sums in blocks, so that float sums stay exact enough and the loop
    // vectorises.
    std::vector<double> sums(parts, 0.0);
    std::vector<float> los(parts, samples[0]), his(parts, samples[0]);
    inParts(count, parts, [&](size_t begin, size_t end, size_t k) {
        double sum = 0;
        float lo = samples[begin], hi = samples[begin];
        for (size_t at = begin; at < end; at += 4096) {
            const size_t stop = std::min(end, at + 4096);
            float part = 0;
            for (size_t i = at; i < stop; ++i) {
                part += samples[i];
                lo = std::min(lo, samples[i]);
                hi = std::max(hi, samples[i]);
            }
            sum += part;
        }
        sums[k] = sum;
        los[k] = lo;
        his[k] = hi;
    });
    double sum = 0;
    float lo = samples[0], hi = samples[0];
    for (size_t k = 0; k < parts; ++k) {
        sum += sums[k];
        lo = std::min(lo, los[k]);
        hi = std::max(hi, his[k]);
    }
    level.dc = sum / static_cast<double>(count);
    const float dc = static_cast<float>(level.dc);
    const float peak = std::max(hi - dc, dc - lo);
    if (!(peak > 1e-9f))
        return level;

    // The level that at most `allowed` samples exceed, to a bin's width. Each
    // part counts into four histograms in turn, so that a run of equal
    // samples does not wait on one counter; they are added up afterwards.
    constexpr size_t kRow = kHistogramBins + 1;
    const float scale = static_cast<float>(kHistogramBins) / peak;
    std::vector<uint32_t> counts(parts * 4 * kRow, 0);
    inParts(count, parts, [&](size_t begin, size_t end, size_t k) {
        uint32_t *quad = counts.data() + k * 4 * kRow;
        auto binOf = [&](float x) {
            return std::min(kHistogramBins, static_cast<size_t>(std::fabs(x - dc) * scale));
        };
        size_t i = begin;
        for (; i + 4 <= end; i += 4)
            for (size_t j = 0; j < 4; ++j)
                ++quad[j * kRow + binOf(samples[i + j])];
        for (; i < end; ++i)
            ++quad[binOf(samples[i])];
    });
    std::vector<size_t> bins(kRow, 0);
    for (size_t r = 0; r < parts * 4; ++r)
        for (size_t b = 0; b < kRow; ++b)
            bins[b] += counts[r * kRow + b];
    const size_t allowed = std::max<size_t>(8, count / 100000);
    size_t above = 0;
    size_t bin = kRow;
    while (bin > 1 && above + bins[bin - 1] <= allowed)
        above += bins[--bin];
    const double robust = static_cast<double>(bin) / scale;
    level.gain = kTargetSteps / robust;
    return level;
}

namespace {

// Rounds and clamps onto the 8-bit range.
void quantizeTo(const float *y, size_t n, uint8_t *dst)
{
    for (size_t i = 0; i < n; ++i) {
        const float v = std::clamp(y[i] + 128.5f, 0.0f, 255.0f);
        dst[i] = static_cast<uint8_t>(v);
    }
}

void quantize(const float *y, size_t n, std::vector<uint8_t> &out)
{
    const size_t at = out.size();
    out.resize(at + n);
    quantizeTo(y, n, out.data() + at);
}

} // namespace

void preferHugePages(const void *data, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1), to = (at + bytes) & ~(kHuge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

namespace {

[[noreturn]] void resampleFailed(soxr_error_t err)
{
    throw IOError(IOError::Reason::Other,
                  std::string("Cannot resample: ") + (err ? err : "libsoxr failed"));
}

// Resamples samples [from, to) of the scaled input with a fresh resampler
// and hands the output samples [keepFrom, keepTo) of the whole output (the
// stream's first output sample being output sample outAt) to put(y, n,
// index of y[0] in the whole output).
template <class Put>
void resampleRange(const float *samples, size_t from, size_t to, int rate, float dc, float gain,
                   size_t outAt, size_t keepFrom, size_t keepTo, Put &&put)
{
    constexpr size_t kChunk = 16384;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t soxr = soxr_create(rate, timing::kSampleRate, 1, &err, nullptr, &quality, &runtime);
    if (!soxr || err)
        resampleFailed(err);
    std::vector<float> in(kChunk);
    std::vector<float> y(kChunk * (static_cast<size_t>(timing::kSampleRate / rate) + 2));
    size_t made = 0; // output samples of this stream so far
    auto keep = [&](size_t n) {
        const size_t first = outAt + made, last = first + n;
        const size_t a = std::max(first, keepFrom), b = std::min(last, keepTo);
        if (a < b)
            put(y.data() + (a - first), b - a, a);
        made += n;
    };
    try {
        for (size_t at = from; at < to; at += kChunk) {
            const size_t n = std::min(kChunk, to - at);
            for (size_t i = 0; i < n; ++i)
                in[i] = (samples[at + i] - dc) * gain;
            size_t used = 0;
            while (used < n) {
                size_t took = 0, got = 0;
                err =
                    soxr_process(soxr, in.data() + used, n - used, &took, y.data(), y.size(), &got);
                if (err)
                    resampleFailed(err);
                used += took;
                keep(got);
            }
        }
        // The end of the input: the filter's tail.
        size_t got = 0;
        do {
            err = soxr_process(soxr, nullptr, 0, nullptr, y.data(), y.size(), &got);
            if (err)
                resampleFailed(err);
            keep(got);
        } while (got > 0);
    } catch (...) {
        soxr_delete(soxr);
        throw;
    }
    soxr_delete(soxr);
}

// Samples already at the walk's rate: scaled and quantized as they are.
void scaleOnly(const float *samples, size_t count, float dc, float gain, std::vector<uint8_t> &out)
{
    constexpr size_t kChunk = 16384;
    std::vector<float> y(kChunk);
    for (size_t at = 0; at < count; at += kChunk) {
        const size_t n = std::min(kChunk, count - at);
        for (size_t i = 0; i < n; ++i)
            y[i] = (samples[at + i] - dc) * gain;
        quantize(y.data(), n, out);
    }
}

} // namespace

void toWalkSamples(const float *samples, size_t count, int sampleRate, const Level &level,
                   std::vector<uint8_t> &out, size_t pieceLength)
{
    const float dc = static_cast<float>(level.dc);
    const float gain = static_cast<float>(level.gain);
    out.reserve(out.size() +
                static_cast<size_t>(static_cast<double>(count) * timing::kSampleRate / sampleRate) +
                16);
    preferHugePages(out.data(), out.capacity());
    if (sampleRate == timing::kSampleRate) {
        scaleOnly(samples, count, dc, gain, out);
        return;
    }

    // Pieces start at whole periods of the two rates (p input samples give
    // q output samples exactly), so that every piece's output lines up with
    // the output of one long stream. Each is resampled from a tenth of a
    // second (4,096 samples at least) before its start to as far after its
    // end, which is more than the filter reaches.
    const size_t g =
        std::gcd(static_cast<size_t>(sampleRate), static_cast<size_t>(timing::kSampleRate));
    const size_t p = static_cast<size_t>(sampleRate) / g,
                 q = static_cast<size_t>(timing::kSampleRate) / g;
    const size_t piece = (std::max<size_t>(pieceLength, 1) + p - 1) / p * p;
    const size_t margin =
        (std::max<size_t>(4096, static_cast<size_t>(sampleRate) / 10) + p - 1) / p * p;
    const size_t pieces = p > pieceLength ? 1 : std::max<size_t>(1, (count + piece - 1) / piece);
    if (pieces == 1) {
        resampleRange(samples, 0, count, sampleRate, dc, gain, 0, 0, SIZE_MAX,
                      [&](const float *y, size_t n, size_t) { quantize(y, n, out); });
        return;
    }
    // Every piece but the last gives a known number of samples: they are
    // written in place; the last one's are appended.
    const size_t base = out.size();
    const size_t known = (pieces - 1) * (piece / p * q);
    out.resize(base + known);
    uint8_t *dst = out.data() + base;
    std::vector<uint8_t> last;
    std::vector<std::exception_ptr> errors(pieces);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < pieces;) {
            try {
                const size_t start = k * piece, end = std::min(count, start + piece);
                const size_t from = start > margin ? start - margin : 0;
                const size_t to = std::min(count, end + margin);
                if (k + 1 == pieces)
                    resampleRange(samples, from, to, sampleRate, dc, gain, from / p * q,
                                  start / p * q, SIZE_MAX,
                                  [&](const float *y, size_t n, size_t) { quantize(y, n, last); });
                else
                    resampleRange(
                        samples, from, to, sampleRate, dc, gain, from / p * q, start / p * q,
                        end / p * q,
                        [&](const float *y, size_t n, size_t at) { quantizeTo(y, n, dst + at); });
            } catch (...) {
                errors[k] = std::current_exception();
            }
        }
    };
    const size_t threads = std::min(pieces, threadCount());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
    out.insert(out.end(), last.begin(), last.end());
}

} // namespace t2000::audio
