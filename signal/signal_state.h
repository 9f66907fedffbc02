// The shared state as the signal stages use it: the fields every stage shares
// and the level marking of the current window, which writes the window's
// marks into the levels region of workbuf, on demand while a walk runs, and
// what the audio import found in the open recording.
#pragma once

#include "audio/import.h"
#include "core/state.h"
#include "signal/levels.h"

namespace t2000 {

// The window's length in samples: as many as the waveform image is wide.
constexpr int kWindowLength = 561;

struct SignalState : TapeState {
    SignalState() { marks.begin(workbuf.data(), 0, 1, workbuf.data() + kLevelsBase); }

    // The length of the window the stages read, mark and walk.
    int32_t winlen = 0;

    // The marking of the current window, writing into levels.
    LevelMarker marks;

    // What Open found in the recording: its form, whether it was converted,
    // and the decoded samples of a converted one. The 8-bit image itself is
    // handed to wav, so input.image stays empty.
    audio::Imported input;

    // The level marks of the window, completed first when the last marking
    // was left to finish on demand.
    uint8_t *levels()
    {
        marks.finish();
        return workbuf.data() + kLevelsBase;
    }
};

} // namespace t2000
