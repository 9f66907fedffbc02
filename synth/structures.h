// Tapes of many files and widely varied structure, with damage, for the tests
// that look for files written with wrong bytes.
//
// A tape is a sequence of pieces: stretches of silence or hiss, runs of pilot
// tone that belong to no file, and files (lead pilot, header, pilot, block)
// whose free choices are each its own: the pilot pulse's length, how long the
// lead pilot and the pilot before the block run, whether the pilot runs
// straight into a block's first "0". The whole tape is played through one
// Damage (half_waves.h), with dropouts placed against the files' headers and
// blocks. The truth of a tape is the file the tool writes for each file on it
// (the .xex or .tba image), whether it was damaged on purpose, and the images
// of the whole files a block's data holds.
//
// drawStructure() draws such a tape from a seed: files of every variant and of
// 1 to about 4,000 bytes, data that looks like pilot tone, header patterns and
// block sync, files nested in blocks, series of files of one size, gaps or
// none, and one kind of damage.
#pragma once

#include "synth/damage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace t2000::synth {

// What a file's block holds.
enum class DataKind {
    Random,
    Zeros,         // $00 fill
    Ones,          // $FF fill
    Text,          // ATASCII lines
    Code,          // 6502 instructions
    Lookalike,     // $FF runs, header patterns (most with a failing check), block sync
    OnesThenZeros, // runs of $FF, then runs of $00
    Nested,        // a whole encoded file, as its symbols would lie on the tape
};
const char *dataKindName(DataKind kind);

// A stretch at the centre level: digital silence, or hiss of sigma `hiss`
// (8-bit units, with the tape's noise added to it).
struct Gap {
    double seconds = 0.5;
    double hiss = 0.0;
};

// Pilot pulses that belong to no file.
struct PilotRun {
    int pulses = 0;
    double pilot = timing::kPilotLength; // low half-wave, samples
};

struct FileRun {
    // The header's fields and the block's data; its flipSymbols and
    // glitchAfter count from the first pulse of the lead pilot.
    Tape tape;
    double pilot = timing::kPilotLength; // low half-wave of each pilot pulse, samples
    int leadPilot = 400;                 // pilot pulses before the header
    int blockPilot = 2446; // pilot pulses between the header's check byte and the block
    // The pilot runs straight into the header's and the block's first "0":
    // their "1" is a pilot pulse.
    bool pilotIntoBlocks = false;
    DataKind kind = DataKind::Random;
    bool damaged = false; // damaged on purpose beyond reading
    // Files whose encoding the block's data holds.
    std::vector<Tape> nested;
};

using Piece = std::variant<Gap, PilotRun, FileRun>;

// A place on the tape: an edge of the file's header or block (the 0-based
// file among the tape's FileRuns), moved by `offset` seconds of tape time.
enum class Edge { HeaderStart, HeaderEnd, BlockStart, BlockEnd };
struct Place {
    size_t file = 0;
    Edge edge = Edge::HeaderStart;
    double offset = 0.0;
};

// A dropout from one place to another; depth as Dropout's.
struct PlacedDropout {
    Place from, to;
    double depth = 0.0;
};

struct StructuredTape {
    std::vector<Piece> pieces;
    // Low half-wave of a data "0" and "1", samples.
    double zero = timing::kZeroLength, one = timing::kOneLength;
    int amplitude = 90;
    Shape shape = Shape::Square;
    // The playback of the whole tape: rate, whole samples, transport, filters,
    // noise over the pulses and hiss, dropouts in playback seconds.
    Damage damage;
    std::vector<PlacedDropout> dropouts;
    int wavBits = 8;  // of the WAV file: 8 or 16
    std::string kind; // what the tape was drawn as, for reports
};

// The bytes the tool writes for a file with this header and block: out.xex's
// (variants 0-2) or out.tba's (variant 3).
std::vector<uint8_t> fileImage(const Tape &tape);

// The tape's symbols from its lead pilot through its block, eight to a byte,
// most significant first, the last byte filled up with "1"s: data bytes whose
// symbols show the whole file.
std::vector<uint8_t> encodedFile(const Tape &tape, int leadPilot, int blockPilot);

struct FileTruth {
    std::vector<uint8_t> image;
    // Damaged on purpose, or touched by a dropout in its header or block.
    bool damaged = false;
    DataKind kind = DataKind::Random;
    // The images of the whole files its block's symbols hold (a header whose
    // check agrees and a block of its count whose check agrees, both inside
    // the block), nested on purpose or by chance.
    std::vector<std::vector<uint8_t>> nested;
    // Where its header and its block begin and where its block ends, seconds
    // into the recording.
    double headerSeconds = 0, blockSeconds = 0, blockEndSeconds = 0;
};

struct StructureRecording {
    FloatRecording audio; // symbols and pulseStart over the whole tape
    std::vector<FileTruth> files;
    int wavBits = 8;
    std::vector<uint8_t> wav() const; // wav8 or wav16
};

// Throws std::invalid_argument for a piece synthesize() or render() refuses,
// or a placed dropout naming a file the tape does not hold.
StructureRecording renderStructure(const StructuredTape &tape);

// A tape drawn from the seed, the same for a seed everywhere.
StructuredTape drawStructure(uint32_t seed);

// The tape's pieces, one line each, for a developer reproducing a case.
std::string describe(const StructuredTape &tape);

} // namespace t2000::synth
