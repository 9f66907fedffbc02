// The audio import: open, convert and make with draw off, through the
// window-free session, for the benchmark tape as a 16-bit stereo 48 kHz
// recording (the tape on the right channel, so that the automatic channel
// choice has to measure both) beside the same tape as the 8-bit mono
// 44.1 kHz recording that is read byte by byte.
//
// Against the decoders: the tool's decode of a 10-minute 16-bit stereo
// 48 kHz recording, as FLAC beside `flac -d` to nowhere and as WAV beside
// `sox` to raw, each run as a child process, the two in turn, and the peak
// memory of the import alone of the FLAC one against its 8-bit length.
#include "bench_support.h"

#include "decode/block.h"
#include "decode/header.h"
#include "session/session.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace t2000::bench {

namespace {

// The benchmark recording in another form, written once.
const std::string &stereoRecording()
{
    static const std::string path = [] {
        std::ifstream in(benchRecording().path, std::ios::binary);
        synth::Recording rec;
        rec.wav.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        synth::AudioForm form;
        form.sample = synth::SampleType::S16;
        form.rate = 48000;
        form.channels = 2;
        form.tapeChannel = 1;
        const std::string p = scratchPath("tape_stereo48k.wav");
        synth::writeAudioFile(p, rec, form);
        return p;
    }();
    return path;
}

// Why the decoded block is not the tape's, or nothing.
std::string blockFault(SignalState &st)
{
    std::optional<HeaderFound> found = findHeader(st.bits, 0);
    if (!found)
        return "Header not found";
    std::vector<int> candidates = blockCandidates(st.bits, found->hdrpos);
    if (candidates.empty() || !selectData(st.bits, found->header, candidates[0]).whole)
        return "no whole block";
    const Block block = readBlock(st.bits, found->header, candidates[0]);
    const std::vector<uint8_t> &data = benchRecording().data;
    if (block.check.stored != block.check.calc || block.data.size() < data.size() ||
        !std::equal(data.begin(), data.end(), block.data.begin()))
        return "the block differs from the tape's bytes";
    return {};
}

void BM_ImportMake(benchmark::State &state)
{
    const bool stereo = state.range(0) != 0;
    const std::string &path = stereo ? stereoRecording() : benchRecording().path;
    double elapsed = 0;
    int runs = 0;
    size_t symbols = 0;
    for (auto _ : state) {
        Session session;
        const double t0 = now();
        try {
            session.open(path);
            session.average();
            session.make();
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            break;
        }
        const double t1 = now();
        state.PauseTiming();
        const std::string fault = blockFault(session.state());
        if (!fault.empty()) {
            state.SkipWithError(fault.c_str());
            break;
        }
        if (session.state().input.info.converted != stereo) {
            state.SkipWithError("the recording was not read as expected");
            break;
        }
        symbols = session.state().bits.size();
        elapsed += t1 - t0;
        ++runs;
        state.ResumeTiming();
    }
    reportSpeed(state, stereo ? "import_stereo48k" : "import_8bit", elapsed, runs, symbols);
}
BENCHMARK(BM_ImportMake)
    ->ArgName("stereo48k")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

// The 10-minute recording of the comparisons, in both forms, written once;
// its length as an 8-bit mono 44.1 kHz recording.
struct LongRecording {
    std::string flac, wav;
    double eightBitBytes = 0;
    double seconds = 0;
};

const LongRecording &longRecording()
{
    static const LongRecording rec = [] {
        synth::Tape tape;
        tape.name = {'L', 'O', 'N', 'G'};
        tape.data.assign(20000, 0x5A);
        synth::Signal signal;
        // The lead pilot fills the time: one pilot pulse lasts twice its low
        // half-wave.
        signal.leadPilot = static_cast<int>(10 * 60 * synth::kSampleRate / (2 * signal.pilot));
        const synth::Recording r = synth::synthesize(tape, signal);
        synth::AudioForm form;
        form.sample = synth::SampleType::S16;
        form.rate = 48000;
        form.channels = 2;
        form.tapeChannel = 1;
        LongRecording out;
        out.wav = scratchPath("long_stereo48k.wav");
        synth::writeAudioFile(out.wav, r, form);
        form.container = synth::Container::Flac;
        out.flac = scratchPath("long_stereo48k.flac");
        synth::writeAudioFile(out.flac, r, form);
        out.eightBitBytes = static_cast<double>(r.wav.size());
        out.seconds =
            static_cast<double>(r.wav.size() - synth::kWavHeaderSize) / synth::kSampleRate;
        return out;
    }();
    return rec;
}

// A program on the PATH, or empty.
std::string onPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        const fs::path p = fs::path(dirs.substr(at, end - at)) / name;
        if (end > at && ::access(p.c_str(), X_OK) == 0)
            return p.string();
        at = end + 1;
    }
    return {};
}

struct ChildRun {
    double seconds = 0, cpuSeconds = 0, peakMiB = 0;
    int status = -1;
};

// Runs a program through t2000_peak (beside this one), so that its own
// peak memory is measured; its output goes to nowhere. The processor time
// is that of the program and its children.
ChildRun runChild(const std::vector<std::string> &argv)
{
    const fs::path dir = fs::canonical("/proc/self/exe").parent_path();
    std::string command = "'" + (dir / "t2000_peak").string() + "'";
    for (const std::string &a : argv)
        command += " '" + a + "'";
    auto cpu = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    ChildRun r;
    const double cpu0 = cpu();
    std::FILE *p = ::popen(command.c_str(), "r");
    if (!p)
        return r;
    long peak = 0;
    if (std::fscanf(p, "%lf %ld %d", &r.seconds, &peak, &r.status) != 3)
        r.status = -1;
    ::pclose(p);
    r.cpuSeconds = cpu() - cpu0;
    r.peakMiB = static_cast<double>(peak) / 1024.0;
    return r;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
    std::string title;
    double value = 0, target = 0;
    std::string unit;
};

// Prints a row's figure against its target as it is measured.
void printRow(const Row &r)
{
    static bool headed = false;
    if (!headed)
        std::printf("\nThe import against the decoders (10-minute 16-bit stereo 48 kHz "
                    "recording):\n");
    headed = true;
    std::printf("  %-48s %6.2f%s  target <= %.1f%s: %s\n", r.title.c_str(), r.value, r.unit.c_str(),
                r.target, r.unit.c_str(), r.value <= r.target ? "met" : "MISSED");
    std::fflush(stdout);
}

// run:0 the FLAC recording against `flac -d`, run:1 the WAV one against
// `sox` to raw: the tool's decode and the other program in turn, medians of
// the wall-clock times; run:2 the peak memory of the import alone of the FLAC
// one, against its 8-bit length.
void BM_AgainstDecoders(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    const LongRecording &rec = longRecording();
    const fs::path dir = fs::canonical("/proc/self/exe").parent_path();
    const std::string cli = (dir / "t2000-cli").string();
    const std::string out = scratchPath("long.xex");
    if (which == 2) {
        std::vector<double> peaks;
        for (auto _ : state) {
            const ChildRun r =
                runChild({(dir / "t2000_import_memory").string(), "import", rec.flac});
            if (r.status != 0) {
                state.SkipWithError("the import failed");
                return;
            }
            peaks.push_back(r.peakMiB);
        }
        const double peak = medianOf(peaks);
        const double over = peak * 1048576.0 / rec.eightBitBytes;
        state.counters["peak_MiB"] = peak;
        state.counters["x_8bit"] = over;
        printRow({"FLAC import, peak memory over its 8-bit length", over, 1.5, "x"});
        return;
    }
    const std::string tool = onPath(which == 0 ? "flac" : "sox");
    if (tool.empty()) {
        state.SkipWithError(which == 0 ? "flac is not installed (apt-get install flac)"
                                       : "sox is not installed (apt-get install sox)");
        return;
    }
    const std::string &input = which == 0 ? rec.flac : rec.wav;
    const std::vector<std::string> theirs =
        which == 0 ? std::vector<std::string>{tool, "-d", "-s", "-c", input}
                   : std::vector<std::string>{tool, input, "-t", "raw", "/dev/null"};
    std::vector<double> ours, base, oursCpu, baseCpu;
    for (auto _ : state) {
        const ChildRun a = runChild({cli, "decode", input, "-o", out, "--force"});
        const ChildRun b = runChild(theirs);
        if (a.status != 0 || b.status != 0) {
            state.SkipWithError(a.status != 0 ? "the tool's decode failed"
                                              : "the comparison program failed");
            return;
        }
        ours.push_back(a.seconds);
        base.push_back(b.seconds);
        oursCpu.push_back(a.cpuSeconds);
        baseCpu.push_back(b.cpuSeconds);
    }
    const double x = medianOf(ours) / medianOf(base);
    state.counters["s"] = medianOf(ours);
    state.counters["their_s"] = medianOf(base);
    state.counters["x_theirs"] = x;
    state.counters["cpu_x_theirs"] = medianOf(oursCpu) / medianOf(baseCpu);
    state.counters["x_realtime"] = rec.seconds / medianOf(ours);
    state.SetLabel(which == 0 ? "FLAC, against flac -d" : "WAV, against sox to raw");
    printRow({which == 0 ? "FLAC decode, time over `flac -d` to nowhere"
                         : "WAV decode, time over `sox` to raw",
              x, 2.0, "x"});
}
BENCHMARK(BM_AgainstDecoders)
    ->ArgName("run")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
