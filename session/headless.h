// A window-free session: the shared state and the track bar's model, strung
// together as the window strings them, with nothing drawn. The command-line
// tool, the tests and the benchmarks run the signal stages through it.
//
//   open(path)  ->  Open: open the recording, set the track's range, read the
//                   first window
//   average()   ->  average: mark the current window with state().avrlen
//   make()      ->  make: walk the recording and build bits, until the end,
//                   a long gap or a stop request (progress)
//
// Every move of the track re-reads and re-marks the window (refreshWindow),
// exactly as the window's track change does.
#pragma once

#include "core/range_control.h"
#include "signal/pulses.h"
#include "signal/signal_state.h"

#include <functional>
#include <string>

namespace t2000 {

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
    // Returns how many bytes lie beyond the last window the track can reach.
    // state().input tells what the audio import found and did; channel picks
    // the channel of a recording with more than one.
    // With maxWalkSamples above 0, a recording that converts to more samples
    // at 44,100 Hz is refused before it is read.
    int64_t open(const std::string &path, audio::ChannelChoice channel = {},
                 int64_t maxWalkSamples = 0);
    void average();
    // Errors raised by a move of the track (a failed read) end the walk and
    // reach the caller.
    void make();
    // make's walk, ended only by the recording's end (or a stop request):
    // across silence, noise and the gaps between files.
    void makeWhole();

    // Called once per step of make, where the window handles its pending
    // events, with the track's position and maximum. Unset, a step costs
    // nothing extra.
    std::function<void(int position, int max)> onStep;
    // Called with what each step of make found, before the track moves on.
    std::function<void(const Step &)> onStepped;
    // Told of the progress of every long stage run on the session (the walk,
    // the robust decoder) and asked whether to stop: a stopped walk ends
    // after its step, as stop ends it; the robust decoder throws Stopped.
    Progress *progress = nullptr;

private:
    class Host : public WalkHost {
    public:
        explicit Host(HeadlessSession &s) : s_(s) {}
        void progress(int64_t done, int64_t total) override
        {
            if (s_.onStep)
                s_.onStep(s_.track_.position(), s_.track_.max());
            if (s_.progress)
                s_.progress->progress(done, total);
        }
        void stepped(const Step &step) override
        {
            if (s_.onStepped)
                s_.onStepped(step);
        }
        bool cancelled() const override { return s_.progress && s_.progress->cancelled(); }

    private:
        HeadlessSession &s_;
    };

    SignalState st_;
    RangeControl track_{0, 10, 0};
    Host host_{*this};
};

} // namespace t2000
