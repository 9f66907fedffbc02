#include "robust/robust.h"

#include "robust/band.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>

namespace t2000::robust {

namespace {

// The nominal "0" pulse of the format at 44.1 kHz, and the period ratios of
// "1" and the pilot tone to the "0" period that seed the length search.
constexpr double kNominalZero = 5.5;
constexpr double kOneRatio = 2.0;
constexpr double kPilotRatio = 3.82;
// Where a tape's pilot pulses are as long as its "1"s, the pilot class is
// set this far above the "1" period, beyond the longest "1" a drifting tape
// plays, so that every long pulse reads as a "1".
constexpr double kNoPilotRatio = kPilotRatio / kOneRatio;

// A period this far from its class bound, in parts of the way to the class
// centre, reads with certainty.
constexpr double kSureMargin = 0.3;
constexpr double kGapMargin = 0.75;

int oddLength(double samples)
{
    int n = std::max(1, static_cast<int>(std::lround(samples)));
    return n | 1;
}

// Crossing times of the band-limited signal; half-wave i lies between
// times[i] and times[i + 1] and is low when (i even) == firstLow.
struct Crossings {
    std::vector<double> times;
    bool firstLow = true;
    std::vector<float> levelLog;
};

} // namespace

// Step 1: a centred box average a fraction of a "0" pulse long, minus the
// baseline: a centred box average taken twice (a triangle), whose ripple on
// the pulses is far smaller than one box's, so a quiet stretch next to a loud
// one keeps its own zero line. The values come one at a time, in order, so
// that a pass over a long recording need not hold them all: the first box
// average is kept only as long as the second box needs it (2q + 2 values).
class BandStream {
public:
    BandStream(std::span<const float> x, double smoothing, double baseline, double zeroPulse)
        : x_(x), n_(static_cast<int64_t>(x.size())), ha_(oddLength(smoothing * zeroPulse) / 2),
          q_(std::max<int64_t>(1, (oddLength(baseline * zeroPulse) / 2) / 2)),
          ringSize_(2 * q_ + 2), ring_(static_cast<size_t>(ringSize_))
    {
        for (int64_t i = 0; i <= std::min(q_ - 1, n_ - 1); ++i)
            boxSum_ += at(i);
        for (int64_t i = 0; i <= std::min(ha_ - 1, n_ - 1); ++i)
            sumA_ += at(i);
        for (int64_t i = 0; i <= std::min(q_ - 1, n_ - 1); ++i)
            sumB_ += nextBox();
    }

    // The band-limited value of the next sample, from sample 0 on.
    float next()
    {
        const int64_t c = c_++;
        if (c + ha_ < n_)
            sumA_ += at(c + ha_);
        if (c - ha_ - 1 >= 0)
            sumA_ -= at(c - ha_ - 1);
        if (c + q_ < n_)
            sumB_ += nextBox();
        if (c - q_ - 1 >= 0)
            sumB_ -= ring_[static_cast<size_t>((c - q_ - 1) % ringSize_)];
        return static_cast<float>(sumA_ / count(c, ha_) - sumB_ / count(c, q_));
    }

private:
    double at(int64_t i) const { return x_[static_cast<size_t>(i)]; }
    // Samples of a centred window of half-width h at c, clamped at the ends.
    double count(int64_t c, int64_t h) const
    {
        return static_cast<double>(std::min(c + h, n_ - 1) - std::max<int64_t>(c - h, 0) + 1);
    }
    float nextBox()
    {
        const int64_t c = boxNext_++;
        if (c + q_ < n_)
            boxSum_ += at(c + q_);
        if (c - q_ - 1 >= 0)
            boxSum_ -= at(c - q_ - 1);
        const float v = static_cast<float>(boxSum_ / count(c, q_));
        ring_[static_cast<size_t>(c % ringSize_)] = v;
        return v;
    }

    std::span<const float> x_;
    int64_t n_, ha_, q_, ringSize_;
    std::vector<float> ring_;
    double boxSum_ = 0, sumA_ = 0, sumB_ = 0;
    int64_t boxNext_ = 0, c_ = 0;
};

std::vector<float> bandLimit(std::span<const float> x, double smoothing, double baseline,
                             double zeroPulse)
{
    BandStream b(x, smoothing, baseline, zeroPulse);
    std::vector<float> band(x.size());
    for (float &v : band)
        v = b.next();
    return band;
}

namespace {

// Step 2: the level that follows the signal, and the Schmitt trigger with
// crossings timed at the zero between two samples.
Crossings findCrossings(std::span<const float> x, double rate, const PassSettings &ps,
                        double zeroPulse)
{
    Crossings out;
    const int64_t n = static_cast<int64_t>(x.size());
    if (n < 3)
        return out;
    const double envAlpha = 1.0 / std::max(2.0, ps.level * zeroPulse);
    std::vector<float> restored;
    if (ps.restore > 0) {
        // A first-order high-pass H(s) = s / (s + w) is undone by 1 + w / s;
        // the integral leaks slowly so that DC and hum do not pile up.
        restored.resize(x.size());
        const double w = 2 * std::numbers::pi * ps.restore / rate;
        const double leak = std::exp(-2 * std::numbers::pi * 20.0 / rate);
        double integral = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            integral = integral * leak + x[i];
            restored[i] = static_cast<float>(x[i] + w * integral);
        }
        x = restored;
    }
    // Only the two-sided level needs every band-limited value at once; the
    // other passes take them in order, twice (the floor below needs their
    // mean first), and hold none.
    const bool whole = ps.twoSided || ps.centred;
    const std::vector<float> band =
        whole ? bandLimit(x, ps.smoothing, ps.baseline, zeroPulse) : std::vector<float>{};
    std::optional<BandStream> stream;
    auto restart = [&] {
        if (!whole)
            stream.emplace(x, ps.smoothing, ps.baseline, zeroPulse);
    };
    auto bandAt = [&](int64_t c) { return whole ? band[static_cast<size_t>(c)] : stream->next(); };
    // The centred level: the mean magnitude over a window on either side of
    // each sample, the lower of the two, from running sums of magnitudes.
    const int64_t side = std::max<int64_t>(2, std::lround(ps.level * zeroPulse));
    std::vector<double> magnitudes;
    if (ps.centred) {
        magnitudes.resize(static_cast<size_t>(n) + 1);
        magnitudes[0] = 0;
        for (int64_t i = 0; i < n; ++i)
            magnitudes[static_cast<size_t>(i) + 1] =
                magnitudes[static_cast<size_t>(i)] + std::abs(band[static_cast<size_t>(i)]);
    }
    auto meanOver = [&](int64_t a, int64_t b) { // samples [a, b), clamped
        a = std::clamp<int64_t>(a, 0, n);
        b = std::clamp<int64_t>(b, a, n);
        return b > a ? (magnitudes[static_cast<size_t>(b)] - magnitudes[static_cast<size_t>(a)]) /
                           static_cast<double>(b - a)
                     : 0.0;
    };

    // A starting level: the mean magnitude of the first stretch around its mean.
    const int64_t head = std::min<int64_t>(n, static_cast<int64_t>(64 * zeroPulse) + 64);
    double mean = 0;
    for (int64_t i = 0; i < head; ++i)
        mean += x[static_cast<size_t>(i)];
    mean /= static_cast<double>(head);
    double env = 0;
    for (int64_t i = 0; i < head; ++i)
        env += std::abs(x[static_cast<size_t>(i)] - mean);
    env = std::max(env / static_cast<double>(head), 1e-6);

    out.times.reserve(static_cast<size_t>(n / std::max(2.0, zeroPulse)));
    out.levelLog.reserve(static_cast<size_t>(n / SymbolStream::kLevelStep + 1));
    // Two-sided: the level is also followed backwards and the lower of the
    // two taken, so the trigger is ready for a sudden drop before it comes.
    std::vector<float> back;
    if (ps.twoSided) {
        back.resize(static_cast<size_t>(n));
        double e = env;
        for (int64_t c = n - 1; c >= 0; --c) {
            e += (std::abs(band[static_cast<size_t>(c)]) - e) * envAlpha;
            back[static_cast<size_t>(c)] = static_cast<float>(e);
        }
    }

    // A floor under the trigger: where the signal is gone (a quiet tail, a
    // silent stretch) the level falls to nothing, and the rounding of the
    // band limiting alone would cross it.
    // The mean magnitude is taken of the samples' change over a "0" pulse,
    // every 16th sample: that removes DC and hum as the band limiting does,
    // without a sweep of its own.
    double mag = 0;
    const int64_t step = std::max<int64_t>(1, std::lround(zeroPulse));
    int64_t counted = 0;
    for (int64_t c = step; c < n; c += 16) {
        mag += std::abs(x[static_cast<size_t>(c)] - x[static_cast<size_t>(c - step)]) / 2;
        ++counted;
    }
    restart();
    const double floor = 0.05 * mag / static_cast<double>(std::max<int64_t>(1, counted));
    int state = 0; // 0 unknown, +1 high, -1 low
    double prev = 0;
    double lastDown = 0, lastUp = 0;
    const double hyst = ps.hysteresis;
    for (int64_t c = 0; c < n; ++c) {
        const double y = bandAt(c);
        env += (std::abs(y) - env) * envAlpha;
        double level = ps.twoSided ? std::min<double>(env, back[static_cast<size_t>(c)]) : env;
        if (ps.centred) {
            // A dropout lowers the level from its first sample on, and the
            // level's return raises it only once the signal is back.
            const double before = meanOver(c - side, c + 1), after = meanOver(c, c + side + 1);
            level = c < side ? after : (c + side >= n ? before : std::min(before, after));
        }
        if (c % SymbolStream::kLevelStep == 0)
            out.levelLog.push_back(static_cast<float>(level));
        if (c > 0) {
            if (prev >= 0 && y < 0)
                lastDown = static_cast<double>(c - 1) + prev / (prev - y);
            else if (prev < 0 && y >= 0)
                lastUp = static_cast<double>(c - 1) + (-prev) / (y - prev);
        }
        const double h = hyst * std::max(level, floor);
        if (state >= 0 && y < -h) {
            if (state > 0) {
                if (out.times.empty())
                    out.firstLow = true;
                out.times.push_back(lastDown);
            }
            state = -1;
        } else if (state <= 0 && y > h) {
            if (state < 0) {
                if (out.times.empty())
                    out.firstLow = false;
                out.times.push_back(lastUp);
            }
            state = +1;
        }
        prev = y;
    }
    return out;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

struct Pair {
    double start, low, high; // high < 0: none (the recording ended)
    bool merged;
};

// Steps 3 and 4: spikes merged, then the half-waves paired into symbols.
std::vector<Pair> pairHalves(Crossings &cx, const PassSettings &ps, double zeroPulse,
                             bool &inverted)
{
    // The crossings kept are compacted in place: a long recording holds
    // millions of them.
    std::vector<double> &kept = cx.times;
    std::vector<uint8_t> merged; // per kept half-wave
    merged.reserve(kept.size());
    const double spike = ps.spike * zeroPulse;
    const size_t count = kept.size();
    size_t w = 0;
    size_t i = 0;
    if (count > 0) {
        merged.push_back(0);
        w = 1;
        i = 1;
    }
    while (i < count) {
        // Half-wave i (t[i] .. t[i + 1]) is a spike inside the open one:
        // drop both of its crossings, keeping the polarity of what follows.
        if (i + 2 < count && kept[i + 1] - kept[i] < spike) {
            merged.back() = 1;
            i += 2;
            continue;
        }
        kept[w++] = kept[i];
        merged.push_back(0);
        ++i;
    }
    kept.resize(w);
    const size_t halves = kept.size() > 0 ? kept.size() - 1 : 0;
    auto len = [&](size_t j) { return kept[j + 1] - kept[j]; };
    // cx.firstLow: half 0 is low. The pairing starts at a low half-wave
    // (normal) or at a high one (inverted).
    auto startFor = [&](bool inv) -> size_t { return (cx.firstLow != inv) ? 0 : 1; };

    if (ps.polarity == Polarity::Auto) {
        double cost[2] = {0, 0};
        const double gap = 12 * zeroPulse;
        for (int inv = 0; inv < 2; ++inv) {
            for (size_t j = startFor(inv != 0); j + 1 < halves; j += 2) {
                const double a = len(j), b = len(j + 1);
                if (a < gap && b < gap)
                    cost[inv] += std::abs(a - b) / (a + b);
            }
        }
        inverted = cost[1] < cost[0];
    } else {
        inverted = ps.polarity == Polarity::Inverted;
    }

    std::vector<Pair> pairs;
    pairs.reserve(halves / 2 + 1);
    for (size_t j = startFor(inverted); j < halves; j += 2) {
        Pair p{kept[j], len(j), j + 1 < halves ? len(j + 1) : -1.0,
               merged[j] != 0 || (j + 1 < halves && merged[j + 1] != 0)};
        pairs.push_back(p);
    }
    return pairs;
}

double periodOf(const Pair &p, Measure m, double gapHigh)
{
    if (m == Measure::Pulse || p.high < 0 || p.high > gapHigh)
        return 2 * p.low;
    return p.low + p.high;
}

struct Centres {
    double zero, one, pilot;
};

// Step 5, the global part. The format has two pulse lengths, a short "0"
// and a long "1" of about twice its period; a pilot tone is a long run of
// long pulses, as long as a "1" or longer, whatever the writing program
// chose. The "0" period is the one whose double gathers the "1"s, with the
// pulses beyond the "1" period counted as pilot tone, among the periods
// where a class of "0"s stands out: the "0" is the shortest pulse, and
// without that a tape whose pilot is as long as its "1"s reads as one of
// pulses half as long. The pilot is a class of its own only where enough
// pulses lie beyond the "1"; else pilot pulses read as "1"s. Then the
// centres are refined by class means.
Centres learnCentres(const std::vector<double> &periods, double zeroGuess)
{
    constexpr int kBinsPerOctave = 32;
    constexpr double kLow = -2.0, kHigh = 4.5; // octaves around the guess
    // A pilot class of its own lies this far above the "1" period at least
    // (the "1" class reaches a quarter octave above its centre), and at most
    // this far: a pilot about three times a "1" long.
    const double kPilotFrom = std::log2(1.25), kPilotTo = std::log2(3.5);
    // A class of "0"s stands out when it holds this many periods, and this
    // many times what as wide a stretch between the "0" and the "1" holds.
    constexpr int kZeroClass = 16, kZeroOverTrough = 2;
    const int bins = static_cast<int>((kHigh - kLow) * kBinsPerOctave) + 1;
    std::vector<int> hist(static_cast<size_t>(bins) + 1, 0);
    const double g = std::log2(zeroGuess);
    for (double p : periods) {
        if (!(p > 0))
            continue;
        const int b = static_cast<int>(std::floor((std::log2(p) - g - kLow) * kBinsPerOctave));
        if (b >= 0 && b < bins)
            ++hist[static_cast<size_t>(b)];
    }
    std::vector<int> prefix(static_cast<size_t>(bins) + 1, 0);
    for (int b = 0; b < bins; ++b)
        prefix[static_cast<size_t>(b) + 1] =
            prefix[static_cast<size_t>(b)] + hist[static_cast<size_t>(b)];
    auto binAt = [&](double octave) {
        return std::clamp(static_cast<int>(std::lround((octave - kLow) * kBinsPerOctave)), 0, bins);
    };
    auto countIn = [&](double from, double to) {
        return prefix[static_cast<size_t>(binAt(to))] - prefix[static_cast<size_t>(binAt(from))];
    };
    auto countNear = [&](double octave) { return countIn(octave - 0.25, octave + 0.25); };
    auto zeroStandsOut = [&](double o) {
        const int zeros = countNear(o);
        return zeros >= kZeroClass &&
               zeros >= kZeroOverTrough * 2 * countIn(o + 0.5 - 0.125, o + 0.5 + 0.125);
    };
    double best = 0;
    int bestScore = -1;
    bool bestStandsOut = false;
    for (int k = -48; k <= 48; ++k) { // +-1.5 octaves
        const double o = static_cast<double>(k) / kBinsPerOctave;
        const int score =
            countNear(o) + countNear(o + 1.0) + countIn(o + 1.0 + kPilotFrom, o + 1.0 + kPilotTo);
        const bool standsOut = zeroStandsOut(o);
        if (standsOut != bestStandsOut) {
            if (!standsOut)
                continue;
        } else if (score < bestScore || (score == bestScore && std::abs(o) >= std::abs(best))) {
            continue;
        }
        bestScore = score;
        best = o;
        bestStandsOut = standsOut;
    }
    Centres c{zeroGuess * std::exp2(best), 0, 0};
    c.one = c.zero * kOneRatio;
    // The pilot class: the most frequent period beyond the "1", where a
    // pilot tone's worth of pulses lies there.
    constexpr int kPilotPulses = 64;
    int pilotBin = -1, pilotCount = 0;
    for (int b = binAt(best + 1.0 + kPilotFrom); b < binAt(best + 1.0 + kPilotTo); ++b) {
        const int w = kBinsPerOctave / 16;
        const int lo = std::clamp(b - w, 0, bins), hi = std::clamp(b + w + 1, 0, bins);
        const int n = prefix[static_cast<size_t>(hi)] - prefix[static_cast<size_t>(lo)];
        if (n > pilotCount) {
            pilotCount = n;
            pilotBin = b;
        }
    }
    const bool ownPilot = pilotBin >= 0 && pilotCount >= kPilotPulses;
    // Without a pilot class of its own the pilot class lies beyond every
    // pulse the format writes: pilot pulses read as "1"s.
    c.pilot = ownPilot ? zeroGuess * std::exp2(kLow + (pilotBin + 0.5) / kBinsPerOctave)
                       : c.one * kNoPilotRatio;
    for (int iter = 0; iter < 4; ++iter) {
        const double t01 = std::sqrt(c.zero * c.one), t1p = std::sqrt(c.one * c.pilot);
        double s[3] = {0, 0, 0};
        int n[3] = {0, 0, 0};
        for (double p : periods) {
            if (p < c.zero / 1.6 || p > c.pilot * 1.6)
                continue;
            const int k = p < t01 ? 0 : (p < t1p ? 1 : 2);
            s[k] += p;
            ++n[k];
        }
        Centres next = c;
        if (n[0] >= 8)
            next.zero = s[0] / n[0];
        if (n[1] >= 8)
            next.one = s[1] / n[1];
        else
            next.one = next.zero * kOneRatio;
        if (ownPilot && n[2] >= 8)
            next.pilot = s[2] / n[2];
        else if (!ownPilot)
            next.pilot = next.one * kNoPilotRatio;
        // Keep the classes apart whatever the data.
        next.one = std::max(next.one, next.zero * 1.4);
        next.pilot = std::max(next.pilot, next.one * 1.2);
        c = next;
    }
    return c;
}

struct Reading {
    char sym;
    double margin;
    uint8_t flags;
};

// Class bounds around the "0", "1" and pilot periods at the current speed.
struct Bounds {
    double z, o, pl;
    Reading read(double per) const
    {
        const double t01 = std::sqrt(z * o), t1p = std::sqrt(o * pl);
        const double tmin = 0.55 * z, tmax = 1.6 * pl;
        Reading r{'5', 0.0, kSuspect};
        if (per < tmin)
            return r;
        if (per < t01) {
            r.sym = '0';
            r.margin = std::min(std::log(t01 / per) / std::log(t01 / z),
                                std::log(per / tmin) / std::log(z / tmin));
            r.flags = 0;
        } else {
            r.sym = '1';
            r.margin = std::log(per / t01) / std::log(o / t01);
            r.flags = 0;
            if (per >= t1p)
                r.flags |= kPilot;
            if (per > tmax)
                r.flags |= kSuspect;
        }
        r.margin = std::clamp(r.margin, 0.0, 1.0);
        return r;
    }
};

SymbolStream classify(const std::vector<Pair> &pairs, const Centres &c, const PassSettings &ps,
                      double rate, const Crossings &cx, bool inverted)
{
    SymbolStream out;
    out.rate = rate;
    out.settings = ps;
    out.method = ps.name();
    out.inverted = inverted;
    out.levelLog = cx.levelLog;
    const size_t n = pairs.size();
    out.bits.reserve(n);
    out.sample.reserve(n);
    out.track.reserve(n);
    out.flags.reserve(n);
    out.margin.reserve(n);

    const double gapHigh = 1.3 * c.pilot;
    // The usual imbalance of a symbol's halves (a duty cycle other than one
    // half, or what the channel does to it).
    std::vector<double> bal;
    for (size_t k = 0; k < n && bal.size() < 20000; ++k) {
        const Pair &p = pairs[k];
        if (p.high > 0 && p.high < gapHigh && p.low + p.high < c.pilot * 1.3)
            bal.push_back((p.low - p.high) / (p.low + p.high));
    }
    const double medBal = median(bal);

    double speed = 1.0;
    double sumLow[3] = {0, 0, 0}, sumPer[3] = {0, 0, 0};
    int cnt[3] = {0, 0, 0};
    const double lowShare = std::clamp((1.0 + medBal) / 2.0, 0.2, 0.8);
    std::vector<bool> disagree;
    disagree.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        const Pair &p = pairs[k];
        const double z = c.zero * speed, o = c.one * speed, pl = c.pilot * speed;
        const Bounds bounds{z, o, pl};
        const bool gap = p.high < 0 || p.high > gapHigh * speed;
        // Three readings of one symbol: its period, its low half-wave and its
        // high half-wave, each scaled to a period by the usual duty cycle.
        const Reading byLow = bounds.read(p.low / lowShare);
        const Reading byPeriod = gap ? byLow : bounds.read(p.low + p.high);
        const Reading byHigh = gap ? byLow : bounds.read(p.high / (1.0 - lowShare));
        const Reading &main = ps.measure == Measure::Pulse ? byLow : byPeriod;
        uint8_t flags = main.flags;
        // Readings that clearly disagree are what a lost or gained crossing
        // leaves; a faint disagreement is only noise.
        bool agree = true;
        bool clear = false;
        auto compare = [&](const Reading &r) {
            if (r.sym == main.sym)
                return;
            agree = false;
            if (std::min(r.margin, main.margin) >= kSureMargin || r.sym == '5')
                clear = true;
        };
        compare(byLow);
        compare(byPeriod);
        compare(byHigh);
        // Two "0"s that lost the crossings between them read as a "1" whose
        // halves clearly disagree; a crossing moved by noise inside a "0"
        // leaves its period whole. Whether a clear disagreement in a "0"
        // is a gained symbol is settled below, from its neighbours.
        if (clear && main.sym != '0')
            flags |= kSuspect;
        disagree.push_back(clear && main.sym == '0');
        if (gap)
            flags |= kGap;
        if (p.merged)
            flags |= kMerged;
        // A faint disagreement of a half-wave leaves a reading certain when its
        // period lies well inside its class.
        const bool halvesFit = agree || (!clear && main.margin >= 0.5);
        // A merged spike leaves a reading certain only when every reading
        // of it agrees.
        // The pulse before a gap is read by its length alone, and the end of
        // that length leans towards the level of what follows: it needs a
        // wider margin to be certain.
        const double pulseMargin = gap ? kGapMargin : kSureMargin;
        if (main.margin >= pulseMargin && halvesFit && !(flags & kSuspect) && (!p.merged || agree))
            flags |= kSure;
        if (byLow.margin >= pulseMargin && !(byLow.flags & kSuspect) && !p.merged)
            flags |= kPulseSure;
        const char sym = main.sym;
        const double margin = main.margin;
        const int cls = sym == '0' ? 0 : (sym == '1' ? ((flags & kPilot) ? 2 : 1) : -1);
        if ((flags & kSure) && !gap && cls >= 0) {
            const double per = p.low + p.high;
            const double centre = cls == 0 ? c.zero : (cls == 1 ? c.one : c.pilot);
            const double r = std::clamp(per / (centre * speed), 0.8, 1.25);
            // The lengths are learned over the whole recording: the speed
            // follows wow and drift around them, within bounds that keep a
            // stretch of hiss from pulling it so far that the pilot tone
            // reads as "1"s.
            speed = std::clamp(speed * (1.0 + 0.1 * (r - 1.0)), 0.75, 1.33);
            sumLow[cls] += p.low;
            sumPer[cls] += per;
            ++cnt[cls];
        }
        out.pulse.push_back(byLow.sym);
        out.bits.push_back(sym);
        out.sample.push_back(p.start);
        out.track.push_back(k == 0 ? 0 : trackPositionFor(pairs[k - 1].start, rate));
        out.flags.push_back(flags);
        out.margin.push_back(static_cast<float>(margin));
    }
    // A gained symbol (a spike that split a pulse) leaves two uncertain
    // readings side by side; a lone one with certain neighbours is noise.
    for (size_t k = 0; k < n; ++k) {
        if (!disagree[k])
            continue;
        const bool before = k > 0 && !(out.flags[k - 1] & kSure);
        const bool after = k + 1 < n && !(out.flags[k + 1] & kSure);
        if (before || after)
            out.flags[k] |= kSuspect | kSplit;
    }
    auto meanOr = [](double s, int k, double fallback) { return k > 0 ? s / k : fallback; };
    out.lengths.zeroPeriod = meanOr(sumPer[0], cnt[0], c.zero);
    out.lengths.onePeriod = meanOr(sumPer[1], cnt[1], c.one);
    out.lengths.pilotPeriod = meanOr(sumPer[2], cnt[2], c.pilot);
    out.lengths.zero = meanOr(sumLow[0], cnt[0], c.zero / 2);
    out.lengths.one = meanOr(sumLow[1], cnt[1], c.one / 2);
    out.lengths.pilot = meanOr(sumLow[2], cnt[2], c.pilot / 2);
    std::vector<double> lv(out.levelLog.begin(), out.levelLog.end());
    out.level = median(lv);
    return out;
}

} // namespace

std::string PassSettings::name() const
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "hysteresis %.2f, smoothing %.2f, baseline %.0f, level %.0f",
                  hysteresis, smoothing, baseline, level);
    std::string out = buf;
    if (twoSided)
        out += ", two-sided";
    if (centred)
        out += ", centred level";
    if (restore > 0)
        out += ", AC restored at " + std::to_string(static_cast<int>(restore)) + " Hz";
    if (polarity != Polarity::Auto)
        out += polarity == Polarity::Normal ? ", normal" : ", inverted";
    if (measure == Measure::Pulse)
        out += ", pulse only";
    return out;
}

const std::vector<PassSettings> &standardPasses()
{
    static const std::vector<PassSettings> passes = {
        {0.30, 0.5, 16, 0.4, 8, Polarity::Auto, Measure::Period},
        {0.30, 0.5, 16, 0.4, 2, Polarity::Auto, Measure::Period, true},
        {0.15, 0.5, 16, 0.3, 8, Polarity::Auto, Measure::Period},
        {0.30, 0.25, 8, 0.4, 8, Polarity::Auto, Measure::Period},
        {0.30, 0.5, 16, 0.4, 8, Polarity::Auto, Measure::Pulse},
        {0.20, 0.8, 32, 0.5, 8, Polarity::Auto, Measure::Period},
        {0.30, 0.5, 16, 0.4, 8, Polarity::Auto, Measure::Period, false, 600},
        {0.30, 0.5, 16, 0.4, 2, Polarity::Auto, Measure::Period, false, 0, true},
    };
    return passes;
}

namespace {

// The integral of the band-limited signal over [a, b), samples taken as
// intervals of one around their index.
double integrate(const std::vector<float> &y, double a, double b)
{
    const int64_t n = static_cast<int64_t>(y.size());
    double sum = 0;
    for (int64_t i = static_cast<int64_t>(std::floor(a + 0.5)); i <= static_cast<int64_t>(b + 0.5);
         ++i) {
        if (i < 0 || i >= n)
            continue;
        const double lo = std::max(a, i - 0.5), hi = std::min(b, i + 0.5);
        if (hi > lo)
            sum += y[static_cast<size_t>(i)] * (hi - lo);
    }
    return sum;
}

} // namespace

SymbolStream settle(const SymbolStream &in, std::span<const float> samples)
{
    SymbolStream s = in;
    s.method = in.method + ", settled by integration";
    const double zp = in.lengths.zeroPeriod, op = in.lengths.onePeriod;
    if (!(zp > 0) || !(op > zp))
        return s;
    const std::vector<float> y = bandLimit(samples, 0.5, 16, zp / 2);
    const double sign = in.inverted ? -1.0 : 1.0;
    const size_t n = s.bits.size();

    // The local speed from the certain symbols around symbol k.
    auto localSpeed = [&](size_t k) {
        double actual = 0, expected = 0;
        int used = 0;
        for (size_t j = k > 8 ? k - 8 : 0; j < std::min(n - 1, k + 9); ++j) {
            if (j == k || !(in.flags[j] & kSure) || (in.flags[j] & (kPilot | kGap)))
                continue;
            actual += in.sample[j + 1] - in.sample[j];
            expected += in.bits[j] == '0' ? zp : op;
            ++used;
        }
        return used >= 4 ? actual / expected : 1.0;
    };
    auto levelAt = [&](double t) {
        if (in.levelLog.empty())
            return in.level;
        const size_t li = std::min(static_cast<size_t>(std::max(0.0, t)) / SymbolStream::kLevelStep,
                                   in.levelLog.size() - 1);
        return static_cast<double>(in.levelLog[li]);
    };
    struct Verdict {
        char sym;
        double margin;
    };
    // Where a "0" and a "1" that start at t differ: [z/2, o/2) is high after
    // a "0" and low in a "1"; [z, min(1.5 z, o)) is the next pulse after a
    // "0" and high in a "1". Before a gap only the first stretch counts.
    auto verdict = [&](double t, double z, double o, bool gap) {
        const double r1 = sign * integrate(y, t + z / 2, t + o / 2);
        const double r2 = gap ? 0.0 : sign * integrate(y, t + z, t + std::min(1.5 * z, o));
        const double full = levelAt(t) * ((o / 2 - z / 2) + (gap ? 0.0 : std::min(1.5 * z, o) - z));
        if (!(full > 0))
            return Verdict{'5', 0.0};
        const double d = r1 - r2;
        return Verdict{d > 0 ? '0' : '1', std::abs(d) / full};
    };

    for (size_t k = 0; k < n; ++k) {
        const uint8_t f = in.flags[k];
        const bool gap = (f & kGap) && !(f & kPulseSure) && !(f & kPilot);
        if (!gap &&
            ((f & (kSure | kSuspect | kGap | kPilot)) || (in.bits[k] != '0' && in.bits[k] != '1')))
            continue;
        const double speed = localSpeed(k);
        const Verdict v = verdict(in.sample[k], zp * speed, op * speed, gap);
        if (gap) {
            // The last pulse before a gap: only its own length tells. Its end
            // is found in the recording itself against the mid level of the
            // symbols before it, which what follows the gap cannot shift.
            const double z = zp * localSpeed(k), o = op * localSpeed(k);
            const double t = in.sample[k];
            const int64_t a = static_cast<int64_t>(std::max(0.0, t - 4 * o));
            const int64_t e = static_cast<int64_t>(t);
            const int64_t len = static_cast<int64_t>(samples.size());
            if (e - a > 8 && e + static_cast<int64_t>(o) + 2 < len) {
                double mid = 0;
                for (int64_t i = a; i < e; ++i)
                    mid += samples[static_cast<size_t>(i)];
                mid /= static_cast<double>(e - a);
                auto at = [&](int64_t i) {
                    double sum = 0;
                    for (int64_t j = i - 1; j <= i + 1; ++j)
                        sum += samples[static_cast<size_t>(std::clamp<int64_t>(j, 0, len - 1))];
                    return sign * (sum / 3 - mid);
                };
                double end = -1;
                for (int64_t i = e + 2; i < e + static_cast<int64_t>(o); ++i) {
                    if (at(i - 1) < 0 && at(i) >= 0) {
                        end = static_cast<double>(i - 1) + at(i - 1) / (at(i - 1) - at(i));
                        break;
                    }
                }
                if (end > t) {
                    const double period = 2 * (end - t);
                    const double t01 = std::sqrt(z * o);
                    const double m = std::abs(std::log(period / t01)) / std::log(o / t01);
                    const char c = period < t01 ? '0' : '1';
                    if (m >= 0.5) {
                        s.bits[k] = c;
                        s.pulse[k] = c;
                        s.flags[k] |= kPulseSure;
                        continue;
                    }
                }
            }
            if (v.margin < 0.4)
                continue;
            if (v.sym == in.pulse[k]) {
                s.flags[k] |= kPulseSure;
            } else {
                s.bits[k] = v.sym;
                s.pulse[k] = v.sym;
            }
            continue;
        }
        if (v.margin < 0.6)
            continue;
        if (v.sym == in.bits[k]) {
            s.flags[k] |= kSure;
            s.margin[k] = static_cast<float>(std::min(1.0, v.margin));
        } else {
            // The integral outweighs a period that was read uncertainly, but
            // a symbol changed stays uncertain.
            s.bits[k] = v.sym;
            s.pulse[k] = v.sym;
        }
    }

    auto integrateAbs = [&](double a, double b) {
        double sum = 0;
        const int64_t len = static_cast<int64_t>(y.size());
        for (int64_t i = static_cast<int64_t>(std::max(0.0, a));
             i < std::min<int64_t>(len, static_cast<int64_t>(b)); ++i)
            sum += std::abs(y[static_cast<size_t>(i)]);
        return sum;
    };
    // A "1" whose halves clearly disagree may be two "0"s that lost the
    // crossings between them, or a "1" whose crossing a sudden change of
    // level moved (the edge of a dropout). When it lasts as long as a "1"
    // and its integral clearly reads a "1" (no high half-wave where a "0"
    // would end), it is a "1", only uncertain: two merged "0"s keep their
    // high half-wave there.
    for (size_t k = 0; k + 1 < n; ++k) {
        const uint8_t f = in.flags[k];
        if (!(f & kSuspect) || (f & (kPilot | kGap | kSplit)) || in.bits[k] != '1')
            continue;
        const double speed = localSpeed(k);
        const double z = zp * speed, o = op * speed;
        const double period = in.sample[k + 1] - in.sample[k];
        if (period < 0.85 * o || period > 1.2 * o)
            continue;
        // Against the level of the symbol itself: in a dropout the level
        // logged before it would make every integral look faint.
        const double t = in.sample[k];
        const double local = std::abs(integrateAbs(t, t + o)) / o;
        const double logged = levelAt(t);
        const double r1 = sign * integrate(y, t + z / 2, t + o / 2);
        const double r2 = sign * integrate(y, t + z, t + std::min(1.5 * z, o));
        const double full = local * ((o / 2 - z / 2) + (std::min(1.5 * z, o) - z));
        if (!(full > 0) || local > 1.5 * logged)
            continue;
        if (r2 - r1 >= 0.6 * full)
            s.flags[k] = static_cast<uint8_t>(s.flags[k] & ~(kSuspect | kSure));
    }

    // Two uncertain readings side by side whose shared crossing moved: read
    // both from the first one's start, the second where the first ends by
    // the integral, and take them when both are clear and together fill the
    // time the two took. A pulse split in two (one symbol, not two) never
    // fills it.
    auto soft = [&](size_t k) {
        const uint8_t f = s.flags[k];
        if (f & (kSure | kPilot | kGap))
            return false;
        if ((f & kSuspect) && !(f & kSplit))
            return false;
        return s.bits[k] == '0' || s.bits[k] == '1';
    };
    constexpr double kPairMargin = 0.45;
    for (size_t k = 0; k + 2 < n; ++k) {
        if (!soft(k) || !soft(k + 1))
            continue;
        const double speed = localSpeed(k);
        const double z = zp * speed, o = op * speed;
        const double t = in.sample[k];
        const Verdict a = verdict(t, z, o, false);
        const double ta = a.sym == '0' ? z : o;
        const Verdict b = verdict(t + ta, z, o, false);
        const double tb = b.sym == '0' ? z : o;
        const double total = in.sample[k + 2] - t;
        if (a.margin < kPairMargin || b.margin < kPairMargin ||
            std::abs(ta + tb - total) > 0.15 * (ta + tb))
            continue;
        for (size_t j = k; j < k + 2; ++j) {
            const Verdict &v = j == k ? a : b;
            s.bits[j] = v.sym;
            s.pulse[j] = v.sym;
            s.flags[j] = static_cast<uint8_t>((s.flags[j] & ~(kSuspect | kSplit)) | kSure);
            s.margin[j] = static_cast<float>(std::min(1.0, v.margin));
        }
        ++k;
    }
    return s;
}

const PassSettings &edgePass()
{
    // Undoing a high-pass far above the band integrates the edges back into
    // pulses.
    static const PassSettings edge = {0.30,  0.5, 16, 0.4, 8, Polarity::Auto, Measure::Period,
                                      false, 4000};
    return edge;
}

bool onlyEdges(std::span<const float> samples)
{
    // Gaussian hiss has a kurtosis of 3 and a tape's pulses less; the edges
    // alone of the pulses are rare spikes, far above it.
    if (samples.size() < 1024)
        return false;
    double mean = 0;
    for (float v : samples)
        mean += v;
    mean /= static_cast<double>(samples.size());
    double m2 = 0, m4 = 0;
    for (float v : samples) {
        const double d = v - mean;
        m2 += d * d;
        m4 += d * d * d * d;
    }
    m2 /= static_cast<double>(samples.size());
    m4 /= static_cast<double>(samples.size());
    return m2 > 0 && m4 / (m2 * m2) > 6.0;
}

int32_t trackPositionFor(double nativeSample, double rate)
{
    const double image = nativeSample * kSamplesPerSecond / rate;
    const double p = std::ceil(image) + 1.0 - static_cast<double>(kImageFirstSample);
    return static_cast<int32_t>(std::clamp(p, 0.0, 2.0e9));
}

SymbolStream decodeSymbols(std::span<const float> samples, double rate,
                           const PassSettings &settings, double zeroPulse)
{
    if (!(zeroPulse > 0))
        zeroPulse = kNominalZero * rate / kSamplesPerSecond;
    for (int attempt = 0;; ++attempt) {
        Crossings cx = findCrossings(samples, rate, settings, zeroPulse);
        bool inverted = false;
        const std::vector<Pair> pairs = pairHalves(cx, settings, zeroPulse, inverted);
        std::vector<double>().swap(cx.times);
        // The lengths are learned from pulses whose two halves are alike and
        // whose period the pulse before repeats, as a tape's pilot tone and
        // runs of equal bits do; the crossings of hiss in a gap between
        // files rarely are, and a long gap would otherwise teach its own.
        std::vector<double> periods;
        periods.reserve(pairs.size());
        double before = 0;
        for (const Pair &p : pairs) {
            const double per = periodOf(p, settings.measure, 12 * zeroPulse);
            if (p.high > 0 && std::abs(p.low - p.high) < 0.3 * (p.low + p.high) &&
                std::abs(per - before) < 0.12 * per)
                periods.push_back(per);
            before = per;
        }
        const Centres c = learnCentres(periods, 2 * zeroPulse);
        const double learned = c.zero / 2;
        // Filters sized for a pulse far from the one found: read again.
        if (attempt == 0 && std::abs(std::log(learned / zeroPulse)) > std::log(1.25)) {
            zeroPulse = learned;
            continue;
        }
        return classify(pairs, c, settings, rate, cx, inverted);
    }
}

} // namespace t2000::robust
