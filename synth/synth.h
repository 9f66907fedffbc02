// The tape synthesizer: writes the recording of a T2000 tape from known bytes,
// as an 8-bit unsigned mono 44,100 Hz WAV file.
//
// A tape is a string of symbols. Each symbol is one pulse: a low half-wave
// whose length in samples tells the symbol, followed by a high half-wave.
// From the first sample on the recording holds the lead pilot (long "1"s),
// the header block, a second pilot that fills up to the data block, the data
// block, and a quiet tail held at the high level, so that the decoder's walk
// ends on the tail's long gap rather than on a pulse.
//
// With noise 0, dc 0, drift 0 and the square shape the recording is exact:
// every low half-wave sample lies at centre - amplitude and every high one at
// centre + amplitude, so the decoder reads back exactly the symbols written.
#pragma once

#include "core/timing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace t2000::synth {

inline constexpr int kSampleRate = timing::kSampleRate;
// The WAV header in front of the first sample.
inline constexpr int64_t kWavHeaderSize = timing::kWavDataOffset;
// The decoder ignores the file's bytes before this one.
inline constexpr int64_t kSkippedBytes = timing::kSkippedBytes;

enum class Shape { Square, Rounded }; // Rounded: raised-cosine edges

struct Signal {
    // Low half-wave length in samples of each kind of pulse.
    double pilot = timing::kPilotLength, one = timing::kOneLength, zero = timing::kZeroLength;
    double highRatio = 1.0; // high half-wave = ratio x low half-wave
    int amplitude = 90;     // peak deviation from the centre (128 + dc)
    int dc = 0;             // offset added to every sample (results clamped to 0..255)
    double drift = 0.0;     // speed change over the tape: lengths scale linearly from 1 to 1+drift
    double noise = 0.0;     // Gaussian noise sigma in sample units; the tail stays quiet
    Shape shape = Shape::Square;
    uint32_t seed = 1;      // for the noise
    int leadPilot = 400;    // pilot symbols before the header
    int blockOffset = 2600; // symbols from the header's first symbol to the data block's first
    int tailSamples = 4000; // quiet tail at the high level (one more when needed for an even
                            // data chunk)
    // The pilot tone runs straight into each block's first "0": the "1" that
    // opens the header and the data block is a pilot pulse, not a data "1".
    bool pilotIntoBlocks = false;
};

struct Tape {
    int variant = 0;                        // 0-3: $03 T2000, $00 T2000, $3A T2000, $03 TurboBasic
    std::vector<uint8_t> name;              // padded with zeros / cut to 10 or 110 bytes
    uint16_t from = 0x2000, start = 0x2000; // T2000
    std::array<uint16_t, 6> basicWords{};   // LOMEM, VNT, VNTE, VVT, STMTAB, STMCUR
    std::array<uint8_t, 3> basicExtra{};    // the three bytes between STARP and the check byte
    std::vector<uint8_t> data;              // the block; BYTES / STARP = data.size()
    std::optional<uint16_t> countOverride;  // a header that states another count
    std::optional<uint8_t> headerCrcOverride; // damaged check bytes
    std::optional<uint8_t> blockCrcOverride;
    // Indices into the tape's own symbol sequence (lead pilot, header, second
    // pilot, block; no glitches counted). After the pulse of each listed
    // symbol a 2-sample dip is put into its high half-wave, which reads as an
    // extra "5"; the high half-wave is lengthened when it has too little room.
    std::vector<size_t> glitchAfter;
    // Indices into the same sequence whose "0"/"1" is inverted after the check
    // bytes were computed (damaged data). A flipped pilot symbol becomes a "0".
    std::vector<size_t> flipSymbols;
};

struct Recording {
    std::vector<uint8_t> wav;        // the whole file
    std::string symbols;             // every symbol as the pulses were written, "5" for glitches
    std::vector<int64_t> pulseStart; // file byte offset of each symbol's first low sample
    size_t headerIndex = 0;          // index in symbols of the header's first symbol ("10")
    size_t blockIndex = 0;           // index in symbols of the data block's first symbol
    // What a full walk from file byte kSkippedBytes yields on a clean
    // recording: the symbols of the pulses that start after that byte (a
    // pulse that starts at it or earlier is not whole), followed by the "5"
    // of the quiet tail that ends the walk.
    std::string expectedWalk() const;
};

// The header block from its flag byte up to and including the check byte:
// 19 bytes for variants 0-2, 130 for variant 3. Throws std::invalid_argument
// for a variant outside 0-3 or more than 65,535 data bytes without a count
// override.
std::vector<uint8_t> headerBytes(const Tape &tape);
// The data block: flag $FF, the data, the check byte ($FF XOR every data byte).
std::vector<uint8_t> blockBytes(const Tape &tape);

// The tape's symbol sequence as synthesize() lays it out: the lead pilot, the
// header block, the second pilot and the data block, flipped symbols already
// inverted; which symbols are pilot tone, where the header and the block
// begin, and after which symbols a glitch goes. Throws as synthesize() does.
struct TapePlan {
    std::string symbols;
    std::vector<bool> pilot;
    size_t headerAt = 0, blockAt = 0;
    std::set<size_t> glitches;
};
TapePlan planTape(const Tape &tape, const Signal &signal);

// Throws std::invalid_argument for a tape or signal it cannot lay out
// (see headerBytes; non-positive lengths, a negative amplitude, count or tail,
// a blockOffset shorter than the header, or an index past the symbols).
Recording synthesize(const Tape &tape, const Signal &signal = {});

// Writes bytes to path, replacing the file. Throws IOError on failure.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);

// A small variant-0 tape named "DEMO": a 6502 program of a few hundred bytes
// loaded and started at $2000 that paints scrolling colour bars.
Tape demoTape();

} // namespace t2000::synth
