// The robust decoder's pass over a recording read a stretch at a time
// through a reader gives the stream it gives over the whole recording at
// once, to the last bit, and asks for no more at a time than its filters
// reach where its settings read the samples in order.
#include "robust/crossings.h"
#include "robust/recover.h"
#include "robust/robust.h"
#include "robust/stretches.h"

#include "support/tapes.h"
#include "synth/damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace t2000::robust {
namespace {

void expectSameStream(const SymbolStream &a, const SymbolStream &b)
{
    EXPECT_EQ(a.bits, b.bits);
    EXPECT_EQ(a.pulse, b.pulse);
    EXPECT_EQ(a.sample, b.sample);
    EXPECT_EQ(a.windowSample, b.windowSample);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.margin, b.margin);
    EXPECT_EQ(a.levelLog, b.levelLog);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.inverted, b.inverted);
    EXPECT_EQ(a.lengths.zero, b.lengths.zero);
    EXPECT_EQ(a.lengths.one, b.lengths.one);
    EXPECT_EQ(a.lengths.pilot, b.lengths.pilot);
    EXPECT_EQ(a.lengths.zeroPeriod, b.lengths.zeroPeriod);
    EXPECT_EQ(a.lengths.onePeriod, b.lengths.onePeriod);
    EXPECT_EQ(a.lengths.pilotPeriod, b.lengths.pilotPeriod);
}

// A reader over the samples that copies each stretch asked for into the
// caller's buffer, as a reader of a file does, and notes the longest.
struct CopyingReader {
    std::span<const float> samples;
    int64_t longest = 0;
    int calls = 0;

    SampleReader reader()
    {
        return [this](int64_t a, int64_t b, std::vector<float> &buffer) {
            const int64_t n = static_cast<int64_t>(samples.size());
            a = std::clamp<int64_t>(a, 0, n);
            b = std::clamp<int64_t>(b, a, n);
            longest = std::max(longest, b - a);
            ++calls;
            buffer.assign(samples.begin() + a, samples.begin() + b);
            return std::span<const float>(buffer);
        };
    }
};

synth::FloatRecording noisyRecording(const synth::Signal &s, const synth::Damage &d)
{
    synth::Tape t = test::sampleTape(0, 0);
    std::mt19937 gen(31);
    t.data.resize(4000); // some 400,000 samples: several stretches of the reader
    for (uint8_t &b : t.data)
        b = static_cast<uint8_t>(gen() & 0xFF);
    return synth::render(t, s, d);
}

struct Case {
    std::string name;
    int rate;
    double noise, hum, speed;
    bool invert;
    PassSettings settings;
    bool inOrder; // the settings read the samples in order
};

TEST(FirstPassBlocks, ReaderGivesTheWholeSpansStream)
{
    PassSettings twoSided;
    twoSided.twoSided = true;
    PassSettings restored;
    restored.restore = 100;
    PassSettings pulse;
    pulse.measure = Measure::Pulse;
    pulse.hysteresis = 0.15;
    const Case cases[] = {
        {"noise 25, hum", 44100, 25, 20, 1.0, false, {}, true},
        {"48 kHz, inverted, noise 30", 48000, 30, 0, 1.0, true, {}, true},
        // Pulses far longer than expected: the pass reads the recording a
        // second time with its filters sized for them.
        {"speed 0.6, noise 15", 44100, 15, 0, 0.6, false, {}, true},
        {"pulse only, low hysteresis", 44100, 20, 0, 1.0, false, pulse, true},
        {"two-sided level", 44100, 25, 0, 1.0, false, twoSided, false},
        {"AC restored", 44100, 25, 0, 1.0, false, restored, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        synth::Signal s;
        s.noise = c.noise;
        synth::Damage d;
        d.rate = c.rate;
        d.humLevel = c.hum;
        d.speed = c.speed;
        d.invert = c.invert;
        const synth::FloatRecording rec = noisyRecording(s, d);
        const std::span<const float> samples(rec.samples);
        const SymbolStream whole = decodeSymbols(samples, rec.rate, c.settings);
        CopyingReader copying{samples};
        const SymbolStream read = decodeSymbols(
            copying.reader(), static_cast<int64_t>(rec.samples.size()), rec.rate, c.settings);
        ASSERT_GT(whole.bits.size(), 30000u);
        expectSameStream(whole, read);
        EXPECT_EQ(readsInOrder(c.settings), c.inOrder);
        if (c.inOrder) {
            EXPECT_LT(copying.longest, static_cast<int64_t>(rec.samples.size()) / 4);
            EXPECT_GT(copying.calls, 4);
        } else {
            EXPECT_EQ(copying.longest, static_cast<int64_t>(rec.samples.size()));
        }
    }
}

// Lengths that end exactly on, just before and just after the edges of the
// stretches the pass reads and of the blocks its filters fill, and shorter
// than a filter: the block edges move through the recording.
TEST(FirstPassBlocks, EveryLengthAroundTheEdges)
{
    synth::Signal s;
    s.noise = 30;
    const synth::FloatRecording rec = noisyRecording(s, {});
    for (const int64_t n :
         {int64_t{2}, int64_t{3}, int64_t{40}, int64_t{4095}, int64_t{4097}, int64_t{65535},
          int64_t{65536}, int64_t{65537}, int64_t{131073}, int64_t{200003}}) {
        SCOPED_TRACE(n);
        const std::span<const float> samples =
            std::span<const float>(rec.samples).first(static_cast<size_t>(n));
        CopyingReader copying{samples};
        expectSameStream(decodeSymbols(samples, rec.rate),
                         decodeSymbols(copying.reader(), n, rec.rate));
    }
}

// Faint hiss after the tape, about as loud as the trigger's floor: the floor
// taken over the recording read in stretches decides the crossings there as
// the one taken over the whole span does.
TEST(FirstPassBlocks, FaintTailWhereTheFloorDecides)
{
    synth::Signal s;
    s.noise = 10;
    synth::FloatRecording rec = noisyRecording(s, {});
    std::mt19937 gen(11);
    std::normal_distribution<float> hiss(0.0f, 0.006f);
    for (int i = 0; i < 300000; ++i)
        rec.samples.push_back(hiss(gen));
    CopyingReader copying{rec.samples};
    const SymbolStream whole = decodeSymbols(rec.samples, rec.rate);
    const SymbolStream read =
        decodeSymbols(copying.reader(), static_cast<int64_t>(rec.samples.size()), rec.rate);
    // The hiss does cross the trigger now and then.
    const double tapeEnd = static_cast<double>(rec.samples.size() - 300000);
    EXPECT_TRUE(std::any_of(whole.sample.begin(), whole.sample.end(),
                            [&](double x) { return x > tapeEnd + 1000; }));
    expectSameStream(whole, read);
}

// A reader that comes short of a stretch asked for (a file cut off since its
// length was taken) reads as silence there; the pass neither fails nor reads
// beyond what it was given.
TEST(FirstPassBlocks, ShortReaderReadsAsSilence)
{
    synth::Signal s;
    s.noise = 20;
    const synth::FloatRecording rec = noisyRecording(s, {});
    const int64_t n = static_cast<int64_t>(rec.samples.size());
    const int64_t cut = n / 2;
    const SampleReader shortReader = [&](int64_t a, int64_t b, std::vector<float> &buffer) {
        buffer.assign(rec.samples.begin() + std::min(a, cut),
                      rec.samples.begin() + std::min(b, cut));
        return std::span<const float>(buffer);
    };
    std::vector<float> silenced(rec.samples.begin(), rec.samples.begin() + cut);
    silenced.resize(rec.samples.size(), 0.0f);
    expectSameStream(decodeSymbols(silenced, rec.rate), decodeSymbols(shortReader, n, rec.rate));
}

TEST(FirstPassBlocks, OnlyEdgesAsOverTheWholeSpan)
{
    synth::Signal s;
    s.noise = 20;
    const synth::FloatRecording rec = noisyRecording(s, {});
    // Rare spikes over faint hiss: edges alone.
    std::vector<float> edges(300000);
    std::mt19937 gen(5);
    std::normal_distribution<float> hiss(0.0f, 0.002f);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = (i % 97 == 0 ? 0.6f : 0.0f) + hiss(gen);
    const std::vector<float> *both[] = {&rec.samples, &edges};
    for (const std::vector<float> *x : both) {
        CopyingReader copying{*x};
        EXPECT_EQ(onlyEdges(*x), onlyEdges(copying.reader(), static_cast<int64_t>(x->size())));
    }
    EXPECT_FALSE(onlyEdges(rec.samples));
    EXPECT_TRUE(onlyEdges(edges));
}

// The whole recovery over a reader finds the files the recovery over the
// whole span finds, from the same first stream.
TEST(FirstPassBlocks, RecoveryOverAReaderAsOverTheSpan)
{
    synth::Signal s;
    s.noise = 35;
    synth::Damage d;
    d.humLevel = 15;
    const synth::FloatRecording rec = noisyRecording(s, d);
    const Recovery whole = recover(rec.samples, rec.rate);
    CopyingReader copying{rec.samples};
    const Recovery read =
        recoverRead(copying.reader(), rec.rate, static_cast<int64_t>(rec.samples.size()), {});
    ASSERT_FALSE(whole.files.empty());
    ASSERT_EQ(whole.files.size(), read.files.size());
    for (size_t i = 0; i < whole.files.size(); ++i) {
        EXPECT_EQ(whole.files[i].status, read.files[i].status);
        EXPECT_EQ(whole.files[i].block, read.files[i].block);
        EXPECT_EQ(whole.files[i].headerSample, read.files[i].headerSample);
    }
    ASSERT_FALSE(whole.passes.empty());
    ASSERT_FALSE(read.passes.empty());
    expectSameStream(whole.passes.front(), read.passes.front());
}

// Auto's stretches between good files: each is read a block at a time, as
// the whole recording's first pass is, with the files the recovery of that
// stretch alone finds, moved to count from the recording's start. A gap of
// hiss is never asked for whole.
TEST(FirstPassBlocks, StretchesReadThroughTheReader)
{
    synth::Signal s;
    s.noise = 20;
    const synth::FloatRecording tape = noisyRecording(s, {});
    const int64_t gap = 10 * static_cast<int64_t>(tape.rate); // ten seconds of hiss first
    std::vector<float> samples(static_cast<size_t>(gap));
    std::mt19937 gen(11);
    std::normal_distribution<float> hiss(0.0f, 0.1f);
    for (float &x : samples)
        x = hiss(gen);
    samples.insert(samples.end(), tape.samples.begin(), tape.samples.end());
    const int64_t total = static_cast<int64_t>(samples.size());
    CopyingReader copying{samples};
    const Recovery read =
        recoverStretches(copying.reader(), tape.rate, total, {{0, gap}, {gap, total}}, {});
    EXPECT_LT(copying.longest, gap / 4);
    const Recovery alone = recover(tape.samples, tape.rate);
    ASSERT_FALSE(alone.files.empty());
    ASSERT_EQ(read.files.size(), alone.files.size());
    for (size_t i = 0; i < alone.files.size(); ++i) {
        EXPECT_EQ(read.files[i].status, alone.files[i].status);
        EXPECT_EQ(read.files[i].block, alone.files[i].block);
        EXPECT_EQ(read.files[i].headerSample,
                  alone.files[i].headerSample + static_cast<double>(gap));
    }
}

// The moments over a reader are summed in the order they are over the span,
// whatever the length's remainder by eight and wherever the reader comes
// short.
TEST(FirstPassBlocks, OnlyEdgesOverOddLengthsAndShortReaders)
{
    std::vector<float> edges(200005);
    std::mt19937 gen(7);
    std::normal_distribution<float> hiss(0.0f, 0.002f);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = (i % 89 == 0 ? 0.5f : 0.0f) + hiss(gen);
    for (int64_t n : {int64_t{1024}, int64_t{65537}, int64_t{131079}, int64_t{200005}}) {
        SCOPED_TRACE(n);
        const std::span<const float> x(edges.data(), static_cast<size_t>(n));
        CopyingReader copying{x};
        EXPECT_EQ(onlyEdges(x), onlyEdges(copying.reader(), n));
        EXPECT_TRUE(onlyEdges(copying.reader(), n));
    }
    // Cut off at two thirds: silence behind it, over the span as well.
    const int64_t n = static_cast<int64_t>(edges.size()), cut = 2 * n / 3;
    std::vector<float> silenced(edges.begin(), edges.begin() + cut);
    silenced.resize(edges.size(), 0.0f);
    const SampleReader shortReader = [&](int64_t a, int64_t b, std::vector<float> &buffer) {
        buffer.assign(edges.begin() + std::min(a, cut), edges.begin() + std::min(b, cut));
        return std::span<const float>(buffer);
    };
    EXPECT_EQ(onlyEdges(silenced), onlyEdges(shortReader, n));
}

} // namespace
} // namespace t2000::robust
