// The robust decoder reading a recording through a sample reader, its
// samples made on demand: the same files and streams as from the whole
// recording at once, the whole asked for once by the first pass and after
// that only the stretches read again.
#include "robust/stretches.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/damage.h"

#include <gtest/gtest.h>

#include <random>

namespace t2000::robust {
namespace {

synth::Tape randomTape(int variant, size_t bytes, uint32_t seed)
{
    synth::Tape t = test::sampleTape(variant, 0);
    std::mt19937 gen(seed);
    t.data.resize(bytes);
    for (uint8_t &b : t.data)
        b = static_cast<uint8_t>(gen() & 0xFF);
    return t;
}

// A clean file, a noisy one that the first pass does not recover, and a
// clean one behind it: the noisy one is read again in a stretch of its own.
std::vector<float> withAStretchToReadAgain()
{
    synth::Signal noisy;
    noisy.amplitude = 60;
    noisy.noise = 42;
    noisy.seed = 11;
    std::vector<float> out = synth::render(randomTape(0, 40, 3)).samples;
    for (const std::vector<float> &part : {synth::render(randomTape(1, 60, 4), noisy).samples,
                                           synth::render(randomTape(2, 30, 5)).samples})
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Asked {
    int64_t from, to;
};

TEST(SampleReader, ReadsOnDemandAsFromTheWholeRecording)
{
    const std::vector<float> samples = withAStretchToReadAgain();
    const int64_t total = static_cast<int64_t>(samples.size());
    std::vector<Asked> asked;
    const SampleReader read = [&](int64_t a, int64_t b, std::vector<float> &buffer) {
        asked.push_back({a, b});
        // Past the end the reader gives what there is, as a file would.
        const int64_t end = std::min(b, total);
        buffer.assign(samples.begin() + a, samples.begin() + std::max(a, end));
        return std::span<const float>(buffer);
    };
    const Recovery whole = recover(samples, 44100);
    const Recovery onDemand = recoverRead(read, 44100, total, {});

    ASSERT_EQ(whole.files.size(), 3u);
    ASSERT_GT(whole.passes.size(), 1u) << "the noisy file is read again in its stretch";
    ASSERT_EQ(onDemand.files.size(), whole.files.size());
    for (size_t i = 0; i < whole.files.size(); ++i) {
        const RecoveredFile &x = whole.files[i], &y = onDemand.files[i];
        EXPECT_EQ(y.status, x.status) << i;
        EXPECT_EQ(y.block, x.block) << i;
        EXPECT_EQ(y.pass, x.pass) << i;
        EXPECT_EQ(y.method, x.method) << i;
        EXPECT_EQ(y.headerSample, x.headerSample) << i;
        EXPECT_EQ(y.blockSample, x.blockSample) << i;
    }
    ASSERT_EQ(onDemand.passes.size(), whole.passes.size());
    for (size_t p = 0; p < whole.passes.size(); ++p) {
        EXPECT_EQ(onDemand.passes[p].bits, whole.passes[p].bits) << p;
        EXPECT_EQ(onDemand.passes[p].sample, whole.passes[p].sample) << p;
        EXPECT_EQ(onDemand.passes[p].flags, whole.passes[p].flags) << p;
    }

    // The first pass reads the recording from its start a stretch at a
    // time, then the stretches read again follow; none is the whole.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.front().from, 0);
    for (size_t k = 0; k < asked.size(); ++k) {
        EXPECT_LT(asked[k].to - asked[k].from, total) << k;
        EXPECT_LE(asked[k].to, total) << k;
    }
}

TEST(SampleReader, AnEmptyRecordingHoldsNoFile)
{
    const SampleReader read = [](int64_t, int64_t, std::vector<float> &buffer) {
        buffer.clear();
        return std::span<const float>(buffer);
    };
    EXPECT_TRUE(recoverRead(read, 44100, 0, {}).files.empty());
    EXPECT_TRUE(recoverRead(read, 44100, -5, {}).files.empty());
}

} // namespace
} // namespace t2000::robust
