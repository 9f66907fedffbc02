#include "robust/robust.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace t2000::robust {

namespace {

// The nominal "0" pulse of the format at 44.1 kHz, and the period ratios of
// "1" and the pilot tone to the "0" period that seed the length search.
constexpr double kNominalZero = 5.5;
constexpr double kOneRatio = 2.0;
constexpr double kPilotRatio = 3.82;
// A period this far from its class bound, in parts of the way to the class
// centre, reads with certainty.
constexpr double kSureMargin = 0.35;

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

// Steps 1 and 2: band limiting, the level that follows the signal, and the
// Schmitt trigger with crossings timed at the zero between two samples.
Crossings findCrossings(std::span<const float> x, const PassSettings &ps, double zeroPulse)
{
    Crossings out;
    const int64_t n = static_cast<int64_t>(x.size());
    if (n < 3)
        return out;
    const int64_t ha = oddLength(ps.smoothing * zeroPulse) / 2;
    const int64_t hb = oddLength(ps.baseline * zeroPulse) / 2;
    const double envAlpha = 1.0 / std::max(4.0, 8.0 * zeroPulse);

    // Running sums of the two centred windows, clamped at the ends.
    double sumA = 0, sumB = 0;
    for (int64_t i = 0; i <= std::min(ha - 1, n - 1); ++i)
        sumA += x[static_cast<size_t>(i)];
    for (int64_t i = 0; i <= std::min(hb - 1, n - 1); ++i)
        sumB += x[static_cast<size_t>(i)];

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
    int state = 0; // 0 unknown, +1 high, -1 low
    double prev = 0;
    double lastDown = 0, lastUp = 0;
    const double hyst = ps.hysteresis;
    for (int64_t c = 0; c < n; ++c) {
        if (c + ha < n)
            sumA += x[static_cast<size_t>(c + ha)];
        if (c - ha - 1 >= 0)
            sumA -= x[static_cast<size_t>(c - ha - 1)];
        if (c + hb < n)
            sumB += x[static_cast<size_t>(c + hb)];
        if (c - hb - 1 >= 0)
            sumB -= x[static_cast<size_t>(c - hb - 1)];
        const double ca =
            static_cast<double>(std::min(c + ha, n - 1) - std::max<int64_t>(c - ha, 0) + 1);
        const double cb =
            static_cast<double>(std::min(c + hb, n - 1) - std::max<int64_t>(c - hb, 0) + 1);
        const double y = sumA / ca - sumB / cb;

        env += (std::abs(y) - env) * envAlpha;
        if (c % SymbolStream::kLevelStep == 0)
            out.levelLog.push_back(static_cast<float>(env));
        if (c > 0) {
            if (prev >= 0 && y < 0)
                lastDown = static_cast<double>(c - 1) + prev / (prev - y);
            else if (prev < 0 && y >= 0)
                lastUp = static_cast<double>(c - 1) + (-prev) / (y - prev);
        }
        const double h = hyst * env;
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
std::vector<Pair> pairHalves(const Crossings &cx, const PassSettings &ps, double zeroPulse,
                             bool &inverted)
{
    const std::vector<double> &t = cx.times;
    std::vector<double> kept;
    std::vector<uint8_t> merged; // per kept half-wave
    kept.reserve(t.size());
    merged.reserve(t.size());
    const double spike = ps.spike * zeroPulse;
    size_t i = 0;
    if (!t.empty()) {
        kept.push_back(t[0]);
        merged.push_back(0);
        i = 1;
    }
    while (i < t.size()) {
        // Half-wave i (t[i] .. t[i + 1]) is a spike inside the open one:
        // drop both of its crossings, keeping the polarity of what follows.
        if (i + 2 < t.size() && t[i + 1] - t[i] < spike) {
            merged.back() = 1;
            i += 2;
            continue;
        }
        kept.push_back(t[i]);
        merged.push_back(0);
        ++i;
    }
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

// Step 5, the global part: the "0" period whose multiples for "1" and the
// pilot gather the most periods, then refined by class means.
Centres learnCentres(const std::vector<double> &periods, double zeroGuess)
{
    constexpr int kBinsPerOctave = 32;
    constexpr double kLow = -2.0, kHigh = 4.5; // octaves around the guess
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
    auto countNear = [&](double octave) {
        const int w = kBinsPerOctave / 4; // +-1/4 octave
        const int c = static_cast<int>(std::lround((octave - kLow) * kBinsPerOctave));
        const int lo = std::clamp(c - w, 0, bins), hi = std::clamp(c + w + 1, 0, bins);
        return prefix[static_cast<size_t>(hi)] - prefix[static_cast<size_t>(lo)];
    };
    double best = 0;
    int bestScore = -1;
    for (int k = -48; k <= 48; ++k) { // +-1.5 octaves
        const double o = static_cast<double>(k) / kBinsPerOctave;
        const int score = countNear(o) + countNear(o + 1.0) + countNear(o + std::log2(kPilotRatio));
        if (score > bestScore || (score == bestScore && std::abs(o) < std::abs(best))) {
            bestScore = score;
            best = o;
        }
    }
    Centres c{zeroGuess * std::exp2(best), 0, 0};
    c.one = c.zero * kOneRatio;
    c.pilot = c.zero * kPilotRatio;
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
        if (n[2] >= 8)
            next.pilot = s[2] / n[2];
        else
            next.pilot = next.one * (kPilotRatio / kOneRatio);
        // Keep the classes apart whatever the data.
        next.one = std::max(next.one, next.zero * 1.4);
        next.pilot = std::max(next.pilot, next.one * 1.4);
        c = next;
    }
    return c;
}

SymbolStream classify(const std::vector<Pair> &pairs, const Centres &c, const PassSettings &ps,
                      double rate, const Crossings &cx, bool inverted)
{
    SymbolStream out;
    out.rate = rate;
    out.settings = ps;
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
    for (size_t k = 0; k < n; ++k) {
        const Pair &p = pairs[k];
        const double per = periodOf(p, ps.measure, gapHigh * speed);
        const double z = c.zero * speed, o = c.one * speed, pl = c.pilot * speed;
        const double t01 = std::sqrt(z * o), t1p = std::sqrt(o * pl);
        const double tmin = 0.55 * z, tmax = 1.6 * pl;
        char sym;
        double margin;
        uint8_t flags = 0;
        int cls;
        if (per < tmin) {
            sym = '5';
            margin = 0;
            flags |= kSuspect;
            cls = -1;
        } else if (per < t01) {
            sym = '0';
            margin = std::min(std::log(t01 / per) / std::log(t01 / z),
                              std::log(per / tmin) / std::log(z / tmin));
            cls = 0;
        } else {
            sym = '1';
            margin = std::log(per / t01) / std::log(o / t01);
            cls = 1;
            if (per >= t1p) {
                flags |= kPilot;
                cls = 2;
            }
            if (per > tmax)
                flags |= kSuspect;
        }
        margin = std::clamp(margin, 0.0, 1.0);
        // Each half-wave alone, scaled by the usual duty cycle, should tell
        // the same class. Two halves that clearly disagree are what a lost
        // or gained crossing leaves; a faint disagreement is only noise.
        bool halvesAgree = true;
        if (ps.measure == Measure::Period && cls >= 0) {
            if (p.high < 0 || p.high > gapHigh * speed) {
                // The last pulse before a gap: only its low half counts.
                halvesAgree = false;
            } else {
                const double lowShare = (1.0 + medBal) / 2.0;
                const double lo = p.low / lowShare, hi = p.high / (1.0 - lowShare);
                const double unit = std::log(o / t01);
                const double ml = std::abs(std::log(lo / t01)) / unit;
                const double mh = std::abs(std::log(hi / t01)) / unit;
                const bool lowOne = lo >= t01, highOne = hi >= t01;
                const bool isOne = cls >= 1;
                if (lowOne != isOne || highOne != isOne) {
                    halvesAgree = false;
                    if (lowOne != highOne && std::min(ml, mh) >= 0.35)
                        flags |= kSuspect;
                }
            }
        }
        if (p.merged)
            flags |= kMerged;
        if (margin >= kSureMargin && halvesAgree && !(flags & (kSuspect | kMerged)))
            flags |= kSure;
        if ((flags & kSure) && cls >= 0) {
            const double centre = cls == 0 ? c.zero : (cls == 1 ? c.one : c.pilot);
            const double r = std::clamp(per / (centre * speed), 0.8, 1.25);
            speed *= 1.0 + 0.1 * (r - 1.0);
            sumLow[cls] += p.low;
            sumPer[cls] += per;
            ++cnt[cls];
        }
        out.bits.push_back(sym);
        out.sample.push_back(p.start);
        out.track.push_back(k == 0 ? 0 : trackPositionFor(pairs[k - 1].start, rate));
        out.flags.push_back(flags);
        out.margin.push_back(static_cast<float>(margin));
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
    char buf[128];
    std::snprintf(buf, sizeof buf, "hysteresis %.2f, smoothing %.2f, baseline %.0f%s%s", hysteresis,
                  smoothing, baseline,
                  polarity == Polarity::Auto
                      ? ""
                      : (polarity == Polarity::Normal ? ", normal" : ", inverted"),
                  measure == Measure::Pulse ? ", pulse only" : "");
    return buf;
}

const std::vector<PassSettings> &standardPasses()
{
    static const std::vector<PassSettings> passes = {
        {0.30, 0.5, 16, 0.4, Polarity::Auto, Measure::Period},
        {0.50, 1.0, 16, 0.4, Polarity::Auto, Measure::Period},
        {0.15, 0.5, 16, 0.3, Polarity::Auto, Measure::Period},
        {0.30, 0.25, 8, 0.4, Polarity::Auto, Measure::Period},
        {0.30, 0.5, 16, 0.4, Polarity::Auto, Measure::Pulse},
        {0.20, 0.8, 32, 0.5, Polarity::Auto, Measure::Period},
    };
    return passes;
}

int32_t trackPositionFor(double nativeSample, double rate)
{
    const double image = nativeSample * kImageRate / rate;
    const double p = std::ceil(image) + 1.0 - static_cast<double>(kImageFirstSample);
    return static_cast<int32_t>(std::clamp(p, 0.0, 2.0e9));
}

SymbolStream decodeSymbols(std::span<const float> samples, double rate,
                           const PassSettings &settings, double zeroPulse)
{
    if (!(zeroPulse > 0))
        zeroPulse = kNominalZero * rate / kImageRate;
    for (int attempt = 0;; ++attempt) {
        const Crossings cx = findCrossings(samples, settings, zeroPulse);
        bool inverted = false;
        const std::vector<Pair> pairs = pairHalves(cx, settings, zeroPulse, inverted);
        std::vector<double> periods;
        periods.reserve(pairs.size());
        for (const Pair &p : pairs)
            periods.push_back(periodOf(p, settings.measure, 12 * zeroPulse));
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
