// Tapes and state the tests share: a small tape of every variant, the file the
// window writes for it, and header fields set by hand.
#pragma once

#include "session/decode_fields.h"
#include "synth/synth.h"

#include <cstdint>
#include <string>
#include <vector>

namespace t2000::test {

// A tape of the variant with the name "TEST", FROM $3000, START $3010, the
// TurboBasic words $0700 ... $0840, and `bytes` data bytes i * 37 + 5.
synth::Tape sampleTape(int variant = 0, size_t bytes = 40);

// What to XEX (variants 0-2) or to TBA (variant 3) writes for the tape's
// header with the given block bytes (the tape's own data when left out).
std::vector<uint8_t> expectedOutput(const synth::Tape &t, const std::vector<uint8_t> &data);
std::vector<uint8_t> expectedOutput(const synth::Tape &t);

// A tape named `name` of the variant with `bytes` data bytes i * seed + 11.
synth::Tape namedTape(const std::string &name, int variant, size_t bytes, uint8_t seed);

// A recording of the tapes one behind the other, each behind 20,000 samples
// of quiet, with 20,000 after the last, written as `name` in dir.
class TempDir;
std::string recordSet(const TempDir &dir, const std::string &name,
                      const std::vector<synth::Tape> &tapes);

// Three programs on one recording, with quiet noise before, between and after
// them: ALPHA (T2000, 300 bytes), BETA (TurboBasic, 500) and GAMMA (T2000, 64).
struct ThreeOnATape {
    std::vector<synth::Tape> tapes;
    std::vector<uint8_t> wav;
};
ThreeOnATape threeOnATape();

// A worn recording of the sample tape (300 bytes) that only the robust
// decoder reads: noise of sigma 35 at float resolution, as 8-bit WAV.
synth::Tape wornTape();
std::vector<uint8_t> wornRecording();

// The T2000 header fields FROM, BYTES and START in hdr, as a T2000 decode
// leaves them.
void setT2000(DecodeFields &st, int from, int bytes, int start);

} // namespace t2000::test
