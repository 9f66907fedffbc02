// Files recovered from the robust decoder's symbol streams.
//
// recover() reads the whole recording with the first of its readers
// (robust/readers.h). Where that pass found a file it did not recover (from
// the pilot tone before its header to its block's end), or a pilot tone that
// no header follows, the further readers read that stretch alone
// (robust/stretches.h), one at a time in the table's order, until every file
// in it is recovered. A gap without pilot tone is never read again, and only
// the streams a file came from are kept.
//
// Headers and data blocks are found in each stream with the block decoding's
// own header search and block check. A header must follow pilot tone: a
// regular run of long pulses of one period, as long as a data "1" or longer;
// a header of no block, or of neither name nor address, is no file. A block
// is taken from the sync patterns behind its header that the acceptance rule
// (decode/acceptance.h) lets it claim: only pilot tone between, and not a
// block of pilot tone. Whether a file read so is ok, robust/verdict.h
// decides.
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
    // Run every reader over the whole recording even when the first recovers
    // every file it finds.
    bool allPasses = false;
    // Told how far the decoding has come after each stream it reads (in
    // samples weighted by what each reader costs, of the total that reading
    // the whole recording with every reader would take; the total is reached
    // at the end), and asked before each stream whether to stop: recover()
    // then throws Stopped.
    Progress *progress = nullptr;
};

struct Recovery {
    std::vector<RecoveredFile> files; // in the order of the recording
    // The first pass over the whole recording, then the streams of the
    // stretches read again that a file came from, their places counted from
    // the recording's start; RecoveredFile::pass indexes them.
    std::vector<SymbolStream> passes;
};

Recovery recover(std::span<const float> samples, double rate, const RecoverOptions &options = {});

// The files in symbol streams already read (all of the same recording).
std::vector<RecoveredFile> recoverFiles(const std::vector<SymbolStream> &passes, int variant = -1);

} // namespace t2000::robust
