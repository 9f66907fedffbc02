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

// The signal is band-limited as the default pass does: a box of half a "0"
// pulse, less a baseline of 16.
constexpr double kSmoothing = 0.5, kBaseline = 16;
// A reading (re)starts at a certain symbol of the guide at the speed of the
// guide's certain periods over the next kSpeedSymbols symbols, kept within
// kStartSpeedMin and kStartSpeedMax.
constexpr size_t kSpeedSymbols = 16;
constexpr double kStartSpeedMin = 0.7, kStartSpeedMax = 1.4;
// The best fit's lead over the second, scaled by kMarginScale, is its
// margin; from kSureFit on it is certain.
constexpr double kMarginScale = 0.6;
constexpr double kSureFit = 0.3;
// The next pulse's falling edge is searched within kEdgeReach "0" periods
// of the fitted end, every kEdgeStep samples. An edge below kWeakEdge of the
// level is weak (the reading may have slipped), one from kStrongEdge on
// strong enough to make the reading certain and to move the speed.
constexpr double kEdgeReach = 0.3, kEdgeStep = 0.25;
constexpr double kWeakEdge = 0.3, kStrongEdge = 0.5;
// After kWeakEdges weak edges in a row the reading is lost.
constexpr int kWeakEdges = 3;
// The next symbol starts kFitWeight of the way to the fitted end and
// kEdgeWeight of the way to the edge found: a blurred edge moves it less.
constexpr double kFitWeight = 0.3, kEdgeWeight = 0.7;
// The speed follows each strong edge by this share of its period's ratio to
// the fitted one, and stays within kSpeedMin and kSpeedMax.
constexpr double kSpeedGain = 0.1;
constexpr double kSpeedMin = 0.5, kSpeedMax = 2.0;
// A reading that was lost starts again from the guide's next certain symbol
// at least this many "0" periods behind where it stopped.
constexpr double kRestartPeriods = 0.5;
// A level never below this, in input units: a silent stretch scores nothing
// instead of dividing by zero.
constexpr double kLeastLevel = 1e-6;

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

// The best of the three hypotheses at a place, and its margin.
struct Fit {
    int best;
    double margin;
};

// Where the next pulse starts, and how well its falling edge stands out
// (a share of the level).
struct Edge {
    double at, strength;
};

// The reading of one stream: runs of symbols, each from a certain symbol of
// the guide on until the edges are lost.
class IntegratingReader {
public:
    IntegratingReader(const SymbolStream &guide, std::span<const float> samples, SymbolStream &out)
        : guide_(guide), out_(out), zp_(guide.lengths.zeroPeriod), op_(guide.lengths.onePeriod),
          pp_(guide.lengths.pilotPeriod), y_(bandLimit(samples, kSmoothing, kBaseline, zp_ / 2)),
          // Pulses are negative in the integral.
          in_(y_, guide.inverted ? -1.0 : 1.0), end_(static_cast<double>(samples.size()))
    {
    }
    IntegratingReader(const IntegratingReader &) = delete;
    IntegratingReader &operator=(const IntegratingReader &) = delete;

    // Every run, each started again from the guide's next certain symbol
    // behind where the one before was lost.
    void read()
    {
        const std::vector<uint8_t> &flags = guide_.flags;
        size_t g = 0; // the guide's symbol that (re)starts the reading
        while (g < guide_.bits.size() && !(flags[g] & kSure))
            ++g;
        while (g < guide_.bits.size()) {
            const double t = readRun(guide_.sample[g], startSpeed(g));
            while (g < guide_.bits.size() &&
                   (guide_.sample[g] <= t + kRestartPeriods * zp_ || !(flags[g] & kSure)))
                ++g;
        }
    }

private:
    // The local speed from the guide's certain periods from symbol g on.
    double startSpeed(size_t g) const
    {
        double actual = 0, expected = 0;
        for (size_t j = g; j < std::min(guide_.bits.size() - 1, g + kSpeedSymbols); ++j) {
            if (!(guide_.flags[j] & kSure) || (guide_.flags[j] & kGap))
                continue;
            actual += guide_.sample[j + 1] - guide_.sample[j];
            expected += (guide_.flags[j] & kPilot) ? pp_ : (guide_.bits[j] == '0' ? zp_ : op_);
        }
        return expected > 0 ? std::clamp(actual / expected, kStartSpeedMin, kStartSpeedMax) : 1.0;
    }

    double levelAt(double t) const
    {
        if (guide_.levelLog.empty())
            return guide_.level;
        const size_t i = std::min(static_cast<size_t>(std::max(0.0, t)) / SymbolStream::kLevelStep,
                                  guide_.levelLog.size() - 1);
        return static_cast<double>(guide_.levelLog[i]);
    }

    // How well each hypothesis fits at t: a low half-wave, a high one and
    // the start of the next pulse (half a "0" of z samples), scored per
    // sample against the level; the best, and its lead over the second.
    Fit bestFit(double t, const Hypothesis (&hyp)[3], double z, double level) const
    {
        double score[3];
        for (int h = 0; h < 3; ++h) {
            const double T = hyp[h].period;
            const double s = -in_.over(t, t + T / 2) + in_.over(t + T / 2, t + T) -
                             in_.over(t + T, t + T + z / 2);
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
        return {best, std::clamp((score[best] - second) / kMarginScale, 0.0, 1.0)};
    }

    // The next pulse's start: the strongest falling edge (high before, low
    // after, over half a "0") near the fitted end `guess`.
    Edge nextEdge(double guess, double z, double level) const
    {
        double bestEdge = -1e18, bestAt = guess;
        const double w = z / 2;
        for (double d = -kEdgeReach * z; d <= kEdgeReach * z + 1e-9; d += kEdgeStep) {
            const double t = guess + d;
            const double e = in_.over(t - w, t) - in_.over(t, t + w);
            if (e > bestEdge) {
                bestEdge = e;
                bestAt = guess + d;
            }
        }
        return {bestAt, bestEdge / (2 * level * w)};
    }

    // Reads symbols from t on at the speed until the recording ends or the
    // edges are lost; returns where it stopped. The first symbol of a run
    // is suspect: it may not be where the guide's symbol was.
    double readRun(double t, double speed)
    {
        bool first = true;
        int weak = 0;
        for (;;) {
            const double z = zp_ * speed, o = op_ * speed, p = pp_ * speed;
            if (t + p + z >= end_)
                break;
            const Hypothesis hyp[3] = {{'0', z, false}, {'1', o, false}, {'1', p, true}};
            const double level = std::max(kLeastLevel, levelAt(t));
            const Fit fit = bestFit(t, hyp, z, level);
            const double T = hyp[fit.best].period;
            const Edge edge = nextEdge(t + T, z, level);
            uint8_t flags = 0;
            if (hyp[fit.best].pilot)
                flags |= kPilot;
            if (edge.strength < kWeakEdge || first)
                flags |= kSuspect;
            else if (fit.margin >= kSureFit && edge.strength >= kStrongEdge)
                flags |= kSure | kPulseSure;
            emit(t, hyp[fit.best].sym, flags, fit.margin);
            first = false;

            const double next = t + kFitWeight * T + kEdgeWeight * (edge.at - t);
            if (edge.strength >= kStrongEdge)
                speed *= 1.0 + kSpeedGain * ((edge.at - t) / T - 1.0);
            speed = std::clamp(speed, kSpeedMin, kSpeedMax);
            weak = edge.strength < kWeakEdge ? weak + 1 : 0;
            t = next;
            if (weak >= kWeakEdges)
                break;
        }
        return t;
    }

    void emit(double t, char sym, uint8_t flags, double margin)
    {
        out_.bits.push_back(sym);
        out_.pulse.push_back(sym);
        out_.windowSample.push_back(out_.sample.empty()
                                        ? timing::kFirstWalkSample
                                        : windowSampleAfter(out_.sample.back(), out_.rate));
        out_.sample.push_back(t);
        out_.flags.push_back(flags);
        out_.margin.push_back(static_cast<float>(margin));
    }

    const SymbolStream &guide_;
    SymbolStream &out_;
    const double zp_, op_, pp_;
    const std::vector<float> y_;
    const Integral in_;
    const double end_;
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
    const PulseLengths &l = guide.lengths;
    if (!(l.zeroPeriod > 0) || !(l.onePeriod > l.zeroPeriod) || !(l.pilotPeriod > l.onePeriod) ||
        guide.bits.empty())
        return out;
    IntegratingReader(guide, samples, out).read();
    return out;
}

} // namespace t2000::robust
