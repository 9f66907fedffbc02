// resolveByIntegral() (robust/robust.h): a stream's uncertain readings read
// once more by integrating the band-limited signal where a "0" and a "1"
// differ, instead of timing its crossings.
#include "robust/band.h"
#include "robust/robust.h"

#include <algorithm>
#include <cmath>

namespace t2000::robust {

namespace {

// An integral that reads its symbol by this much of the level it would show
// at full strength decides it: a changed or confirmed reading, a last pulse
// before a gap, and two readings side by side read again from the first.
constexpr double kDecides = 0.6;
constexpr double kDecidesBeforeGap = 0.4;
constexpr double kDecidesPair = 0.45;
// The last pulse before a gap, timed in the recording itself, reads with
// certainty this far from the bound between a "0" and a "1", in parts of
// the way to the class centre.
constexpr double kGapPulseMargin = 0.5;
// Certain symbols either side that give the local speed, and how many of
// them it takes.
constexpr size_t kSpeedWindow = 8;
constexpr int kSpeedSymbols = 4;
// A lopsided "1" is read again when it lasts this share of a "1" ...
constexpr double kShortestOne = 0.85, kLongestOne = 1.2;
// ... and its own level is at most this many times the level logged there.
constexpr double kOwnLevelAtMost = 1.5;
// Two readings side by side read again must fill the time the two took to
// within this share.
constexpr double kPairFills = 0.15;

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

struct Verdict {
    char sym;
    double margin;
};

// The stream being resolved: `in` as read, `out` as resolved so far.
class Resolver {
public:
    Resolver(const SymbolStream &in, std::span<const float> samples, SymbolStream &out)
        : in_(in), samples_(samples), out_(out), zp_(in.lengths.zeroPeriod),
          op_(in.lengths.onePeriod), y_(bandLimit(samples, 0.5, 16, zp_ / 2)),
          sign_(in.inverted ? -1.0 : 1.0), n_(out.bits.size())
    {
    }

    void resolveUncertain();
    void acceptLopsidedOnes();
    void readPairsAgain();

private:
    // The local speed from the certain symbols around symbol k.
    double localSpeed(size_t k) const
    {
        double actual = 0, expected = 0;
        int used = 0;
        for (size_t j = k > kSpeedWindow ? k - kSpeedWindow : 0;
             j < std::min(n_ - 1, k + kSpeedWindow + 1); ++j) {
            if (j == k || !(in_.flags[j] & kSure) || (in_.flags[j] & (kPilot | kGap)))
                continue;
            actual += in_.sample[j + 1] - in_.sample[j];
            expected += in_.bits[j] == '0' ? zp_ : op_;
            ++used;
        }
        return used >= kSpeedSymbols ? actual / expected : 1.0;
    }
    double levelAt(double t) const
    {
        if (in_.levelLog.empty())
            return in_.level;
        const size_t li = std::min(static_cast<size_t>(std::max(0.0, t)) / SymbolStream::kLevelStep,
                                   in_.levelLog.size() - 1);
        return static_cast<double>(in_.levelLog[li]);
    }
    // Where a "0" and a "1" that start at t differ: [z/2, o/2) is high after
    // a "0" and low in a "1"; [z, min(1.5 z, o)) is the next pulse after a
    // "0" and high in a "1". Before a gap only the first stretch counts.
    Verdict verdict(double t, double z, double o, bool gap) const
    {
        const double r1 = sign_ * integrate(y_, t + z / 2, t + o / 2);
        const double r2 = gap ? 0.0 : sign_ * integrate(y_, t + z, t + std::min(1.5 * z, o));
        const double full = levelAt(t) * ((o / 2 - z / 2) + (gap ? 0.0 : std::min(1.5 * z, o) - z));
        if (!(full > 0))
            return Verdict{'5', 0.0};
        const double d = r1 - r2;
        return Verdict{d > 0 ? '0' : '1', std::abs(d) / full};
    }
    double integrateAbs(double a, double b) const
    {
        double sum = 0;
        const int64_t len = static_cast<int64_t>(y_.size());
        for (int64_t i = static_cast<int64_t>(std::max(0.0, a));
             i < std::min<int64_t>(len, static_cast<int64_t>(b)); ++i)
            sum += std::abs(y_[static_cast<size_t>(i)]);
        return sum;
    }
    bool timeGapPulse(size_t k);
    void resolveGapPulse(size_t k, const Verdict &v);

    const SymbolStream &in_;
    std::span<const float> samples_;
    SymbolStream &out_;
    const double zp_, op_;
    const std::vector<float> y_;
    const double sign_;
    const size_t n_;
};

// Every uncertain reading of a "0" or a "1" that may not have gained or lost
// a symbol, and every last pulse before a gap not read with certainty: the
// integral confirms or changes it.
void Resolver::resolveUncertain()
{
    for (size_t k = 0; k < n_; ++k) {
        const uint8_t f = in_.flags[k];
        const bool gap = (f & kGap) && !(f & kPulseSure) && !(f & kPilot);
        if (!gap && ((f & (kSure | kSuspect | kGap | kPilot)) ||
                     (in_.bits[k] != '0' && in_.bits[k] != '1')))
            continue;
        const double speed = localSpeed(k);
        const Verdict v = verdict(in_.sample[k], zp_ * speed, op_ * speed, gap);
        if (gap) {
            resolveGapPulse(k, v);
            continue;
        }
        if (v.margin < kDecides)
            continue;
        if (v.sym == in_.bits[k]) {
            out_.flags[k] |= kSure;
            out_.margin[k] = static_cast<float>(std::min(1.0, v.margin));
        } else {
            // The integral outweighs a period that was read uncertainly, but
            // a symbol changed stays uncertain.
            out_.bits[k] = v.sym;
            out_.pulse[k] = v.sym;
        }
    }
}

// The last pulse before a gap: only its own length tells. Timed in the
// recording when it can be, else read by the integral v.
void Resolver::resolveGapPulse(size_t k, const Verdict &v)
{
    if (timeGapPulse(k))
        return;
    if (v.margin < kDecidesBeforeGap)
        return;
    if (v.sym == in_.pulse[k]) {
        out_.flags[k] |= kPulseSure;
    } else {
        out_.bits[k] = v.sym;
        out_.pulse[k] = v.sym;
    }
}

// The end of the last pulse before a gap found in the recording itself
// against the mid level of the symbols before it, which what follows the gap
// cannot shift; true when that reads the pulse with certainty.
bool Resolver::timeGapPulse(size_t k)
{
    const double z = zp_ * localSpeed(k), o = op_ * localSpeed(k);
    const double t = in_.sample[k];
    const int64_t a = static_cast<int64_t>(std::max(0.0, t - 4 * o));
    const int64_t e = static_cast<int64_t>(t);
    const int64_t len = static_cast<int64_t>(samples_.size());
    if (!(e - a > 8 && e + static_cast<int64_t>(o) + 2 < len))
        return false;
    double mid = 0;
    for (int64_t i = a; i < e; ++i)
        mid += samples_[static_cast<size_t>(i)];
    mid /= static_cast<double>(e - a);
    auto at = [&](int64_t i) {
        double sum = 0;
        for (int64_t j = i - 1; j <= i + 1; ++j)
            sum += samples_[static_cast<size_t>(std::clamp<int64_t>(j, 0, len - 1))];
        return sign_ * (sum / 3 - mid);
    };
    double end = -1;
    for (int64_t i = e + 2; i < e + static_cast<int64_t>(o); ++i) {
        if (at(i - 1) < 0 && at(i) >= 0) {
            end = static_cast<double>(i - 1) + at(i - 1) / (at(i - 1) - at(i));
            break;
        }
    }
    if (!(end > t))
        return false;
    const double period = 2 * (end - t);
    const double t01 = std::sqrt(z * o);
    const double m = std::abs(std::log(period / t01)) / std::log(o / t01);
    const char c = period < t01 ? '0' : '1';
    if (m < kGapPulseMargin)
        return false;
    out_.bits[k] = c;
    out_.pulse[k] = c;
    out_.flags[k] |= kPulseSure;
    return true;
}

// A "1" whose halves clearly disagree may be two "0"s that lost the
// crossings between them, or a "1" whose crossing a sudden change of level
// moved (the edge of a dropout). When it lasts as long as a "1" and its
// integral clearly reads a "1" (no high half-wave where a "0" would end), it
// is a "1", only uncertain: two merged "0"s keep their high half-wave there.
void Resolver::acceptLopsidedOnes()
{
    for (size_t k = 0; k + 1 < n_; ++k) {
        const uint8_t f = in_.flags[k];
        if (!(f & kSuspect) || (f & (kPilot | kGap | kSplit)) || in_.bits[k] != '1')
            continue;
        const double speed = localSpeed(k);
        const double z = zp_ * speed, o = op_ * speed;
        const double period = in_.sample[k + 1] - in_.sample[k];
        if (period < kShortestOne * o || period > kLongestOne * o)
            continue;
        // Against the level of the symbol itself: in a dropout the level
        // logged before it would make every integral look faint.
        const double t = in_.sample[k];
        const double local = std::abs(integrateAbs(t, t + o)) / o;
        const double logged = levelAt(t);
        const double r1 = sign_ * integrate(y_, t + z / 2, t + o / 2);
        const double r2 = sign_ * integrate(y_, t + z, t + std::min(1.5 * z, o));
        const double full = local * ((o / 2 - z / 2) + (std::min(1.5 * z, o) - z));
        if (!(full > 0) || local > kOwnLevelAtMost * logged)
            continue;
        if (r2 - r1 >= kDecides * full)
            out_.flags[k] = static_cast<uint8_t>(out_.flags[k] & ~(kSuspect | kSure));
    }
}

// Two uncertain readings side by side whose shared crossing moved: read
// both from the first one's start, the second where the first ends by the
// integral, and take them when both are clear and together fill the time
// the two took. A pulse split in two (one symbol, not two) never fills it.
void Resolver::readPairsAgain()
{
    auto soft = [&](size_t k) {
        const uint8_t f = out_.flags[k];
        if (f & (kSure | kPilot | kGap))
            return false;
        if ((f & kSuspect) && !(f & kSplit))
            return false;
        return out_.bits[k] == '0' || out_.bits[k] == '1';
    };
    for (size_t k = 0; k + 2 < n_; ++k) {
        if (!soft(k) || !soft(k + 1))
            continue;
        const double speed = localSpeed(k);
        const double z = zp_ * speed, o = op_ * speed;
        const double t = in_.sample[k];
        const Verdict a = verdict(t, z, o, false);
        const double ta = a.sym == '0' ? z : o;
        const Verdict b = verdict(t + ta, z, o, false);
        const double tb = b.sym == '0' ? z : o;
        const double total = in_.sample[k + 2] - t;
        if (a.margin < kDecidesPair || b.margin < kDecidesPair ||
            std::abs(ta + tb - total) > kPairFills * (ta + tb))
            continue;
        for (size_t j = k; j < k + 2; ++j) {
            const Verdict &v = j == k ? a : b;
            out_.bits[j] = v.sym;
            out_.pulse[j] = v.sym;
            out_.flags[j] = static_cast<uint8_t>((out_.flags[j] & ~(kSuspect | kSplit)) | kSure);
            out_.margin[j] = static_cast<float>(std::min(1.0, v.margin));
        }
        ++k;
    }
}

} // namespace

SymbolStream resolveByIntegral(const SymbolStream &in, std::span<const float> samples)
{
    SymbolStream s = in;
    s.method = in.method + ", settled by integration";
    const double zp = in.lengths.zeroPeriod, op = in.lengths.onePeriod;
    if (!(zp > 0) || !(op > zp))
        return s;
    Resolver r(in, samples, s);
    r.resolveUncertain();
    r.acceptLopsidedOnes();
    r.readPairsAgain();
    return s;
}

} // namespace t2000::robust
