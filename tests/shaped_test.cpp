// Pulses a channel has reshaped: a head that lost the highs, whose pulses
// move each other's crossings, in heavy hiss; a stereo head summed to mono;
// rounded pulses with wow captured at 11 and 16 kHz, and square ones taken to
// 8 kHz by an aliasing resampler, where a "0" lasts one or two samples; Opus
// at 48 kb/s, which replaced the highs by noise. The readers before the
// equalising, the sampled sequence and the matched sequence readers lose
// these files; those read them, and where a block is damaged or a capture
// too coarse for any reading they write no wrong file.
#include "robust/counted.h"
#include "robust/equalise.h"
#include "robust/fine.h"
#include "robust/matched.h"
#include "robust/recover.h"
#include "robust/robust.h"
#include "robust/sampled.h"
#include "robust/verdict.h"
#include "support/tapes.h"
#include "synth/channel.h"
#include "synth/damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>

namespace t2000 {
namespace {

using synth::Channel;
using synth::ChannelEffect;
using synth::Damage;
using synth::Severity;
using synth::Signal;
using synth::Tape;

struct Shaped {
    Tape tape;
    std::vector<float> samples;
    int rate = 0;
    double header = 0; // the sample where the header's first pulse starts
    // Every symbol written and where its pulse starts in samples; the
    // data block's first symbol.
    std::string symbols;
    std::vector<double> starts;
    size_t block = 0;
};

// The recording with hiss before it: a second, or half a second and as much
// after it, for the channel's.
void surround(Shaped &out, const synth::FloatRecording &rec, std::mt19937 &gen, double sigma,
              bool after)
{
    std::normal_distribution<float> hiss(0.0f, static_cast<float>(sigma / 128.0));
    for (int i = 0; i < (after ? rec.rate / 2 : rec.rate); ++i)
        out.samples.push_back(hiss(gen));
    out.samples.insert(out.samples.end(), rec.samples.begin(), rec.samples.end());
    for (int i = 0; after && i < rec.rate / 2; ++i)
        out.samples.push_back(hiss(gen));
    out.rate = rec.rate;
    const double lead = after ? rec.rate / 2 : rec.rate;
    out.header = lead + rec.pulseStart[rec.headerIndex];
    out.symbols = rec.symbols;
    for (double t : rec.pulseStart)
        out.starts.push_back(lead + t);
    out.block = rec.blockIndex;
}

// A tape of random bytes, its pilot straight into each block, rounded
// pulses with 1 % wow and hiss of `noise`, captured at the rate as 16-bit
// samples. With `damaged`, one symbol of the block is flipped after the
// check bytes were made.
Shaped lowRate(int rate, double noise, int seed, bool damaged = false)
{
    std::mt19937 gen(static_cast<uint32_t>(seed * 31 + 7));
    Shaped out;
    out.tape = test::sampleTape(seed % 3, 300 + gen() % 500);
    for (uint8_t &b : out.tape.data)
        b = static_cast<uint8_t>(gen());
    Signal s;
    s.amplitude = 70;
    s.seed = static_cast<uint32_t>(100 + seed);
    s.pilotIntoBlocks = true;
    s.leadPilot = 3000;
    s.shape = synth::Shape::Rounded;
    s.noise = noise;
    Damage d;
    d.seed = static_cast<uint32_t>(seed + 1);
    d.wholeSamples = true;
    d.rate = rate;
    d.wowDepth = 0.01;
    d.wowRate = 0.7;
    d.bits = 16;
    if (damaged)
        out.tape.flipSymbols = {synth::render(out.tape, s, d).blockIndex + 200};
    surround(out, synth::render(out.tape, s, d), gen, 4, false);
    return out;
}

// A tape of random bytes through the cassette channel.
Shaped through(const Channel &channel, int seed, bool damaged = false)
{
    std::mt19937 gen(static_cast<uint32_t>(seed * 7919 + 3));
    Shaped out;
    out.tape = test::sampleTape(seed % 4, 200 + gen() % 500);
    for (uint8_t &b : out.tape.data)
        b = static_cast<uint8_t>(gen() >> 24);
    Signal s;
    s.amplitude = 70;
    s.noise = 2;
    s.seed = gen();
    s.pilotIntoBlocks = seed % 2 == 1;
    s.leadPilot = 600;
    const uint32_t draw = gen();
    if (damaged) {
        const synth::FloatRecording plain = synth::renderThroughChannel(out.tape, s, channel, draw);
        out.tape.flipSymbols = {plain.blockIndex + 200};
    }
    surround(out, synth::renderThroughChannel(out.tape, s, channel, draw), gen, 2, true);
    return out;
}

// The worn head at the wide end of its range: a 5 um gap, 8 % modulation
// noise, hiss of 16 8-bit units.
Channel wornHead5()
{
    Channel c = synth::wornHead(16);
    c.gapUm = 5.0;
    c.modulation = 0.08;
    return c;
}

struct Case {
    std::string name;
    std::function<Shaped()> make;
    robust::Family family; // of the reader that reads it
};

TEST(Shaped, RecordingsTheOldReadersMissAreReadByTheNewOnes)
{
    using robust::Family;
    const Channel stereo = synth::channelPreset(ChannelEffect::StereoSum, Severity::Severe);
    const Channel opus = synth::channelPreset(ChannelEffect::Opus, Severity::Severe);
    const Channel worn5 = wornHead5();
    const Channel cheap8kAlone =
        synth::channelPreset(ChannelEffect::CheapResampler, Severity::Severe);
    const Channel cheap8k = synth::combine(
        cheap8kAlone,
        synth::combine(synth::channelPreset(ChannelEffect::Azimuth, Severity::Moderate),
                       synth::channelPreset(ChannelEffect::Wow, Severity::Moderate)));
    const Case cases[] = {
        {"worn head, heavy hiss, draw 0", [] { return through(synth::wornHead(14), 0); },
         Family::Equalised},
        {"worn head, heavy hiss, draw 3", [] { return through(synth::wornHead(14), 3); },
         Family::Equalised},
        {"worn head 5 um, 8 %, hiss 16, draw 1", [&] { return through(worn5, 1); },
         Family::Equalised},
        // The sequence reader, weighing each pulse against the level around
        // it, reads this one where the equalised crossings did not.
        {"worn head 5 um, 8 %, hiss 16, draw 5", [&] { return through(worn5, 5); },
         Family::Sequence},
        // Two readers of crossings read every byte; the block's last symbol,
        // uncertain before the gap, is told by its check.
        {"stereo head summed, severe, draw 2", [&] { return through(stereo, 2); }, Family::Default},
        {"11,025 Hz, noise 14, seed 1", [] { return lowRate(11025, 14, 1); },
         Family::SampledSequence},
        {"16,000 Hz, noise 20, seed 0", [] { return lowRate(16000, 20, 0); },
         Family::SampledSequence},
        {"16,000 Hz, noise 26, seed 3", [] { return lowRate(16000, 26, 3); },
         Family::SampledSequence},
        {"16,000 Hz, noise 26, seed 1", [] { return lowRate(16000, 26, 1); }, Family::FineSequence},
        // At 8 kHz through an aliasing resampler, with azimuth and wow: the
        // reading of the capture's own samples decides alone, its block
        // ending at the gap behind it.
        {"8 kHz cheap, azimuth, wow, draw 0", [&] { return through(cheap8k, 0); },
         Family::SampledSequence},
        {"8 kHz cheap, azimuth, wow, draw 8", [&] { return through(cheap8k, 8); },
         Family::SampledSequence},
        {"8 kHz cheap resampler, draw 4", [&] { return through(cheap8kAlone, 4); },
         Family::SampledSequence},
        // Read by the sequence reader since its odds follow the level of
        // the pulses around each symbol.
        {"Opus 48 kb/s, draw 20", [&] { return through(opus, 20); }, Family::Sequence},
        // Every reader reads this block a symbol off its header's count or
        // leaves a symbol suspect for a reading a symbol longer or shorter:
        // held to the count, the matched and the sequence readers read it.
        {"Opus 48 kb/s, draw 37", [&] { return through(opus, 37); }, Family::Matched},
        {"Opus 48 kb/s, draw 39", [&] { return through(opus, 39); }, Family::Sequence},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Shaped s = c.make();
        const robust::Recovery r = robust::recover(s.samples, s.rate);
        EXPECT_EQ(r.files.size(), 1u);
        if (r.files.empty() || r.files.front().status != EntryStatus::Ok) {
            ADD_FAILURE() << "not read";
            continue;
        }
        const robust::RecoveredFile &f = r.files.front();
        EXPECT_EQ(f.block, s.tape.data);
        EXPECT_EQ(f.variant, s.tape.variant);
        EXPECT_EQ(r.passes[static_cast<size_t>(f.pass)].family, c.family) << f.method;
        // Its places are the capture's own samples, not a finer grid's.
        EXPECT_NEAR(f.headerSample, s.header, 3.0);
    }
}

TEST(Shaped, ADamagedBlockOrATooCoarseCaptureGivesNoWrongFile)
{
    // A flipped symbol in the block: its check fails in every reading, and
    // no reader may find one that passes.
    const Case damaged[] = {
        {"worn head, damaged block", [] { return through(synth::wornHead(14), 0, true); },
         robust::Family::Own},
        {"worn head 5 um, 8 %, hiss 16, damaged block",
         [] { return through(wornHead5(), 1, true); }, robust::Family::Own},
        {"11,025 Hz, damaged block", [] { return lowRate(11025, 14, 1, true); },
         robust::Family::Own},
        {"16,000 Hz, damaged block", [] { return lowRate(16000, 20, 0, true); },
         robust::Family::Own},
        {"Opus 48 kb/s, damaged block, draw 20",
         [] {
             return through(synth::channelPreset(ChannelEffect::Opus, Severity::Severe), 20, true);
         },
         robust::Family::Own},
        {"Opus 48 kb/s, damaged block, draw 40",
         [] {
             return through(synth::channelPreset(ChannelEffect::Opus, Severity::Severe), 40, true);
         },
         robust::Family::Own},
        // Read held to the block's count where undamaged.
        {"Opus 48 kb/s, damaged block, draw 37",
         [] {
             return through(synth::channelPreset(ChannelEffect::Opus, Severity::Severe), 37, true);
         },
         robust::Family::Own},
        {"Opus 48 kb/s, damaged block, draw 39",
         [] {
             return through(synth::channelPreset(ChannelEffect::Opus, Severity::Severe), 39, true);
         },
         robust::Family::Own},
        {"8 kHz cheap resampler, damaged block",
         [] {
             return through(synth::channelPreset(ChannelEffect::CheapResampler, Severity::Severe),
                            1, true);
         },
         robust::Family::Own},
        {"worn tape, everything at once, damaged block",
         [] { return through(synth::everythingWorn(), 2, true); }, robust::Family::Own},
    };
    for (const Case &c : damaged) {
        SCOPED_TRACE(c.name);
        const Shaped s = c.make();
        for (const robust::RecoveredFile &f : robust::recover(s.samples, s.rate).files)
            EXPECT_NE(f.status, EntryStatus::Ok);
    }
    // At 8 kHz through an aliasing resampler a "0" near the capture's
    // Nyquist frequency, sampled near its crossings, reads as samples near
    // the zero line: the new readers get most symbols right and must leave
    // the rest uncertain.
    const Channel cheap8k = synth::combine(
        synth::channelPreset(ChannelEffect::CheapResampler, Severity::Severe),
        synth::combine(synth::channelPreset(ChannelEffect::Azimuth, Severity::Moderate),
                       synth::channelPreset(ChannelEffect::Wow, Severity::Moderate)));
    // A worn tape with everything at once: MP3 at 64 kb/s fills its 12 dB
    // dropouts with the noise of the louder pulses around them, so the
    // readers leave most symbols there uncertain, and read some wrong.
    for (int seed = 0; seed < 2; ++seed) {
        SCOPED_TRACE("everything at once, seed " + std::to_string(seed));
        const Shaped s = through(synth::everythingWorn(), seed);
        for (const robust::RecoveredFile &f : robust::recover(s.samples, s.rate).files)
            if (f.status == EntryStatus::Ok) {
                EXPECT_EQ(f.block, s.tape.data);
            }
    }
    for (int seed = 0; seed < 2; ++seed) {
        for (const Shaped &s :
             {lowRate(8000, 4, seed), through(cheap8k, seed),
              through(synth::channelPreset(ChannelEffect::CheapResampler, Severity::Severe),
                      seed)}) {
            SCOPED_TRACE("8 kHz, seed " + std::to_string(seed));
            for (const robust::RecoveredFile &f : robust::recover(s.samples, s.rate).files)
                if (f.status == EntryStatus::Ok) {
                    EXPECT_EQ(f.block, s.tape.data);
                }
        }
    }
}

TEST(Shaped, TheSequenceReaderReadsThroughADropoutAndStillEndsTheBlockInAGap)
{
    // Two dropouts of 10 to 12 dB in the block, the highs lost with them:
    // the pulses there go on at a quarter of the level and more, where a
    // gap scored against the whole stretch's level would win. Read through,
    // every symbol from the header to the block's end is the one written,
    // none of them with certainty where it is not, and the quiet behind the
    // block is still a gap.
    const Channel dropouts = synth::channelPreset(ChannelEffect::Dropouts, Severity::Moderate);
    for (int seed : {0, 1}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Shaped s = through(dropouts, seed);
        const robust::SymbolStream guide = robust::decodeSymbols(s.samples, s.rate);
        const robust::SymbolStream q = robust::sequenceStream(guide, s.samples);
        ASSERT_FALSE(q.sample.empty());
        const double slack = q.lengths.zeroPeriod / 2;
        size_t j = 0, read = 0, wrong = 0, sureWrong = 0, gaps = 0;
        const size_t first = s.block > 100 ? s.block - 100 : 0;
        for (size_t i = first; i < s.symbols.size(); ++i) {
            while (j + 1 < q.sample.size() && q.sample[j + 1] <= s.starts[i] + slack)
                ++j;
            if (std::abs(q.sample[j] - s.starts[i]) > slack)
                continue;
            ++read;
            if (q.bits[j] != s.symbols[i]) {
                ++wrong;
                sureWrong += q.flags[j] & robust::kSure;
            }
            if ((q.flags[j] & robust::kGap) && i + 1 < s.symbols.size())
                ++gaps;
        }
        EXPECT_EQ(read, s.symbols.size() - first);
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(sureWrong, 0u);
        EXPECT_EQ(gaps, 0u);
        EXPECT_TRUE(q.flags[j] & robust::kGap);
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

TEST(Shaped, TheEqualiserUndoesALossOfTheHighsItLearnsFromTheSquareShapes)
{
    // Square pulses of a "0" and a "1" period at random, through a
    // one-pole low-pass that moves every crossing by the pulses before it:
    // the filter learned from the shapes brings the samples back to them.
    std::mt19937 gen(5);
    std::vector<float> square;
    while (square.size() < 40000) {
        const int half = gen() % 2 ? 11 : 6;
        for (int k = 0; k < 2 * half; ++k)
            square.push_back(k < half ? -0.5f : 0.5f);
    }
    std::vector<float> dull(square.size());
    double v = 0;
    for (size_t i = 0; i < square.size(); ++i)
        dull[i] = static_cast<float>(v += 0.3 * (square[i] - v));
    robust::Shapes shapes;
    shapes.ideal = square;
    shapes.weight.assign(square.size(), 1);
    const std::vector<double> filter = robust::learnEqualiser(dull, shapes, 9, 1e-4);
    ASSERT_EQ(filter.size(), 9u);
    const std::vector<float> back = robust::applyEqualiser(dull, filter);
    double before = 0, after = 0;
    for (size_t i = 100; i + 100 < square.size(); ++i) {
        before += (dull[i] - square[i]) * (dull[i] - square[i]);
        after += (back[i] - square[i]) * (back[i] - square[i]);
    }
    EXPECT_LT(after, before / 20);
    // Nothing weighed teaches nothing.
    shapes.weight.assign(square.size(), 0);
    EXPECT_TRUE(robust::learnEqualiser(dull, shapes, 9, 1e-4).empty());
}

TEST(Shaped, TheMatchedReaderLearnsNothingFromAGuideWithoutCertainSymbols)
{
    // A guide whose symbols are all uncertain teaches no shape, and the
    // reader then reads nothing rather than a sequence of guessed shapes.
    const Shaped s = through(synth::channelPreset(ChannelEffect::Opus, Severity::Severe), 20);
    robust::SymbolStream guide = robust::decodeSymbols(s.samples, s.rate);
    ASSERT_FALSE(guide.bits.empty());
    const std::vector<float> x(s.samples.begin(), s.samples.end());
    EXPECT_TRUE(robust::learnShapes(guide, x).learned());
    for (uint8_t &f : guide.flags)
        f &= static_cast<uint8_t>(~robust::kSure);
    EXPECT_FALSE(robust::learnShapes(guide, x).learned());
    EXPECT_TRUE(robust::matchedStream(guide, s.samples).bits.empty());
}

// A tape's symbols as a reader that weighs whole readings leaves them: each
// pulse as long as its kind, every symbol certain, the block's last one
// before the gap behind it.
robust::SymbolStream weighedStream(const Tape &t)
{
    const synth::TapePlan plan = synth::planTape(t, {});
    robust::SymbolStream s;
    s.rate = 44100;
    s.lengths = {15, 10, 5.5, 30, 20, 11};
    double at = 0;
    for (size_t i = 0; i < plan.symbols.size(); ++i) {
        const char c = plan.symbols[i];
        s.bits.push_back(c);
        s.pulse.push_back(c);
        s.sample.push_back(at);
        s.windowSample.push_back(0);
        s.flags.push_back(robust::kSure | robust::kPulseSure |
                          (plan.pilot[i] ? robust::kPilot : 0));
        s.margin.push_back(1);
        s.slipOdds.push_back(0);
        at += plan.pilot[i] ? 30 : c == '1' ? 20 : 11;
    }
    s.flags.back() |= robust::kGap;
    return s;
}

// The symbols [at, at + n) taken out of the stream.
void erase(robust::SymbolStream &s, size_t at, size_t n)
{
    auto cut = [&](auto &v) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(at),
                v.begin() + static_cast<std::ptrdiff_t>(at + n));
    };
    cut(s.bits);
    cut(s.pulse);
    cut(s.sample);
    cut(s.windowSample);
    cut(s.flags);
    cut(s.margin);
    cut(s.slipOdds);
}

TEST(Shaped, ABlockIsHeldToItsHeadersCountOnlyWithinASymbolOfIt)
{
    Tape t = test::sampleTape(0, 120);
    const synth::TapePlan plan = synth::planTape(t, {});
    const size_t span = kBlockSync.size() + 8 * t.data.size() + 8;
    ASSERT_EQ(plan.blockAt + span, plan.symbols.size());
    const size_t inside = plan.blockAt + 300;
    struct Row {
        const char *name;
        std::function<void(robust::SymbolStream &)> change;
        std::optional<size_t> read; // symbols the block is read with, when held
    };
    const Row rows[] = {
        {"read with certainty: nothing to hold", [](robust::SymbolStream &) {}, std::nullopt},
        {"a symbol weighed against a reading a symbol longer",
         [&](robust::SymbolStream &s) {
             s.flags[inside] = robust::kOdds;
             s.slipOdds[inside] = 0.2f;
         },
         span},
        {"a symbol lost", [&](robust::SymbolStream &s) { erase(s, inside, 1); }, span - 1},
        {"two symbols lost", [&](robust::SymbolStream &s) { erase(s, inside, 2); }, std::nullopt},
        // A header whose count is a byte off states eight symbols more or
        // less than the block holds: never held to.
        {"a byte lost", [&](robust::SymbolStream &s) { erase(s, inside, 8); }, std::nullopt},
        {"a gap inside the block",
         [&](robust::SymbolStream &s) { s.flags[inside] |= robust::kGap; }, std::nullopt},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        robust::SymbolStream s = weighedStream(t);
        r.change(s);
        const std::optional<robust::StatedBlock> b = robust::blockToHold(s);
        ASSERT_EQ(b.has_value(), r.read.has_value());
        if (!b)
            continue;
        EXPECT_EQ(b->first, plan.blockAt);
        EXPECT_EQ(b->symbols, span);
        EXPECT_EQ(b->read, *r.read);
    }
    // A header whose check fails states no count to hold to.
    t.headerCrcOverride = static_cast<uint8_t>(~synth::headerBytes(t).back());
    robust::SymbolStream s = weighedStream(t);
    erase(s, inside, 1);
    EXPECT_FALSE(robust::blockToHold(s).has_value());
}

// The block's last symbol lies before the gap and is read by its pulse
// alone. Where it is uncertain and the check fails in its bit alone, the
// check tells it, but then checks one bit position less: such a reading is
// taken only beside a reader of another family that reads the same bytes.
TEST(Shaped, TheBlocksLastSymbolIsToldByItsCheckOnlyBesideASecondFamily)
{
    using robust::Family;
    const Tape t = test::sampleTape(1, 90);
    const synth::TapePlan plan = synth::planTape(t, {});
    const size_t last = plan.symbols.size() - 1;
    const size_t inside = plan.blockAt + 200;
    auto flip = [](robust::SymbolStream &s, size_t i, uint8_t flags) {
        s.bits[i] = s.pulse[i] = s.bits[i] == '1' ? '0' : '1';
        s.flags[i] = flags;
    };
    const uint8_t uncertain = robust::kSuspect | robust::kGap;
    struct Row {
        const char *name;
        std::vector<Family> families;
        std::function<void(robust::SymbolStream &)> change;
        bool ok;
    };
    const Row rows[] = {
        {"misread, uncertain, two families",
         {Family::Sequence, Family::Matched},
         [&](robust::SymbolStream &s) { flip(s, last, uncertain); },
         true},
        {"misread, uncertain, one family alone",
         {Family::Equalised, Family::Equalised},
         [&](robust::SymbolStream &s) { flip(s, last, uncertain); },
         false},
        {"misread with certainty",
         {Family::Sequence, Family::Matched},
         [&](robust::SymbolStream &s) {
             flip(s, last, robust::kSure | robust::kPulseSure | robust::kGap);
         },
         false},
        // The check fails in another bit too: the last symbol does not
        // explain it.
        {"misread, and a symbol inside misread",
         {Family::Sequence, Family::Matched},
         [&](robust::SymbolStream &s) {
             flip(s, last, uncertain);
             flip(s, inside, 0);
         },
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<robust::SymbolStream> passes;
        for (Family f : r.families) {
            passes.push_back(weighedStream(t));
            passes.back().family = f;
            r.change(passes.back());
        }
        const std::vector<robust::RecoveredFile> files = robust::recoverFiles(passes);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].status == EntryStatus::Ok, r.ok);
        if (r.ok) {
            EXPECT_EQ(files[0].block, t.data);
            EXPECT_EQ(files[0].blockStored, files[0].blockCalc);
            EXPECT_NE(files[0].method.find("last symbol told by its check"), std::string::npos)
                << files[0].method;
        }
    }
}

// A reading of a capture's own samples can hold a "0" gained or lost in a
// long run of them as certain: alone it decides only where it ends exactly
// where its pulses end (at a gap, or before pilot tone), which the count its
// header states rules out for a lone gained or lost symbol; elsewhere a
// second family reading the same header makes it so.
TEST(Shaped, AReadingOfTheCapturesOwnSamplesDecidesAloneOnlyWhereItsPulsesEnd)
{
    using robust::Family;
    constexpr size_t kEnd = 6; // one past the header's last symbol
    std::vector<robust::SymbolStream> passes(3);
    passes[0].family = Family::SampledSequence;
    passes[1].family = Family::Sequence;
    passes[2].family = Family::FineSequence;
    for (robust::SymbolStream &s : passes) {
        s.bits = "0101011111";
        s.flags.assign(s.bits.size(), robust::kSure | robust::kPulseSure);
    }
    auto read = [](int pass) {
        robust::HeaderRead h;
        h.pass = pass;
        h.name = "SAMPLED";
        h.stored = h.calc = 0x5A;
        h.end = kEnd;
        return h;
    };
    enum class After { Pulses, Gap, Pilot };
    struct Row {
        const char *name;
        After after; // what follows the header in the sampled reader's stream
        std::vector<int> passes;
        bool taken;
    };
    const Row rows[] = {
        {"the sampled reader alone, data pulses after it", After::Pulses, {0}, false},
        {"the sampled reader alone, a gap after it", After::Gap, {0}, true},
        {"the sampled reader alone, pilot tone after it", After::Pilot, {0}, true},
        {"another family alone", After::Pulses, {1}, true},
        {"the sampled reader and a second family", After::Pulses, {0, 2}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<robust::SymbolStream> streams = passes;
        if (r.after == After::Gap)
            streams[0].flags[kEnd - 1] |= robust::kGap;
        if (r.after == After::Pilot)
            for (size_t i = kEnd; i < streams[0].flags.size(); ++i)
                streams[0].flags[i] |= robust::kPilot;
        std::vector<robust::HeaderRead> group;
        for (int p : r.passes)
            group.push_back(read(p));
        EXPECT_EQ(robust::acceptedHeader(streams, group) != nullptr, r.taken);
    }
}

} // namespace
} // namespace t2000
