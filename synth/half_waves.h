// The two halves of the float renderer, shared by the recording of one tape
// (damage.h) and the recording of a tape of many files (structures.h):
//
//   a track     the half-waves of the pulses laid out on the tape's own time
//               (nominal samples, 1/44,100 s at speed 1), with stretches at
//               the centre level between them, and where each symbol starts
//   its play    the track through a Damage's transport, filters and noise
//               into float samples at the Damage's rate
#pragma once

#include "synth/damage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace t2000::synth {

// One half-wave on the tape, in nominal samples.
struct HalfWave {
    double start;
    double length;
    float level; // -1 low, +1 high, 0 the centre level (no pulse)
};

// Where a tape laid out on a track lies: the indices in the track's symbols
// of its header's and its block's first symbol, and the tape times at which
// the header and the block begin and end.
struct TapeMarks {
    size_t headerIndex = 0, blockIndex = 0;
    double headerStart = 0, headerEnd = 0, blockStart = 0, blockEnd = 0;
};

class HalfWaveTrack {
public:
    // With wholeSamples every edge lies at the exact running end rounded to a
    // whole sample (at least one sample a half-wave), so the rounding never
    // accumulates.
    explicit HalfWaveTrack(bool wholeSamples) : whole_(wholeSamples) {}

    void add(double length, float level);
    // One symbol's pulse: its low half-wave, then its high one; with a glitch
    // the high half-wave holds a dip (a "5" of its own, see Tape::glitchAfter)
    // and is lengthened when it has too little room for it.
    void addPulse(char symbol, double low, double high, bool glitch);
    // The tape as synthesize() lays it out (lead pilot, header, second pilot,
    // block, glitches and flipped symbols included), without the quiet tail.
    TapeMarks addTape(const Tape &tape, const Signal &signal);

    double time() const { return t_; }
    const std::vector<HalfWave> &halves() const { return halves_; }
    // Every symbol written, "5" for glitches, and the tape time of each one's
    // low half-wave.
    const std::string &symbols() const { return symbols_; }
    const std::vector<double> &lowStart() const { return lowStart_; }

private:
    bool whole_;
    double t_ = 0, exact_ = 0;
    std::vector<HalfWave> halves_;
    std::string symbols_;
    std::vector<double> lowStart_;
};

// Gaussian noise of sigma (8-bit units) over the tape time [from, to).
struct NoiseSpan {
    double from, to;
    double sigma;
};

struct PlayLevels {
    Shape shape = Shape::Square; // Rounded: raised-cosine edges, unless the damage asks for sine
    int amplitude = 90;          // 8-bit units for a level of 1
    int dc = 0;
    uint32_t seed = 1; // of the noise
};

// The samples of the track up to tape time `end`, played as the damage says
// (its rate, transport, filters and dropouts). Noise is the spans' alone (a
// caller folds Damage::noise into them); the spans lie in order and do not
// overlap. Throws std::invalid_argument for a damage render() refuses.
std::vector<float> play(const std::vector<HalfWave> &halves, double end,
                        const std::vector<NoiseSpan> &noise, const PlayLevels &levels,
                        const Damage &damage);

// The playback time in seconds at which the damage's transport reaches tape
// time x.
double playbackSeconds(const Damage &damage, double x);

} // namespace t2000::synth
