// The format's timing, written once. Every layer derives its own figures
// from this table: the walk its bounds, the robust decoder its first guess of
// the pulse lengths, the synthesizer the pulses it writes, the views and the
// reports the bounds they draw.
//
//   a symbol is one pulse: a low half-wave, then a high half-wave
//
//   symbol   low half-wave at 44,100 Hz   the walk reads it as
//   ------   --------------------------   ------------------------------
//   pilot    about 21 samples             "1" (a run of 9 samples or more)
//   "1"      about 11 samples             "1" (9 or more)
//   "0"      about 5.5 samples            "0" (3 to 8)
//   noise    0 to 2 samples               "5" (too short to count)
//
//   a second run starting 150 or more samples into the walk's window ends
//   make's walk: a long gap, the end of a tape's first file.
//
//   the recording as the walk reads it: 8-bit unsigned mono at 44,100 Hz,
//   from byte 44 of a canonical WAV file; the walk's track position 0 is
//   the window that starts at byte 1536, sample 1492.
#pragma once

#include <cstdint>

namespace t2000::timing {

// Samples per second of the form the walk reads: a canonical recording's
// rate, and the rate every other recording is converted to.
inline constexpr int kSampleRate = 44100;

// The nominal low half-wave of each kind of pulse, in samples at kSampleRate.
inline constexpr double kPilotLength = 21.0;
inline constexpr double kOneLength = 11.0;
inline constexpr double kZeroLength = 5.5;

// The walk's bounds on a pulse's low run L, in samples: L < kShortestZero is
// a "5" (noise), L > kLongestZero is a "1", anything between a "0".
inline constexpr int kShortestZero = 3;
inline constexpr int kLongestZero = 8;

// The walk's second run starting at or past this index of its window ends
// make's walk (its advance exceeds it).
inline constexpr int kLongGap = 150;

// A canonical WAV file's first sample lies at this byte; sample numbers in
// the reports count from there.
inline constexpr int64_t kWavDataOffset = 44;
// The walk ignores the recording's bytes before this one: track position p
// is the window that starts at byte p + kSkippedBytes.
inline constexpr int64_t kSkippedBytes = 1536;
// The sample number (counted from byte kWavDataOffset) of track position 0.
inline constexpr int64_t kFirstWalkSample = kSkippedBytes - kWavDataOffset;

// Track position p <-> the sample its window starts at.
inline constexpr int64_t sampleOfTrack(int64_t position)
{
    return position + kFirstWalkSample;
}
inline constexpr int64_t trackOfSample(int64_t sample)
{
    return sample - kFirstWalkSample;
}

// The walk's symbol for a low run of `length` samples.
inline constexpr char symbolOfRun(int length)
{
    if (length < kShortestZero)
        return '5';
    return length > kLongestZero ? '1' : '0';
}

} // namespace t2000::timing
