// Level marking against the forward threshold of each pair of runs.
#include "signal/levels.h"
#include "views/canvas.h"
#include "views/wave_picture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace t2000;

namespace {

constexpr int kWin = 561;

struct Window {
    std::vector<uint8_t> samples = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> levels = std::vector<uint8_t>(1025, 0xEE);
};

std::vector<uint8_t> mark(const std::vector<uint8_t> &samples, int avrlen, Canvas *draw = nullptr)
{
    std::vector<uint8_t> levels(1025, 0xEE);
    LevelMarker m;
    m.begin(samples.data(), kWin, avrlen, levels.data());
    if (draw)
        drawLevelMarks(*draw, m);
    else
        m.finish();
    levels.resize(kWin);
    return levels;
}

} // namespace

struct MarkCase {
    const char *what;
    std::vector<uint8_t> head; // the first samples; the rest of the 1024 keep `fill`
    uint8_t fill;
    int avrlen;
    std::vector<uint8_t> expectHead; // marks of the first head.size() samples
};

class MarkTable : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkTable, MarksAsExpected)
{
    const MarkCase &c = GetParam();
    std::vector<uint8_t> samples(1024, c.fill);
    std::copy(c.head.begin(), c.head.end(), samples.begin());
    std::vector<uint8_t> levels = mark(samples, c.avrlen);
    std::vector<uint8_t> got(levels.begin(), levels.begin() + c.expectHead.size());
    EXPECT_EQ(got, c.expectHead) << c.what;
    for (uint8_t m : levels)
        ASSERT_LE(m, 1) << c.what << ": every window mark is written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkTable,
    ::testing::Values(
        MarkCase{"all equal: one pair, all 0", {}, 77, 64, std::vector<uint8_t>(kWin, 0)},
        // avrlen 1: each pair's threshold is its own first sample.
        MarkCase{"avrlen 1 never marks low", {10, 200, 5, 0, 255, 1}, 3, 1, {0, 0, 0, 0, 0, 0}},
        // avrlen 2: low only when the next sample is at least 2 higher.
        MarkCase{"avrlen 2, next +1", {10, 11, 11, 11}, 11, 2, {0, 0, 0, 0}},
        MarkCase{"avrlen 2, next +2", {10, 12, 12, 12}, 12, 2, {1, 0, 0, 0}},
        // threshold (0+0+6+6)/4 = 3: equal samples are high.
        MarkCase{"equal to threshold is 0", {0, 0, 6, 6, 3, 3}, 3, 4, {1, 1, 0, 0, 0, 0}},
        // The second pair starts at the first sample below the old threshold.
        MarkCase{"pair restarts below",
                 {100, 100, 200, 200, 50, 50, 150, 150},
                 150,
                 4,
                 {1, 1, 0, 0, 1, 1, 0, 0}},
        // A pair whose forward average equals its first sample marks it high.
        MarkCase{"forward threshold",
                 {100, 100, 200, 200, 0, 0, 0, 0},
                 0,
                 4,
                 {1, 1, 0, 0, 0, 0, 0, 0}}));

TEST(Levels, RunReachingTheWindowEndReadsPastIt)
{
    // A low run that reaches the end: the sample at winlen ends nothing, the
    // bound does; the threshold of the last pair averages samples behind the
    // window.
    std::vector<uint8_t> samples(1024, 200);
    for (int i = 540; i < kWin; ++i)
        samples[i] = 10;
    for (int i = kWin; i < 1024; ++i)
        samples[i] = 250; // behind the window: raise the last threshold
    std::vector<uint8_t> levels = mark(samples, 64);
    for (int i = 540; i < kWin; ++i)
        EXPECT_EQ(levels[i], 1) << i;
}

TEST(Levels, AverageLengthZeroIsTakenAsOne)
{
    std::vector<uint8_t> samples(1024);
    std::mt19937 rng(3);
    for (auto &s : samples)
        s = static_cast<uint8_t>(rng());
    EXPECT_EQ(mark(samples, 0), mark(samples, 1));
    EXPECT_EQ(mark(samples, 0), std::vector<uint8_t>(kWin, 0));
}

TEST(Levels, OnDemandMarkingMatchesFullMarking)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> samples(1024);
        // Square-ish wave with noise, so pairs of many lengths occur.
        int period = 4 + static_cast<int>(rng() % 40);
        for (int i = 0; i < 1024; ++i)
            samples[i] = static_cast<uint8_t>(((i / period) % 2 ? 180 : 70) + rng() % 60);
        int avrlen = 1 + static_cast<int>(rng() % 100);
        std::vector<uint8_t> full = mark(samples, avrlen);

        std::vector<uint8_t> lazy(1025, 0xEE);
        LevelMarker m;
        m.begin(samples.data(), kWin, avrlen, lazy.data());
        // Change the caller's samples: the marker works on its own copy.
        std::vector<uint8_t> copy = samples;
        std::fill(samples.begin(), samples.end(), 0);
        int probe = static_cast<int>(rng() % kWin);
        EXPECT_EQ(m.at(probe), full[probe]);
        for (int i = 0; i < kWin; i += 1 + static_cast<int>(rng() % 30))
            EXPECT_EQ(m.at(i), full[i]) << "round " << round << " i " << i;
        m.finish();
        lazy.resize(kWin);
        ASSERT_EQ(lazy, full) << "round " << round;
    }
}

TEST(Levels, DrawsMarksAndThresholdLimeOverFuchsia)
{
    // threshold 64 on the low run and 192 on the high run share rows 32 and
    // 96 with the fuchsia marks: the pixel ends lime.
    std::vector<uint8_t> samples(1024, 128);
    // Pair 1: samples 0..63 average to 64 -> low run where sample < 64.
    for (int i = 0; i < 64; ++i)
        samples[i] = i < 32 ? 0 : 128;
    Canvas c(561, 129);
    c.brush = colour::black;
    c.fillRect(0, 0, 561, 129);
    std::vector<uint8_t> levels = mark(samples, 64, &c);
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(c.pixel(0, 32), colour::lime) << "lime drawn after fuchsia";
    EXPECT_EQ(c.pixel(40, 96), colour::fuchsia) << "high mark of the first pair";
    EXPECT_EQ(c.pixel(40, 32), colour::lime) << "threshold 64 plotted on row 32";
    EXPECT_EQ(c.pixel(0, 96), colour::black);
}

TEST(Levels, MarksOnlyTheWindowAndReadsOnlyItsSamples)
{
    // A window whose samples fall and rise, so that every pair of runs has
    // a threshold of its own, with the room on both sides of the marks
    // watched: marking writes winlen marks, 0 or 1, and leaves the samples
    // and everything past the window as it was.
    std::vector<uint8_t> samples(1024);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i % 16 < 8 ? 40 + i % 7 : 200 - i % 5);
    const std::vector<uint8_t> before = samples;
    std::vector<uint8_t> room(1025 + 64, 0xEE);
    uint8_t *levels = room.data() + 32;
    markLevels(samples.data(), kWin, 64, levels);
    EXPECT_EQ(samples, before);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(room[static_cast<size_t>(i)], 0xEE) << "before the marks, " << i;
    for (int i = 0; i < kWin; ++i)
        ASSERT_LE(levels[i], 1) << i;
    for (size_t i = 32 + kWin; i < room.size(); ++i)
        EXPECT_EQ(room[i], 0xEE) << "past the window, " << i;
}
