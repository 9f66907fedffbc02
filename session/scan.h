// Whole-tape recovery: every file on every recording of a batch. Each
// recording is opened, averaged and walked whole; every header on it is
// found with its data block (decode/tape_scan.h) and each good file is
// written as NN-NAME.xex or NN-NAME.tba into the output folder.
#pragma once

#include "audio/import.h"
#include "core/digest.h"
#include "core/state.h"
#include "decode/acceptance.h"
#include "decode/block.h"
#include "decode/block_reading.h"
#include "decode/tape_scan.h"
#include "session/combine.h"
#include "session/decode_recording.h"
#include "session/pictures.h"
#include "session/robust_recovery.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace t2000 {

class Session;
class RunOutputs;

struct ScanOptions {
    int variant = kAnyVariant; // an item 0 to 3, or kAnyVariant
    int avrlen = kDefaultAvrlen;
    std::string outDir; // empty: beside each recording, named after it without its extension
    bool force = false; // replace existing files whose bytes differ
    audio::ChannelChoice channel; // the channel that carries the tape
    bool pictures = false;        // gather what the report's pictures need
    Method method = Method::Auto;
    bool write = true; // write the good files; false: only read them (writeGoodFiles later)
    // Keep what the window needs to load any file: the robust decoder's
    // symbol streams and each recovered file as it read it.
    bool keepSymbols = false;
    // The memory the recordings scanned at once may take together, in bytes;
    // 0: half of the machine's memory (or of the process's memory limit). A
    // recording's share is estimated from its header (scanMemory); one that
    // needs more than the rest waits until enough of the others are done,
    // and one that needs more than the whole runs alone.
    int64_t memoryBudget = 0;
    bool combine = true;  // combine readings of one program where none is ok alone
    bool keepBad = false; // also write each bad block's bytes as read, as NN-NAME.bad.bin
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

// Another file of the batch that holds the same header bytes and the same
// block bytes: recording is the index into the batch, index the file's
// place on that tape.
struct CopyRef {
    size_t recording = 0;
    int index = 0;
};

// What scanning the recording at path takes in memory at most, estimated
// from its header alone (audio::recordingExtent): its samples at the file's
// rate and at 44,100 Hz, with the robust decoder's work on them.
int64_t scanMemory(const std::string &path);
// The budget a memoryBudget of 0 stands for.
int64_t defaultMemoryBudget();

// One header found on a recording, and what became of its file.
struct ScanFile {
    int index = 0; // its place on the tape, from 1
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
    // Recording::streams.
    std::optional<robust::RecoveredFile> recovered;
    // For a file not ok whose block was found: how sure its reading is of
    // each byte, for combining it with other readings of the program.
    std::optional<BlockReading> reading;
    CombineNote combination;
    // Why the acceptance rule (decode/acceptance.h) refused a block whose
    // check bytes agree; None: it did not.
    Refusal refusal = Refusal::None;
    // The file (its index in Recording::files) whose data block holds this
    // file's header; -1: none.
    int nestedIn = -1;
    int64_t headerEndSample = -1; // where the header's check byte ends, in samples
    bool ok() const { return entry.status == EntryStatus::Ok; }
    // Good, and its bytes are on the disk under `output`.
    bool onDisk() const { return ok() && outputSize >= 0; }
    // The file went into the combined file of another reading.
    bool combinedInto() const { return combination.into.has_value(); }
};

// One recording as the session read it, for both front ends: what the
// import found, every file on it and what became of it, and, when asked for
// (keepSymbols), the symbols of each decoder, so that the window can take any
// file up again. The tool's batch keeps no symbols, so that a box of tapes
// costs memory for one recording at a time.
struct Recording {
    std::string recording;
    std::string outDir;
    // The recording's exit status: 0 every file ok and written, 4 a file
    // not ok, 3 no header, 2 an input/output error or a refused file.
    int status = 0;
    std::string message; // the error of a status 2
    Digest digest;       // the recording file's size and SHA-256, once it opened
    size_t symbolCount = 0;
    std::optional<audio::InputInfo> input; // what the recording held; none when it did not open
    std::optional<Pictures> pictures;      // when asked for and the recording was walked
    // What the robust decoder learned, when it read the recording: the
    // pulse lengths in samples at the recording's rate and the signal level.
    std::optional<robust::PulseLengths> lengths;
    double level = 0;
    std::vector<ScanFile> files;
    // With keepSymbols: the robust decoder's symbol streams, and the literal
    // walk's symbols across the whole recording with the sample at which the
    // window that read each starts.
    std::vector<robust::SymbolStream> streams;
    std::string bits;
    std::vector<int32_t> windows;
};

// What a running batch has done: recordings finished, and the share of the
// recording first in order among those still running, in thousandths.
struct ScanProgress {
    int done = 0;
    int total = 0;
    int current = -1; // index of that recording, -1: none running
    int permille = 0;
};

// Samples are counted from the first one after the WAV file's 44-byte head
// (kWavDataOffset).

// The file name of a good file: NN-NAME and the layout's extension.
std::string scanFileName(int index, const std::string &name, bool basic);
// The file name of a kept bad block: NN-NAME.bad.bin.
std::string scanBadBlockName(int index, const std::string &name);

// The header of f as read (its headerBytes) in the layout of its variant;
// std::nullopt for a file without one.
std::optional<Header> scanHeader(const ScanFile &f);

// Writes the ok file f of the recording r into its folder as NN-NAME, or
// under a distinct name where a file of the run has that name (RunOutputs):
// a file already holding its bytes is left as it is. A file refused or not
// written sets f.message and the recording's status 2.
void writeScanFile(ScanFile &f, RunOutputs &outputs, Recording &r);

// The recording's exit status from its files, unless an error already set
// it: 3 no file, 4 a file neither ok nor gone into a combined file, else 0.
void settleStatus(Recording &r);

// Scans one recording on the session (fresh, as created). Never throws.
Recording scanRecording(const std::string &recording, const ScanOptions &options, Session &session);
// The same as one recording of a run whose files are named by `outputs`.
Recording scanRecording(const std::string &recording, const ScanOptions &options, Session &session,
                        RunOutputs &outputs);

// Writes every good file of a recording scanned without writing, as the scan
// would have written them, into r.outDir; sets the recording's status to 2
// when one could not be written (its message says why).
void writeGoodFiles(Recording &r, const ScanOptions &options);

// Scans the recordings on `jobs` threads (at least 1), each on a session of
// its own, and returns their results in the order given, with the files
// that are copies of each other marked (markCopies). onProgress, when
// set, is called from the working threads, at least once per recording and
// now and then while one is walked; calls do not overlap.
std::vector<Recording>
scanRecordings(const std::vector<std::string> &recordings, const ScanOptions &options, int jobs,
               const std::function<void(const ScanProgress &)> &onProgress = nullptr);

// Marks the files of the batch that hold the same header bytes and the same
// block bytes as copies of each other, on one tape or on several.
void markCopies(std::vector<Recording> &results);

// The batch's exit status: the worst of its recordings', 2 before 4 before 3
// before 0.
int scanStatus(const std::vector<Recording> &results);

} // namespace t2000
