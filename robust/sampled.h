// A reader of a capture whose pulses last only a few samples (8 to 16 kHz):
// the string of pulses whose sampled shapes explain the samples themselves.
//
// At 8 kHz a "0" lasts about two samples, each of its half-waves about one,
// and a cheap resampler that takes the capture there without a low-pass
// folds what lies above its Nyquist frequency back into the band: the
// values between the samples cannot be rebuilt, but each sample is still
// the tape's level around its own instant, seen through the channel's
// smoothing. A sample well inside a half-wave reads its full level; one
// near an edge reads part of the way, by how near it lies. So a reading of
// pulses at sub-sample places predicts every sample, and the one whose
// predictions fit the samples best, weighed by how far each pulse's length
// lies from what the tape's speed makes it, is the tape's.
//
// The reader finds it by dynamic programming over a grid some eight steps
// to a sample: each pulse of a kind ("0", "1", pilot) starts on a step and
// lasts its period in steps, its edges falling between samples wherever
// the steps put them; a gap is a stretch without pulses. The channel's
// smoothing (how wide an edge is, in samples), the gain, the low
// half-wave's share of each kind and the noise are learned from a first
// reading of the stretch itself, the speed is followed along it from that
// reading's pulse lengths, and a second reading weighs every pulse against
// those. How sure each symbol is comes, as in the sequence reader, from the
// best whole reading that reads another symbol at its place, whose score in
// log-likelihood is the gap to the chosen one.
#pragma once

#include "robust/robust.h"

#include <span>

namespace t2000::robust {

// The stretch read so, guided by its first stream (lengths, level log,
// polarity); places in the capture's own samples. A capture whose "0" lasts
// six samples or more (the sequence reader's own grid reads it), or less
// than about 1.3 (no pulse fits), gives an empty stream.
SymbolStream sampledSequenceStream(const SymbolStream &guide, std::span<const float> samples,
                                   Progress *progress = nullptr);

} // namespace t2000::robust
