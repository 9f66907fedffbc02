// The recording and its window of winlen samples.
//
//   track position p  ->  the window starting at file byte p + 1536
//   track range       ->  0 .. file size - 1536 - winlen
//   each read         ->  1,024 bytes into samples (a short read at the end of
//                         the file keeps the older samples behind it)
//
// These only read and mark; the window's views draw what they leave in the
// state (views/wave_picture.h).
#pragma once

#include "audio/import.h"

#include <functional>
#include <string>

namespace t2000 {

class RangeControl;
struct SignalState;
struct TapeState;

// Reads 1,024 bytes from the recording's byte position into samples.
void readWindow(SignalState &st);

// Starts marking the window's samples against the threshold of each pair of
// runs, with st.avrlen; the marks are completed on demand.
void markWindow(SignalState &st);

// The work of a track change: seek to the window at position, read it and
// mark it. Throws IOError (file not open) with no recording; with one open,
// an error can only come from the read.
void refreshWindow(SignalState &st, int position);

// Where symbol k's pulse starts, as a sample number counted from the first
// sample after the WAV head: the walk moved the window to one past it.
int64_t symbolSample(const TapeState &st, int64_t k);

// Track positions are 32-bit: the last window the track can reach starts at
// this position, about 13.5 hours into an 8-bit recording at 44,100 Hz.
constexpr int kTrackLimit = 2147483647 - 2 * 1024;

// The notice when a recording runs on past the last window the track can
// reach.
inline constexpr const char *kBeyondTrackNotice =
    "The recording is longer than the track can reach (2,147,481,599 samples, about 13.5 hours "
    "at 44,100 Hz): the rest of it is not read.";

// Open's work once a file is chosen, up to the first window's read: opens it
// for reading through the audio import (st.input tells what it found; a
// converted recording is read from its 8-bit image; a failure, also audio
// that cannot be decoded, leaves nothing open), calls opened(), sets the byte
// position to the first window and sets the track's maximum to the last
// window's position (the track ignores a negative one and clamps its
// position, re-reading the window when that moves it). The caller then reads
// the window at the byte position. Returns how many bytes of the recording
// lie beyond the last window the track can reach (0 for any recording of
// less than about 13.5 hours).
// With maxWalkSamples above 0, a recording that converts to more samples is
// refused (audio::importRecording) before it is read.
int64_t openRecording(SignalState &st, RangeControl &track, const std::string &path,
                      const std::function<void()> &opened, audio::ChannelChoice channel = {},
                      int64_t maxWalkSamples = 0);

// openRecording in two halves, so that the audio import (the slow part, for
// a recording that is converted) can run elsewhere: after a failed import,
// abandonOpen leaves nothing open; after a successful one, openImported does
// the rest with what it found.
void abandonOpen(SignalState &st);
int64_t openImported(SignalState &st, RangeControl &track, const std::string &path,
                     audio::Imported in, const std::function<void()> &opened);

} // namespace t2000
