// The state of one open recording as the signal stages share it: the
// recording and what the audio import found in it, the window onto it (its
// samples and their level marks, completed on demand while a walk runs),
// the averaging length, and the walk's symbols with the place of each.
//
// Places are sample numbers of the form the walk reads (44,100 Hz), counted
// from the first sample after the WAV head; only the window program turns
// them into track positions.
//
// Every field starts as 0, empty or closed.
#pragma once

#include "audio/import.h"
#include "core/files.h"
#include "core/timing.h"
#include "signal/levels.h"
#include "signal/window_starts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace t2000 {

// The window's length in samples: as many as the waveform image is wide.
constexpr int kWindowLength = 561;

// Each read of the window takes this many bytes of the recording; the level
// marks of its first winlen samples follow them in the same buffer, one
// unused byte apart.
constexpr int kSampleCount = 1024;
constexpr int kLevelsBase = 1025;
constexpr int kLevelsRoom = 1025;
constexpr int kWorkbufSize = kLevelsBase + kLevelsRoom;

struct SignalState {
    SignalState() { marks.begin(workbuf.data(), 0, 1, workbuf.data() + kLevelsBase); }
    SignalState(const SignalState &) = delete;
    SignalState &operator=(const SignalState &) = delete;

    // The walk's symbols, "0", "1" and "5".
    std::string bits;
    // windows[k]: the sample at which the window that classified symbol k
    // starts. The walk moves the window one sample past the start of each
    // pulse it classifies, so windows[k + 1] - 1 is where symbol k's pulse
    // starts.
    // Held in about two bytes each (signal/window_starts.h).
    WindowStarts windows;

    std::vector<uint8_t> workbuf = std::vector<uint8_t>(kWorkbufSize, 0);
    InFile wav;
    int32_t avrlen = 0;
    // The length of the window the stages read, mark and walk.
    int32_t winlen = 0;

    // The marking of the current window, writing into levels.
    LevelMarker marks;

    // What Open found in the recording: its form, whether it was converted,
    // and the decoded samples of a converted one. The 8-bit image itself is
    // handed to wav, so input.image stays empty.
    audio::Imported input;

    uint8_t *samples() { return workbuf.data(); }
    // The level marks of the window, completed first when the last marking
    // was left to finish on demand.
    uint8_t *levels()
    {
        marks.finish();
        return workbuf.data() + kLevelsBase;
    }
};

// Lets the walk's symbols and their places go, with the room set aside for
// them: for a caller that needs them no longer and reads on (the memory goes
// back before what follows takes its own).
inline void releaseSymbols(SignalState &st)
{
    std::string().swap(st.bits);
    st.windows.release();
}

// The sample at which the window that classified symbol k starts; the first
// window's for a symbol the walk did not read.
inline int64_t windowSample(const SignalState &st, int64_t k)
{
    const bool read = k >= 0 && static_cast<size_t>(k) < st.windows.size();
    return read ? st.windows[static_cast<size_t>(k)] : timing::kFirstWalkSample;
}

// Where symbol k's pulse starts, as a sample number: the walk moved the
// window to one past it. For the last symbol, which no window follows, the
// sample before the first window.
inline int64_t symbolSample(const SignalState &st, int64_t k)
{
    const bool followed = k + 1 >= 0 && static_cast<size_t>(k + 1) < st.windows.size();
    return (followed ? st.windows[static_cast<size_t>(k + 1)] : timing::kFirstWalkSample) - 1;
}

} // namespace t2000
