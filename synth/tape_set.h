// Recordings of several tapes one after another, as a box of cassettes is
// dubbed: each tape's recording (synth.h) with stretches of silence or noise
// before, between and after them, in one WAV file.
#pragma once

#include "synth/synth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace t2000::synth {

// A stretch between the tapes: `samples` samples around the centre level,
// with Gaussian noise of sigma `noise` (0: digital silence).
struct Stretch {
    int64_t samples = 0;
    double noise = 0.0;
    uint32_t seed = 7;
};

// One piece of a tape set: a stretch, then a tape recorded with its signal.
struct TapeSetPiece {
    Stretch before;
    Tape tape;
    Signal signal;
};

struct TapeSetRecording {
    std::vector<uint8_t> wav; // the whole file
    // Per tape, in order: where its header's and its block's first pulse
    // start, as sample numbers from the first sample after the WAV head.
    std::vector<int64_t> headerSample, blockSample;
    // Per tape, its own recording (whose sample numbers start at that tape).
    std::vector<Recording> tapes;
};

// Synthesizes every piece and joins them, `after` closing the recording.
// Throws std::invalid_argument as synthesize does.
TapeSetRecording synthesizeSet(const std::vector<TapeSetPiece> &pieces, const Stretch &after = {});

} // namespace t2000::synth
