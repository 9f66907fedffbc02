// The audio import: open, convert and make with draw off, through the
// window-free session, for the benchmark tape as a 16-bit stereo 48 kHz
// recording (the tape on the right channel, so that the automatic channel
// choice reads the whole file twice) beside the same tape as the 8-bit mono
// 44.1 kHz recording that is read byte by byte.
#include "bench_support.h"

#include "decode/block.h"
#include "decode/header.h"
#include "session/session.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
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

} // namespace

} // namespace t2000::bench
