// The robust decoder on the three-minute recording, as float samples the way
// an audio import hands them over: once clean (one pass reads it), once with
// noise of sigma 30 in 8-bit units (every pass runs).
#include "bench_support.h"

#include "robust/recover.h"

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace t2000::bench {

namespace {

std::vector<float> floatSamples(double noise)
{
    std::ifstream in(benchRecording().path, std::ios::binary);
    const std::vector<char> wav{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    std::vector<float> out;
    out.reserve(wav.size());
    std::mt19937 gen(30);
    std::normal_distribution<float> gauss(0.0f, static_cast<float>(noise / 128.0));
    for (size_t i = 44; i < wav.size(); ++i) {
        float v = (static_cast<uint8_t>(wav[i]) - 128) / 128.0f;
        if (noise > 0)
            v += gauss(gen);
        out.push_back(v);
    }
    return out;
}

void BM_RobustDecode(benchmark::State &state)
{
    const double noise = static_cast<double>(state.range(0));
    const std::vector<float> samples = floatSamples(noise);
    double elapsed = 0;
    int runs = 0;
    size_t symbols = 0;
    for (auto _ : state) {
        const double t0 = now();
        const robust::Recovery r = robust::recover(samples, 44100);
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
    reportSpeed(state, noise > 0 ? "robust_noisy" : "robust", elapsed, runs, symbols);
}
BENCHMARK(BM_RobustDecode)
    ->ArgName("noise")
    ->Arg(0)
    ->Arg(30)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace t2000::bench
