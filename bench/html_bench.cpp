// The HTML report of a 30-minute tape of 20 files, every one of them damaged
// (so every file has its waveform strip): the page alone from a ready batch,
// and the page with the pictures' data cut from the recording (histogram of
// every pulse, the level envelope, the strips). The counters give the page's
// size; the label says whether it met the targets (under 2 MB, under 1 s).
// With T2000_HTML_OUT set the page is also written there.
#include "bench_support.h"

#include "report/html.h"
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

struct LongTape {
    std::vector<uint8_t> samples;
    std::vector<report::SymbolAt> symbols; // every low run, in order
    std::vector<int> runs;
    struct File {
        int64_t header, headerEnd, block, blockEnd, misfit;
    };
    std::vector<File> files;
};

// 20 files of about 90 s each with 2 s of silence before each, filled up to
// 30 minutes; the data block of each has one bit inverted.
const LongTape &longTape()
{
    static const LongTape tape = [] {
        LongTape t;
        t.samples.reserve(static_cast<size_t>(kTapeSeconds * kRate) + kRate);
        for (int k = 0; k < kFiles; ++k) {
            t.samples.insert(t.samples.end(), 2 * kRate, 128);
            synth::Tape tp;
            const std::string name = "PROGRAM" + std::to_string(k + 1);
            tp.name.assign(name.begin(), name.end());
            for (int i = 0; i < 27000; ++i)
                tp.data.push_back(static_cast<uint8_t>(i * 151 + k * 7));
            synth::Signal sig;
            sig.leadPilot = 3000;
            const size_t flip = sig.leadPilot + sig.blockOffset + 2 + 8 * 12000 + 1;
            tp.flipSymbols = {flip};
            const synth::Recording rec = synth::synthesize(tp, sig);
            const auto base = static_cast<int64_t>(t.samples.size()) - synth::kWavHeaderSize;
            auto at = [&](size_t i) { return base + rec.pulseStart[i]; };
            t.files.push_back({at(rec.headerIndex), at(rec.headerIndex + 154), at(rec.blockIndex),
                               at(rec.symbols.size() - 1), at(flip)});
            t.samples.insert(t.samples.end(), rec.wav.begin() + synth::kWavHeaderSize,
                             rec.wav.end());
        }
        // Fill up to 30 minutes with silence.
        const auto total = static_cast<size_t>(kTapeSeconds * kRate);
        if (t.samples.size() < total)
            t.samples.resize(total, 128);
        for (size_t i = 0; i < t.samples.size();) {
            if (t.samples[i] >= 128) {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < t.samples.size() && t.samples[i] < 128)
                ++i;
            const int len = static_cast<int>(i - start);
            t.runs.push_back(len);
            t.symbols.push_back({static_cast<int64_t>(start), len,
                                 len < 3    ? '5'
                                 : len <= 8 ? '0'
                                            : '1',
                                 false});
        }
        return t;
    }();
    return tape;
}

// The batch of the tape; with pictures false, without the data the helpers
// cut from the recording.
report::HtmlBatch batchOf(const LongTape &t, bool pictures)
{
    report::HtmlBatch b;
    report::HtmlRecording r;
    r.path = "box/tape-30min.wav";
    r.duration_s = static_cast<double>(t.samples.size()) / kRate;
    r.input_format = "WAV, 8-bit unsigned mono";
    r.method = "literal walk";
    r.learned = report::PulseBounds{3.4, 7.6};
    for (int k = 0; k < kFiles; ++k) {
        const LongTape::File &f = t.files[k];
        const std::string name = "PROGRAM" + std::to_string(k + 1);
        r.timeline.push_back({report::TimelineItem::Kind::Header, double(f.header) / kRate,
                              double(f.headerEnd) / kRate, EntryStatus::Ok, name, k});
        r.timeline.push_back({report::TimelineItem::Kind::Block, double(f.block) / kRate,
                              double(f.blockEnd) / kRate, EntryStatus::BadBlock, name, k});
        report::HtmlFile file;
        file.index = k + 1;
        file.name = name;
        file.status = EntryStatus::BadBlock;
        file.fields = {{"variant", "0"},
                       {"FROM", "$2000"},
                       {"BYTES", "27000"},
                       {"START", "$2000"},
                       {"header check", "$5A $5A"},
                       {"header at", std::to_string(f.header)},
                       {"block at", std::to_string(f.block)},
                       {"block check", "$12 $34"},
                       {"output", "none"}};
        r.files.push_back(std::move(file));
    }
    if (pictures) {
        r.histogram = report::histogramOf(t.runs);
        r.envelope = report::envelopeOf(t.samples);
        for (int k = 0; k < kFiles; ++k) {
            report::WaveStrip s = report::cutStrip(t.samples, kRate, t.files[k].misfit, t.symbols);
            s.file = k;
            s.caption = "first symbols that did not fit";
            r.strips.push_back(std::move(s));
        }
    }
    b.recordings.push_back(std::move(r));
    return b;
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
    const report::HtmlBatch batch = batchOf(longTape(), true);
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

// The histogram of every pulse, the envelope and the 20 strips cut from the
// recording, and the page.
void BM_HtmlPageWithPictures(benchmark::State &state)
{
    const LongTape &tape = longTape();
    size_t bytes = 0;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const double t0 = now();
        const std::string page = report::htmlReport(batchOf(tape, true));
        total += now() - t0;
        ++runs;
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["pulses"] = static_cast<double>(tape.runs.size());
    setVerdict(state, total / runs, bytes);
}
BENCHMARK(BM_HtmlPageWithPictures)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
