// The scan of whole recordings: a 30-minute tape of 20 files on one job, and
// a box of 16 recordings on one job against 8 jobs and against as many jobs
// as the machine has cores. Each run is checked: every file found, ok and
// written.
#include "bench_support.h"

#include "session/scan.h"
#include "session/session.h"
#include "signal/levels.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"
#include "synth/tape_set.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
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
std::string scanFault(const std::vector<RecordingResult> &results, size_t files)
{
    for (const RecordingResult &r : results) {
        if (r.status != ExitStatus::Written)
            return r.path + ": status " + std::to_string(exitCode(r.status)) + " " + r.message;
        if (r.files.size() != files)
            return r.path + ": " + std::to_string(r.files.size()) + " files found";
        for (const FileResult &f : r.files)
            if (!f.ok() || f.outputSize < 0)
                return r.path + ": file " + std::to_string(f.index) + " not ok";
    }
    return {};
}

double cpuNow()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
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
        const std::vector<RecordingResult> results = scanRecordings({path}, options, 1);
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

constexpr int kBoxRecordings = 16;

// The box's recordings: 16 copies of one minute of 3 files, written as the
// 8-bit mono file the walk reads as it lies, or converted to 16-bit stereo
// 48 kHz with the tape on the right channel (every import then decodes,
// surveys and resamples it, on the threads that idle cores allow).
struct Box {
    std::vector<std::string> paths;
    double seconds = 0; // of one recording
};

Box boxOf(bool converted)
{
    const synth::TapeSetRecording set = tapeSet(3, 6000, 60.0, 16);
    Box box;
    box.seconds =
        static_cast<double>(static_cast<int64_t>(set.wav.size()) - synth::kWavHeaderSize) / kRate;
    std::vector<std::string> &paths = box.paths;
    for (int k = 0; k < kBoxRecordings; ++k) {
        const std::string name = (converted ? "box48k" : "box") + std::to_string(k) + ".wav";
        paths.push_back(scratchPath(name));
        if (!converted) {
            synth::writeFile(paths.back(), set.wav);
            continue;
        }
        synth::Recording rec;
        rec.wav = set.wav;
        synth::AudioForm form;
        form.sample = synth::SampleType::S16;
        form.rate = 48000;
        form.channels = 2;
        form.tapeChannel = 1;
        synth::writeAudioFile(paths.back(), rec, form);
    }
    return box;
}

// Each iteration scans the box on one job, then on `jobs` jobs (0: one per
// core); the speed-up is the median of the iterations' ratios and the
// efficiency the speed-up per job. With `fresh` set the folders of the files
// are removed before each scan (not timed), so that every scan writes its 48
// files anew, as into a new folder; else the files are there from the first
// scan and found holding their bytes.
// The target is reported in the summary only for the 8-bit box.
void scanBatch(benchmark::State &state, const Box &batch, int jobsAsked, bool fresh, bool target)
{
    const std::vector<std::string> &box = batch.paths;
    constexpr double kEfficiencyTarget = 0.85;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int jobs = jobsAsked > 0 ? jobsAsked : cores;
    ScanOptions options;
    options.force = true;
    std::vector<double> one, all, ratio, cpu1, cpuN;
    for (auto _ : state) {
        double times[2];
        for (int pass = 0; pass < 2; ++pass) {
            if (fresh)
                for (const std::string &p : box)
                    fs::remove_all(fs::path(p).replace_extension());
            const double t0 = now();
            const double c0 = cpuNow();
            const std::vector<RecordingResult> results =
                scanRecordings(box, options, pass == 0 ? 1 : jobs);
            times[pass] = now() - t0;
            (pass == 0 ? cpu1 : cpuN).push_back(cpuNow() - c0);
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
    const double speedup = median(ratio);
    const double efficiency = speedup / jobs;
    state.counters["cores"] = cores;
    state.counters["jobs"] = jobs;
    state.counters["jobs1_s"] = median(one);
    state.counters["jobsN_s"] = median(all);
    state.counters["speedup"] = speedup;
    state.counters["efficiency"] = efficiency;
    state.counters["cpu1_s"] = median(cpu1);
    state.counters["cpuN_s"] = median(cpuN);
    state.counters["x_realtime_N"] = static_cast<double>(box.size()) * batch.seconds / median(all);
    if (jobsAsked > 0) {
        char label[64];
        std::snprintf(label, sizeof label, "efficiency >= %.2f: %s", kEfficiencyTarget,
                      efficiency >= kEfficiencyTarget ? "met" : "MISSED");
        state.SetLabel(label);
        if (target)
            reportTarget("scan, " + std::to_string(jobs) + " jobs, efficiency" +
                             (fresh ? ", files new" : ""),
                         efficiency, kEfficiencyTarget);
    }
}

// The box of 8-bit recordings (jobs, fresh as the arguments).
void BM_ScanBatch(benchmark::State &state)
{
    static const Box box = boxOf(false);
    scanBatch(state, box, static_cast<int>(state.range(0)), state.range(1) != 0, true);
}
BENCHMARK(BM_ScanBatch)
    ->ArgNames({"jobs", "fresh"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({0, 0})
    ->Iterations(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The box of converted recordings, the files there from the first scan.
void BM_ScanBatchConverted(benchmark::State &state)
{
    static const Box box = boxOf(true);
    scanBatch(state, box, static_cast<int>(state.range(0)), false, false);
}
BENCHMARK(BM_ScanBatchConverted)
    ->ArgNames({"jobs"})
    ->Arg(8)
    ->Arg(0)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Eight independent chains of integer adds that touch no memory: work that
// only the cores' own execution units limit.
uint64_t registerWork()
{
    uint64_t a0 = 1, a1 = 2, a2 = 3, a3 = 4, a4 = 5, a5 = 6, a6 = 7, a7 = 8;
    for (uint64_t i = 0; i < 40'000'000; ++i) {
        a0 += a1 ^ i;
        a1 += a2 ^ i;
        a2 += a3 ^ i;
        a3 += a4 ^ i;
        a4 += a5 ^ i;
        a5 += a6 ^ i;
        a6 += a7 ^ i;
        a7 += a0 ^ i;
        asm volatile(""
                     : "+r"(a0), "+r"(a1), "+r"(a2), "+r"(a3), "+r"(a4), "+r"(a5), "+r"(a6),
                       "+r"(a7));
    }
    return a0 ^ a1 ^ a2 ^ a3 ^ a4 ^ a5 ^ a6 ^ a7;
}

// What the machine gives 8 threads that share nothing: the walk's marking of
// levels (its hottest loop) over windows of one recording, the same amount
// on one thread and on each of 8 threads at once, alternating, 9 times; the
// counters are those of BM_ScanBatch. Its efficiency is the most a scan on 8
// jobs can reach in the same run: where it falls short of 1, each core is
// slower while many are busy (the machine's other work, its clock), whatever
// the program does. register_efficiency is the same for registerWork(),
// which shares neither memory nor caches: where that too falls short, the
// machine's cores share their execution units or clock.
void BM_CoreScaling(benchmark::State &state)
{
    static const std::vector<uint8_t> samples = [] {
        const synth::TapeSetRecording set = tapeSet(1, 2000, 10.0, 7);
        return std::vector<uint8_t>(set.wav.begin() + synth::kWavHeaderSize, set.wav.end());
    }();
    constexpr int kThreads = 8;
    constexpr int kWinlen = 561, kAvrlen = 64, kStep = 97;
    auto mark = [] {
        std::vector<uint8_t> levels(kWinlen);
        unsigned sum = 0;
        for (int round = 0; round < 15; ++round)
            for (size_t at = 0; at + 1100 < samples.size(); at += kStep) {
                markLevels(samples.data() + at, kWinlen, kAvrlen, levels.data());
                sum += levels[static_cast<size_t>(at % kWinlen)];
            }
        benchmark::DoNotOptimize(sum);
    };
    std::vector<double> one, all, ratio, cpu1, cpuN, registerRatio;
    for (auto _ : state) {
        {
            const double r0 = now();
            benchmark::DoNotOptimize(registerWork());
            const double r1 = now();
            std::vector<std::thread> threads;
            for (int k = 0; k < kThreads; ++k)
                threads.emplace_back([] { benchmark::DoNotOptimize(registerWork()); });
            for (std::thread &t : threads)
                t.join();
            registerRatio.push_back(kThreads * (r1 - r0) / (now() - r1));
        }
        const double t0 = now(), c0 = cpuNow();
        mark();
        const double t1 = now(), c1 = cpuNow();
        std::vector<std::thread> threads;
        for (int k = 0; k < kThreads; ++k)
            threads.emplace_back(mark);
        for (std::thread &t : threads)
            t.join();
        const double t2 = now(), c2 = cpuNow();
        one.push_back(t1 - t0);
        all.push_back(t2 - t1);
        ratio.push_back(kThreads * (t1 - t0) / (t2 - t1));
        cpu1.push_back(c1 - c0);
        cpuN.push_back((c2 - c1) / kThreads);
    }
    state.counters["jobs"] = kThreads;
    state.counters["one_s"] = median(one);
    state.counters["all_s"] = median(all);
    state.counters["speedup"] = median(ratio);
    state.counters["efficiency"] = median(ratio) / kThreads;
    state.counters["cpu1_s"] = median(cpu1);
    state.counters["cpu_per_thread_s"] = median(cpuN);
    state.counters["register_efficiency"] = median(registerRatio) / kThreads;
}
BENCHMARK(BM_CoreScaling)->Iterations(9)->UseRealTime()->Unit(benchmark::kMillisecond);

// The peak resident memory of the process since the last resetPeak, in MiB:
// the kernel's high-water mark, which writing 5 to clear_refs resets.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The peak memory of a scan of four long converted recordings (16-bit stereo
// 48 kHz, 4 minutes each) on four jobs: with the default memory budget, and
// with a budget of one recording's estimate, which makes them run one at a
// time. Counters: the peaks and the per-recording estimate in MiB.
void BM_ScanMemory(benchmark::State &state)
{
    constexpr int kRecordings = 4;
    static const std::vector<std::string> box = [] {
        synth::Tape tape;
        tape.name = {'L', 'O', 'N', 'G'};
        tape.data.assign(20000, 0x5A);
        synth::Signal signal;
        signal.leadPilot = static_cast<int>(4 * 60 * kRate / 42);
        const synth::Recording rec = synth::synthesize(tape, signal);
        synth::AudioForm form;
        form.sample = synth::SampleType::S16;
        form.rate = 48000;
        form.channels = 2;
        form.tapeChannel = 1;
        std::vector<std::string> paths;
        for (int k = 0; k < kRecordings; ++k) {
            paths.push_back(scratchPath("memory" + std::to_string(k) + ".wav"));
            synth::writeAudioFile(paths.back(), rec, form);
        }
        return paths;
    }();
    const int64_t estimate = scanMemory(box.front());
    std::vector<double> all, one;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            ScanOptions options;
            options.force = true;
            options.method = Method::Robust; // the decoder that holds the most
            options.memoryBudget = pass == 0 ? 0 : estimate;
            resetPeak();
            const double before = peakMiB();
            const std::vector<RecordingResult> results = scanRecordings(box, options, kRecordings);
            (pass == 0 ? all : one).push_back(peakMiB() - before);
            const std::string fault = scanFault(results, 1);
            if (!fault.empty()) {
                state.SkipWithError(fault.c_str());
                return;
            }
        }
    }
    state.counters["estimate_MiB"] = static_cast<double>(estimate) / (1 << 20);
    state.counters["peak_MiB_jobs4"] = median(all);
    state.counters["peak_MiB_budget1"] = median(one);
}
BENCHMARK(BM_ScanMemory)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
