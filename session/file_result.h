// One file of a recording as the session read it: what decode reports of the
// header it found and what scan reports of every header on a tape. Both
// decoders' readings take this form (session/readings.h), and the reports
// read nothing else of a file.
#pragma once

#include "core/digest.h"
#include "decode/acceptance.h"
#include "decode/block_reading.h"
#include "decode/tape_scan.h"
#include "robust/recover.h"
#include "session/combine.h"
#include "session/method.h"
#include "session/pictures.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace t2000 {

// A 16-bit header field and its value.
struct FieldValue {
    const char *name;
    int value;
};

// A file a scan wrote beside the good ones (a kept bad block), and what
// became of it.
struct KeptFile {
    std::string path;       // empty: nothing written
    Digest digest;          // size, SHA-256 and CRC-32 of the bytes in path
    bool unchanged = false; // the file was there already, with these bytes
    bool renamed = false;   // its name was another file's: path is a distinct one
    std::string message;    // why it was not written, or empty
};

// Where a file that did not come back was damaged: the stretch from the
// first symbol that did not fit in the part that failed (its header or its
// data block) to the last one, in samples of the walk's 44,100 Hz form, and
// the bytes of the block its reading could not hold.
struct DamagePlace {
    bool inHeader = false;    // the header failed; else its data block
    int64_t startSample = -1; // where the first symbol that did not fit starts
    int64_t endSample = -1;   // where the pulse behind the last one starts
    // The block's bytes it hits, 0 its first data byte, BYTES (or STARP) its
    // check byte; -1 when the reading held every byte (the check bytes
    // disagree, but no symbol tells where), and for a header.
    int firstByte = -1, lastByte = -1;
    // Whether a symbol that did not fit was found; else the stretch is the
    // whole part.
    bool located = true;
};

// Another file of the batch that holds the same header bytes and the same
// block bytes: recording is the index into the batch, index the file's
// place on that tape.
struct CopyRef {
    size_t recording = 0;
    int index = 0;
};

// Samples are counted from the first one after the WAV file's 44-byte head,
// at 44,100 Hz.
struct FileResult {
    int index = 0; // its place on the tape, from 1
    // The header found (hdrpos 0: none), its block and its status.
    TapeEntry entry;
    std::vector<FieldValue> fields; // the layout's 16-bit fields, as the header states them
    int64_t headerSample = -1;      // where the header's first pulse starts, in samples
    int64_t blockSample = -1;       // where the block's first pulse starts; -1: no block
    std::string output;             // the file written (or already holding its bytes)
    int64_t outputSize = -1;        // -1: nothing written
    bool unchanged = false;         // the file was there already, with these bytes
    Digest written;                 // size, SHA-256 and CRC-32 of the bytes in output
    bool renamed = false;           // its name was taken by another file: output is a distinct one
    std::string message;            // why a good file was not written
    std::string method = "literal"; // what recovered it, for the reports: the walk, a robust pass
    // The decoder that read it: Literal or Robust (a combined file keeps its
    // first reading's).
    Method reader = Method::Literal;
    // For a literal block whose check bytes agree over a slip: what became
    // of it. An unconfirmed one is a bad block.
    SlipCheck slip = SlipCheck::None;
    // For a file the robust decoder read and could not recover: where its
    // first symbols that did not fit lie.
    std::vector<robust::SymbolSpot> unfit;
    // For a file not ok whose header or block was read: where the damage
    // lies.
    std::optional<DamagePlace> damage;
    std::vector<uint8_t> image; // the bytes of the file to write, for an ok one
    // The header as read: its type byte, its name and its bytes after the
    // name, check byte included; empty for a bad header.
    std::vector<uint8_t> headerBytes;
    // The data block as read (the accepted one, or the first candidate of a
    // bad block): its data bytes and its stored check byte; empty: no block.
    std::vector<uint8_t> blockBytes;
    KeptFile kept;               // the bad block's bytes, with ScanOptions::keepBad
    std::vector<CopyRef> copies; // the other files of the batch with the same header and block
    FileSpan span;               // where it lies, for the pictures
    int64_t startSample = -1;    // where the pilot tone before its header starts
    int64_t endSample = -1;      // where its block (or, without one, its header) ends
    std::optional<StripData> strip;
    // The robust decoder's file, with keepSymbols; its pass indexes
    // RecordingResult::streams.
    std::optional<robust::RecoveredFile> recovered;
    // For a file not ok whose block was found: how sure its reading is of
    // each byte, for combining it with other readings of the program.
    std::optional<BlockReading> reading;
    CombineNote combination;
    // Why the acceptance rule (decode/acceptance.h) refused a block whose
    // check bytes agree; None: it did not.
    Refusal refusal = Refusal::None;
    // Under the literal walk's own road, which takes a block on its check
    // bytes: what the acceptance rule would refuse the block written for, so
    // that the reports warn of it (a pilot tone read as "1"s passes every
    // time); None: nothing.
    Refusal takenOnCheck = Refusal::None;
    // The file (its index in RecordingResult::files) whose data block holds
    // this file's header; -1: none.
    int nestedIn = -1;
    int64_t headerEndSample = -1; // where the header's check byte ends, in samples

    bool ok() const { return entry.status == EntryStatus::Ok; }
    // Good, and its bytes are on the disk under `output`.
    bool onDisk() const { return ok() && outputSize >= 0; }
    // The file went into the combined file of another reading.
    bool combinedInto() const { return combination.into.has_value(); }
};

} // namespace t2000
