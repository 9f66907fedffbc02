// Pulse classification. A pulse is a run of level marks 1; its length L in
// samples gives its symbol:
//
//   L = 0, 1, 2   "5"  too short to count (labelled "0" by recognize)
//   L = 3 .. 8    "0"  short pulse
//   L >= 9        "1"  long pulse
//
// Run scan: from index i a low run is the marks 1 while i < winlen; it ends at
// e, just past its last mark 1. The marks 0 after it are skipped. A run's
// label is one character with its top-left corner at x = e - (L div 2) - 3,
// y = 18 (the views draw it).
#pragma once

#include "core/progress.h"
#include "signal/levels.h"

#include <string>

namespace t2000 {

class RangeControl;
struct SignalState;

char symbolFor(int runLength);

// Calls label(x, y, ch) for every low run of the window: "1" for L > 8,
// otherwise "0" (an empty run at index 0 included).
template <class F> void forEachRunLabel(LevelMarker &levels, int winlen, F &&label);

struct Step {
    char symbol;     // the symbol of the window's second low run
    int advance;     // one past that run's start (winlen + 1 when there is none)
    int firstEnd;    // the first low run: samples 0 .. firstEnd - 1
    int secondStart; // the second low run: secondStart .. secondEnd - 1
    int secondEnd;
    int firstLength() const { return firstEnd; }
    int secondLength() const { return secondEnd - secondStart; }
};

// One step of the walk: the second low run of the window decides the symbol;
// the first only locates it.
Step classifyStep(LevelMarker &levels, int winlen);

// What the walk tells its surroundings and asks them: its progress at the
// start of each step (the track's position of its maximum; the window
// handles its events there), what each step found, and, after each step,
// whether to stop (Progress::cancelled).
class WalkHost : public Progress {
public:
    // What a step found, before the track moves on.
    virtual void stepped(const Step &) {}
    // Once the track is at the recording's start: forget a stop requested
    // before the walk.
    virtual void started() {}
};

// Where a walk ends besides the recording's end and a stop request: at the
// first long gap, as make does (a tape's first file ends there), or only at
// the end, across silence, noise and the gaps between files.
enum class WalkEnd { FirstGap, RecordingEnd };

// Walks the recording from its start, one pulse per step, appending a symbol
// to bits and the window's position to positions at each step, and moving the
// track (whose change handler re-reads and re-marks the window). Ends after
// the step whose advance exceeds 150 (with WalkEnd::FirstGap), that reaches
// the track's maximum, or after which the host tells of a stop request. An error raised by a move
// of the track ends the walk at once and reaches the caller.
void walk(SignalState &st, RangeControl &track, WalkHost &host, WalkEnd end = WalkEnd::FirstGap);

constexpr int kLabelY = 18;

// The x of the label of a run of length L that ends at e.
constexpr int labelX(int end, int length)
{
    return end - length / 2 - 3;
}

// Scans the low run from i: returns its end and leaves i there.
inline int scanLow(LevelMarker &lv, int winlen, int &i)
{
    while (i < winlen && lv.at(i) == 1)
        ++i;
    return i;
}

// Skips the marks 0 from i.
inline void skipHigh(LevelMarker &lv, int winlen, int &i)
{
    while (i < winlen && lv.at(i) == 0)
        ++i;
}

template <class F> void forEachRunLabel(LevelMarker &levels, int winlen, F &&label)
{
    int i = 0;
    do {
        int start = i;
        int e = scanLow(levels, winlen, i);
        int length = e - start;
        label(labelX(e, length), kLabelY, length > 8 ? '1' : '0');
        skipHigh(levels, winlen, i);
    } while (i < winlen);
}

} // namespace t2000
