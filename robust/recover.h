// Files recovered from the robust decoder's symbol streams.
//
// recover() reads the whole recording with the first of its passes. Where
// that pass found a file it did not recover (from the pilot tone before its
// header to its block's end), or a pilot tone that no header follows, the
// further readers read that stretch alone, one at a time, until every file
// in it is recovered: the other passes, the integrating reader guided by the
// first pass, and each stream with its uncertain readings settled by
// integration (robust/robust.h). A gap without pilot tone is never read
// again, and only the streams a file came from are kept.
//
// Headers and data blocks are found in each stream with the block decoding's
// own header search and block check. A header must follow pilot tone: a
// regular run of long pulses of one period, as long as a data "1" or longer;
// a header of no block, or of neither name nor address, is no file. A block
// is taken from the sync patterns behind its header that the acceptance rule
// (decode/acceptance.h) lets it claim: only pilot tone between, and not a
// block of pilot tone.
//
// The check bytes are one XOR, which a garbled block passes once in 256, so a
// passing check alone is not enough to call a file ok. A header or block
// with a reading that may have gained or lost a symbol (a "5", a
// pilot-length or lopsided pulse, a gap) never passes. One passing reading
// decides alone only when at most two of its symbols were uncertain, no two
// of them in the same bit position of their bytes nor side by side (any of
// them read wrongly then fails the check). Otherwise readers of two setting
// families (a pass and its settled copy are one family) must read the same
// bytes with a passing check, and any passing reading with other bytes
// spoils the file. Streams that each read a block without any slipped
// reading hold its symbols at the same offsets; when no reading passes,
// streams of two families or more vote symbol by symbol.
#pragma once

#include "core/progress.h"
#include "decode/tape_scan.h"
#include "robust/robust.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace t2000::robust {

// A recovered file's status (decode/tape_scan.h): Ok when header and block
// were read with certainty and their checks pass; BadBlock when the header
// is sound and no block candidate passed; NoBlock when the header is sound
// and no block sync lies behind it; BadHeader for a header pattern behind
// pilot tone whose header did not pass.

// Where a symbol lies in the recording.
struct SymbolSpot {
    char symbol;
    double sample;  // native sample index of its pulse's start
    double seconds; // the same in seconds
};

struct RecoveredFile {
    EntryStatus status = EntryStatus::BadHeader;
    int variant = 0; // header variant 0-3
    // The header as the block decoding leaves it: the name's namelen raw
    // bytes, and hdr with the layout's bytes (0-6 for T2000, 7-24 for
    // TurboBasic), the stored check byte included.
    std::string name;
    std::array<uint8_t, 25> hdr{};
    uint8_t headerStored = 0, headerCalc = 0;
    // hdr in the variant's layout, as the writers take it.
    Header header() const { return {hdr, headerVariant(variant).basic}; }
    int count = 0; // the block length the header states
    bool blockFound = false;
    std::vector<uint8_t> block; // the data bytes of the chosen block
    uint8_t blockStored = 0, blockCalc = 0;

    int pass = -1;      // the stream (index into Recovery::passes) the result came from
    std::string method; // "robust pass 1 (hysteresis 0.30, ...)", "robust vote of passes 1 3"
    int agreeing = 0;   // streams whose block passed and matched the chosen one (voters in a vote)
    int headerIndex = 0, blockIndex = -1; // first symbol of header / block in that stream
    double headerSample = 0, blockSample = 0;

    PulseLengths lengths; // learned around the file, samples at the recording's rate
    // The median local level around the file: the mean magnitude of the
    // band-limited signal, in the input's units (about the pulses' amplitude).
    double level = 0;
    // For a header or block that failed: its first symbols that did not fit
    // (uncertain, or possibly gained or lost); when every symbol was certain
    // but the check failed, its least certain ones.
    std::vector<SymbolSpot> unfit;
};

struct RecoverOptions {
    int variant = -1; // 0-3, or -1 for every variant
    std::vector<PassSettings> passes = standardPasses();
    // Run every pass even when the first recovers every file it finds.
    bool allPasses = false;
    // Told of the passes read (done of at most 2 * passes + 2 streams) and
    // asked before each whether to stop: recover() then throws Stopped.
    const Progress *progress = nullptr;
};

struct Recovery {
    std::vector<RecoveredFile> files; // in the order of the recording
    // The first pass over the whole recording, then the streams of the
    // stretches read again that a file came from; RecoveredFile::pass
    // indexes them.
    std::vector<SymbolStream> passes;
};

Recovery recover(std::span<const float> samples, double rate, const RecoverOptions &options = {});

// The files in symbol streams already read (all of the same recording).
std::vector<RecoveredFile> recoverFiles(const std::vector<SymbolStream> &passes, int variant = -1);

} // namespace t2000::robust
