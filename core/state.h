// Small values and types the stages share: the rate and the first sample of
// the form the walk reads (from the format's timing table), the averaging
// length at start, and a range of symbols.
#pragma once

#include "core/position.h"
#include "core/timing.h"

#include <cstdint>

namespace t2000 {

// Samples per second of the form the walk reads: a canonical recording's
// rate, and the rate every other recording is converted to.
constexpr int kSamplesPerSecond = timing::kSampleRate;

// A canonical WAV file's first sample lies at this byte; the reports count
// sample numbers from there.
constexpr int64_t kWavDataOffset = timing::kWavDataOffset;

// The averaging length at start.
constexpr int kDefaultAvrlen = 64;

} // namespace t2000
