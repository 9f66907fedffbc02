// The recording and its window of winlen samples. Places are sample numbers
// of the form the walk reads, counted from the first sample after the WAV
// head:
//
//   the window at sample s  ->  file bytes from s + 44 on
//   the first window        ->  sample 1492 (file byte 1536)
//   the last window         ->  the one that ends winlen samples before the
//                               end of the file (or the last the walk's
//                               32-bit positions reach)
//   each read               ->  1,024 bytes into samples (a short read at the
//                               end of the file keeps the older samples
//                               behind it)
//
// These only read and mark; the window's views draw what they leave in the
// state (views/wave_picture.h).
#pragma once

#include "audio/import.h"
#include "core/timing.h"

#include <cstdint>
#include <functional>
#include <string>

namespace t2000 {

struct SignalState;

// Reads 1,024 bytes from the recording's byte position into samples.
void readWindow(SignalState &st);

// Starts marking the window's samples against the threshold of each pair of
// runs, with st.avrlen; the marks are completed on demand.
void markWindow(SignalState &st);

// Seeks to the window at `sample`, reads it and marks it. Throws IOError
// (file not open) with no recording; with one open, an error can only come
// from the read.
void refreshWindow(SignalState &st, int64_t sample);

// Window places are 32-bit track positions in the window program: the last
// window the walk can reach starts at this many samples past the first,
// about 13.5 hours into an 8-bit recording at 44,100 Hz.
constexpr int64_t kWindowReach = 2147483647 - 2 * 1024;

// The notice when a recording runs on past the last window the walk can
// reach.
inline constexpr const char *kBeyondTrackNotice =
    "The recording is longer than the track can reach (2,147,481,599 samples, about 13.5 hours "
    "at 44,100 Hz): the rest of it is not read.";

// Where the recording's windows lie, once it is open: the first and the last
// window's first sample (the last lies before the first for a recording too
// short for one window), and how many bytes lie beyond the last window the
// walk can reach (0 for any recording of less than about 13.5 hours).
struct WindowRange {
    int64_t first = timing::kFirstWalkSample;
    int64_t last = timing::kFirstWalkSample;
    int64_t beyond = 0;
};

// Open's work once a file is chosen, up to the first window's read, in two
// halves so that the audio import (the slow part, for a recording that is
// converted) can run elsewhere (audio::importRecording); after a failed
// import, abandonOpen leaves nothing open; after a successful one,
// openImported opens the recording for reading (a converted recording is
// read from its 8-bit image), calls opened(), sets the byte position to the
// first window and returns where the windows lie. With maxWalkSamples above
// 0, a recording that converts to more samples is refused
// (audio::importRecording) before it is read.
void abandonOpen(SignalState &st);
WindowRange openImported(SignalState &st, const std::string &path, audio::Imported in,
                         const std::function<void()> &opened);

} // namespace t2000
