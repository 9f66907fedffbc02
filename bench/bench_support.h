// What the benchmarks share: the three-minute recording they all decode, the
// speed counters they report, and the summary printed after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace t2000::bench {

// A synthesized T2000 tape of about 55,000 random data bytes, with its lead
// pilot sized so that the recording lasts 180 s at 44,100 Hz. Made once, on
// first use, and written to a temporary folder that is removed at exit.
struct BenchRecording {
    std::string path;          // the WAV file
    std::string expected;      // what a full walk yields
    std::vector<uint8_t> data; // the data block's bytes
    double seconds = 0;        // the recording's duration
};

const BenchRecording &benchRecording();

// A file name in the recording's temporary folder.
std::string scratchPath(const std::string &name);

// Seconds since an arbitrary start, from a steady clock.
double now();

// Sets the counters symbols_per_s and x_realtime from the total time of the
// timed runs, and keeps the speed under key for the summary.
void reportSpeed(benchmark::State &state, const std::string &key, double elapsed, int runs,
                 size_t symbols);

// Sets the counter stop_ms (the mean over the runs) and keeps it under key.
void reportStop(benchmark::State &state, const std::string &key, double totalLatency, int runs);

// Keeps a figure of this run with its target for the summary: met when it
// is at least `want`.
void reportTarget(const std::string &title, double got, double want);

// The speeds and latencies measured in this run, their ratios to the
// baseline, the other figures with targets, and the team's targets.
void printSummary(std::ostream &out);

// Times walk() once per iteration, checks the symbols it returns against the
// recording's, and reports the speed under key. An exception or a wrong
// symbol string ends the benchmark with an error.
void timeWalks(benchmark::State &state, const std::string &key,
               const std::function<std::string()> &walk);

} // namespace t2000::bench
