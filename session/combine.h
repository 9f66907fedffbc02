// Readings of one program put together: the same file read from two
// recordings of a tape, or two copies of it saved on one tape, or any number
// of such readings, where none alone passes its block check but together
// they hold every byte.
//
// Readings of one program are files of one scan run, on one recording or on
// several, whose headers are equal (layout, name and every header byte) and
// whose header check bytes agree. A data block found without a header (its
// header taken by damage, decode/block_reading.h) is read at the length such
// a header states and joins it when its content fits (below).
//
// Each reading holds stretches of symbols of the block: the bytes counted
// from its sync pattern, the bytes counted back from where the signal stops
// behind damage, the runs of sound symbols between damaged stretches, and the
// symbols before a sync pattern found behind damage (the pattern may then lie
// inside the data, and the bytes counted from it as far from their places).
// The stretches are put in place by what they hold:
//
//   - two stretches of two readings that agree where their counts put them
//     both (or one where its content fits the other's count), over 32
//     certain symbols or more without a single difference, are put there;
//     two that agree so at two places of their counts tell nothing;
//   - then every stretch is put where its certain symbols agree with those
//     put so far, over 64 or more without a single difference, when that
//     holds at one place only inside the block (or at one of its counts'
//     places only);
//   - then the bytes counted from a sync pattern where nothing put
//     contradicts them, and again by content.
//
// A stretch lies inside the block and beside, never over, the stretches of
// its own reading. A reading the acceptance rule does not let its header
// claim, and a block without a header, give only stretches put by content or
// against another reading's count.
//
// Each byte is then taken from the readings that hold it at a place put so:
//
//   - a byte read with certainty by one reading or more is taken when no
//     other reading read another value with certainty; where certain
//     readings disagree, a value wins only when two or more read it and
//     more read it than any other;
//   - a byte no reading is certain of is taken when two readings or more
//     hold it and agree on it (and more agree than on any other value);
//   - the check byte, which the data bytes taken are checked against, is
//     taken as well when one reading holds it without certainty and none
//     reads it otherwise.
//
// The combined block is accepted only when every byte is taken so and its
// check byte agrees. It is then the file: ok, method "combined", written once
// under the first reading's name, and the other readings say they went into
// it (a block without a header as the file of its damaged header, or as a
// file of its recording behind the others). Otherwise every reading says
// which byte ranges no reading holds, which are held only where no place was
// confirmed, and which readings disagree on.
#pragma once

#include "decode/tape_scan.h"

#include <optional>
#include <string>
#include <vector>

namespace t2000 {

class RunOutputs;
struct ScanOptions;
struct RecordingResult;

// A file of the scan: the recording it was read from and its place there.
struct ReadingId {
    std::string recording;
    int number = 0; // the file's place on the recording, from 1
    bool operator==(const ReadingId &) const = default;
};

// Bytes `first` to `last` of a block: 0 is its first data byte and the count
// the header states its check byte.
struct ByteSpan {
    int first = 0, last = 0;
};

// A reading that went into a combined file, as it read alone.
struct CombinedReading {
    ReadingId id;
    EntryStatus status = EntryStatus::BadBlock;
    std::string method;
};

// Bytes of a combined block and the reading they were taken from.
struct ByteSource {
    ByteSpan bytes;
    ReadingId reading;
};

// What combining made of a file.
struct CombineNote {
    // The combined file: the readings that went into it, itself first, and
    // where each of its bytes came from.
    std::vector<CombinedReading> readings;
    std::vector<ByteSource> sources;
    // A reading that went into the combined file of another.
    std::optional<ReadingId> into;
    // A reading that could not be combined: the readings it was tried with
    // (itself included), the bytes no reading holds, the bytes only a
    // reading holds whose place could not be confirmed, the bytes certain
    // readings disagree on, and whether a block holding every byte failed
    // its check.
    std::vector<ReadingId> tried;
    std::vector<ByteSpan> unheld, unconfirmed, contradicted;
    bool checkFails = false;
    bool combined() const { return !readings.empty(); }
};

// Combines the readings of one program across the results of a scan run and
// writes each combined file as the scan writes its files, through the run's
// outputs (unless o.write is false: then writeGoodFiles writes it with the
// recording's other good files); updates the recordings' exit statuses. Files with no reading of
// their block take no part.
void combineReadings(std::vector<RecordingResult> &results, const ScanOptions &o,
                     RunOutputs &outputs);

} // namespace t2000
