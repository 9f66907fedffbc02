// The scan of whole recordings: a 30-minute tape of 20 files on one job, and
// a box of 16 recordings on one job against as many jobs as the machine has
// cores. Each run is checked: every file found, ok and written.
#include "bench_support.h"

#include "session/headless.h"
#include "session/scan.h"
#include "synth/synth.h"
#include "synth/tape_set.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace t2000::bench {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRate = synth::kSampleRate;

// A tape set of `files` files of `bytes` random bytes each, silence and noise
// in turn before each, with lead pilots sized so that the whole lasts
// `seconds`.
synth::TapeSetRecording tapeSet(int files, size_t bytes, double seconds, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<synth::TapeSetPiece> pieces;
    const int64_t share = static_cast<int64_t>(seconds * kRate) / files;
    for (int k = 0; k < files; ++k) {
        synth::TapeSetPiece p;
        p.tape.variant = k % 4;
        const std::string name = "FILE" + std::to_string(k + 1);
        p.tape.name.assign(name.begin(), name.end());
        p.tape.data.resize(bytes);
        for (uint8_t &b : p.tape.data)
            b = static_cast<uint8_t>(gen());
        p.before.samples = kRate; // a second of silence or of noise
        p.before.noise = k % 2 ? 15.0 : 0.0;
        p.before.seed = seed + static_cast<uint32_t>(k);
        const int64_t first = static_cast<int64_t>(synth::synthesize(p.tape, p.signal).wav.size()) -
                              synth::kWavHeaderSize + p.before.samples;
        const int64_t pilotPulse = static_cast<int64_t>(2 * p.signal.pilot);
        if (first < share)
            p.signal.leadPilot += static_cast<int>((share - first) / pilotPulse);
        pieces.push_back(std::move(p));
    }
    synth::TapeSetRecording set = synth::synthesizeSet(pieces);
    const int64_t total = static_cast<int64_t>(seconds * kRate);
    const int64_t have = static_cast<int64_t>(set.wav.size()) - synth::kWavHeaderSize;
    if (have < total)
        set = synth::synthesizeSet(pieces, {total - have, 0.0, 1});
    return set;
}

double durationOf(const std::string &wav)
{
    return static_cast<double>(static_cast<int64_t>(fs::file_size(wav)) - synth::kWavHeaderSize) /
           kRate;
}

// What is wrong with the results, or nothing.
std::string scanFault(const std::vector<ScanRecording> &results, size_t files)
{
    for (const ScanRecording &r : results) {
        if (r.status != 0)
            return r.recording + ": status " + std::to_string(r.status) + " " + r.message;
        if (r.files.size() != files)
            return r.recording + ": " + std::to_string(r.files.size()) + " files found";
        for (const ScanFile &f : r.files)
            if (!f.ok() || f.outputSize < 0)
                return r.recording + ": file " + std::to_string(f.index) + " not ok";
    }
    return {};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ScanLongTape(benchmark::State &state)
{
    static const std::string path = [] {
        const std::string p = scratchPath("long_tape.wav");
        synth::writeFile(p, tapeSet(20, 20000, 1800.0, 30).wav);
        return p;
    }();
    ScanOptions options;
    options.outDir = scratchPath("long_tape");
    options.force = true;
    std::vector<double> times;
    for (auto _ : state) {
        const double t0 = now();
        const std::vector<ScanRecording> results = scanRecordings({path}, options, 1);
        const double t1 = now();
        const std::string fault = scanFault(results, 20);
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            return;
        }
        times.push_back(t1 - t0);
    }
    state.counters["tape_s"] = durationOf(path);
    state.counters["median_s"] = median(times);
    state.counters["x_realtime"] = durationOf(path) / median(times);
}
BENCHMARK(BM_ScanLongTape)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each iteration scans the box on one job, then on one job per core; the
// speed-up is the median of the iterations' ratios.
void BM_ScanBatch(benchmark::State &state)
{
    constexpr int kRecordings = 16;
    static const std::vector<std::string> box = [] {
        const synth::TapeSetRecording set = tapeSet(3, 6000, 60.0, 16);
        std::vector<std::string> paths;
        for (int k = 0; k < kRecordings; ++k) {
            paths.push_back(scratchPath("box" + std::to_string(k) + ".wav"));
            synth::writeFile(paths.back(), set.wav);
        }
        return paths;
    }();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ScanOptions options;
    options.force = true;
    std::vector<double> one, all, ratio;
    for (auto _ : state) {
        double times[2];
        for (int pass = 0; pass < 2; ++pass) {
            const double t0 = now();
            const std::vector<ScanRecording> results =
                scanRecordings(box, options, pass == 0 ? 1 : cores);
            times[pass] = now() - t0;
            const std::string fault = scanFault(results, 3);
            if (!fault.empty()) {
                state.SkipWithError(fault.c_str());
                return;
            }
        }
        one.push_back(times[0]);
        all.push_back(times[1]);
        ratio.push_back(times[0] / times[1]);
    }
    state.counters["cores"] = cores;
    state.counters["jobs1_s"] = median(one);
    state.counters["jobsN_s"] = median(all);
    state.counters["speedup"] = median(ratio);
    state.counters["x_realtime_N"] = kRecordings * durationOf(box.front()) / median(all);
}
BENCHMARK(BM_ScanBatch)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
