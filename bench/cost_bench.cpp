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
#include "bench_support.h"

#include "synth/tape_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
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

// The recording, written once to the scratch folder.
const std::string &gapRecording()
{
    static const std::string path = [] {
        std::mt19937 gen(1800);
        std::vector<synth::TapeSetPiece> pieces;
        for (int k = 0; k < kFiles; ++k) {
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
        const std::string out = scratchPath("gaps.wav");
        synth::writeFile(out, set.wav);
        // T2000_GAP_OUT=FILE keeps a copy to try the tool on by hand.
        if (const char *keep = std::getenv("T2000_GAP_OUT"); keep && *keep)
            synth::writeFile(keep, set.wav);
        return out;
    }();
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

} // namespace

} // namespace t2000::bench
