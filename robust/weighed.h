// The symbols of the readers that weigh whole readings of a stretch (the
// sequence reader and those built like it): each symbol is flagged by the
// log-likelihood ratio of the best reading with another symbol at its
// place, against the reading taken.
#pragma once

#include "core/progress.h"
#include "core/timing.h"
#include "robust/robust.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace t2000::robust {

// From this ratio a symbol counts as read with certainty: the best other
// reading is e^-kSureRatio as likely.
inline constexpr double kSureRatio = 14.0;
// Below this ratio the other reading is too likely to weigh: the symbol is
// suspect. Between the two it carries the other reading's odds.
inline constexpr double kOddsRatio = 4.0;

// Appends symbol `sym`, whose pulse starts at native sample `start`, read
// with `ratio` (infinite where no other reading passes through it); `pilot`
// and `gap` flag a pilot pulse and one with a gap after it.
inline void appendWeighed(SymbolStream &out, char sym, bool pilot, bool gap, double ratio,
                          double start)
{
    uint8_t flags = pilot ? kPilot : 0;
    if (gap)
        flags |= kGap;
    float odds = 0;
    if (ratio >= kSureRatio) {
        flags |= kSure | kPulseSure;
    } else if (ratio < kOddsRatio) {
        flags |= kSuspect;
    } else {
        flags |= kOdds;
        odds = static_cast<float>(std::exp(-ratio));
    }
    out.slipOdds.push_back(odds);
    out.bits.push_back(sym);
    out.pulse.push_back(sym);
    out.windowSample.push_back(out.sample.empty() ? timing::kFirstWalkSample
                                                  : windowSampleAfter(out.sample.back(), out.rate));
    out.sample.push_back(start);
    out.flags.push_back(flags);
    out.margin.push_back(static_cast<float>(std::clamp(ratio / (2 * kSureRatio), 0.0, 1.0)));
}

// Tells progress, when given, how far a reading of `sweeps` sweeps over a
// stretch has come: step `at` of `of` of sweep `sweep`, every `every` steps;
// the sweeps count alike. Throws Stopped when told to stop.
inline void tellSweep(Progress *progress, int sweep, int sweeps, int64_t at, int64_t of,
                      int64_t every)
{
    if (!progress || at % every != 0)
        return;
    if (progress->cancelled())
        throw Stopped();
    const double part = of > 0 ? static_cast<double>(at) / static_cast<double>(of) : 1.0;
    progress->progress(std::llround((sweep + part) * 1e6), std::llround(sweeps * 1e6));
}

} // namespace t2000::robust
