#include "robust/readers.h"

#include "robust/equalise.h"
#include "robust/fine.h"
#include "robust/matched.h"
#include "robust/sampled.h"

namespace t2000::robust {

const std::vector<Reader> &readers()
{
    static const std::vector<Reader> table = {
        {"default pass", ReadBy::Crossings, Family::Default, 1.0, Runs::First, kDefaultPass},
        {"edges pass", ReadBy::Crossings, Family::Edges, 1.0, Runs::OnlyEdges, kEdgesPass},
        // The integrating reader first of the further readers: it errs least
        // like the crossings of the first.
        {"integrating", ReadBy::Integrating, Family::Integrating, 1.0, Runs::WhereFailed},
        {"pulse only", ReadBy::Crossings, Family::PulseOnly, 1.0, Runs::WhereFailed,
         kPulseOnlyPass},
        {"two-sided level", ReadBy::Crossings, Family::TwoSidedLevel, 1.3, Runs::WhereFailed,
         kTwoSidedLevelPass},
        {"low hysteresis", ReadBy::Crossings, Family::LowHysteresis, 1.0, Runs::WhereFailed,
         kLowHysteresisPass},
        {"narrow", ReadBy::Crossings, Family::Narrow, 1.0, Runs::WhereFailed, kNarrowPass},
        {"wide", ReadBy::Crossings, Family::Wide, 1.0, Runs::WhereFailed, kWidePass},
        {"AC restored", ReadBy::Crossings, Family::AcRestored, 1.0, Runs::WhereFailed,
         kAcRestoredPass},
        {"centred level", ReadBy::Crossings, Family::CentredLevel, 1.3, Runs::WhereFailed,
         kCentredLevelPass},
        {"resolved copies", ReadBy::Resolving, Family::Own, 0.3, Runs::WhereFailed},
        // A channel that lost the highs moves each crossing by the pulses
        // around it: the stretch is equalised by the filter that turns it
        // into the square shapes its first stream read, then read by
        // crossings.
        {"equalising",
         ReadBy::Guided,
         Family::Equalised,
         8.0,
         Runs::WhereFailed,
         {},
         equalisedStream},
        // Where a "0" lasts one or two samples (8 to 16 kHz captures), the
        // capture's own samples: each reads its level around its instant, a
        // sample near an edge part of the way, so the pulses at sub-sample
        // places whose predicted samples fit best are the tape's. It reads
        // before the finer grid's reader, whose interpolation rebuilds
        // what an aliasing resampler folded into the band as if it were
        // signal. Some 750 times a pass's time per sample of the capture;
        // on any other capture it returns at once.
        {"sampled sequence",
         ReadBy::Guided,
         Family::SampledSequence,
         750.0,
         Runs::WhereHeaderSeen,
         {},
         sampledSequenceStream},
        // Where a "0" lasts one or two samples (8 to 16 kHz captures) the
        // sequence reader below has no room for timing and reads nothing:
        // this one reads that stretch on a grid two to eight times finer,
        // some three times a sequence reading's time per sample of the
        // capture. On any other capture it returns at once. A header of such a capture is
        // often worn past its check too, so it reads wherever a header
        // pattern lies behind pilot tone.
        {"fine sequence",
         ReadBy::Guided,
         Family::FineSequence,
         120.0,
         Runs::WhereHeaderSeen,
         {},
         fineSequenceStream},
        // It weighs every way of cutting the stretch into pulses, some forty
        // times the time of a pass.
        {"sequence", ReadBy::Sequence, Family::Sequence, 40.0, Runs::WhereHeaderFailed},
        // The sequence reader once more, on the stretch the equalising reader
        // equalised: heavy hiss on a head that lost the highs. One family
        // with the equalising reader: both read the same equalised samples.
        {"equalised sequence",
         ReadBy::Guided,
         Family::Equalised,
         48.0,
         Runs::WhereHeaderFailed,
         {},
         equalisedSequenceStream},
        // A lossy codec replaced the highs by noise: the stretch read as the
        // sequence of its own pulse shapes, learned from its first stream,
        // which weigh the highs no more than the recording holds them. Some
        // four fifths of the sequence reader's time. The codec's noise
        // spoils a header's crossings as much as its block's, so it reads
        // wherever a header pattern lies behind pilot tone.
        {"matched sequence",
         ReadBy::Guided,
         Family::Matched,
         32.0,
         Runs::WhereHeaderSeen,
         {},
         matchedStream},
        // The matched sequence reader on the equalised stretch: a worn head
        // under heavy hiss, where the filter left the pulses' shapes
        // unequal and the hiss coloured. One family with the equalising
        // reader: it reads the same equalised samples. The matched reader's
        // time and two equalisings.
        {"equalised matched",
         ReadBy::Guided,
         Family::Equalised,
         40.0,
         Runs::WhereHeaderFailed,
         {},
         equalisedMatchedStream},
    };
    return table;
}

const Reader *crossingsReader(Family family)
{
    for (const Reader &r : readers())
        if (r.by == ReadBy::Crossings && r.family == family)
            return &r;
    return nullptr;
}

const std::vector<PassSettings> &standardPasses()
{
    static const std::vector<PassSettings> passes = [] {
        std::vector<PassSettings> out;
        for (Family f :
             {Family::Default, Family::TwoSidedLevel, Family::LowHysteresis, Family::Narrow,
              Family::PulseOnly, Family::Wide, Family::AcRestored, Family::CentredLevel})
            out.push_back(crossingsReader(f)->settings);
        return out;
    }();
    return passes;
}

const PassSettings &edgePass()
{
    return crossingsReader(Family::Edges)->settings;
}

} // namespace t2000::robust
