// A window-free session: the shared state, the track bar's model and the
// waveform canvas of the window, strung together as the window strings them,
// with drawing off throughout. The command-line tool, the tests and the
// benchmarks run the signal stages through it.
//
//   open(path)  ->  Open: open the recording, set the track's range, read the
//                   first window
//   average()   ->  average: mark the current window with state().avrlen
//   make()      ->  make: walk the recording and build bits; then clear the
//                   stop request, as the make button does
//
// Every move of the track re-reads, re-marks and re-labels the window
// (refreshWindow), exactly as the window's track change does. The canvas
// keeps the waveform image's size but is never drawn on.
#pragma once

#include "core/range_control.h"
#include "signal/signal_state.h"
#include "signal/pulses.h"
#include "views/wave_picture.h"
#include "signal/window.h"
#include "views/canvas.h"

#include <functional>
#include <string>

namespace t2000 {

// The waveform image's size; its width is the window length.
constexpr int kWaveWidth = 561;

class HeadlessSession {
public:
    // The state as the window's creation leaves it: winlen 561, avrlen 64,
    // the track at 0 in the range 0 to 10.
    HeadlessSession();
    HeadlessSession(const HeadlessSession &) = delete;
    HeadlessSession &operator=(const HeadlessSession &) = delete;

    SignalState &state() { return st_; }
    const SignalState &state() const { return st_; }
    RangeControl &track() { return track_; }

    // Throws IOError; a recording that fails to open leaves nothing open.
    void open(const std::string &path);
    void average();
    // Errors raised by a move of the track (a failed read) end the walk and
    // reach the caller.
    void make();

    // Called once per step of make, where the window handles its pending
    // events, with the track's position and maximum. Unset, a step costs
    // nothing extra.
    std::function<void(int position, int max)> onStep;

private:
    class Host : public WalkHost {
    public:
        explicit Host(HeadlessSession &s) : s_(s) {}
        void pumpEvents() override
        {
            if (s_.onStep)
                s_.onStep(s_.track_.position(), s_.track_.max());
        }
        bool drawing() override { return false; }
        WavePicture &waveform() override { return s_.picture_; }

    private:
        HeadlessSession &s_;
    };

    SignalState st_;
    RangeControl track_{0, 10, 0};
    Canvas image_{kWaveWidth, kWaveHeight};
    WavePicture picture_{image_};
    Host host_{*this};
};

} // namespace t2000
