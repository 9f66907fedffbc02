// Steps 3 to 5 of a pass (robust/robust.h): the half-waves paired into
// symbols, the pulse lengths learned from the recording, and each symbol
// classified with how sure its reading is.
#include "robust/robust.h"

#include "core/timing.h"
#include "robust/crossings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace t2000::robust {

namespace {

// The period of a "1" over that of a "0", as the format writes them: the seed
// of the "1" class wherever the recording has too few "1"s to learn it from.
constexpr double kOneRatio = timing::kOneLength / timing::kZeroLength;
// Where a tape's pilot pulses are as long as its "1"s, the pilot class is
// set this far above the "1" period, beyond the longest "1" a drifting tape
// plays, so that every long pulse reads as a "1": about the format's pilot
// over its "1".
constexpr double kNoPilotRatio = 1.91;
static_assert(kNoPilotRatio > timing::kPilotLength / timing::kOneLength - 0.01 &&
              kNoPilotRatio < timing::kPilotLength / timing::kOneLength + 0.01);

// A period this far from its class bound, in parts of the way to the class
// centre, reads with certainty; the pulse before a gap, whose end leans
// towards the level of what follows, needs the wider kGapMargin.
constexpr double kSureMargin = 0.3;
constexpr double kGapMargin = 0.75;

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
    out.windowSample.reserve(n);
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
        out.windowSample.push_back(k == 0 ? timing::kFirstWalkSample
                                          : windowSampleAfter(pairs[k - 1].start, rate));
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

int64_t windowSampleAfter(double nativeSample, double rate)
{
    // The walk classifies a pulse in the window that starts one sample past
    // the start of the pulse before it.
    const double p = std::ceil(imageSample(nativeSample, rate)) + 1.0;
    return static_cast<int64_t>(std::clamp(p, static_cast<double>(timing::kFirstWalkSample),
                                           2.0e9 + static_cast<double>(timing::kFirstWalkSample)));
}

SymbolStream decodeSymbols(std::span<const float> samples, double rate,
                           const PassSettings &settings, double zeroPulse)
{
    if (!(zeroPulse > 0))
        zeroPulse = timing::kZeroLength * rate / timing::kSampleRate;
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