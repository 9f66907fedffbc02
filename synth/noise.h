// The noise the synthesizer's renderers add: a seeded Gaussian, and the
// noise spans of a track walked in playback time with the samples.
#pragma once

#include "synth/half_waves.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace t2000::synth {

// A Gaussian of unit sigma, from the standard's own engine so that a seed
// draws the same numbers with every library.
class Gauss {
public:
    explicit Gauss(uint32_t seed) : engine_(seed) {}
    double next()
    {
        const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967296.0;
        const double u2 = static_cast<double>(engine_()) / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::mt19937 engine_;
};

// The noise spans in playback time, walked with the samples. Transport
// gives playback(t), the playback time of track time t. A hiss (8-bit
// units) adds to each span's sigma as independent noise does.
template <class Transport> class SpanNoise {
public:
    SpanNoise(const std::vector<NoiseSpan> &noise, const Transport &tr, uint32_t seed,
              double hiss = 0.0)
        : gauss_(seed)
    {
        spans_.reserve(noise.size());
        for (const NoiseSpan &s : noise)
            spans_.push_back({tr.playback(s.from), tr.playback(s.to),
                              (hiss > 0 ? std::hypot(s.sigma, hiss) : s.sigma) / 128.0});
    }
    // v with the noise of the span that holds playback time t, if any; the
    // times come in order.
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

} // namespace t2000::synth
