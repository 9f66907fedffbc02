// A session: one open recording, its state and the stages that read it,
// without a window. The window program holds one and shows what it holds;
// the command-line tool, the tests and the benchmarks run the stages on one
// directly.
//
//   open(path)      ->  Open: open the recording, find where its windows
//                       lie, read the first window
//   average()       ->  average: mark the current window with avrlen
//   make()          ->  make: walk the recording and build the symbols,
//                       until the end, a long gap or a stop request
//   findHeader(v)   ->  Find header: the first header of variant v
//   blockCandidates, selectData, crcTest
//                   ->  the block list, the selection of a block, its check
//   outputImage()   ->  what to XEX / to TBA write
//
// Places in the recording are sample numbers of the form the walk reads
// (signal/signal_state.h). The session's own moves of the window (its walk
// and Open's clamping) re-read and re-mark the window only when its place
// changes, as a track bar's change does.
#pragma once

#include "core/position.h"
#include "decode/block.h"
#include "decode/header.h"
#include "session/decode_fields.h"
#include "signal/pulses.h"
#include "signal/signal_state.h"
#include "signal/window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace t2000 {

class Session {
public:
    // The state as the window's creation leaves it: winlen 561, avrlen 64,
    // the window at the first sample with room for ten more places.
    Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    SignalState &state() { return st_; }
    const SignalState &state() const { return st_; }
    DecodeFields &decoded() { return d_; }
    const DecodeFields &decoded() const { return d_; }

    // ---- the recording

    // Throws IOError; a recording that fails to open leaves nothing open.
    // Returns how many bytes lie beyond the last window the walk can reach.
    // state().input tells what the audio import found and did; channel picks
    // the channel of a recording with more than one. With maxWalkSamples
    // above 0, a recording that converts to more samples at 44,100 Hz is
    // refused before it is read. importing, when given, is told the
    // import's progress (audio::importRecording), not the session's.
    int64_t open(const std::string &path, audio::ChannelChoice channel = {},
                 int64_t maxWalkSamples = 0, Progress *importing = nullptr);
    // Open in two halves, for an import run elsewhere (signal/window.h).
    // The caller sets where the window may go (setWindowRange) and reads the
    // first window.
    void abandonOpen() { t2000::abandonOpen(st_); }
    WindowRange openImported(const std::string &path, audio::Imported in,
                             const std::function<void()> &opened = nullptr);
    bool isOpen() const { return st_.wav.isOpen(); }
    void close() { st_.wav.close(); }

    // ---- the window onto it

    int64_t windowStart() const { return at_; }
    int64_t lastWindow() const { return last_; }
    // Where the session's own moves may take the window: a last window
    // before the first is ignored (the range stays as it was); the window is
    // clamped into the range, re-read when that moves it.
    void setWindowRange(const WindowRange &r);
    // Moves the window to `sample`, clamped into the range; re-reads and
    // re-marks it when its place changed.
    void moveWindow(int64_t sample);
    // Seeks to the window at `sample`, reads and marks it, whether or not it
    // moved (a track bar's change in the window program).
    void showWindow(int64_t sample);
    // Reads the next 1,024 bytes at the recording's byte position.
    void readWindow() { t2000::readWindow(st_); }
    void average() { markWindow(st_); }

    // ---- the walk

    // Errors raised by a move of the window (a failed read) end the walk and
    // reach the caller.
    void make() { t2000::walk(st_, own_, WalkEnd::FirstGap); }
    // make's walk, ended only by the recording's end (or a stop request):
    // across silence, noise and the gaps between files.
    void makeWhole() { t2000::walk(st_, own_, WalkEnd::RecordingEnd); }
    // The walk with another host, which keeps the window's place (the window
    // program's track bar).
    template <class Host> void walk(Host &host, WalkEnd end) { t2000::walk(st_, host, end); }

    // Called once per step of make and makeWhole, with the samples walked
    // and the samples between the first and the last window. Unset, a step
    // costs nothing extra.
    std::function<void(int64_t done, int64_t total)> onStep;
    // Called with what each step of make found, before the window moves on.
    std::function<void(const Step &)> onStepped;
    // Told of the progress of every long stage run on the session (the walk,
    // the robust decoder) and asked whether to stop: a stopped walk ends
    // after its step, as stop ends it; the robust decoder throws Stopped.
    Progress *progress = nullptr;

    // ---- the header, the block list and the block

    // Sets blocksync, then looks for the variant's first pattern in the
    // symbols. When there is none, returns std::nullopt and nothing else
    // changes. Otherwise stores the header read in hdr (the other layout's
    // bytes stay as they were), isbasic, namelen and hdrlen.
    std::optional<HeaderFound> findHeader(int item);
    // The header of the variant whose pattern starts at `at`, stored as
    // findHeader stores it (blocksync is left as it is).
    HeaderFound readHeaderAt(int item, SymbolIndex at);
    // The block candidates behind the header at hdrpos (1-based), with
    // blocksync, which is empty until a header search sets it.
    std::vector<int> blockCandidates(int hdrpos) const;
    // The block selection; when the symbols do not hold the block, sets
    // badstart.
    BlockSelection selectData(int address);
    // The block check: when badstart is set, clears it and returns
    // std::nullopt; nothing else changes. Otherwise reads the block at
    // address into blockdata and returns its check bytes.
    std::optional<BlockCheck> crcTest(int address);
    // Forgets the header, its layout and the block read.
    void forgetDecoded();

    // Removes symbol number idx (1-based), when there is one, and the place
    // of the window behind its pulse.
    void deleteSymbol(int idx);

private:
    // The session's own walks move its own window.
    class OwnWindow final : public WalkHost {
    public:
        explicit OwnWindow(Session &s) : s_(s) {}
        int64_t windowStart() const override { return s_.at_; }
        int64_t lastWindow() const override { return s_.last_; }
        void moveWindow(int64_t sample) override { s_.moveWindow(sample); }
        void progress(int64_t done, int64_t total) override
        {
            if (s_.onStep)
                s_.onStep(done, total);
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
        Session &s_;
    };

    SignalState st_;
    DecodeFields d_;
    int64_t at_ = timing::kFirstWalkSample;
    int64_t last_ = timing::kFirstWalkSample + 10;
    OwnWindow own_{*this};
};

} // namespace t2000
