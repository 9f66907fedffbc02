// The robust decoder's readers in one table: what each is, its family, what
// it costs and when recover() runs it.
//
//   reader            family          cost  runs
//   ----------------  --------------  ----  ------------------------------------
//   default pass      Default         1     first, over the whole recording
//   edges pass        Edges           1     instead of the first, over a
//                                           recording of edges alone
//   integrating       Integrating     0.4   where a file failed, guided by the
//                                           stretch's first stream
//   pulse only        PulseOnly       1     where a file failed
//   two-sided level   TwoSidedLevel   1.3   where a file failed
//   low hysteresis    LowHysteresis   1     where a file failed
//   narrow            Narrow          1     where a file failed
//   wide              Wide            1     where a file failed
//   AC restored       AcRestored      1     where a file failed
//   centred level     CentredLevel    1.3   where a file failed
//   resolved copies   each its source 0.3   where a file failed: every stream
//                                           read before, resolved by integration
//   equalising        Equalised       8     where a file failed: the stretch
//                                           through a filter learned from its
//                                           first stream, then from its own
//                                           crossings (robust/equalise.h)
//   sampled sequence  SampledSequence 750   only where a header pattern was
//                                           found behind pilot tone, on a
//                                           capture whose "0" lasts 1.3 to
//                                           6 samples: the pulses whose
//                                           sampled shapes fit the capture's
//                                           own samples (robust/sampled.h),
//                                           guided by the stretch's first
//                                           stream; it never decides alone
//                                           (robust/verdict.h)
//   fine sequence     FineSequence    120   only where a header pattern was
//                                           found behind pilot tone, on a
//                                           capture whose "0" is too short
//                                           for the sequence reader's grid
//                                           (robust/fine.h), guided by the
//                                           stretch's first stream
//   sequence          Sequence        40    only where a header was found and
//                                           its file failed, guided by the
//                                           stretch's first stream
//   equalised         Equalised       48    the same, on the stretch as the
//   sequence                                equalising reader equalised it
//   matched sequence  Matched         32    only where a header pattern was
//                                           found behind pilot tone and its
//                                           file failed, as the sequence of
//                                           the stretch's own pulse shapes
//                                           learned from its first stream
//                                           (robust/matched.h)
//   equalised matched Equalised       40    the same, on the stretch as the
//                                           equalising reader equalised it
//
// "Where a file failed" is a stretch of the recording that the first pass
// left unrecovered (robust/stretches.h); there the readers run in the
// table's order, one at a time, until every file in the stretch is
// recovered. The pulse-only pass comes first of the passes: the high
// half-waves' noise does not touch its readings.
#pragma once

#include "robust/robust.h"

#include <span>
#include <vector>

namespace t2000::robust {

// How a reader reads.
enum class ReadBy {
    Crossings,   // decodeSymbols() with the reader's settings
    Integrating, // integrateStream(), guided by the stretch's first stream
    Resolving,   // resolveByIntegral() of every stream read before it
    Sequence,    // sequenceStream(), guided by the stretch's first stream
    Guided,      // the reader's own function, guided by the stretch's first stream
};

// A reader guided by the stretch's first stream: the stream it reads of the
// stretch's samples; progress, when given, is told how far it has come and
// asked whether to stop (it then throws Stopped).
using GuidedRead = SymbolStream (*)(const SymbolStream &guide, std::span<const float> samples,
                                    Progress *progress);

// When recover() runs a reader.
enum class Runs {
    First,       // over the whole recording, before any other
    OnlyEdges,   // over the whole recording instead of the first, when that
                 // shows neither file nor pilot tone and the samples look like
                 // edges alone (onlyEdges())
    WhereFailed, // over each stretch the first pass left unrecovered
    // The same, only over a stretch where some reader found a header whose
    // file it did not recover: pilot tone that no reader found a header
    // behind is most often a gap's hiss.
    WhereHeaderFailed,
    // Over a stretch where some reader found a header pattern behind pilot
    // tone, sound or not.
    WhereHeaderSeen,
};

struct Reader {
    const char *name; // for this table and the tests; reports name streams by method
    ReadBy by;
    Family family; // Resolving: each copy keeps the family of its source
    // Time per sample against the default pass (per stream copied, for
    // Resolving): what the progress of a robust decode weighs it by.
    double cost;
    Runs runs;
    PassSettings settings{};   // Crossings only
    GuidedRead read = nullptr; // Guided only
};

// The passes of crossings, each with its settings.
inline constexpr PassSettings kDefaultPass{};
inline constexpr PassSettings kTwoSidedLevelPass{.level = 2.0, .twoSided = true};
inline constexpr PassSettings kLowHysteresisPass{.hysteresis = 0.15, .spike = 0.3};
inline constexpr PassSettings kNarrowPass{.smoothing = 0.25, .baseline = 8.0};
inline constexpr PassSettings kPulseOnlyPass{.measure = Measure::Pulse};
inline constexpr PassSettings kWidePass{
    .hysteresis = 0.20, .smoothing = 0.8, .baseline = 32.0, .spike = 0.5};
// Undoes an AC coupling of about 600 Hz, whose tilt drags the long pulses'
// halves towards the zero line.
inline constexpr PassSettings kAcRestoredPass{.restore = 600.0};
inline constexpr PassSettings kCentredLevelPass{.level = 2.0, .centred = true};
// A recording of edges alone (a head read without equalisation): undoing a
// high-pass far above the band integrates the edges back into pulses.
inline constexpr PassSettings kEdgesPass{.restore = 4000.0};

// Every reader, in the order recover() runs them.
const std::vector<Reader> &readers();

// The reader of a family that reads by crossings; nullptr for the others.
const Reader *crossingsReader(Family family);

// The settings of every pass of crossings in the order of their families
// (Default first), the edges pass left out.
const std::vector<PassSettings> &standardPasses();
// The edges pass's settings.
const PassSettings &edgePass();

} // namespace t2000::robust
