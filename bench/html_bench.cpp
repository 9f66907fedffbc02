// The HTML report of a 30-minute tape of 20 files, every one of them damaged
// (so every file has its waveform strip), scanned once with the pictures'
// data gathered as the tool gathers it: the page alone from a ready batch,
// and the page with the batch made from the scan (histogram of every pulse,
// the level envelope, the strips). The counters give the page's size; the
// label says whether it met the targets (under 2 MB, under 1 s). With
// T2000_HTML_OUT set the page is also written there.
#include "bench_support.h"

#include "report/html.h"
#include "report/html_batch.h"
#include "session/scan.h"
#include "session/session.h"
#include "synth/synth.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace t2000::bench {

namespace {

constexpr int kRate = synth::kSampleRate;
constexpr int kFiles = 20;
constexpr double kTapeSeconds = 1800;

// 20 files of about 90 s each with 2 s of silence before each, filled up to
// 30 minutes; the data block of each has one bit inverted. Scanned once.
const RecordingResult &longTape()
{
    static const RecordingResult scan = [] {
        std::vector<uint8_t> wav;
        for (int k = 0; k < kFiles; ++k) {
            synth::Tape tp;
            const std::string name = "PROGRAM" + std::to_string(k + 1);
            tp.name.assign(name.begin(), name.end());
            for (int i = 0; i < 27000; ++i)
                tp.data.push_back(static_cast<uint8_t>(i * 151 + k * 7));
            synth::Signal sig;
            sig.leadPilot = 3000;
            tp.flipSymbols = {
                static_cast<size_t>(sig.leadPilot + sig.blockOffset + 2 + 8 * 12000 + 1)};
            const synth::Recording rec = synth::synthesize(tp, sig);
            if (wav.empty())
                wav.assign(rec.wav.begin(), rec.wav.begin() + synth::kWavHeaderSize);
            wav.insert(wav.end(), 2 * kRate, 128);
            wav.insert(wav.end(), rec.wav.begin() + synth::kWavHeaderSize, rec.wav.end());
        }
        // Fill up to 30 minutes with silence, and give the head its sizes.
        const auto total = static_cast<size_t>(kTapeSeconds * kRate) + synth::kWavHeaderSize;
        if (wav.size() < total)
            wav.resize(total, 128);
        auto put32 = [&wav](size_t at, size_t v) {
            for (int b = 0; b < 4; ++b)
                wav[at + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (8 * b));
        };
        put32(4, wav.size() - 8);
        put32(40, wav.size() - synth::kWavHeaderSize);
        const std::string path = scratchPath("tape-30min.wav");
        synth::writeFile(path, wav);
        ScanOptions o;
        o.method = Method::Literal;
        o.pictures = true;
        o.write = false;
        Session session;
        return scanRecording(path, o, session);
    }();
    return scan;
}

void setVerdict(benchmark::State &state, double seconds, size_t bytes)
{
    state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["ms"] = seconds * 1000;
    std::string label = std::string(bytes < 2'000'000 ? "size met" : "size MISSED") + ", " +
                        (seconds < 1.0 ? "time met" : "time MISSED");
    state.SetLabel(label);
}

// The page from a batch whose pictures' data is ready.
void BM_HtmlPage(benchmark::State &state)
{
    const report::HtmlBatch batch = report::htmlBatchOf({longTape()});
    size_t bytes = 0;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const double t0 = now();
        const std::string page = report::htmlReport(batch);
        total += now() - t0;
        ++runs;
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    setVerdict(state, total / runs, bytes);
    // To look at the page: T2000_HTML_OUT=page.html.
    if (const char *path = std::getenv("T2000_HTML_OUT")) {
        std::ofstream out(path, std::ios::binary);
        out << report::htmlReport(batch);
    }
}
BENCHMARK(BM_HtmlPage)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The batch made from the scan (the histogram of every pulse, the envelope
// and the 20 strips it gathered), and the page.
void BM_HtmlPageWithPictures(benchmark::State &state)
{
    const RecordingResult &tape = longTape();
    size_t bytes = 0;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const double t0 = now();
        const std::string page = report::htmlReport(report::htmlBatchOf({tape}));
        total += now() - t0;
        ++runs;
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["pulses"] = static_cast<double>(tape.symbolCount);
    state.counters["strips"] =
        tape.pictures ? static_cast<double>(tape.pictures->strips.size()) : 0.0;
    setVerdict(state, total / runs, bytes);
}
BENCHMARK(BM_HtmlPageWithPictures)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
