// The integrating reader: symbol by symbol, the band-limited signal is
// correlated with the shape of a "0", a "1" and a pilot pulse (a low half-wave,
// a high one and the start of the next pulse), the best fit is taken, and the
// next symbol's start is found as the strongest falling edge near where that
// fit puts it. Noise that moves or adds crossings is averaged away instead of
// being counted as an edge.
#include "robust/band.h"
#include "robust/robust.h"

#include <algorithm>
#include <cmath>

namespace t2000::robust {

namespace {

// The integral of the signal over [a, b); sample i covers [i - 0.5, i + 0.5).
class Integral {
public:
    explicit Integral(const std::vector<float> &y, double sign) : y_(y)
    {
        s_.resize(y.size() + 1);
        s_[0] = 0;
        for (size_t i = 0; i < y.size(); ++i)
            s_[i + 1] = s_[i] + sign * y[i];
        sign_ = sign;
    }
    double over(double a, double b) const { return at(b) - at(a); }

private:
    double at(double t) const
    {
        const double u = t + 0.5;
        if (u <= 0)
            return 0;
        const size_t n = y_.size();
        const size_t i = static_cast<size_t>(u);
        if (i >= n)
            return s_[n];
        return s_[i] + (u - static_cast<double>(i)) * sign_ * y_[i];
    }
    const std::vector<float> &y_;
    std::vector<double> s_;
    double sign_ = 1;
};

struct Hypothesis {
    char sym;
    double period;
    bool pilot;
};

} // namespace

SymbolStream withoutSymbols(const SymbolStream &s)
{
    SymbolStream out;
    out.lengths = s.lengths;
    out.level = s.level;
    out.rate = s.rate;
    out.inverted = s.inverted;
    out.settings = s.settings;
    out.method = s.method;
    out.family = s.family;
    return out;
}

SymbolStream guidedStream(const SymbolStream &guide, const std::string &reader)
{
    SymbolStream out = withoutSymbols(guide);
    out.family = Family::Own;
    out.levelLog = guide.levelLog;
    out.method = reader + " guided by " + guide.method;
    return out;
}

SymbolStream integrateStream(const SymbolStream &guide, std::span<const float> samples)
{
    SymbolStream out = guidedStream(guide, "integrating reader");
    const double zp = guide.lengths.zeroPeriod, op = guide.lengths.onePeriod,
                 pp = guide.lengths.pilotPeriod;
    if (!(zp > 0) || !(op > zp) || !(pp > op) || guide.bits.empty())
        return out;
    const std::vector<float> y = bandLimit(samples, 0.5, 16, zp / 2);
    // Pulses are negative in the integral.
    const Integral in(y, guide.inverted ? -1.0 : 1.0);
    const double end = static_cast<double>(samples.size());

    auto levelAt = [&](double t) {
        if (guide.levelLog.empty())
            return guide.level;
        const size_t i = std::min(static_cast<size_t>(std::max(0.0, t)) / SymbolStream::kLevelStep,
                                  guide.levelLog.size() - 1);
        return static_cast<double>(guide.levelLog[i]);
    };
    // How well a falling edge at t stands out: high before, low after.
    auto edge = [&](double t, double w) { return in.over(t - w, t) - in.over(t, t + w); };

    size_t g = 0; // the guide's symbol that (re)starts the reading
    while (g < guide.bits.size() && !(guide.flags[g] & kSure))
        ++g;
    double speed = 1.0;
    bool resync = true;
    int weak = 0;
    while (g < guide.bits.size()) {
        double t = guide.sample[g];
        if (resync) {
            // The local speed from the guide's certain periods.
            double actual = 0, expected = 0;
            for (size_t j = g; j < std::min(guide.bits.size() - 1, g + 16); ++j) {
                if (!(guide.flags[j] & kSure) || (guide.flags[j] & kGap))
                    continue;
                actual += guide.sample[j + 1] - guide.sample[j];
                expected += (guide.flags[j] & kPilot) ? pp : (guide.bits[j] == '0' ? zp : op);
            }
            speed = expected > 0 ? std::clamp(actual / expected, 0.7, 1.4) : 1.0;
        }
        for (;;) {
            const double z = zp * speed, o = op * speed, p = pp * speed;
            if (t + p + z >= end)
                break;
            const Hypothesis hyp[3] = {{'0', z, false}, {'1', o, false}, {'1', p, true}};
            const double level = std::max(1e-6, levelAt(t));
            double score[3];
            for (int h = 0; h < 3; ++h) {
                const double T = hyp[h].period;
                const double s = -in.over(t, t + T / 2) + in.over(t + T / 2, t + T) -
                                 in.over(t + T, t + T + z / 2);
                score[h] = s / (level * (T + z / 2));
            }
            int best = 0;
            for (int h = 1; h < 3; ++h)
                if (score[h] > score[best])
                    best = h;
            double second = -1e9;
            for (int h = 0; h < 3; ++h)
                if (h != best)
                    second = std::max(second, score[h]);
            const double margin = std::clamp((score[best] - second) / 0.6, 0.0, 1.0);

            // The next pulse's start: the strongest falling edge near the
            // fitted period.
            const double T = hyp[best].period;
            const double guess = t + T;
            double bestEdge = -1e18, bestAt = guess;
            const double w = z / 2;
            for (double d = -0.3 * z; d <= 0.3 * z + 1e-9; d += 0.25) {
                const double e = edge(guess + d, w);
                if (e > bestEdge) {
                    bestEdge = e;
                    bestAt = guess + d;
                }
            }
            const double strength = bestEdge / (2 * level * w);
            uint8_t flags = 0;
            if (hyp[best].pilot)
                flags |= kPilot;
            if (strength < 0.3 || resync)
                flags |= kSuspect;
            else if (margin >= 0.3 && strength >= 0.5)
                flags |= kSure | kPulseSure;
            out.bits.push_back(hyp[best].sym);
            out.pulse.push_back(hyp[best].sym);
            out.windowSample.push_back(out.sample.empty()
                                           ? timing::kFirstWalkSample
                                           : windowSampleAfter(out.sample.back(), out.rate));
            out.sample.push_back(t);
            out.flags.push_back(flags);
            out.margin.push_back(static_cast<float>(margin));
            resync = false;

            const double next = t + 0.3 * T + 0.7 * (bestAt - t);
            if (strength >= 0.5)
                speed *= 1.0 + 0.1 * ((bestAt - t) / T - 1.0);
            speed = std::clamp(speed, 0.5, 2.0);
            weak = strength < 0.3 ? weak + 1 : 0;
            t = next;
            if (weak >= 3)
                break;
        }
        // Lost: start again from the guide's next certain symbol behind t.
        while (g < guide.bits.size() &&
               (guide.sample[g] <= t + 0.5 * zp || !(guide.flags[g] & kSure)))
            ++g;
        resync = true;
        weak = 0;
    }
    return out;
}

} // namespace t2000::robust
