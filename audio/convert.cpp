#include "audio/convert.h"

#include "audio/import.h"
#include "core/errors.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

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
    const size_t nch = static_cast<size_t>(channels_);
    for (size_t ch = 0; ch < nch; ++ch) {
        double *s = state_.data() + ch * stages_.size() * 2;
        double sum = 0;
        for (size_t i = 0; i < count; ++i) {
            double x = frames[i * nch + ch];
            for (size_t k = 0; k < stages_.size(); ++k) {
                const Biquad &b = stages_[k];
                // Transposed direct form II.
                const double y = b.b0 * x + s[2 * k];
                s[2 * k] = b.b1 * x - b.a1 * y + s[2 * k + 1];
                s[2 * k + 1] = b.b2 * x - b.a2 * y;
                x = y;
            }
            sum += x * x;
        }
        energy_[ch] += sum;
    }
}

int BandMeter::loudest() const
{
    int best = 0;
    for (int ch = 1; ch < channels_; ++ch)
        if (energy_[static_cast<size_t>(ch)] > energy_[static_cast<size_t>(best)])
            best = ch;
    return best;
}

Level levelFor(const float *samples, size_t count)
{
    Level level;
    if (count == 0)
        return level;
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += samples[i];
    level.dc = sum / static_cast<double>(count);
    const float dc = static_cast<float>(level.dc);
    float peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i] - dc));
    if (!(peak > 1e-9f))
        return level;

    // The level that at most `allowed` samples exceed, to a bin's width.
    std::vector<size_t> bins(kHistogramBins + 1, 0);
    const float scale = static_cast<float>(kHistogramBins) / peak;
    for (size_t i = 0; i < count; ++i)
        ++bins[static_cast<size_t>(std::fabs(samples[i] - dc) * scale)];
    const size_t allowed = std::max<size_t>(8, count / 100000);
    size_t above = 0;
    size_t bin = kHistogramBins + 1;
    while (bin > 1 && above + bins[bin - 1] <= allowed)
        above += bins[--bin];
    const double robust = static_cast<double>(bin) / scale;
    level.gain = kTargetSteps / robust;
    return level;
}

namespace {

// Scales, rounds and clamps onto the 8-bit range.
void quantize(const float *y, size_t n, std::vector<uint8_t> &out)
{
    const size_t at = out.size();
    out.resize(at + n);
    uint8_t *dst = out.data() + at;
    for (size_t i = 0; i < n; ++i) {
        const float v = std::clamp(y[i] + 128.5f, 0.0f, 255.0f);
        dst[i] = static_cast<uint8_t>(v);
    }
}

} // namespace

void toWalkSamples(const float *samples, size_t count, int sampleRate, const Level &level,
                   std::vector<uint8_t> &out)
{
    constexpr size_t kChunk = 16384;
    const float dc = static_cast<float>(level.dc);
    const float gain = static_cast<float>(level.gain);
    std::vector<float> in(kChunk);
    auto scaled = [&](size_t at, size_t n) {
        for (size_t i = 0; i < n; ++i)
            in[i] = (samples[at + i] - dc) * gain;
    };
    out.reserve(out.size() +
                static_cast<size_t>(static_cast<double>(count) * kWalkRate / sampleRate) + 16);
    if (sampleRate == kWalkRate) {
        for (size_t at = 0; at < count; at += kChunk) {
            const size_t n = std::min(kChunk, count - at);
            scaled(at, n);
            quantize(in.data(), n, out);
        }
        return;
    }

    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t soxr = soxr_create(sampleRate, kWalkRate, 1, &err, nullptr, &quality, &runtime);
    if (!soxr || err)
        throw IOError(IOError::Reason::Other,
                      std::string("Cannot resample: ") + (err ? err : "libsoxr failed"));
    const size_t room = kChunk * (static_cast<size_t>(kWalkRate / sampleRate) + 2);
    std::vector<float> y(room);
    try {
        for (size_t at = 0; at < count; at += kChunk) {
            const size_t n = std::min(kChunk, count - at);
            scaled(at, n);
            size_t used = 0;
            while (used < n) {
                size_t took = 0, made = 0;
                err = soxr_process(soxr, in.data() + used, n - used, &took, y.data(), y.size(),
                                   &made);
                if (err)
                    throw IOError(IOError::Reason::Other, std::string("Cannot resample: ") + err);
                used += took;
                quantize(y.data(), made, out);
            }
        }
        // The end of the input: the filter's tail.
        size_t made = 0;
        do {
            err = soxr_process(soxr, nullptr, 0, nullptr, y.data(), y.size(), &made);
            if (err)
                throw IOError(IOError::Reason::Other, std::string("Cannot resample: ") + err);
            quantize(y.data(), made, out);
        } while (made > 0);
    } catch (...) {
        soxr_delete(soxr);
        throw;
    }
    soxr_delete(soxr);
}

} // namespace t2000::audio
