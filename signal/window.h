// The recording and its window of winlen samples.
//
//   track position p  ->  the window starting at file byte p + 1536
//   track range       ->  0 .. file size - 1536 - winlen
//   each read         ->  1,024 bytes into samples (a short read at the end of
//                         the file keeps the older samples behind it)
//   waveform          ->  black background, sample i at (i, samples[i] div 2)
//                         in aqua
#pragma once

#include "audio/import.h"

#include <functional>
#include <string>

namespace t2000 {

class RangeControl;
class WavePicture;
struct SignalState;

// Reads 1,024 bytes from the recording's byte position into samples and,
// while drawing, draws the window on black (the brush is left black).
void showWindow(SignalState &st, WavePicture &image, bool draw);

// Marks the window's samples against the threshold of each pair of runs;
// while drawing, plots the marks and the threshold. Without drawing the marks
// are completed on demand.
void averageWindow(SignalState &st, WavePicture &image, bool draw);

// Labels the window's pulses.
void recognizeWindow(SignalState &st, WavePicture &image, bool draw);

// The work of a track change: seek to the window at position, read and draw
// it, mark it and label it. Throws IOError (file not open) with no recording.
void refreshWindow(SignalState &st, int position, WavePicture &image, bool draw);

// Open's work once a file is chosen: opens it for reading through the audio
// import (st.input tells what it found; a converted recording is read from
// its 8-bit image; a failure, also audio that cannot be decoded, leaves
// nothing open), calls opened(), sets the byte position to the first window,
// sets the track's maximum to the last window's position (the track ignores a
// negative one and clamps its position, re-reading the window when that
// moves it), and reads and draws the window at the byte position.
void openRecording(SignalState &st, RangeControl &track, const std::string &path,
                   WavePicture &image, bool draw, const std::function<void()> &opened,
                   audio::ChannelChoice channel = {});

} // namespace t2000
