// Readings of one program put together: the same file read from two
// recordings of a tape, or two copies of it saved on one tape, where each
// reading alone fails its block check but together they hold every byte.
//
// Readings of one program are files of one scan run, on one recording or on
// several, whose headers are equal (layout, name and every header byte) and
// whose header check bytes agree. Where none of them is ok, their blocks are
// laid side by side (the header gives the length) and each byte is taken
// from the readings that hold it (decode/block_reading.h):
//
//   - a byte read with certainty by one reading or more is taken when no
//     other reading read another value with certainty; where certain
//     readings disagree, a value wins only when two or more read it and
//     more read it than any other;
//   - a byte no reading is certain of is taken when two readings or more
//     placed it and agree on it (and more agree than on any other value);
//   - bytes a reading placed counting back from the block's end count only
//     once that stretch agrees, over several certain bytes and without a
//     single difference, with bytes another reading placed surely (counted
//     from the sync pattern, or a stretch already confirmed so);
//   - a stretch between two damaged ones, whose place is lost, is put where
//     its certain symbols agree with such bytes, over 64 symbols or more and
//     without a single difference, when that holds at one place only within
//     512 symbols of where the time the damage took says it lies.
//
// The combined block is accepted only when every byte is taken so and its
// check byte agrees. It is then the file: ok, method "combined", written once
// under the first reading's name, and the other readings say they went into
// it. Otherwise every reading says which byte ranges no reading holds.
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
// outputs; updates the recordings' exit statuses. Files with no reading of
// their block take no part.
void combineReadings(std::vector<RecordingResult> &results, const ScanOptions &o,
                     RunOutputs &outputs);

} // namespace t2000
