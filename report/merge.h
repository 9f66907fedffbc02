// The merge of shard reports: scans run over parts of one box of tapes, each
// with its own JSON report, put together into the report one run over the
// whole box gives. The recordings keep their entries as their shard wrote
// them, in the order of the shards given; the totals and the exit status
// are those of all of them. What a run does across recordings, copies and
// combining, a shard does only among its own recordings.
#pragma once

#include "report/text.h"
#include "session/scan.h"

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace t2000::report {

// A report the merge does not take, with why ("not a scan report of
// t2000-cli", "written by t2000-cli 0.9, not 1.0", ...).
class MergeRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One shard's report: where it was read from and its JSON.
struct ShardReport {
    std::string path;
    Json json;
};

// Parses text as a scan's JSON report of this version of the tool; throws
// MergeRefused for anything else.
Json parseScanReport(const std::string &text);

// The shards put together.
struct MergedReport {
    Json json; // the merged JSON report, its keys as a scan's
    // The recordings read back from the JSON, for the plain report and the
    // page: no pictures, no symbols, no bytes.
    std::vector<RecordingResult> results;
    ExitStatus status = ExitStatus::Written; // the worst of the recordings'
    int exitStatus = 0; // status, or a shard's interruption (128 and its signal)
    RunInfo run;        // the first shard's version and date, and its options
    // What the merge noticed and the plain report does not say: a recording
    // in two shards, shards run with different options.
    std::vector<std::string> warnings;
};

// Merges the shards, in their order; run names the merge itself (its
// command line, working folder and date), which the JSON records under
// "merge".
MergedReport mergeScanReports(const std::vector<ShardReport> &shards, const RunInfo &run);

// The merged report as text, as plainScanReport writes one run's.
void plainMergedReport(std::ostream &out, const MergedReport &m);

} // namespace t2000::report
