// The matched sequence reader (robust/matched.h).
#include "robust/matched.h"

#include "core/progress.h"
#include "robust/band.h"
#include "robust/counted.h"
#include "robust/weighed.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace t2000::robust {

namespace {

// The spread of a pulse's length about the learned period: a share of it, at
// least half a sample. A codec keeps each pulse's place on the time grid, so
// the lengths are held closer than the sequence reader's prior holds them; a
// pulse it hollowed out is then not read as two shorter ones.
constexpr double kLengthSpread = 0.025;
constexpr double kLeastSpread = 0.5;
// The level is measured as the mean magnitude over this many "0" periods
// either side of each sample.
constexpr double kLevelZeros = 4.0;
// Fewer certain symbols of a kind than this teach no shape.
constexpr int kLeastLearned = 16;
// Points each piece of a learned symbol is sampled at.
constexpr int kPointsPerPiece = 4;
// Symbols either side whose fit gives the local noise.
constexpr size_t kNoiseWindow = 24;

constexpr double kNone = -std::numeric_limits<double>::infinity();

// "0", "1", pilot, a gap, and a "0" or a "1" whose high half-wave is quiet
// (kinds kZeroAlone and kZeroAlone + 1): the last pulse before a gap, read
// by its pulse alone.
constexpr int kKinds = 6, kQuiet = 3, kZeroAlone = 4;

// The band-limited stretch over its level: the median, over the stretch, of
// the mean magnitude about each sample. One scale for the whole stretch: a
// level that followed the signal would lift a pulse the codec hollowed out
// to its neighbours' level and make it look like another kind.
std::vector<float> normalised(std::span<const float> samples, double zeroPeriod)
{
    std::vector<float> y = bandLimit(samples, 0.2, 16, zeroPeriod / 2);
    const size_t n = y.size();
    std::vector<double> sum(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        sum[i + 1] = sum[i] + std::abs(y[i]);
    const size_t half = static_cast<size_t>(std::max(1.0, std::round(kLevelZeros * zeroPeriod)));
    std::vector<float> level(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i > half ? i - half : 0, b = std::min(n, i + half + 1);
        level[i] = static_cast<float>((sum[b] - sum[a]) / static_cast<double>(b - a));
    }
    std::nth_element(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(n / 2),
                     level.end());
    const float scale = std::max(level[n / 2], 1e-9f);
    for (float &v : y)
        v /= scale;
    return y;
}

// The signal between samples, linearly.
double at(std::span<const float> x, double t)
{
    if (t <= 0)
        return x.front();
    const size_t i = static_cast<size_t>(t);
    if (i + 1 >= x.size())
        return x.back();
    const double f = t - static_cast<double>(i);
    return x[i] * (1 - f) + x[i + 1] * f;
}

// A pulse of one kind and period as the dynamic programme weighs it: its
// correlation with the signal is the sum of coef[j] times the signal's
// integral at offset[j], less half its energy.
struct Template {
    int period = 0;
    std::vector<int> offset;
    std::vector<double> coef;
    std::vector<double> level; // over [offset[j], offset[j + 1]); 0 after the last
    double halfEnergy = 0;
    double prior = 0;
};

// The shape over `period` samples, its first `pieces` pieces only (the rest
// zero).
Template templateOf(const PulseShape &shape, int period, int pieces, int length)
{
    Template t;
    t.period = length;
    std::vector<int> bound(kShapePieces + 1);
    for (int j = 0; j <= kShapePieces; ++j)
        bound[static_cast<size_t>(j)] =
            static_cast<int>(std::lround(static_cast<double>(j) * period / kShapePieces));
    double energy = 0;
    for (int j = 0; j <= pieces; ++j) {
        const double before = j > 0 ? shape[static_cast<size_t>(j - 1)] : 0.0;
        const double after = j < pieces ? shape[static_cast<size_t>(j)] : 0.0;
        t.offset.push_back(bound[static_cast<size_t>(j)]);
        t.coef.push_back(before - after);
        if (j < pieces)
            t.level.push_back(after);
        if (j < pieces)
            energy +=
                after * after * (bound[static_cast<size_t>(j + 1)] - bound[static_cast<size_t>(j)]);
    }
    t.halfEnergy = energy / 2;
    return t;
}

struct Pulse {
    size_t t0;
    int kind, period;
    const Template *shape;
};

class Matched {
public:
    Matched(const PulseLengths &lengths, const LearnedShapes &shapes, std::vector<float> x);
    bool readable() const { return n_ > static_cast<size_t>(2 * longest_); }
    void read();
    void emit(SymbolStream &out) const { emit(out, path_, nullptr); }
    // The stretch read once more, the block `b` of the stream first read
    // held to the count its header states (robust/counted.h); false where
    // no reading keeps to it.
    bool readHeld(const StatedBlock &b, SymbolStream &out) const;
    Progress *progress = nullptr;

private:
    static constexpr int kSweeps = 3;
    void tell(size_t at, size_t of) const
    {
        tellSweep(progress, sweep_, kSweeps, static_cast<int64_t>(at), static_cast<int64_t>(of),
                  4096);
    }
    double score(size_t t0, const Template &t) const
    {
        double v = -t.halfEnergy - t.prior;
        for (size_t j = 0; j < t.offset.size(); ++j)
            v += t.coef[j] * sum_[t0 + static_cast<size_t>(t.offset[j])];
        return v;
    }
    double otherThrough(size_t m, int kind) const;
    void emit(SymbolStream &out, const std::vector<Pulse> &path, const HeldOdds *held) const;
    static StepSort sortOf(int kind)
    {
        return kind == kQuiet ? StepSort::Gap
               : kind == 2    ? StepSort::Pilot
                           : (kind == 1 || kind == kZeroAlone + 1 ? StepSort::One : StepSort::Zero);
    }

    // What the pulse's shape leaves of the signal over it, squared.
    double residual(const Pulse &p) const;

    std::vector<float> x_;
    size_t n_;
    std::vector<double> sum_;
    std::vector<Template> templates_[kKinds];
    char sym_[kKinds] = {'0', '1', '1', '5', '0', '1'};
    int longest_ = 0, gapLength_ = 0;
    double noise_ = 1;
    std::vector<double> alpha_, beta_;
    std::vector<int32_t> back_; // kind * 4096 + index into the kind's templates
    std::vector<Pulse> path_;
    double best_ = 0;
    mutable int sweep_ = 0;
};

Matched::Matched(const PulseLengths &L, const LearnedShapes &shapes, std::vector<float> x)
    : x_(std::move(x)), n_(x_.size()), sum_(n_ + 1, 0.0), noise_(std::max(shapes.noise, 1e-6))
{
    for (size_t i = 0; i < n_; ++i)
        sum_[i + 1] = sum_[i] + x_[i];
    const double zp = L.zeroPeriod, op = L.onePeriod, pp = L.pilotPeriod;
    const double zeroOne = (zp + op) / 2, onePilot = (op + pp) / 2;
    gapLength_ = static_cast<int>(std::min(std::lround(4 * zp), std::lround(std::ceil(1.2 * pp))));
    const int lo[3] = {static_cast<int>(std::floor(0.8 * zp)),
                       static_cast<int>(std::max(std::floor(0.8 * op), std::floor(zeroOne) + 1)),
                       static_cast<int>(std::max(std::floor(0.8 * pp), std::floor(onePilot) + 1))};
    const int hi[3] = {static_cast<int>(std::min(std::ceil(1.2 * zp), std::floor(zeroOne))),
                       static_cast<int>(std::min(std::ceil(1.2 * op), std::floor(onePilot))),
                       static_cast<int>(std::ceil(1.2 * pp))};
    const double period[3] = {zp, op, pp};
    const PulseShape *shape[3] = {&shapes.zero, &shapes.one, &shapes.pilot};
    for (int k = 0; k < kQuiet; ++k) {
        const double spread = std::max(kLeastSpread, kLengthSpread * period[k]);
        for (int T = lo[k]; T <= hi[k]; ++T) {
            const double d = (T - period[k]) / spread;
            const double prior = noise_ * d * d / 2;
            Template t = templateOf(*shape[k], T, kShapePieces, T);
            t.prior = prior;
            templates_[k].push_back(t);
            if (k < 2) {
                Template alone = templateOf(*shape[k], T, kShapePieces / 2, T + gapLength_);
                alone.prior = prior;
                templates_[kZeroAlone + k].push_back(alone);
            }
        }
    }
    Template gap;
    gap.period = gapLength_;
    templates_[kQuiet].push_back(gap);
    for (const auto &ts : templates_)
        for (const Template &t : ts)
            longest_ = std::max(longest_, t.period);
    alpha_.assign(n_ + 1, kNone);
    beta_.assign(n_ + 1, kNone);
    back_.assign(n_ + 1, -1);
}

void Matched::read()
{
    sweep_ = 0;
    for (size_t t1 = 0; t1 <= n_; ++t1) {
        tell(t1, n_);
        if (t1 <= static_cast<size_t>(longest_))
            alpha_[t1] = 0;
        for (int k = 0; k < kKinds; ++k)
            for (size_t j = 0; j < templates_[k].size(); ++j) {
                const Template &t = templates_[k][j];
                if (t1 < static_cast<size_t>(t.period))
                    continue;
                const size_t t0 = t1 - static_cast<size_t>(t.period);
                if (alpha_[t0] == kNone)
                    continue;
                const double v = alpha_[t0] + score(t0, t);
                if (v > alpha_[t1]) {
                    alpha_[t1] = v;
                    back_[t1] = k * 4096 + static_cast<int32_t>(j);
                }
            }
    }
    size_t end = n_;
    for (size_t t = n_ - static_cast<size_t>(longest_); t <= n_; ++t)
        if (alpha_[t] > alpha_[end])
            end = t;
    best_ = alpha_[end];
    for (size_t t = end; t > 0 && back_[t] >= 0;) {
        const int k = back_[t] / 4096;
        const Template &tp = templates_[k][static_cast<size_t>(back_[t] % 4096)];
        const size_t t0 = t - static_cast<size_t>(tp.period);
        path_.push_back({t0, k, tp.period, &tp});
        t = t0;
    }
    std::reverse(path_.begin(), path_.end());
    sweep_ = 1;
    for (size_t t0 = n_ + 1; t0-- > 0;) {
        tell(n_ - t0, n_);
        if (t0 + static_cast<size_t>(longest_) >= n_)
            beta_[t0] = 0;
        for (const auto &ts : templates_)
            for (const Template &t : ts) {
                const size_t t1 = t0 + static_cast<size_t>(t.period);
                if (t1 > n_ || beta_[t1] == kNone)
                    continue;
                beta_[t0] = std::max(beta_[t0], score(t0, t) + beta_[t1]);
            }
    }
}

// The best whole reading whose pulse covering sample m reads another symbol
// than `kind` (or a gap).
double Matched::otherThrough(size_t m, int kind) const
{
    const bool pilot = kind == 2;
    double v = kNone;
    const size_t from = m >= static_cast<size_t>(longest_) ? m - longest_ + 1 : 0;
    for (size_t u0 = from; u0 <= m; ++u0) {
        if (alpha_[u0] == kNone)
            continue;
        for (int k = 0; k < kKinds; ++k) {
            if (sym_[k] == sym_[kind] && (k == 2) == pilot)
                continue;
            for (const Template &t : templates_[k]) {
                const size_t u1 = u0 + static_cast<size_t>(t.period);
                if (u1 <= m || u1 > n_ || beta_[u1] == kNone)
                    continue;
                v = std::max(v, alpha_[u0] + score(u0, t) + beta_[u1]);
            }
        }
    }
    return v;
}

double Matched::residual(const Pulse &p) const
{
    double r = 0;
    const Template &t = *p.shape;
    for (size_t i = 0; i < static_cast<size_t>(t.period); ++i) {
        double v = 0;
        for (size_t j = 0; j < t.level.size(); ++j)
            if (static_cast<int>(i) >= t.offset[j] && static_cast<int>(i) < t.offset[j + 1])
                v = t.level[j];
        const double d = x_[p.t0 + i] - v;
        r += d * d;
    }
    return r;
}

bool Matched::readHeld(const StatedBlock &b, SymbolStream &out) const
{
    // Every template as one step of the programme, and the steps of the
    // stream's symbols in the first reading.
    std::vector<CountedStep> steps;
    std::vector<const Template *> shapes;
    std::vector<int> kinds, firstOf(kKinds, 0);
    for (int k = 0; k < kKinds; ++k) {
        firstOf[static_cast<size_t>(k)] = static_cast<int>(steps.size());
        for (const Template &t : templates_[k]) {
            const int own = k >= kZeroAlone ? t.period - gapLength_ : t.period;
            steps.push_back({t.period, own, sortOf(k)});
            shapes.push_back(&t);
            kinds.push_back(k);
        }
    }
    std::vector<size_t> pulseOf;
    for (size_t i = 0; i < path_.size(); ++i)
        if (path_[i].kind != kQuiet)
            pulseOf.push_back(i);
    if (b.first + b.read > pulseOf.size())
        return false;
    std::vector<int64_t> mids2;
    for (size_t k = b.first; k < b.first + b.read; ++k) {
        const Pulse &p = path_[pulseOf[k]];
        const int own = p.kind >= kZeroAlone ? p.period - gapLength_ : p.period;
        mids2.push_back(2 * static_cast<int64_t>(p.t0) + own);
    }
    const Pulse &last = path_[pulseOf[b.first + b.read - 1]];
    const int lastOwn = last.kind >= kZeroAlone ? last.period - gapLength_ : last.period;
    const int64_t to2 = 2 * (static_cast<int64_t>(last.t0) + lastOwn + gapLength_);
    auto score = [&](size_t t0, size_t step) { return this->score(t0, *shapes[step]); };
    CountedProgramme<decltype(score)> held(n_, steps, score, alpha_, beta_);
    auto tell = [&](int64_t at, int64_t of) { tellSweep(progress, 2, kSweeps, at, of, 4096); };
    if (!held.hold(path_[pulseOf[b.first]].t0, to2, mids2,
                   static_cast<int>(b.symbols) - static_cast<int>(b.read), tell))
        return false;
    auto back = [&](size_t t) {
        if (back_[t] < 0)
            return -1;
        return firstOf[static_cast<size_t>(back_[t] / 4096)] + back_[t] % 4096;
    };
    std::vector<Pulse> path;
    for (const auto &[t0, s] : held.path(back)) {
        const size_t step = static_cast<size_t>(s);
        path.push_back({t0, kinds[step], steps[step].period, shapes[step]});
    }
    const HeldOdds odds = held.odds();
    emit(out, path, &odds);
    return true;
}

void Matched::emit(SymbolStream &out, const std::vector<Pulse> &path, const HeldOdds *held) const
{
    // The noise about the shapes near each symbol: a codec's noise grows and
    // falls from frame to frame, and a symbol is no surer than its
    // neighbourhood's noise allows.
    std::vector<double> prefixRes(path.size() + 1, 0), prefixLen(path.size() + 1, 0);
    for (size_t i = 0; i < path.size(); ++i) {
        const bool pulse = path[i].kind != kQuiet;
        prefixRes[i + 1] = prefixRes[i] + (pulse ? residual(path[i]) : 0);
        prefixLen[i + 1] = prefixLen[i] + (pulse ? path[i].period : 0);
    }
    sweep_ = 2;
    for (size_t i = 0; i < path.size(); ++i) {
        tell(i, path.size());
        const Pulse &p = path[i];
        if (p.kind == kQuiet) {
            if (!out.flags.empty())
                out.flags.back() |= kGap;
            continue;
        }
        const size_t a = i >= kNoiseWindow ? i - kNoiseWindow : 0;
        const size_t b = std::min(path.size(), i + kNoiseWindow + 1);
        const double noise =
            std::max(noise_, prefixLen[b] > prefixLen[a]
                                 ? (prefixRes[b] - prefixRes[a]) / (prefixLen[b] - prefixLen[a])
                                 : 0.0);
        const int own = p.kind >= kZeroAlone ? p.period - gapLength_ : p.period;
        const size_t m = p.t0 + static_cast<size_t>(own / 2);
        const bool inHeld = held && held->holds(m);
        const double other = inHeld ? held->other(m, sortOf(p.kind)) : otherThrough(m, p.kind);
        const double best = inHeld ? held->best : best_;
        const double ratio = other == kNone ? std::numeric_limits<double>::infinity()
                                            : std::max(0.0, best - other) / noise;
        appendWeighed(out, sym_[p.kind], p.kind == 2, p.kind >= kZeroAlone, ratio,
                      static_cast<double>(p.t0));
    }
}

} // namespace

LearnedShapes learnShapes(const SymbolStream &g, std::span<const float> x)
{
    LearnedShapes out;
    const PulseLengths &L = g.lengths;
    const double period[3] = {L.zeroPeriod, L.onePeriod, L.pilotPeriod};
    std::vector<double> acc[3];
    int count[3] = {};
    for (auto &a : acc)
        a.assign(kShapePieces, 0.0);
    auto kindOf = [&](size_t i) {
        if (g.bits[i] == '0')
            return 0;
        if (g.bits[i] != '1')
            return -1;
        return (g.flags[i] & kPilot) ? 2 : 1;
    };
    constexpr uint8_t kDoubt = kSuspect | kMerged | kGap | kSplit;
    auto certain = [&](size_t i) { return (g.flags[i] & kSure) && !(g.flags[i] & kDoubt); };
    std::vector<std::pair<size_t, int>> taken;
    for (size_t i = 1; i + 1 < g.bits.size(); ++i) {
        const int k = kindOf(i);
        if (k < 0 || !certain(i - 1) || !certain(i) || !certain(i + 1))
            continue;
        const double t0 = g.sample[i], T = g.sample[i + 1] - t0;
        if (!(T > 0.8 * period[k] && T < 1.2 * period[k]) || t0 < 0 ||
            t0 + T + 1 >= static_cast<double>(x.size()))
            continue;
        for (int j = 0; j < kShapePieces; ++j) {
            double v = 0;
            for (int q = 0; q < kPointsPerPiece; ++q)
                v += at(x, t0 + T * (j + (q + 0.5) / kPointsPerPiece) / kShapePieces);
            acc[k][static_cast<size_t>(j)] += v / kPointsPerPiece;
        }
        ++count[k];
        taken.emplace_back(i, k);
    }
    PulseShape *shape[3] = {&out.zero, &out.one, &out.pilot};
    for (int k = 0; k < 3; ++k) {
        if (count[k] < kLeastLearned)
            return {};
        for (double &v : acc[k])
            v /= count[k];
    }
    for (int k = 0; k < 3; ++k)
        *shape[k] = acc[k];
    // The noise: what the shapes leave of the signal over the symbols they
    // were learned from.
    double power = 0, covered = 0;
    for (const auto &[i, k] : taken) {
        const double t0 = g.sample[i], T = g.sample[i + 1] - t0;
        for (size_t s = static_cast<size_t>(std::ceil(t0)); static_cast<double>(s) < t0 + T; ++s) {
            const int j =
                std::clamp(static_cast<int>((static_cast<double>(s) - t0) / T * kShapePieces), 0,
                           kShapePieces - 1);
            const double d = x[s] - acc[k][static_cast<size_t>(j)];
            power += d * d;
            covered += 1;
        }
    }
    out.noise = covered > 0 ? power / covered : 0;
    return out;
}

SymbolStream matchedStream(const SymbolStream &guide, std::span<const float> samples,
                           Progress *progress)
{
    SymbolStream out = guidedStream(guide, "matched sequence reader");
    const PulseLengths &L = guide.lengths;
    const double zp = L.zeroPeriod, op = L.onePeriod, pp = L.pilotPeriod;
    if (!(zp >= 6) || !(op > 1.4 * zp) || !(pp > 1.4 * op) || samples.size() < 4 * pp ||
        guide.bits.empty())
        return out;
    std::vector<float> x = normalised(samples, zp);
    const LearnedShapes shapes = learnShapes(guide, x);
    if (!shapes.learned() || !(shapes.noise > 0))
        return out;
    Matched m(L, shapes, std::move(x));
    if (!m.readable())
        return out;
    m.progress = progress;
    m.read();
    m.emit(out);
    // A block the stream reads within a symbol of its header's count, but
    // not with certainty, is read once more held to that count.
    if (const std::optional<StatedBlock> b = blockToHold(out)) {
        SymbolStream held = guidedStream(guide, "matched sequence reader");
        if (m.readHeld(*b, held))
            return held;
    }
    return out;
}

} // namespace t2000::robust
