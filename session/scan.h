// Whole-tape recovery: every file on every recording of a batch. Each
// recording is opened, averaged and walked whole; every header on it is
// found with its data block (decode/tape_scan.h) and each good file is
// written as NN-NAME.xex or NN-NAME.tba into the output folder.
#pragma once

#include "audio/import.h"
#include "core/digest.h"
#include "core/state.h"
#include "decode/block.h"
#include "decode/tape_scan.h"
#include "session/decode_recording.h"
#include "session/pictures.h"
#include "session/robust_recovery.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace t2000 {

class HeadlessSession;

struct ScanOptions {
    int variant = kAnyVariant; // an item 0 to 3, or kAnyVariant
    int avrlen = kDefaultAvrlen;
    std::string outDir; // empty: beside each recording, named after it without its extension
    bool force = false; // replace existing files whose bytes differ
    audio::ChannelChoice channel; // the channel that carries the tape
    bool pictures = false;        // gather what the report's pictures need
    Method method = Method::Auto;
    bool keepBad = false; // also write each bad block's bytes as read, as NN-NAME.bad.bin
};

// A file a scan wrote beside the good ones (a kept bad block), and what
// became of it.
struct KeptFile {
    std::string path;       // empty: nothing written
    Digest digest;          // size, SHA-256 and CRC-32 of the bytes in path
    bool unchanged = false; // the file was there already, with these bytes
    std::string message;    // why it was not written, or empty
};

// Another file of the batch that holds the same header bytes and the same
// block bytes: recording is the index into the batch, index the file's
// place on that tape.
struct CopyRef {
    size_t recording = 0;
    int index = 0;
};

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
    std::string message;            // why a good file was not written
    std::string method = "literal"; // what recovered it: the literal walk or a robust pass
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
    bool ok() const { return entry.status == EntryStatus::Ok; }
};

struct ScanRecording {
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

// Scans one recording on the session (fresh, as created). Never throws.
ScanRecording scanRecording(const std::string &recording, const ScanOptions &options,
                            HeadlessSession &session);

// Scans the recordings on `jobs` threads (at least 1), each on a session of
// its own, and returns their results in the order given, with the files
// that are copies of each other marked (markCopies). onProgress, when
// set, is called from the working threads, at least once per recording and
// now and then while one is walked; calls do not overlap.
std::vector<ScanRecording>
scanRecordings(const std::vector<std::string> &recordings, const ScanOptions &options, int jobs,
               const std::function<void(const ScanProgress &)> &onProgress = nullptr);

// Marks the files of the batch that hold the same header bytes and the same
// block bytes as copies of each other, on one tape or on several.
void markCopies(std::vector<ScanRecording> &results);

// The batch's exit status: the worst of its recordings', 2 before 4 before 3
// before 0.
int scanStatus(const std::vector<ScanRecording> &results);

} // namespace t2000
