// The robust decoder on the three-minute recording, as float samples the way
// an audio import hands them over: once clean (one pass reads it), and with
// noise of sigma 30 in 8-bit units, of square and of rounded pulses.
#include "bench_support.h"

#include "robust/recover.h"
#include "synth/synth.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace t2000::bench {

namespace {

// The recording's samples as floats, with Gaussian noise of the sigma (8-bit
// units) added; rounded: each edge first spread over two samples, as a
// channel that rounds the pulses does.
std::vector<float> floatSamples(double noise, bool rounded)
{
    std::ifstream in(benchRecording().path, std::ios::binary);
    const std::vector<char> wav{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    const size_t kFirst = static_cast<size_t>(synth::kWavHeaderSize);
    std::vector<float> out;
    out.reserve(wav.size());
    std::mt19937 gen(30);
    std::normal_distribution<float> gauss(0.0f, static_cast<float>(noise / 128.0));
    auto at = [&](size_t i) {
        i = std::clamp<size_t>(i, kFirst, wav.size() - 1);
        return (static_cast<uint8_t>(wav[i]) - 128) / 128.0f;
    };
    for (size_t i = kFirst; i < wav.size(); ++i) {
        float v = rounded ? 0.25f * at(i - 1) + 0.5f * at(i) + 0.25f * at(i + 1) : at(i);
        if (noise > 0)
            v += gauss(gen);
        out.push_back(v);
    }
    return out;
}

void BM_RobustDecode(benchmark::State &state)
{
    const double noise = static_cast<double>(state.range(0));
    const bool rounded = state.range(1) != 0;
    const std::vector<float> samples = floatSamples(noise, rounded);
    double elapsed = 0;
    int runs = 0;
    size_t symbols = 0;
    for (auto _ : state) {
        const double t0 = now();
        const robust::Recovery r = robust::recover(samples, synth::kSampleRate);
        const double t1 = now();
        if (r.files.size() != 1 || r.files[0].status != EntryStatus::Ok ||
            r.files[0].block != benchRecording().data) {
            state.SkipWithError("the robust decoder did not recover the tape's file");
            break;
        }
        symbols = r.passes.front().bits.size();
        state.counters["passes"] = static_cast<double>(r.passes.size());
        elapsed += t1 - t0;
        ++runs;
    }
    reportSpeed(state, noise > 0 ? (rounded ? "robust_noisy_rounded" : "robust_noisy") : "robust",
                elapsed, runs, symbols);
}
BENCHMARK(BM_RobustDecode)
    ->ArgNames({"noise", "rounded"})
    ->Args({0, 0})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
