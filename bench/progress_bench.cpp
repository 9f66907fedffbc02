// How well the progress bar's weights match what the stages cost. The robust
// decoder weighs each later reader by its time against the first pass; here
// each reader is timed on a noisy, low-passed recording whose file only the
// later readers read, and its measured cost is reported beside its weight
// (counter weight_over_measured; within a factor of three either way is the
// aim). The scan of the same recording reports how long the bar stood still
// (still_share, of the scan's time; under a third is the aim) and where it
// stood halfway through the scan (at_half, in thousandths; 250 to 900).
#include "bench_support.h"

#include "core/progress.h"
#include "robust/readers.h"
#include "robust/robust.h"
#include "session/scan.h"
#include "session/session.h"
#include "synth/damage.h"
#include "synth/synth.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace t2000::bench {

namespace {

synth::FloatRecording noisyLowPassed()
{
    synth::Tape t;
    t.name = {'T', 'E', 'S', 'T'};
    t.from = 0x3000;
    t.start = 0x3010;
    t.basicWords = {0x0700, 0x0800, 0x0810, 0x0820, 0x0830, 0x0840};
    t.basicExtra = {0x11, 0x22, 0x33};
    for (size_t i = 0; i < 300; ++i)
        t.data.push_back(static_cast<uint8_t>(i * 37 + 5));
    synth::Damage damage;
    damage.noise = 42;
    damage.lowpass = 4000;
    return synth::render(t, {}, damage);
}

const synth::FloatRecording &recording()
{
    static const synth::FloatRecording rec = noisyLowPassed();
    return rec;
}

double bestOfThree(const std::function<void()> &f)
{
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        const double t0 = now();
        f();
        best = std::min(best, now() - t0);
    }
    return best;
}

// The recording at a low capture rate, where the fine sequence reader reads.
const synth::FloatRecording &lowRate()
{
    static const synth::FloatRecording rec = [] {
        synth::Damage damage;
        damage.noise = 20;
        damage.rate = 11025;
        synth::Tape t;
        t.name = {'T', 'E', 'S', 'T'};
        t.from = 0x3000;
        t.start = 0x3010;
        for (size_t i = 0; i < 300; ++i)
            t.data.push_back(static_cast<uint8_t>(i * 37 + 5));
        return synth::render(t, {}, damage);
    }();
    return rec;
}

// The later readers, timed each against the first pass on the same recording.
const char *const kTimedReaders[] = {"integrating",  "wide",       "resolved copies",
                                     "sequence",     "equalising", "equalised sequence",
                                     "fine sequence"};

void BM_ReaderCost(benchmark::State &state)
{
    const char *name = kTimedReaders[state.range(0)];
    const bool fine = std::string_view(name) == "fine sequence";
    const synth::FloatRecording &rec = fine ? lowRate() : recording();
    const std::span<const float> x(rec.samples);
    state.SetLabel(name);
    const robust::Reader *reader = nullptr;
    for (const robust::Reader &r : robust::readers())
        if (std::string_view(r.name) == name)
            reader = &r;
    if (reader == nullptr) {
        state.SkipWithError("no such reader");
        return;
    }
    for (auto _ : state) {
        robust::SymbolStream first;
        const double pass =
            bestOfThree([&] { first = robust::decodeSymbols(x, rec.rate, robust::kDefaultPass); });
        std::function<void()> read;
        switch (reader->by) {
        case robust::ReadBy::Integrating: read = [&] { robust::integrateStream(first, x); }; break;
        case robust::ReadBy::Resolving: read = [&] { robust::resolveByIntegral(first, x); }; break;
        case robust::ReadBy::Sequence: read = [&] { robust::sequenceStream(first, x); }; break;
        case robust::ReadBy::Guided: read = [&] { reader->read(first, x, nullptr); }; break;
        default: read = [&] { robust::decodeSymbols(x, rec.rate, reader->settings); }; break;
        }
        const double measured = bestOfThree(read) / pass;
        state.counters["measured"] = measured;
        state.counters["weight"] = reader->cost;
        state.counters["weight_over_measured"] = reader->cost / measured;
    }
}
BENCHMARK(BM_ReaderCost)
    ->DenseRange(0, static_cast<int>(std::size(kTimedReaders)) - 1)
    ->Iterations(1)
    ->UseRealTime();

void BM_BarOverANoisyScan(benchmark::State &state)
{
    const std::string path = scratchPath("bar.wav");
    {
        const std::vector<uint8_t> wav = synth::wav8(recording());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(wav.data()),
                   static_cast<std::streamsize>(wav.size()));
    }
    struct Timed : Progress {
        double start = now();
        std::vector<std::pair<double, int64_t>> points; // seconds, thousandths
        void progress(int64_t done, int64_t total) override
        {
            points.push_back({now() - start, total > 0 ? done * 1000 / total : 0});
        }
    };
    for (auto _ : state) {
        Timed bar;
        Session s;
        s.progress = &bar;
        ScanOptions so;
        so.write = false;
        const RecordingResult r = scanRecording(path, so, s);
        if (r.files.size() != 1 || !r.files[0].ok() || bar.points.empty()) {
            state.SkipWithError(("the scan read " + std::to_string(r.files.size()) +
                                 " files, status " + std::to_string(static_cast<int>(r.status)))
                                    .c_str());
            break;
        }
        const double end = bar.points.back().first;
        double still = 0, since = 0;
        int64_t shown = -1, atHalf = 0;
        for (const auto &[t, v] : bar.points) {
            if (v != shown) {
                still = std::max(still, t - since);
                since = t;
                shown = v;
            }
            if (t <= end / 2)
                atHalf = v;
        }
        state.counters["still_share"] = still / end;
        state.counters["at_half"] = static_cast<double>(atHalf);
    }
}
BENCHMARK(BM_BarOverANoisyScan)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
