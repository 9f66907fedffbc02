// Pulse classification. A pulse is a run of level marks 1; its length L in
// samples gives its symbol:
//
//   L = 0, 1, 2   "5"  too short to count (labelled "0" by recognize)
//   L = 3 .. 8    "0"  short pulse
//   L >= 9        "1"  long pulse
//
// Run scan: from index i a low run is the marks 1 while i < winlen; it ends at
// e, just past its last mark 1. The marks 0 after it are skipped. A label is
// one character with its top-left corner at x = e - (L div 2) - 3, y = 18,
// white on the canvas's brush colour.
#pragma once

#include <string>

namespace t2000 {

class Canvas;
class LevelMarker;
class RangeControl;
struct TapeState;

char symbolFor(int runLength);

// Labels every low run of the window "1" (L > 8) or "0". Sets the canvas's
// font colour to white in any case; draws only when draw is set.
void recognize(LevelMarker &levels, int winlen, Canvas &image, bool draw);

struct Step {
    char symbol; // the symbol of the window's second low run
    int advance; // one past that run's start (winlen + 1 when there is none)
};

// One step of the walk: the second low run of the window decides the symbol;
// the first only locates it. While drawing, runs shorter than 3 get a "5".
Step classifyStep(LevelMarker &levels, int winlen, Canvas &image, bool draw);

// What the walk needs from its surroundings.
class WalkHost {
public:
    virtual ~WalkHost() = default;
    // Handles pending user-interface events; called at the start of each step.
    virtual void pumpEvents() = 0;
    // Whether drawing is on now.
    virtual bool drawing() = 0;
    virtual Canvas &waveform() = 0;
};

// Walks the recording from its start, one pulse per step, appending a symbol
// to bits and the window's position to positions at each step, and moving the
// track (whose change handler re-reads and re-marks the window). Ends after
// the step whose advance exceeds 150, that reaches the track's maximum, or
// that saw a stop request. An error raised by a move of the track ends the
// walk at once and reaches the caller.
void walk(TapeState &st, RangeControl &track, WalkHost &host);

} // namespace t2000
