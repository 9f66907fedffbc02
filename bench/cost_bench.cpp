// What the robust decoder costs beside the literal walk, measured on the
// command-line tool as a user runs it: a 10-minute 8-bit recording of 16
// files, each behind 30 seconds of hiss. Each configuration runs the tool as
// a child process started through t2000_peak, so that its peak memory is its
// own; the figures are the medians of the runs:
//
//   scan --method literal     the baseline
//   scan --method auto        the walk, and the robust decoder outside its good files
//   decode --method robust    the robust decoder alone over the whole recording
//
// Every run must find the 16 files ok (decode: the first one). With
// T2000_GAP_OUT=FILE the recording is also written there.
//
// BM_PeakMemory sets the same tool's peak memory against the size of the
// recording it reads, each row run in turn in every iteration (so a loaded
// machine weighs on all alike), the medians against their targets:
//
//   scan --method literal / auto     that recording           at most 1.5x the file
//   decode --method robust           that recording           at most 2x the file
//   decode --method robust           a 60-minute one like it  at most 2x the file
//
// beside the tool's own floor, a scan of a two-second recording.
#include "bench_support.h"

#include "core/timing.h"
#include "synth/tape_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <vector>

namespace t2000::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 16;
constexpr int kGapSeconds = 30;
constexpr double kGapNoise = 12; // hiss in the gaps, 8-bit units

// A recording of `files` files behind kGapSeconds of hiss each, written to
// the scratch folder under the name `file`.
std::string writeGapRecording(const std::string &file, int files)
{
    std::mt19937 gen(1800);
    std::vector<synth::TapeSetPiece> pieces;
    for (int k = 0; k < files; ++k) {
        synth::TapeSetPiece p;
        p.tape.variant = k % 4;
        const std::string name = "GAP" + std::to_string(k + 1);
        p.tape.name.assign(name.begin(), name.end());
        p.tape.data.resize(1500);
        for (uint8_t &b : p.tape.data)
            b = static_cast<uint8_t>(gen());
        p.signal.pilotIntoBlocks = true;
        p.signal.noise = 4;
        p.signal.seed = 40 + static_cast<uint32_t>(k);
        p.before = {synth::kSampleRate * kGapSeconds, kGapNoise, 90 + static_cast<uint32_t>(k)};
        pieces.push_back(std::move(p));
    }
    const synth::TapeSetRecording set = synth::synthesizeSet(pieces);
    const std::string out = scratchPath(file);
    synth::writeFile(out, set.wav);
    // T2000_GAP_OUT=FILE keeps a copy of the 10-minute one to try the tool on
    // by hand.
    if (const char *keep = std::getenv("T2000_GAP_OUT"); keep && *keep && files == kFiles)
        synth::writeFile(keep, set.wav);
    return out;
}

// The 10-minute recording, written once.
const std::string &gapRecording()
{
    static const std::string path = writeGapRecording("gaps.wav", kFiles);
    return path;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs the tool beside this program with the arguments, through t2000_peak
// so that the peak memory measured is the tool's own.
Run runTool(const std::vector<std::string> &args)
{
    const fs::path dir = fs::canonical("/proc/self/exe").parent_path();
    std::string command =
        "'" + (dir / "t2000_peak").string() + "' '" + (dir / "t2000-cli").string() + "'";
    for (const std::string &a : args)
        command += " '" + a + "'";
    Run r;
    std::FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return r;
    double seconds = 0;
    long peak = 0;
    int status = -1;
    if (std::fscanf(p, "%lf %ld %d", &seconds, &peak, &status) == 3) {
        r.seconds = seconds;
        r.peakKiB = peak;
        r.status = status;
    }
    ::pclose(p);
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
    double seconds = 0, peakMiB = 0;
};
std::map<std::string, Figures> &figures()
{
    static std::map<std::string, Figures> m;
    return m;
}

void BM_GapCost(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    static const char *kNames[] = {"scan literal", "scan auto", "decode robust"};
    const std::string rec = gapRecording();
    std::vector<double> times, peaks;
    for (auto _ : state) {
        const std::string out = scratchPath("gaps-out");
        fs::remove_all(out);
        std::vector<std::string> args;
        if (which == 2)
            args = {"decode", rec, "--method", "robust", "-o", scratchPath("gaps.xex"), "--force"};
        else
            args = {"scan",      rec, "--method", which == 0 ? "literal" : "auto",
                    "--out-dir", out, "--jobs",   "1"};
        const Run r = runTool(args);
        if (r.status != 0) {
            state.SkipWithError(("the tool ended with status " + std::to_string(r.status)).c_str());
            break;
        }
        if (which != 2) {
            int written = 0;
            for ([[maybe_unused]] const auto &e : fs::directory_iterator(out))
                ++written;
            if (written != kFiles) {
                state.SkipWithError("the scan did not write every file");
                break;
            }
        }
        times.push_back(r.seconds);
        peaks.push_back(static_cast<double>(r.peakKiB) / 1024.0);
    }
    Figures f{median(times), median(peaks)};
    figures()[kNames[which]] = f;
    state.SetLabel(kNames[which]);
    state.counters["s"] = f.seconds;
    state.counters["peak_MiB"] = f.peakMiB;
    const auto base = figures().find("scan literal");
    if (which > 0 && base != figures().end() && base->second.seconds > 0) {
        const double xTime = f.seconds / base->second.seconds;
        state.counters["x_time"] = xTime;
        state.counters["x_memory"] = f.peakMiB / base->second.peakMiB;
        // Auto's scan reads the gaps with the robust decoder as well: at
        // most half again the literal scan's time.
        constexpr double kAutoOverLiteral = 1.5;
        if (which == 1)
            state.SetLabel(std::string(kNames[which]) + ", time <= 1.5x scan literal: " +
                           (xTime <= kAutoOverLiteral ? "met" : "MISSED"));
    }
}
BENCHMARK(BM_GapCost)
    ->ArgName("run")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The peak memory rows. Each is a run of the tool on one recording, its
// median peak set against the recording's size and its target (0: none).
struct MemoryRow {
    const char *name;
    double target;
};
constexpr MemoryRow kMemoryRows[] = {
    {"floor: scan literal, 2 s", 0}, {"scan literal, 10 min", 1.5},  {"scan auto, 10 min", 1.5},
    {"decode robust, 10 min", 2.0},  {"decode robust, 60 min", 2.0},
};
constexpr int kLongFiles = 6 * kFiles; // 60 minutes

// The two-second recording of the floor: the first file's pilot tone.
const std::string &shortRecording()
{
    static const std::string path = [] {
        const std::string out = scratchPath("short.wav");
        std::vector<uint8_t> head(
            static_cast<size_t>(timing::kWavDataOffset + 2 * synth::kSampleRate));
        std::FILE *f = std::fopen(gapRecording().c_str(), "rb");
        const size_t got = f ? std::fread(head.data(), 1, head.size(), f) : 0;
        if (f)
            std::fclose(f);
        head.resize(got);
        synth::writeFile(out, head);
        return out;
    }();
    return path;
}

void BM_PeakMemory(benchmark::State &state)
{
    const std::string longRec = writeGapRecording("gaps60.wav", kLongFiles);
    const std::string *recordings[] = {&shortRecording(), &gapRecording(), &gapRecording(),
                                       &gapRecording(), &longRec};
    constexpr size_t kRows = std::size(kMemoryRows);
    std::vector<double> peaks[kRows];
    for (auto _ : state) {
        for (size_t row = 0; row < kRows; ++row) {
            const std::string &rec = *recordings[row];
            const std::string out = scratchPath("memory-out");
            fs::remove_all(out);
            std::vector<std::string> args;
            if (row >= 3)
                args = {"decode", rec, "--method", "robust", "-o", scratchPath("memory.xex"),
                        "--force"};
            else
                args = {"scan",      rec, "--method", row == 2 ? "auto" : "literal",
                        "--out-dir", out, "--jobs",   "1"};
            const Run r = runTool(args);
            // The floor's two seconds hold no file: the scan says so (3).
            if (r.status != (row == 0 ? 3 : 0)) {
                state.SkipWithError((std::string(kMemoryRows[row].name) +
                                     ": the tool ended with status " + std::to_string(r.status))
                                        .c_str());
                return;
            }
            peaks[row].push_back(static_cast<double>(r.peakKiB) / 1024.0);
        }
    }
    std::string label;
    std::printf("\nPeak memory against the recording's size (medians of %zu runs):\n",
                peaks[0].size());
    for (size_t row = 0; row < kRows; ++row) {
        const MemoryRow &m = kMemoryRows[row];
        const double fileMiB =
            static_cast<double>(fs::file_size(*recordings[row])) / (1024.0 * 1024.0);
        const double peak = median(peaks[row]);
        const double x = peak / fileMiB;
        std::string verdict = "";
        if (m.target > 0) {
            verdict = x <= m.target ? "met" : "MISSED";
            label += (label.empty() ? "" : ", ") + std::string(m.name) + " " + verdict;
        }
        std::printf("  %-26s file %8.1f MiB  peak %8.1f MiB  %6.2fx", m.name, fileMiB, peak, x);
        if (m.target > 0)
            std::printf("  target <= %.1fx  %s", m.target, verdict.c_str());
        std::printf("\n");
        static const char *kKeys[] = {"floor", "literal10", "auto10", "robust10", "robust60"};
        state.counters[std::string(kKeys[row]) + "_MiB"] = peak;
        if (row > 0)
            state.counters[std::string(kKeys[row]) + "_x_file"] = x;
    }
    std::fflush(stdout);
    state.SetLabel(label);
    fs::remove(longRec);
}
BENCHMARK(BM_PeakMemory)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

} // namespace t2000::bench
