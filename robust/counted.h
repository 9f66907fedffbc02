// A reading held to the length of the block its header states.
//
// The header states how many bytes its block holds, so the block is exactly
// that many symbols after its sync, then its check byte, then a gap. The
// readers that weigh whole readings of a stretch (the sequence reader and
// those built like it) find the best string of pulses by dynamic programming
// over the samples; a reading that gains or loses a symbol inside the block
// scores close to the right one where the noise hollows a pulse or fills a
// short pair in, and those readings make a symbol suspect, or read the block
// a symbol long or short. Such a reading ends one symbol past or before the
// block's end: held to the count, it must gain or lose another symbol to end
// where the block ends, and the readings left that differ from the one taken
// at a symbol are those where two slips cancel (or one symbol is read as
// another), whose odds are what the acceptance rule sums.
//
// The count is taken from the stream's own reading: its first header behind
// pilot tone that passes its check. Where that reading's block already reads
// with certainty, nothing is held. Counts are whole bytes, so a header whose
// count is wrong lies eight symbols or more away from the block as read and
// is never held to: only a block read within one symbol of the count is.
//
// The counting follows the reading first taken: each pulse counts at its
// middle, and a reading is held at every sample to within kCountBand symbols
// of the first reading's count there (a reading further off holds four slips
// or more, each weighed as unlikely as a single slip's odds allow, and is
// left out).
#pragma once

#include "robust/robust.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace t2000::robust {

// What a step of the programme reads.
enum class StepSort : uint8_t { Zero, One, Pilot, Gap };

// One step of the programme: a pulse (or a gap) of one kind and length.
struct CountedStep {
    int period = 0; // samples it covers
    int own = 0;    // samples of the pulse itself, a gap after it left out
    StepSort sort = StepSort::Zero;
};

// The block the stream's first sound header states, as the stream reads it:
// the sync's first symbol, the symbols from there to the check byte's last,
// and the symbols the stream reads up to the gap behind it.
struct StatedBlock {
    size_t first = 0;
    size_t symbols = 0;
    size_t read = 0;
};

// The block of the first header of s behind pilot tone whose check passes,
// when the stream reads it within one symbol of the header's count and not
// already with certainty; nullopt otherwise.
std::optional<StatedBlock> blockToHold(const SymbolStream &s);

// What a held reading weighs its symbols against, for a reader's flagging:
// the best held reading, the best held one through another symbol at sample
// m, and whether sample m lies in the held region (past the block's start).
struct HeldOdds {
    double best;
    std::function<double(size_t, StepSort)> other;
    std::function<bool(size_t)> holds;
};

// Symbols a held reading may lie off the first reading's count at any sample.
inline constexpr int kCountBand = 2;
// The longest block region held, in samples: the held programme keeps some
// 50 bytes per sample of it.
inline constexpr size_t kLongestHeld = size_t{1} << 23;

// The programme once more over the same steps, each reading held to a count
// of symbols between two places. Score(t0, step) is what step scores from
// sample t0; alpha and beta the first programme's best scores of readings
// ending and starting at each sample, back(t) the step of its best reading
// ending at t (-1: none).
template <class Score> class CountedProgramme {
public:
    static constexpr int kLayers = 2 * kCountBand + 1;
    static constexpr double kNone = -std::numeric_limits<double>::infinity();

    CountedProgramme(size_t n, const std::vector<CountedStep> &steps, Score score,
                     const std::vector<double> &alpha, const std::vector<double> &beta)
        : n_(n), steps_(steps), score_(std::move(score)), alpha_(alpha), beta_(beta)
    {
        for (const CountedStep &s : steps_)
            longest_ = std::max(longest_, s.period);
    }

    // Holds every reading to `gain` symbols more than the first reading
    // counts over (from, to2 / 2]: from is where the first reading's block
    // starts, mids2 the first reading's pulses' middles there, doubled.
    // False when the region is too long to hold or no reading keeps to it.
    bool hold(size_t from, int64_t to2, const std::vector<int64_t> &mids2, int gain,
              const std::function<void(int64_t, int64_t)> &tell)
    {
        if (from <= static_cast<size_t>(longest_) || from >= n_ || n_ - from > kLongestHeld ||
            std::abs(gain) >= kCountBand)
            return false;
        a_ = from;
        to2_ = to2;
        target_ = kCountBand + gain;
        w0_ = a_ - static_cast<size_t>(longest_);
        const size_t w = n_ - w0_ + 1;
        cum_.assign(n_ - a_ + 1, 0);
        {
            size_t k = 0;
            for (size_t t = a_; t <= n_; ++t) {
                while (k < mids2.size() && mids2[k] <= 2 * static_cast<int64_t>(t))
                    ++k;
                cum_[t - a_] = static_cast<int32_t>(k);
            }
        }
        fa_.assign(w * kLayers, -std::numeric_limits<float>::infinity());
        fb_.assign(w * kLayers, -std::numeric_limits<float>::infinity());
        back_.assign(w * kLayers, -1);
        for (size_t t = w0_; t <= a_; ++t)
            if (alpha_[t] != kNone)
                fa_[at(kCountBand, t)] = 0;
        // Forward.
        for (size_t t1 = a_ + 1; t1 <= n_; ++t1) {
            if (tell)
                tell(static_cast<int64_t>(t1 - a_), static_cast<int64_t>(2 * (n_ - a_)));
            for (size_t s = 0; s < steps_.size(); ++s) {
                const size_t t0 = t1 - static_cast<size_t>(steps_[s].period);
                const int delta = shift(s, t0, t1);
                double v[kLayers];
                bool any = false;
                for (int l = 0; l < kLayers; ++l) {
                    v[l] = fwd(l, t0);
                    any |= v[l] != kNone;
                }
                if (!any)
                    continue;
                const double sc = score_(t0, s);
                for (int l0 = 0; l0 < kLayers; ++l0) {
                    const int l1 = l0 + delta;
                    if (l1 < 0 || l1 >= kLayers || v[l0] == kNone)
                        continue;
                    const double c = v[l0] + sc;
                    if (c > fwd(l1, t1)) {
                        fa_[at(l1, t1)] = static_cast<float>(c - alpha_[t1]);
                        back_[at(l1, t1)] = static_cast<int16_t>(s);
                    }
                }
            }
        }
        // Backward.
        for (size_t t0 = n_ + 1; t0-- > a_;) {
            if (tell && t0 >= a_)
                tell(static_cast<int64_t>(2 * n_ - a_ - t0), static_cast<int64_t>(2 * (n_ - a_)));
            double best[kLayers];
            for (double &b : best)
                b = kNone;
            if (t0 + static_cast<size_t>(longest_) >= n_)
                best[target_] = 0;
            for (size_t s = 0; s < steps_.size(); ++s) {
                const size_t t1 = t0 + static_cast<size_t>(steps_[s].period);
                if (t1 > n_)
                    continue;
                const int delta = shift(s, t0, t1);
                double sc = kNone;
                for (int l0 = 0; l0 < kLayers; ++l0) {
                    const int l1 = l0 + delta;
                    if (l1 < 0 || l1 >= kLayers)
                        continue;
                    const double b = bwd(l1, t1);
                    if (b == kNone)
                        continue;
                    if (sc == kNone)
                        sc = score_(t0, s);
                    best[l0] = std::max(best[l0], sc + b);
                }
            }
            for (int l = 0; l < kLayers; ++l)
                if (best[l] != kNone && beta_[t0] != kNone)
                    fb_[at(l, t0)] = static_cast<float>(best[l] - beta_[t0]);
        }
        end_ = n_;
        best_ = kNone;
        for (size_t t = n_ - static_cast<size_t>(longest_); t <= n_; ++t)
            if (fwd(target_, t) > best_) {
                best_ = fwd(target_, t);
                end_ = t;
            }
        return best_ != kNone;
    }

    // The best held reading: its score, and its steps as (first sample,
    // step), the part before the block's start traced by `back`.
    double best() const { return best_; }
    std::vector<std::pair<size_t, int>> path(const std::function<int(size_t)> &back) const
    {
        std::vector<std::pair<size_t, int>> out;
        int l = target_;
        for (size_t t = end_; t > 0;) {
            const bool held = t > a_;
            const int s = held ? back_[at(l, t)] : back(t);
            if (s < 0)
                break;
            const size_t t0 = t - static_cast<size_t>(steps_[static_cast<size_t>(s)].period);
            if (held)
                l -= shift(static_cast<size_t>(s), t0, t);
            out.emplace_back(t0, s);
            t = t0;
        }
        std::reverse(out.begin(), out.end());
        return out;
    }

    // The best held reading whose step covering sample m (past the block's
    // start) reads something other than `sort`.
    double otherThrough(size_t m, StepSort sort) const
    {
        double v = kNone;
        const size_t from = m - static_cast<size_t>(longest_) + 1;
        for (size_t u0 = from; u0 <= m; ++u0) {
            double a[kLayers];
            bool any = false;
            for (int l = 0; l < kLayers; ++l) {
                a[l] = fwd(l, u0);
                any |= a[l] != kNone;
            }
            if (!any)
                continue;
            for (size_t s = 0; s < steps_.size(); ++s) {
                if (steps_[s].sort == sort)
                    continue;
                const size_t u1 = u0 + static_cast<size_t>(steps_[s].period);
                if (u1 <= m || u1 > n_)
                    continue;
                const int delta = shift(s, u0, u1);
                double through = kNone;
                for (int l0 = 0; l0 < kLayers; ++l0) {
                    const int l1 = l0 + delta;
                    if (l1 < 0 || l1 >= kLayers || a[l0] == kNone)
                        continue;
                    const double b = bwd(l1, u1);
                    if (b != kNone)
                        through = std::max(through, a[l0] + b);
                }
                if (through != kNone)
                    v = std::max(v, through + score_(u0, s));
            }
        }
        return v;
    }

    // Whether a symbol whose step covers sample m lies in the held region.
    bool holds(size_t m) const { return m > a_; }

    // The three above as a reader's flagging asks them, for as long as this
    // programme lives.
    HeldOdds odds() const
    {
        return {best(), [this](size_t m, StepSort sort) { return otherThrough(m, sort); },
                [this](size_t m) { return holds(m); }};
    }

private:
    // The best held score of readings ending at t in layer l.
    double fwd(int l, size_t t) const
    {
        const float f = fa_[at(l, t)];
        return f == -std::numeric_limits<float>::infinity() || alpha_[t] == kNone
                   ? kNone
                   : alpha_[t] + static_cast<double>(f);
    }
    double bwd(int l, size_t t) const
    {
        const float f = fb_[at(l, t)];
        return f == -std::numeric_limits<float>::infinity() || beta_[t] == kNone
                   ? kNone
                   : beta_[t] + static_cast<double>(f);
    }
    // Where layer l of sample t lies in the held scores: a sample's layers
    // side by side.
    size_t at(int l, size_t t) const { return (t - w0_) * kLayers + static_cast<size_t>(l); }
    int32_t cumAt(size_t t) const { return t <= a_ ? 0 : cum_[t - a_]; }
    // The layers step s from t0 to t1 moves a reading by: one for its own
    // pulse where its middle lies in the region, less the first reading's
    // middles it passes.
    int shift(size_t s, size_t t0, size_t t1) const
    {
        const CountedStep &st = steps_[s];
        const int64_t mid2 = 2 * static_cast<int64_t>(t0) + st.own;
        const int own =
            st.sort != StepSort::Gap && mid2 > 2 * static_cast<int64_t>(a_) && mid2 <= to2_;
        return own - (cumAt(t1) - cumAt(t0));
    }

    size_t n_;
    const std::vector<CountedStep> &steps_;
    Score score_;
    const std::vector<double> &alpha_, &beta_;
    int longest_ = 0;
    size_t a_ = 0, w0_ = 0, end_ = 0;
    int64_t to2_ = 0;
    int target_ = kCountBand;
    double best_ = kNone;
    std::vector<int32_t> cum_;
    std::vector<float> fa_, fb_;
    std::vector<int16_t> back_;
};

} // namespace t2000::robust
