// The readers of a low-rate capture on a finer grid (robust/fine.h).
#include "robust/fine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace t2000::robust {

namespace {

// The "0" period the finer grid gives at least: about that of the 44.1 kHz
// form (11 samples), where the sequence reader has room for timing.
constexpr double kFineZeroPeriod = 10.0;
// The grid is made at most this many times finer: a "0" period shorter than
// about 1.3 samples holds no pulse.
constexpr int kMostFactor = 8;
// The sequence reader's own floor: a "0" period of this many samples or
// more it reads on the capture's grid.
constexpr double kSequenceFloor = 6.0;
// Samples either side of a point that the interpolation weighs: a "0" near
// the capture's Nyquist frequency needs a long window to keep its level.
constexpr int kHalfWidth = 16;

} // namespace

int fineFactor(double zeroPeriod)
{
    if (!(zeroPeriod > 0) || zeroPeriod >= kFineZeroPeriod)
        return 1;
    return std::clamp(static_cast<int>(std::ceil(kFineZeroPeriod / zeroPeriod)), 1, kMostFactor);
}

std::vector<float> interpolated(std::span<const float> samples, int factor)
{
    if (factor <= 1)
        return {samples.begin(), samples.end()};
    const int64_t n = static_cast<int64_t>(samples.size());
    // One set of weights per phase between two samples.
    std::vector<float> weights(static_cast<size_t>(factor * 2 * kHalfWidth));
    for (int ph = 0; ph < factor; ++ph) {
        const double frac = static_cast<double>(ph) / factor;
        for (int k = 0; k < 2 * kHalfWidth; ++k) {
            // Sample c - kHalfWidth + 1 + k against the point c + frac.
            const double x = frac + kHalfWidth - 1 - k;
            const double sinc =
                x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / kHalfWidth);
            weights[static_cast<size_t>(ph * 2 * kHalfWidth + k)] =
                static_cast<float>(sinc * window);
        }
    }
    std::vector<float> out(static_cast<size_t>(n * factor));
    for (int64_t c = 0; c < n; ++c) {
        const int64_t first = c - kHalfWidth + 1;
        for (int ph = 0; ph < factor; ++ph) {
            const float *w = &weights[static_cast<size_t>(ph * 2 * kHalfWidth)];
            double v = 0;
            if (first >= 0 && first + 2 * kHalfWidth <= n) {
                const float *x = &samples[static_cast<size_t>(first)];
                for (int k = 0; k < 2 * kHalfWidth; ++k)
                    v += static_cast<double>(w[k]) * x[k];
            } else {
                // At the ends the samples beyond are taken as the nearest.
                for (int k = 0; k < 2 * kHalfWidth; ++k)
                    v += static_cast<double>(w[k]) *
                         samples[static_cast<size_t>(std::clamp<int64_t>(first + k, 0, n - 1))];
            }
            out[static_cast<size_t>(c * factor + ph)] = static_cast<float>(v);
        }
    }
    return out;
}

SymbolStream fineSequenceStream(const SymbolStream &guide, std::span<const float> samples,
                                Progress *progress)
{
    SymbolStream out = guidedStream(guide, "fine sequence reader");
    const PulseLengths &l = guide.lengths;
    const int factor = fineFactor(l.zeroPeriod);
    if (factor <= 1 || l.zeroPeriod >= kSequenceFloor)
        return out;
    const double f = factor;
    // The guide as it would read the finer grid: every length `factor` times
    // as long, the rate as many times higher.
    SymbolStream fineGuide = withoutSymbols(guide);
    fineGuide.rate = guide.rate * f;
    PulseLengths &g = fineGuide.lengths;
    for (double *v : {&g.pilot, &g.one, &g.zero, &g.pilotPeriod, &g.onePeriod, &g.zeroPeriod})
        *v *= f;
    const std::vector<float> fine = interpolated(samples, factor);
    SymbolStream read = sequenceStream(fineGuide, fine, progress);
    // Back to the capture's own samples.
    out.bits = std::move(read.bits);
    out.pulse = std::move(read.pulse);
    out.flags = std::move(read.flags);
    out.margin = std::move(read.margin);
    out.slipOdds = std::move(read.slipOdds);
    out.sample.reserve(read.sample.size());
    out.windowSample.reserve(read.sample.size());
    for (double s : read.sample) {
        out.windowSample.push_back(out.sample.empty()
                                       ? timing::kFirstWalkSample
                                       : windowSampleAfter(out.sample.back(), out.rate));
        out.sample.push_back(s / f);
    }
    return out;
}

} // namespace t2000::robust
