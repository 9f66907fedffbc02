// Pulses a channel has reshaped, captured at a low rate: rounded pulses with
// wow and hiss at 11 and 16 kHz, where a "0" lasts one or two samples and
// the crossings and the sequence reader on the capture's own grid lose it.
// The fine sequence reader reads them on a finer grid; where the block is
// damaged, or the capture is too coarse for any reading, it writes no wrong
// file.
#include "robust/fine.h"
#include "robust/recover.h"
#include "support/tapes.h"
#include "synth/damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace t2000 {
namespace {

using synth::Damage;
using synth::Signal;
using synth::Tape;

struct Capture {
    int rate;
    double noise;
    int seed;
};

struct Shaped {
    Tape tape;
    std::vector<float> samples;
    int rate = 0;
    double header = 0; // the sample where the header's first pulse starts
};

// A tape of random bytes, its pilot straight into each block, rounded
// pulses with 1 % wow and hiss, captured at the rate as 16-bit samples, a
// second of hiss before it. With `damaged`, one symbol of the block is
// flipped after the check bytes were made.
Shaped shaped(const Capture &c, bool damaged = false)
{
    std::mt19937 gen(static_cast<uint32_t>(c.seed * 31 + 7));
    Shaped out;
    out.tape = test::sampleTape(c.seed % 3, 300 + gen() % 500);
    for (uint8_t &b : out.tape.data)
        b = static_cast<uint8_t>(gen());
    Signal s;
    s.amplitude = 70;
    s.seed = static_cast<uint32_t>(100 + c.seed);
    s.pilotIntoBlocks = true;
    s.leadPilot = 3000;
    s.shape = synth::Shape::Rounded;
    s.noise = c.noise;
    Damage d;
    d.seed = static_cast<uint32_t>(c.seed + 1);
    d.wholeSamples = true;
    d.rate = c.rate;
    d.wowDepth = 0.01;
    d.wowRate = 0.7;
    d.bits = 16;
    if (damaged) {
        const synth::FloatRecording plain = synth::render(out.tape, s, d);
        out.tape.flipSymbols = {plain.blockIndex + 200};
    }
    const synth::FloatRecording rec = synth::render(out.tape, s, d);
    std::normal_distribution<float> hiss(0.0f, 4 / 128.0f);
    for (int i = 0; i < rec.rate; ++i)
        out.samples.push_back(hiss(gen));
    out.samples.insert(out.samples.end(), rec.samples.begin(), rec.samples.end());
    out.rate = rec.rate;
    out.header = rec.rate + rec.pulseStart[rec.headerIndex];
    return out;
}

std::string describe(const Capture &c)
{
    return std::to_string(c.rate) + " Hz, noise " + std::to_string(static_cast<int>(c.noise)) +
           ", seed " + std::to_string(c.seed);
}

TEST(Shaped, LowRateCapturesTheOldReadersMissAreReadOnAFinerGrid)
{
    const Capture captures[] = {
        {11025, 14, 1}, {11025, 14, 5}, {16000, 20, 0}, {16000, 20, 7}, {16000, 26, 3},
    };
    for (const Capture &c : captures) {
        SCOPED_TRACE(describe(c));
        const Shaped s = shaped(c);
        const robust::Recovery r = robust::recover(s.samples, s.rate);
        ASSERT_EQ(r.files.size(), 1u);
        const robust::RecoveredFile &f = r.files.front();
        ASSERT_EQ(f.status, EntryStatus::Ok);
        EXPECT_EQ(f.block, s.tape.data);
        EXPECT_EQ(f.variant, s.tape.variant);
        EXPECT_EQ(r.passes[static_cast<size_t>(f.pass)].family, robust::Family::FineSequence);
        EXPECT_EQ(f.method.rfind("robust", 0), 0u) << f.method;
        // Its places are the capture's own samples, not the finer grid's.
        EXPECT_NEAR(f.headerSample, s.header, 2.0);
    }
}

TEST(Shaped, ADamagedBlockOrATooCoarseCaptureGivesNoWrongFile)
{
    // The same captures with a flipped symbol in the block: its check fails
    // in every reading, and no reader may find one that passes.
    for (const Capture &c : {Capture{11025, 14, 1}, Capture{16000, 20, 0}}) {
        SCOPED_TRACE(describe(c) + ", damaged block");
        const Shaped s = shaped(c, true);
        const robust::Recovery r = robust::recover(s.samples, s.rate);
        for (const robust::RecoveredFile &f : r.files)
            EXPECT_NE(f.status, EntryStatus::Ok);
    }
    // At 8 kHz rounded "0"s sampled at their crossings read as a sample near
    // the zero line: the fine reader gets most symbols right and must leave
    // the rest uncertain.
    for (int seed = 0; seed < 3; ++seed) {
        const Capture c{8000, 4, seed};
        SCOPED_TRACE(describe(c));
        const Shaped s = shaped(c);
        for (const robust::RecoveredFile &f : robust::recover(s.samples, s.rate).files)
            if (f.status == EntryStatus::Ok) {
                EXPECT_EQ(f.block, s.tape.data);
            }
    }
}

TEST(Shaped, TheFinerGridKeepsTheSamplesAndRebuildsABandLimitedSignalBetweenThem)
{
    EXPECT_EQ(robust::fineFactor(11.0), 1);
    EXPECT_EQ(robust::fineFactor(4.0), 3);
    EXPECT_EQ(robust::fineFactor(2.0), 5);
    EXPECT_EQ(robust::fineFactor(0.5), 8);
    // A tone at 0.45 of the rate, near its Nyquist frequency as a "0" of an
    // 8 kHz capture is.
    const int factor = 5;
    const double freq = 0.45;
    std::vector<float> x(400);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * freq * static_cast<double>(i)));
    const std::vector<float> fine = robust::interpolated(x, factor);
    ASSERT_EQ(fine.size(), x.size() * factor);
    double worst = 0;
    for (size_t j = 50 * factor; j < (x.size() - 50) * factor; ++j) {
        const double t = static_cast<double>(j) / factor;
        worst = std::max(worst, std::abs(fine[j] - std::sin(2 * std::numbers::pi * freq * t)));
        if (j % factor == 0) {
            EXPECT_FLOAT_EQ(fine[j], x[j / factor]);
        }
    }
    EXPECT_LT(worst, 0.1);
}

} // namespace
} // namespace t2000
