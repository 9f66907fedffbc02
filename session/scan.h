// Whole-tape recovery: every file on every recording of a batch. Each
// recording is opened, averaged and walked whole; every header on it is
// found with its data block (decode/tape_scan.h) and each good file is
// written as NN-NAME.xex or NN-NAME.tba into the output folder.
#pragma once

#include "audio/import.h"
#include "core/digest.h"
#include "core/state.h"
#include "decode/tape_scan.h"
#include "session/exit_status.h"
#include "session/file_result.h"
#include "session/method.h"
#include "session/pictures.h"
#include "signal/window_starts.h"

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
    // The most one recording may need, in bytes; 0: the machine's memory (or
    // the process's memory limit). One that needs more is refused, with a
    // message naming both figures, before any of its samples are read.
    int64_t memoryLimit = 0;
    bool combine = true;  // combine readings of one program where none is ok alone
    bool keepBad = false; // also write each bad block's bytes as read, as NN-NAME.bad.bin
    // When set and nonzero (a signal told the run to end), the batch takes no
    // further recording: the ones in hand are finished, nothing is combined,
    // and only the recordings that were scanned are returned.
    const std::atomic<int> *stop = nullptr;
};

// What scanning the recording at path takes in memory at most, estimated
// from its header alone (audio::recordingExtent): its samples at the file's
// rate and at 44,100 Hz, with the robust decoder's work on them, and what
// reading all of its channels takes.
int64_t scanMemory(const std::string &path);
// The machine's memory, or the process's memory limit where it is lower: what
// a memoryLimit of 0 stands for.
int64_t machineMemory();
// The budget a memoryBudget of 0 stands for: half of machineMemory.
int64_t defaultMemoryBudget();

// One recording as the session read it, for both front ends: what the
// import found, every file on it and what became of it, and, when asked for
// (keepSymbols), the symbols of each decoder, so that the window can take any
// file up again. The tool's batch keeps no symbols, so that a box of tapes
// costs memory for one recording at a time.
struct RecordingResult {
    std::string path; // the recording
    std::string outDir;
    // Written every file ok and written, NotOk a file not ok, NoHeader no
    // header, Failed an input/output error or a refused file.
    ExitStatus status = ExitStatus::Written;
    std::string message; // the error of a Failed recording
    // The scan was told to stop part way (Progress::cancelled): the files are
    // those found before it stopped.
    bool stopped = false;
    Digest digest; // the recording file's size and SHA-256, once it opened
    size_t symbolCount = 0;
    std::optional<audio::InputInfo> input; // what the recording held; none when it did not open
    std::optional<Pictures> pictures;      // when asked for and the recording was walked
    // What the robust decoder learned, when it read the recording: the
    // pulse lengths in samples at the recording's rate and the signal level.
    std::optional<robust::PulseLengths> lengths;
    double level = 0;
    std::vector<FileResult> files;
    // The data blocks found without a header, for combining.
    std::vector<HeaderlessBlock> headerless;
    // With keepSymbols: the robust decoder's symbol streams, and the literal
    // walk's symbols across the whole recording with the sample at which the
    // window that read each starts.
    std::vector<robust::SymbolStream> streams;
    std::string bits;
    WindowStarts windows;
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
// (timing::kWavDataOffset).

// The file name of a good file: NN-NAME and the layout's extension.
std::string scanFileName(int index, const std::string &name, bool basic);
// The file name of a kept bad block: NN-NAME.bad.bin.
std::string scanBadBlockName(int index, const std::string &name);

// Writes the ok file f of the recording r into its folder as NN-NAME, or
// under a distinct name where a file of the run has that name (RunOutputs):
// a file already holding its bytes is left as it is. A file refused or not
// written sets f.message and the recording's status Failed.
void writeScanFile(FileResult &f, RunOutputs &outputs, RecordingResult &r);

// Sets the recording's exit status from its files, unless an error already
// made it Failed: NoHeader no file, NotOk a file neither ok nor gone into a
// combined file, else Written.
void setStatusFromFiles(RecordingResult &r);

// Scans one recording on the session (fresh, as created). Never throws.
RecordingResult scanRecording(const std::string &recording, const ScanOptions &options,
                              Session &session);
// The same as one recording of a run whose files are named by `outputs`.
RecordingResult scanRecording(const std::string &recording, const ScanOptions &options,
                              Session &session, RunOutputs &outputs);

// Writes every good file of a recording scanned without writing, as the scan
// would have written them, into r.outDir; sets the recording's status to Failed
// when one could not be written (its message says why).
void writeGoodFiles(RecordingResult &r, const ScanOptions &options);
// The same as one recording of a run whose files are named by `outputs`
// (whose folder r.outDir it has noted).
void writeGoodFiles(RecordingResult &r, RunOutputs &outputs);

// Scans the recordings on `jobs` threads (at least 1), each on a session of
// its own, and returns their results in the order given, with the files
// that are copies of each other marked (markCopies); when options.stop ends
// the batch early, only the first recordings, those that were scanned, and
// none combined. onProgress, when
// set, is called from the working threads, at least once per recording and
// now and then while one is walked; calls do not overlap.
std::vector<RecordingResult>
scanRecordings(const std::vector<std::string> &recordings, const ScanOptions &options, int jobs,
               const std::function<void(const ScanProgress &)> &onProgress = nullptr);

// Marks the files of the batch that hold the same header bytes and the same
// block bytes as copies of each other, on one tape or on several.
void markCopies(std::vector<RecordingResult> &results);

// The batch's exit status: the worst of its recordings' (worstOf).
ExitStatus scanStatus(const std::vector<RecordingResult> &results);

} // namespace t2000
