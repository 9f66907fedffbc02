// The reports of a scan: per recording and per file, plain text for people
// and one JSON object for scripts, each with summary lines such as
// "3 files: 2 ok, 1 bad"; "3 files: 1 ok, 1 not written, 1 bad" when a good
// file could not be written. "ok" counts only files whose bytes are on the disk.
#pragma once

#include "core/timing.h"
#include "report/text.h"
#include "session/scan.h"

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace t2000::report {

// A sample number at 44,100 Hz in seconds.
double seconds(int64_t sample);

// The reports count samples at the recording's own rate: the rate of the
// file's samples where they were converted, 44,100 Hz for a file read byte
// by byte (and when nothing is known).
double recordingRate(const std::optional<audio::InputInfo> &input);
// A sample of the walk's 44,100 Hz form as a whole sample of the recording at
// rate; -1 stays -1.
int64_t recordingSample(int64_t sample, double rate);
// A sample of the walk's form as the plain report writes it, numbered at the
// recording's rate: "sample 12345 (0.280 s)".
std::string place(int64_t sample, double rate = timing::kSampleRate);

// Where a file that did not come back was damaged: the JSON "damage" object
// and the plain report's text ("in the data block from 15.9538 s to 16.1611 s
// (0.2073 s; samples 703561 to 712702), bytes 286 to 289 of the block").
Json damageJson(const DamagePlace &d, double rate);
std::string damageLine(const DamagePlace &d, double rate);
// "stored $1E (30), computed $1E (30)".
std::string checkPair(uint8_t stored, uint8_t calc);

// The status of a good file whose bytes could not be put on the disk; its
// message says why.
inline constexpr const char *kNotWritten = "not written";

// "3 files: 2 ok, 1 bad"; "3 files: 1 ok, 1 not written, 1 bad" when a good
// file could not be written. "ok" counts only files whose bytes are on the disk.
std::string summaryLine(const std::vector<const FileResult *> &files);

// What combining made of a file, as label and text: "Combined from",
// "Bytes", "Combined into", "Not combined"; none when it took no part.
std::vector<std::pair<std::string, std::string>> combinationLines(const CombineNote &c);

// The value of the key "report" at the top of a scan's JSON report, by which
// the merge of shard reports knows one.
inline constexpr const char *kScanReportKind = "t2000-cli scan";

// Each report names the run: the tool's version and the run's date.
void plainScanReport(std::ostream &out, const std::vector<RecordingResult> &results,
                     ExitStatus status, const RunInfo &run = currentRun());

Json scanJson(const std::vector<RecordingResult> &results, ExitStatus status,
              const RunInfo &run = currentRun());
void jsonScanReport(std::ostream &out, const std::vector<RecordingResult> &results,
                    ExitStatus status, const RunInfo &run = currentRun());

// The other files of the batch that are copies of f: "file 03" on f's own
// tape, "file 02 of other.wav" on another; joined with ", ".
std::string copiesLine(const std::vector<RecordingResult> &results, size_t recording,
                       const FileResult &f);

} // namespace t2000::report
