// Pulse classification. A pulse is a run of level marks 1; its length L in
// samples gives its symbol:
//
//   L = 0, 1, 2   "5"  too short to count (labelled "0" by recognize)
//   L = 3 .. 8    "0"  short pulse
//   L >= 9        "1"  long pulse
//
// (timing::symbolOfRun, from the format's timing table)
//
// Run scan: from index i a low run is the marks 1 while i < winlen; it ends at
// e, just past its last mark 1. The marks 0 after it are skipped. A run's
// label is one character with its top-left corner at x = e - (L div 2) - 3,
// y = 18 (the views draw it).
#pragma once

#include "core/progress.h"
#include "core/timing.h"
#include "signal/levels.h"
#include "signal/signal_state.h"

#include <algorithm>
#include <new>

#include <string>

namespace t2000 {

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

// What the walk tells its surroundings and asks them. The walk moves the
// window through its host, which keeps where the window is (the window
// program's track bar, or a session's own position): moveWindow clamps the
// sample into [first window, lastWindow()] and, when and only when the
// window's place changed, re-reads and re-marks it before it returns (it may
// throw: an error of a move ends the walk and reaches its caller). The host
// is told the progress at the start of each step (the window program handles
// its events there), what each step found, and asked after each step whether
// to stop (Progress::cancelled).
class WalkHost : public Progress {
public:
    // The first sample of the window the next step reads.
    virtual int64_t windowStart() const = 0;
    // The last window the walk may move to.
    virtual int64_t lastWindow() const = 0;
    virtual void moveWindow(int64_t sample) = 0;
    // What a step found, before the window moves on.
    virtual void stepped(const Step &) {}
    // Once the window is at the recording's start: forget a stop requested
    // before the walk.
    virtual void started() {}
};

// Where a walk ends besides the recording's end and a stop request: at the
// first long gap, as make does (a tape's first file ends there), or only at
// the end, across silence, noise and the gaps between files.
enum class WalkEnd { FirstGap, RecordingEnd };

// Walks the recording from its first window, one pulse per step, appending a
// symbol to st.bits and the window's first sample to st.windows at each step,
// and moving the window one sample past the start of the pulse it classified.
// Ends after the step whose advance exceeds kLongGap (with WalkEnd::FirstGap),
// that reaches the last window, or after which the host tells of a stop
// request. Progress is told as samples walked of the samples between the
// first and the last window.
// A template, so that a host whose class is final is called without an
// indirection at every step.
template <class Host> void walk(SignalState &st, Host &host, WalkEnd end = WalkEnd::FirstGap);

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

template <class Host> void walk(SignalState &st, Host &host, WalkEnd end)
{
    st.bits.clear();
    st.windows.clear();
    host.moveWindow(timing::kFirstWalkSample);
    if (end == WalkEnd::RecordingEnd) {
        // Each step moves the window on by a sample at least, so the walk to
        // the end holds at most one symbol per sample: room for that many is
        // set aside at once, and the symbols are never copied into a larger
        // store as they grow (the copy would hold both). Only the part
        // written takes memory; where the room cannot be had, they grow.
        const int64_t most = std::max<int64_t>(0, host.lastWindow() - host.windowStart()) + 1;
        try {
            st.bits.reserve(static_cast<size_t>(most));
            st.windows.reserve(static_cast<size_t>(most));
        } catch (const std::bad_alloc &) {
        }
    }
    host.started();
    for (;;) {
        host.progress(host.windowStart() - timing::kFirstWalkSample,
                      host.lastWindow() - timing::kFirstWalkSample);
        const Step step = classifyStep(st.marks, st.winlen);
        host.stepped(step);
        // Read after the step's events: a window moved meanwhile is where
        // the walk goes on from.
        const int64_t at = host.windowStart();
        st.bits.push_back(step.symbol);
        st.windows.push_back(static_cast<int32_t>(at));
        host.moveWindow(std::min<int64_t>(at + step.advance, host.lastWindow()));
        if (step.advance > timing::kLongGap && end == WalkEnd::FirstGap)
            break;
        if (host.windowStart() >= host.lastWindow())
            break;
        if (host.cancelled())
            break;
    }
}

} // namespace t2000
