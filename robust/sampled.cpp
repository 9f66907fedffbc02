// The reader of sampled pulse shapes (robust/sampled.h).
#include "robust/sampled.h"

#include "core/progress.h"
#include "robust/weighed.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace t2000::robust {

namespace {

// The sequence reader's own floor: a "0" period of this many samples or more
// it reads on the capture's grid.
constexpr double kSequenceFloor = 6.0;
// A "0" period shorter than this holds no pulse a sample can see.
constexpr double kShortestZero = 1.3;
// Steps of the grid a "0" period spans at least, and the most steps a
// sample.
constexpr double kStepsPerZero = 16.0;
constexpr int kMostSteps = 10;
// The spread of a pulse's length about what the speed makes it, a share of
// it, and at least kLeastSpread samples: wide in the first reading, which
// follows the speed from nothing. The second weighs only lengths within
// kWindow spreads.
constexpr double kFirstSpread = 0.08;
constexpr double kSpread = 0.025;
constexpr double kLeastSpread = 1.0 / 16;
constexpr double kWindow = 4.0;
// Pulses either side whose lengths give the speed at each, and the pulses of
// a kind that give its own period.
constexpr size_t kSpeedWindow = 48;
constexpr size_t kLearnedPulses = 16;
// The envelope is taken over this many pilot periods either side, the level
// (a mean magnitude) over kLevelPilots; the level is at least kLevelFloor of
// the stretch's own median level (a faint gap reads as the quiet it is, not
// as pulses at full scale).
constexpr double kEnvelopePilots = 2.0;
constexpr double kLevelPilots = 4.0;
constexpr double kLevelFloor = 0.05;
// The pulses' shapes are weighed for the hiss raised by up to 2^(kBins *
// kBinStep), in steps of 2^kBinStep; the hiss's variance is at least
// kLeastHiss of the level's square (a 16-bit capture's own steps, and more).
constexpr int kBins = 10;
constexpr double kBinStep = 0.5;
constexpr double kLeastHiss = 1e-5;
// What an edge's nearness adds to a sample's variance is at most this many
// times the hiss's. The edge's place within a step of the grid moves a sample
// near it by little more than the hiss; a larger share, learned from a first
// reading's own misreadings, would let a reading with more edges explain any
// sample cheaply, a "1" read as two "0"s, a stretch of pulses as a run of
// "0"s, and weigh that reading as certain.
constexpr double kMostEdgeVariance = 4.0;
// A sample whose predicted value lies this close to full level (1 - p^2
// below it) is well inside its half-wave: only the hiss moves it.
constexpr double kInside = 0.02;
// The widths of an edge tried, in samples.
constexpr double kWidths[] = {0.05, 0.1,  0.15, 0.2,  0.25, 0.3, 0.35,
                              0.45, 0.55, 0.7,  0.85, 1.0,  1.2};
// A gap is a stretch without pulses this many pilot periods long: a pause
// between header and block, the quiet behind a block. A few "0"s whose edges
// all fall on samples read near the zero line as quiet does, and so many
// "0"s in a row never all keep their edges there, for the tape's speed is
// not a whole number of samples a pulse.
constexpr double kGapPilots = 3.0;

constexpr int kZero = 0, kOne = 1, kPilotKind = 2, kQuiet = 3;
// The last pulse before a gap, read by its low half-wave alone: what
// follows it may be quiet, a level that holds, or the next recording.
constexpr int kZeroAlone = 4, kOneAlone = 5, kKinds = 6;
constexpr double kNone = -std::numeric_limits<double>::infinity();

struct Segment {
    int64_t t0;
    int kind, period;
};

// The share of an edge's step a sample u steps past it has taken: a raised
// cosine `width` steps wide.
double edge(double u, double width)
{
    if (width <= 0)
        return u > 0 ? 1.0 : u < 0 ? 0.0 : 0.5;
    const double v = std::clamp(u / width + 0.5, 0.0, 1.0);
    return (1 - std::cos(std::numbers::pi * v)) / 2;
}

class Sampled {
public:
    Sampled(const PulseLengths &l, std::vector<float> y, std::vector<float> scale);
    bool readable() const { return static_cast<double>(n_) > 8 * l_.pilotPeriod; }
    // The first reading on a grid of `steps` a sample, then what it teaches:
    // the edge's width, the gain, the low shares, the noise, each kind's
    // period and the speed along the stretch.
    void readFirst(int steps);
    // The second reading, weighed by what the first taught, with the best
    // readings from every step on.
    void readWeighed();
    void emit(SymbolStream &out) const;
    Progress *progress = nullptr;

private:
    static constexpr int kSweeps = 4;
    void tell(int64_t at, int64_t of) const { tellSweep(progress, sweep_, kSweeps, at, of, 16384); }
    // The kinds' lengths and shapes on a grid of `steps` a sample.
    void setGrid(int steps);
    // The predicted shape of every kind and length at each phase of the grid:
    // shapes_[k][T - lo][x0] holds the unit values at the samples x0, x0 +
    // steps, ... of a pulse of kind k, T steps long.
    void buildShapes();
    // The values a pulse of kind k, T steps long, predicts at the samples
    // x0, x0 + steps, ... from its start.
    std::vector<float> shapeOf(int kind, int period, int x0, double width,
                               const double shares[]) const;
    // The length in steps a pulse of kind k starting at sample n has by the
    // speed there, and its spread.
    double expected(int k, int64_t n) const
    {
        const bool alone = k >= kZeroAlone;
        return periods_[alone ? k - kZeroAlone : k] *
               speed_[static_cast<size_t>(std::min(n, n_ - 1))];
    }
    double spreadOf(double mu) const { return std::max(kLeastSpread * steps_, spread_ * mu); }
    // The lengths of kind k the reading weighs for a pulse starting near
    // sample n: all of the kind's, or in the second reading those within its
    // window (two steps wider, for a pulse that starts a sample away).
    std::pair<int, int> lengths(int k, int64_t n) const
    {
        int lo = kinds_[k].lo, hi = kinds_[k].hi;
        if (windowed_ && k != kQuiet) {
            const double mu = expected(k, n), reach = kWindow * spreadOf(mu) + 2;
            const int own = k >= kZeroAlone ? gap_ : 0;
            lo = std::max(lo, static_cast<int>(std::floor(mu - reach)) + own);
            hi = std::min(hi, static_cast<int>(std::ceil(mu + reach)) + own);
        }
        return {lo, hi};
    }
    // The log-likelihood of the samples of a pulse of kind k, T steps long,
    // from step t0, less its length's cost.
    double score(int64_t t0, int k, int T) const
    {
        const int64_t n0 = (t0 + steps_ - 1) / steps_;
        if (k == kQuiet)
            return quiet(n0, (t0 + T + steps_ - 1) / steps_);
        const bool alone = k >= kZeroAlone;
        const int own = alone ? T - gap_ : T;
        const double mu = expected(k, n0), sd = spreadOf(mu);
        const double d = (own - mu) / sd;
        if (windowed_ && std::abs(d) > kWindow)
            return kNone;
        const int x0 = static_cast<int>(n0 * steps_ - t0);
        const size_t at = static_cast<size_t>(std::min(n0, n_));
        const Shape &s =
            shapes_[k][static_cast<size_t>(T - kinds_[k].lo)]
                   [static_cast<size_t>(x0 * kBins + (at < bin_.size() ? bin_[at] : 0))];
        const size_t m = std::min(s.linear.size(), static_cast<size_t>(n_) - at);
        double v = m == s.linear.size() ? s.constant : 0.0;
        const float *y = &y_[at];
        const float *yy = &y2_[at];
        for (size_t j = 0; j < m; ++j)
            v += static_cast<double>(y[j]) * s.linear[j] - static_cast<double>(yy[j]) * s.square[j];
        const double rest = alone ? quiet(std::min(n_, n0 + static_cast<int64_t>(m)),
                                          (t0 + T + steps_ - 1) / steps_)
                                  : 0.0;
        return v - d * d / 2 + rest;
    }
    // A gap over samples [n0, n1): any level that holds (the best one being
    // their weighed mean) and the hiss alone about it.
    double quiet(int64_t n0, int64_t n1) const
    {
        n1 = std::min(n1, n_);
        if (n1 <= n0)
            return 0.0;
        const size_t a = static_cast<size_t>(n0), b = static_cast<size_t>(n1);
        const double s0 = sums_[b].weight - sums_[a].weight;
        const double s1 = sums_[b].y - sums_[a].y, s2 = sums_[b].y2 - sums_[a].y2;
        const double spread = std::max(0.0, s2 - s1 * s1 / s0);
        return -spread / (2 * hiss_) - 0.5 * static_cast<double>(n1 - n0) * std::log(hiss_) -
               0.5 * (sums_[b].logScale - sums_[a].logScale);
    }
    void sums();
    void forward();
    void trace();
    void backward();
    void learn();
    double otherThrough(int64_t m, int kind) const;

    struct Kind {
        char sym;
        bool pilot;
        int lo, hi;
    };
    // A pulse's shape as its log-likelihood weighs the samples: sample j
    // adds linear[j] * y - square[j] * y^2, the whole `constant`.
    struct Shape {
        std::vector<float> linear, square;
        double constant = 0;
    };
    // Running sums over the samples for the gaps: of 1 / scale, y / scale,
    // y^2 / scale and log(scale), scale being how much the levelling raised
    // the hiss there.
    struct Sums {
        double weight = 0, y = 0, y2 = 0, logScale = 0;
    };
    PulseLengths l_; // the guide's, in samples
    std::vector<float> y_, y2_;
    std::vector<float> scale_; // how much the levelling raised the hiss at each sample
    std::vector<uint8_t> bin_; // ... in steps of kBinStep, at most kBins - 1
    std::vector<Sums> sums_;
    int64_t n_;
    // What the reading knows in samples: each kind's period, the edge's
    // width, the low shares, the speed at each sample.
    double periodSamples_[3];
    double widthSamples_ = 0.3;
    double shares_[3];
    std::vector<double> speed_;
    // The grid: steps a sample, over the stretch, and the kinds on it.
    int steps_ = 1;
    int64_t N_ = 0;
    double periods_[kKinds] = {};
    Kind kinds_[kKinds] = {};
    int gap_ = 0, longest_ = 0;
    std::vector<std::vector<Shape>> shapes_[kKinds];
    bool windowed_ = false;
    double spread_ = kFirstSpread;
    // The variance of the hiss on the levelled samples (where the levelling
    // did not raise it), and what an edge's nearness adds: a sample near an
    // edge reads by how near, which the grid and the edge's shape give only
    // roughly.
    double hiss_ = 0.01, edgeVariance_ = 0.2;
    std::vector<double> alpha_, beta_;
    std::vector<int32_t> back_;
    std::vector<Segment> path_;
    int64_t end_ = 0;
    double best_ = 0;
    mutable int sweep_ = 0;
};

Sampled::Sampled(const PulseLengths &l, std::vector<float> y, std::vector<float> scale)
    : l_(l), y_(std::move(y)), scale_(std::move(scale)),
      n_(static_cast<int64_t>(y_.size())), periodSamples_{l.zeroPeriod, l.onePeriod, l.pilotPeriod}
{
    auto share = [](double low, double period) {
        return period > 0 && low > 0 ? std::clamp(low / period, 0.3, 0.7) : 0.5;
    };
    shares_[kZero] = share(l.zero, l.zeroPeriod);
    shares_[kOne] = share(l.one, l.onePeriod);
    shares_[kPilotKind] = share(l.pilot, l.pilotPeriod);
    speed_.assign(static_cast<size_t>(n_), 1.0);
    sums();
}

void Sampled::setGrid(int steps)
{
    steps_ = steps;
    N_ = n_ * steps;
    const double f = steps;
    // The kinds' bounds come from the guide's lengths, a fifth either side
    // and never past the middle between two kinds.
    const double zp = l_.zeroPeriod * f, op = l_.onePeriod * f, pp = l_.pilotPeriod * f;
    const double zeroOne = (zp + op) / 2, onePilot = (op + pp) / 2;
    gap_ = static_cast<int>(std::lround(kGapPilots * pp));
    kinds_[kZero] = {'0', false, static_cast<int>(std::floor(0.8 * zp)),
                     static_cast<int>(std::min(std::ceil(1.2 * zp), std::floor(zeroOne)))};
    kinds_[kOne] = {'1', false,
                    static_cast<int>(std::max(std::floor(0.8 * op), std::floor(zeroOne) + 1)),
                    static_cast<int>(std::min(std::ceil(1.2 * op), std::floor(onePilot)))};
    kinds_[kPilotKind] = {
        '1', true, static_cast<int>(std::max(std::floor(0.8 * pp), std::floor(onePilot) + 1)),
        static_cast<int>(std::ceil(1.2 * pp))};
    kinds_[kQuiet] = {'5', false, gap_, gap_};
    for (int k = 0; k < 3; ++k)
        periods_[k] = periodSamples_[k] * f;
    periods_[kQuiet] = gap_;
    for (int k : {kZeroAlone, kOneAlone}) {
        kinds_[k] = kinds_[k - kZeroAlone];
        kinds_[k].lo += gap_;
        kinds_[k].hi += gap_;
        periods_[k] = periods_[k - kZeroAlone];
    }
    longest_ = 0;
    for (const Kind &k : kinds_)
        longest_ = std::max(longest_, k.hi);
    alpha_.assign(static_cast<size_t>(N_ + 1), kNone);
    beta_.assign(static_cast<size_t>(N_ + 1), kNone);
    back_.assign(static_cast<size_t>(N_ + 1), -1);
    buildShapes();
}

std::vector<float> Sampled::shapeOf(int kind, int T, int x0, double width,
                                    const double shares[]) const
{
    const bool alone = kind >= kZeroAlone;
    const double a = std::round(shares[alone ? kind - kZeroAlone : kind] * (alone ? T - gap_ : T));
    // A last pulse alone: its low half-wave and the rising edge that ends it.
    const int end = alone ? static_cast<int>(a) : T;
    std::vector<float> p;
    for (int x = x0; x < end; x += steps_) {
        double v = 1 - 2 * edge(x, width) + 2 * edge(x - a, width);
        if (!alone)
            v -= 2 * edge(x - T, width);
        p.push_back(static_cast<float>(v));
    }
    return p;
}

void Sampled::sums()
{
    const size_t n = y_.size();
    y2_.resize(n);
    bin_.resize(n);
    sums_.assign(n + 1, {});
    for (size_t i = 0; i < n; ++i) {
        const double y = y_[i], g = std::max(1.0f, scale_[i]);
        y2_[i] = static_cast<float>(y * y);
        bin_[i] = static_cast<uint8_t>(
            std::clamp(static_cast<int>(std::ceil(std::log2(g) / kBinStep - 1e-9)), 0, kBins - 1));
        sums_[i + 1] = {sums_[i].weight + 1 / g, sums_[i].y + y / g, sums_[i].y2 + y * y / g,
                        sums_[i].logScale + std::log(g)};
    }
}

void Sampled::buildShapes()
{
    const double width = widthSamples_ * steps_;
    for (int k = 0; k < kKinds; ++k) {
        if (k == kQuiet)
            continue;
        shapes_[k].assign(static_cast<size_t>(kinds_[k].hi - kinds_[k].lo + 1), {});
        for (int T = kinds_[k].lo; T <= kinds_[k].hi; ++T) {
            std::vector<Shape> &byPhase = shapes_[k][static_cast<size_t>(T - kinds_[k].lo)];
            byPhase.resize(static_cast<size_t>(steps_ * kBins));
            for (int x0 = 0; x0 < steps_; ++x0) {
                const std::vector<float> p = shapeOf(k, T, x0, width, shares_);
                for (int b = 0; b < kBins; ++b) {
                    const double g = std::exp2(b * kBinStep);
                    Shape &s = byPhase[static_cast<size_t>(x0 * kBins + b)];
                    s.linear.resize(p.size());
                    s.square.resize(p.size());
                    s.constant = 0;
                    for (size_t j = 0; j < p.size(); ++j) {
                        const double v = p[j];
                        const double var = hiss_ * g + edgeVariance_ * (1 - std::min(1.0, v * v));
                        s.linear[j] = static_cast<float>(v / var);
                        s.square[j] = static_cast<float>(0.5 / var);
                        s.constant += -v * v / (2 * var) - 0.5 * std::log(var);
                    }
                }
            }
        }
    }
}

void Sampled::forward()
{
    std::fill(alpha_.begin(), alpha_.end(), kNone);
    std::fill(back_.begin(), back_.end(), -1);
    for (int64_t t1 = 0; t1 <= N_; ++t1) {
        tell(t1, N_);
        double &a = alpha_[static_cast<size_t>(t1)];
        if (t1 <= longest_)
            a = 0;
        const int64_t n1 = t1 / steps_;
        for (int k = 0; k < kKinds; ++k) {
            // The speed where the pulse ends stands for where it starts:
            // score() weighs it exactly.
            const auto [lo, hi] = lengths(k, n1);
            for (int T = lo; T <= hi && T <= t1; ++T) {
                const int64_t t0 = t1 - T;
                const double from = alpha_[static_cast<size_t>(t0)];
                if (from == kNone)
                    continue;
                const double v = from + score(t0, k, T);
                if (v > a) {
                    a = v;
                    back_[static_cast<size_t>(t1)] = k * 4096 + T;
                }
            }
        }
    }
}

void Sampled::trace()
{
    end_ = N_;
    for (int64_t t = std::max<int64_t>(0, N_ - longest_); t <= N_; ++t)
        if (alpha_[static_cast<size_t>(t)] > alpha_[static_cast<size_t>(end_)])
            end_ = t;
    best_ = alpha_[static_cast<size_t>(end_)];
    path_.clear();
    for (int64_t t = end_; t > 0 && back_[static_cast<size_t>(t)] >= 0;) {
        const int k = back_[static_cast<size_t>(t)] / 4096;
        const int T = back_[static_cast<size_t>(t)] % 4096;
        path_.push_back({t - T, k, T});
        t -= T;
    }
    std::reverse(path_.begin(), path_.end());
}

// From the first reading: the edge's width and the low shares that fit the
// samples best at its places, the gain that scales the shapes to them, what
// they leave as noise, each kind's period, and the speed at each sample from
// the pulse lengths.
void Sampled::learn()
{
    auto residual = [&](double width, const double shares[], int onlyKind, double &gain) {
        double yp = 0, pp = 0, yy = 0;
        for (const Segment &s : path_) {
            if (s.kind > kPilotKind || (onlyKind >= 0 && s.kind != onlyKind))
                continue;
            const int64_t n0 = (s.t0 + steps_ - 1) / steps_;
            const int x0 = static_cast<int>(n0 * steps_ - s.t0);
            const std::vector<float> p = shapeOf(s.kind, s.period, x0, width, shares);
            for (size_t j = 0; j < p.size() && n0 + static_cast<int64_t>(j) < n_; ++j) {
                const double v = y_[static_cast<size_t>(n0) + j];
                yp += v * p[j];
                pp += static_cast<double>(p[j]) * p[j];
                yy += v * v;
            }
        }
        gain = pp > 0 ? yp / pp : 1.0;
        return pp > 0 ? yy - yp * yp / pp : 0.0;
    };
    double gain = 1;
    double least = std::numeric_limits<double>::infinity();
    for (double w : kWidths) {
        const double r = residual(w * steps_, shares_, -1, gain);
        if (r < least) {
            least = r;
            widthSamples_ = w;
        }
    }
    const double width = widthSamples_ * steps_;
    for (int k = 0; k < 3; ++k) {
        double shares[3] = {shares_[0], shares_[1], shares_[2]};
        double bestShare = shares_[k], leastK = std::numeric_limits<double>::infinity();
        for (int d = -6; d <= 6; ++d) {
            shares[k] = std::clamp(shares_[k] + 0.02 * d, 0.25, 0.75);
            const double r = residual(width, shares, k, gain);
            if (r < leastK) {
                leastK = r;
                bestShare = shares[k];
            }
        }
        shares_[k] = bestShare;
    }
    // The gain of the whole fit, the samples scaled to unit shapes.
    residual(width, shares_, -1, gain);
    if (gain > 0.05) {
        for (float &v : y_)
            v = static_cast<float>(v / gain);
        sums();
    }
    // The hiss, from the samples well inside a half-wave (their squared
    // residuals against the hiss's scale there), and what an edge's nearness
    // adds, from the others: the slope of their squared residuals over the
    // hiss against 1 - p^2, by least squares.
    struct Residual {
        double r2, g, q;
    };
    std::vector<Residual> residuals;
    for (const Segment &s : path_) {
        if (s.kind > kPilotKind)
            continue;
        const int64_t n0 = (s.t0 + steps_ - 1) / steps_;
        const int x0 = static_cast<int>(n0 * steps_ - s.t0);
        const std::vector<float> p = shapeOf(s.kind, s.period, x0, width, shares_);
        for (size_t j = 0; j < p.size() && n0 + static_cast<int64_t>(j) < n_; ++j) {
            const size_t i = static_cast<size_t>(n0) + j;
            const double r = y_[i] - p[j];
            residuals.push_back({r * r, std::max(1.0f, scale_[i]),
                                 1 - std::min(1.0, static_cast<double>(p[j]) * p[j])});
        }
    }
    double inside = 0, insideCount = 0;
    for (const Residual &r : residuals)
        if (r.q < kInside) {
            inside += r.r2 / r.g;
            ++insideCount;
        }
    if (insideCount >= kLearnedPulses)
        hiss_ = inside / insideCount;
    double rq = 0, qq = 0;
    for (const Residual &r : residuals)
        if (r.q >= kInside) {
            rq += (r.r2 - hiss_ * r.g) * r.q;
            qq += r.q * r.q;
        }
    if (qq > 0)
        edgeVariance_ = rq / qq;
    hiss_ = std::max(hiss_, kLeastHiss);
    edgeVariance_ = std::clamp(edgeVariance_, 0.0, kMostEdgeVariance * hiss_);
    // Each kind's period: the mean length of its pulses near their median
    // (the guide's crossings may misjudge a pulse that lasts two samples; a
    // median of whole steps would miss a period between two by up to half a
    // step, which a long run of "0"s adds up to a pulse).
    for (int k = 0; k < 3; ++k) {
        std::vector<double> lengths;
        for (const Segment &s : path_)
            if (s.kind == k)
                lengths.push_back(s.period);
        if (lengths.size() < kLearnedPulses)
            continue;
        const auto mid = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
        std::nth_element(lengths.begin(), mid, lengths.end());
        periods_[k] = *mid;
        periodSamples_[k] = periods_[k] / steps_;
    }
    // The speed: each pulse's length against its kind's, the median of the
    // pulses around it, laid over the samples from each pulse's start.
    std::vector<double> ratio;
    std::vector<int64_t> at;
    for (const Segment &s : path_)
        if (s.kind <= kPilotKind) {
            ratio.push_back(s.period / periods_[s.kind]);
            at.push_back(s.t0 / steps_);
        }
    if (ratio.empty())
        return;
    std::vector<double> smooth(ratio.size()), around;
    for (size_t i = 0; i < ratio.size(); ++i) {
        const size_t a = i >= kSpeedWindow ? i - kSpeedWindow : 0;
        const size_t b = std::min(ratio.size(), i + kSpeedWindow + 1);
        around.assign(ratio.begin() + static_cast<std::ptrdiff_t>(a),
                      ratio.begin() + static_cast<std::ptrdiff_t>(b));
        const auto mid = around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2);
        std::nth_element(around.begin(), mid, around.end());
        smooth[i] = *mid;
    }
    size_t i = 0;
    for (int64_t n = 0; n < n_; ++n) {
        while (i + 1 < at.size() && at[i + 1] <= n)
            ++i;
        speed_[static_cast<size_t>(n)] = smooth[i];
    }
}

void Sampled::readFirst(int steps)
{
    sweep_ = 0;
    setGrid(steps);
    forward();
    trace();
    learn();
}

void Sampled::readWeighed()
{

    spread_ = kSpread;
    windowed_ = true;
    setGrid(steps_);
    sweep_ = 1;
    forward();
    trace();
    sweep_ = 2;
    backward();
}

void Sampled::backward()
{
    std::fill(beta_.begin(), beta_.end(), kNone);
    for (int64_t t0 = N_; t0 >= 0; --t0) {
        tell(N_ - t0, N_);
        double &b = beta_[static_cast<size_t>(t0)];
        if (t0 + longest_ >= N_)
            b = 0;
        const int64_t n0 = (t0 + steps_ - 1) / steps_;
        for (int k = 0; k < kKinds; ++k) {
            const auto [lo, hi] = lengths(k, n0);
            for (int T = lo; T <= hi && t0 + T <= N_; ++T) {
                const double to = beta_[static_cast<size_t>(t0 + T)];
                if (to == kNone)
                    continue;
                b = std::max(b, score(t0, k, T) + to);
            }
        }
    }
}

// The best whole reading whose pulse covering step m reads another symbol
// than `kind` (or a gap).
double Sampled::otherThrough(int64_t m, int kind) const
{
    double v = kNone;
    for (int k = 0; k < kKinds; ++k) {
        if (kinds_[k].sym == kinds_[kind].sym && kinds_[k].pilot == kinds_[kind].pilot)
            continue;
        // A last pulse before a gap covers m with its pulse: its gap
        // covering m reads as a gap does, which the gap itself weighs.
        const int reach = k >= kZeroAlone ? kinds_[k].hi - gap_ : kinds_[k].hi;
        for (int64_t u0 = std::max<int64_t>(0, m - reach + 1); u0 <= m; ++u0) {
            const double from = alpha_[static_cast<size_t>(u0)];
            if (from == kNone)
                continue;
            const auto [lo, hi] = lengths(k, (u0 + steps_ - 1) / steps_);
            for (int T = std::max(lo, static_cast<int>(m - u0) + 1); T <= hi && u0 + T <= N_; ++T) {
                const double to = beta_[static_cast<size_t>(u0 + T)];
                if (to != kNone)
                    v = std::max(v, from + score(u0, k, T) + to);
            }
        }
    }
    return v;
}

void Sampled::emit(SymbolStream &out) const
{
    sweep_ = 3;
    const double f = steps_;
    for (size_t i = 0; i < path_.size(); ++i) {
        tell(static_cast<int64_t>(i), static_cast<int64_t>(path_.size()));
        const Segment &p = path_[i];
        if (p.kind == kQuiet) {
            if (!out.flags.empty())
                out.flags.back() |= kGap;
            continue;
        }
        const int own = p.kind >= kZeroAlone ? p.period - gap_ : p.period;
        const double other = otherThrough(p.t0 + own / 2, p.kind);
        const double ratio =
            other == kNone ? std::numeric_limits<double>::infinity() : std::max(0.0, best_ - other);
        appendWeighed(out, kinds_[p.kind].sym, kinds_[p.kind].pilot, p.kind >= kZeroAlone, ratio,
                      static_cast<double>(p.t0) / f);
    }
}

// The samples about the middle of their envelope (the highest and lowest
// sample within a few pilot periods, smoothed), each divided by their mean
// magnitude about it around them. Unlike a mean, the middle of the envelope
// keeps to the zero line where the pulses' halves are unequal in length
// (pilot tone against data) and where the last pulse gives way to a level
// that holds.
struct Levelled {
    std::vector<float> samples;
    // How much the levelling raised the hiss at each sample against the
    // stretch's median level: the square of that level over the sample's.
    std::vector<float> scale;
};

Levelled levelled(std::span<const float> samples, const PulseLengths &l, double sign)
{
    const size_t n = samples.size();
    auto around = [n](size_t i, size_t half) {
        return std::pair<size_t, size_t>{i >= half ? i - half : 0, std::min(n, i + half + 1)};
    };
    const size_t reach =
        static_cast<size_t>(std::max(4.0, std::ceil(kEnvelopePilots * l.pilotPeriod)));
    std::vector<double> mid(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const auto [a, b] = around(i, reach);
        const auto [lo, hi] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(a),
                                                  samples.begin() + static_cast<std::ptrdiff_t>(b));
        mid[i + 1] = mid[i] + (static_cast<double>(*hi) + *lo) / 2;
    }
    std::vector<float> y(n);
    std::vector<double> magnitude(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const auto [a, b] = around(i, reach);
        y[i] = static_cast<float>(samples[i] - (mid[b] - mid[a]) / static_cast<double>(b - a));
        magnitude[i + 1] = magnitude[i] + std::abs(y[i]);
    }
    const size_t wide = static_cast<size_t>(std::max(4.0, std::ceil(kLevelPilots * l.pilotPeriod)));
    std::vector<float> level(n);
    for (size_t i = 0; i < n; ++i) {
        const auto [a, b] = around(i, wide);
        level[i] = static_cast<float>((magnitude[b] - magnitude[a]) / static_cast<double>(b - a));
    }
    std::vector<float> sorted = level;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2),
                     sorted.end());
    const double median = std::max(1e-6, static_cast<double>(sorted[n / 2]));
    const double floor = kLevelFloor * median;
    std::vector<float> scale(n);
    for (size_t i = 0; i < n; ++i) {
        const double at = std::max<double>(level[i], floor);
        y[i] = static_cast<float>(sign * y[i] / at);
        scale[i] = static_cast<float>(median * median / (at * at));
    }
    return {std::move(y), std::move(scale)};
}

} // namespace

SymbolStream sampledSequenceStream(const SymbolStream &guide, std::span<const float> samples,
                                   Progress *progress)
{
    SymbolStream out = guidedStream(guide, "sampled sequence reader");
    const PulseLengths &l = guide.lengths;
    const double zp = l.zeroPeriod, op = l.onePeriod, pp = l.pilotPeriod;
    if (!(zp >= kShortestZero) || zp >= kSequenceFloor || !(op > 1.4 * zp) || !(pp > 1.4 * op))
        return out;
    Levelled y = levelled(samples, l, guide.inverted ? -1.0 : 1.0);
    Sampled seq(l, std::move(y.samples), std::move(y.scale));
    seq.progress = progress;
    if (!seq.readable())
        return out;
    const int steps = std::clamp(static_cast<int>(std::ceil(kStepsPerZero / zp)), 2, kMostSteps);
    seq.readFirst(steps);
    seq.readWeighed();
    seq.emit(out);
    return out;
}

} // namespace t2000::robust
