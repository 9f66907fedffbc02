// Readers that read a low-rate capture on a finer grid than its own.
//
// At 8 to 16 kHz a "0" lasts one to two samples: a pulse's place falls
// between samples, and readers that time edges or fit shapes on the sample
// grid lose it. The samples of a capture are a band-limited signal, so the
// values between them are known to the precision of the samples themselves:
// a windowed-sinc interpolation rebuilds them, and the reader then runs on
// the finer grid; every place it finds is given back in the capture's own
// samples. Nothing is converted before the robust decoder reads: the
// interpolation lies inside the reader, over one stretch at a time.
#pragma once

#include "robust/robust.h"

#include <span>
#include <vector>

namespace t2000::robust {

// The grid a capture whose "0" period is zeroPeriod samples is read on:
// the whole number of steps per sample that makes a "0" period at least
// about as long as at 44.1 kHz; 1 where it already is.
int fineFactor(double zeroPeriod);

// The samples interpolated `factor` times as densely (sample i of the input
// is sample i * factor of the output), by a Hann-windowed sinc.
std::vector<float> interpolated(std::span<const float> samples, int factor);

// The sequence reader (sequenceStream()) on the finer grid of a capture too
// coarse for it, guided by the stretch's first stream; places in the
// capture's own samples. A capture the sequence reader reads on its own grid
// gives an empty stream: that reader reads it.
SymbolStream fineSequenceStream(const SymbolStream &guide, std::span<const float> samples,
                                Progress *progress = nullptr);

} // namespace t2000::robust
