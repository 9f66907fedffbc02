/*
 * Builds the synthesized tape the benchmarks decode, times the walks over it and holds the results
 * until the closing table. The recording and its temporary folder come into being on first use and
 * are then shared. timeWalks checks each walk's symbols and passes the summed time to reportSpeed.
 * The report functions set counters on the running benchmark and store the same figures in maps by
 * key. printSummary reads those maps, so it has to run after the benchmarks.
 */
#include "bench_support.h"

#include "synth/synth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <stdexcept>

namespace t2000::bench {

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 180.0;
constexpr int64_t kTargetSamples = static_cast<int64_t>(synth::kSampleRate * kSeconds);
constexpr size_t kDataBytes = 55000;

// The temporary folder, removed when the program ends.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "t2000_bench.XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the folder's
        // real name is in pattern only after this call.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        dir_ = pattern;
    }
    ~Scratch()
    {
        // With an error code remove_all reports failure without throwing, which matters because an
        // exception leaving a destructor ends the program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
};

Scratch &scratch()
{
    static Scratch s;
    return s;
}

synth::Tape benchTape()
{
    synth::Tape t;
    t.variant = 0;
    const std::string name = "BENCH";
    t.name.assign(name.begin(), name.end());
    t.from = 0x0800;
    t.start = 0x0800;
    // The fixed seed gives the same bytes on every run with the same standard library, so speeds
    // from different runs are comparable.
    std::mt19937 gen(2000);
    std::uniform_int_distribution<int> byte(0, 255);
    t.data.resize(kDataBytes);
    for (uint8_t &b : t.data)
        b = static_cast<uint8_t>(byte(gen));
    return t;
}

int64_t sampleCount(const synth::Recording &r)
{
    // One byte is one sample here, so the size less the header is the count. The cast comes first
    // to keep the subtraction signed.
    return static_cast<int64_t>(r.wav.size()) - synth::kWavHeaderSize;
}

// Synthesizes up to three times: once to measure the tape with the default pilot, once with the
// longer pilot, and once more if a tail is still needed.
BenchRecording makeRecording()
{
    const synth::Tape tape = benchTape();
    synth::Signal signal;
    // Lengthen the lead pilot until the recording nearly fills three minutes,
    // then let the quiet tail make up the last few samples.
    const int64_t pilotPulse = static_cast<int64_t>(2 * signal.pilot);
    const int64_t first = sampleCount(synth::synthesize(tape, signal));
    // The division rounds down to whole pulses. With a pulse of 50 samples and 1,234 missing, 24
    // pulses are added and 34 samples are left for the tail.
    if (first < kTargetSamples)
        signal.leadPilot += static_cast<int>((kTargetSamples - first) / pilotPulse);
    synth::Recording rec = synth::synthesize(tape, signal);
    if (sampleCount(rec) < kTargetSamples) {
        signal.tailSamples += static_cast<int>(kTargetSamples - sampleCount(rec));
        rec = synth::synthesize(tape, signal);
    }

    BenchRecording out;
    out.path = (scratch().dir() / "tape.wav").string();
    synth::writeFile(out.path, rec.wav);
    out.expected = rec.expectedWalk();
    out.data = tape.data;
    // Taken from the real sample count, because a tape already longer than the target is not
    // shortened.
    out.seconds = static_cast<double>(sampleCount(rec)) / synth::kSampleRate;
    return out;
}

struct Speed {
    double symbolsPerSecond = 0;
    double realtime = 0;
};

std::map<std::string, Speed> &speeds()
{
    static std::map<std::string, Speed> m;
    return m;
}

std::map<std::string, double> &stops()
{
    static std::map<std::string, double> m;
    return m;
}

} // namespace

const BenchRecording &benchRecording()
{
    static const BenchRecording rec = makeRecording();
    return rec;
}

std::string scratchPath(const std::string &name)
{
    return (scratch().dir() / name).string();
}

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// symbols is the count of a single run, while elapsed covers all runs. For example, 0.5 s over 5
// runs is 0.1 s per run, which for a 180 s recording is 1,800x realtime.
void reportSpeed(benchmark::State &state, const std::string &key, double elapsed, int runs,
                 size_t symbols)
{
    // Guards the divisions below. A benchmark without a completed run stores nothing and so gets
    // no row in the summary.
    if (runs == 0 || elapsed <= 0)
        return;
    const double perRun = elapsed / runs;
    Speed s{static_cast<double>(symbols) / perRun, benchRecording().seconds / perRun};
    state.counters["symbols_per_s"] = s.symbolsPerSecond;
    state.counters["x_realtime"] = s.realtime;
    speeds()[key] = s;
}

void reportStop(benchmark::State &state, const std::string &key, double totalLatency, int runs)
{
    if (runs == 0)
        return;
    const double ms = totalLatency / runs * 1000.0;
    state.counters["stop_ms"] = ms;
    stops()[key] = ms;
}

void printSummary(std::ostream &out)
{
    struct Target {
        const char *key;
        const char *title;
        double realtime;     // x realtime at least, 0: none
        double overBaseline; // x the baseline at least, 0: none
    };
    // The keys must match those given to reportSpeed: a speed stored under a key not listed here
    // is not printed. The order here is the order of the rows.
    static const Target kSpeeds[] = {
        {"window_draw_off", "window make, draw off", 1000, 5},
        {"window_draw_on", "window make, draw on", 100, 0},
        {"baseline", "per-step baseline", 0, 0},
        {"headless", "headless open/average/make", 2000, 10},
        {"cli", "t2000-cli decode", 2000, 10},
        {"import_8bit", "open/make 8-bit mono 44.1k", 0, 0},
        {"import_stereo48k", "open/convert/make 16-bit st 48k", 1000, 0},
        {"robust", "robust decoder, clean", 600, 0},
        {"robust_noisy", "robust decoder, noise 30", 0, 0},
        {"robust_noisy_rounded", "robust, rounded, noise 30", 200, 0},
    };
    static const std::pair<const char *, const char *> kStops[] = {
        {"stop_draw_on", "stop latency, draw on"},
        {"stop_draw_off", "stop latency, draw off"},
    };
    constexpr double kStopTarget = 50.0;

    if (speeds().empty() && stops().empty())
        return;
    const auto base = speeds().find("baseline");
    char line[256];
    out << "\nSummary: recording of " << benchRecording().seconds << " s, "
        << benchRecording().expected.size() << " symbols\n";
    std::snprintf(line, sizeof line, "  %-28s %14s %12s %12s  %s\n", "", "symbols/s", "x realtime",
                  "x baseline", "target");
    out << line;
    for (const Target &t : kSpeeds) {
        auto it = speeds().find(t.key);
        if (it == speeds().end())
            continue;
        const Speed &s = it->second;
        char ratio[32] = "-";
        double over = 0;
        // The ratio stays "-" for the baseline itself and when no baseline was measured, as in a
        // filtered run.
        if (base != speeds().end() && it != base) {
            over = s.symbolsPerSecond / base->second.symbolsPerSecond;
            std::snprintf(ratio, sizeof ratio, "%.1f", over);
        }
        // Each target part with its own verdict.
        std::string target;
        // The verdict uses the unrounded figure, so a ratio of 4.96 prints as 5.0 and still misses
        // a target of 5.
        auto part = [&](double want, double got, const char *what) {
            if (!target.empty())
                target += ", ";
            target += ">= " + std::to_string(static_cast<int>(want)) + "x " + what +
                      (got >= want ? ": met" : ": MISSED");
        };
        if (t.realtime > 0)
            part(t.realtime, s.realtime, "realtime");
        // Without a baseline, over is still 0 and would read as a miss, so this part is left out.
        if (t.overBaseline > 0 && base != speeds().end())
            part(t.overBaseline, over, "baseline");
        std::snprintf(line, sizeof line, "  %-28s %14.0f %12.1f %12s  %s\n", t.title,
                      s.symbolsPerSecond, s.realtime, ratio, target.c_str());
        out << line;
    }
    for (const auto &[key, title] : kStops) {
        auto it = stops().find(key);
        if (it == stops().end())
            continue;
        std::snprintf(line, sizeof line, "  %-28s %11.1f ms  target <= %.0f ms: %s\n", title,
                      it->second, kStopTarget, it->second <= kStopTarget ? "met" : "MISSED");
        out << line;
    }
}

void timeWalks(benchmark::State &state, const std::string &key,
               const std::function<std::string()> &walk)
{
    // Fetched before the loop so that synthesizing the recording on first use is not timed.
    const BenchRecording &rec = benchRecording();
    double elapsed = 0;
    int runs = 0;
    for (auto _ : state) {
        std::string bits;
        const double t0 = now();
        try {
            bits = walk();
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            break;
        }
        const double t1 = now();
        // Compared after t1 is taken, so the check does not count towards elapsed, and only runs
        // with the right symbols are added.
        if (bits != rec.expected) {
            state.SkipWithError("symbols differ from the recording's");
            break;
        }
        elapsed += t1 - t0;
        ++runs;
    }
    reportSpeed(state, key, elapsed, runs, rec.expected.size());
}

} // namespace t2000::bench
