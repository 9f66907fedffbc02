// The shared state as the signal stages use it: the fields every stage shares
// and the level marking of the current window, which writes the window's
// marks into the levels region of workbuf, on demand while a walk runs.
#pragma once

#include "core/state.h"
#include "signal/levels.h"

namespace t2000 {

struct SignalState : TapeState {
    SignalState() { marks.begin(workbuf.data(), 0, 1, workbuf.data() + kLevelsBase); }

    // The marking of the current window, writing into levels.
    LevelMarker marks;

    // The level marks of the window, completed first when the last marking
    // was left to finish on demand.
    uint8_t *levels()
    {
        marks.finish();
        return workbuf.data() + kLevelsBase;
    }
};

} // namespace t2000
