// Pulse classification: symbols by run length, the walk's step and labels.
#include "signal/levels.h"
#include "signal/pulses.h"
#include "views/canvas.h"
#include "views/wave_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace t2000;

namespace {

constexpr int kWin = 561;

// A marker whose marks are given directly: samples 0 (low) and 200 (high)
// marked with avrlen 1 would be all high, so build the samples such that a
// fixed threshold reproduces the pattern: low samples 0, high samples 255,
// and a threshold between them for every pair.
struct Marks {
    std::vector<uint8_t> samples = std::vector<uint8_t>(1024, 255);
    std::vector<uint8_t> levels = std::vector<uint8_t>(1025, 0);
    LevelMarker marker;

    // pattern: '1' low, '0' high; the rest of the window high.
    explicit Marks(const std::string &pattern)
    {
        for (size_t i = 0; i < pattern.size(); ++i)
            samples[i] = pattern[i] == '1' ? 0 : 255;
        // Every 100-sample average over such a mix lies strictly between 0
        // and 255 as long as a low sample is among them; an all-high stretch
        // has threshold 255 and is marked high, as wanted.
        marker.begin(samples.data(), kWin, 100, levels.data());
    }
};

std::string runs(int a, int gap, int b)
{
    return std::string(a, '1') + std::string(gap, '0') + std::string(b, '1');
}

} // namespace

TEST(Pulses, SymbolBoundsAreExact)
{
    const std::pair<int, char> table[] = {{0, '5'}, {1, '5'}, {2, '5'}, {3, '0'},
                                          {8, '0'}, {9, '1'}, {40, '1'}};
    for (auto [len, sym] : table)
        EXPECT_EQ(timing::symbolOfRun(len), sym) << len;
}

TEST(Pulses, StepClassifiesTheSecondRun)
{
    struct Case {
        const char *what;
        std::string pattern;
        char symbol;
        int advance;
    };
    const Case cases[] = {
        {"run 2 of 2 samples", runs(4, 5, 2), '5', 10},
        {"run 2 of 3", runs(4, 5, 3), '0', 10},
        {"run 2 of 8", runs(4, 5, 8), '0', 10},
        {"run 2 of 9", runs(4, 5, 9), '1', 10},
        {"window starts high: run 1 empty", "000" + runs(6, 2, 1), '0', 4},
        {"only run at index 0: run 2 empty", runs(7, 0, 0), '5', kWin + 1},
        {"all high", "", '5', kWin + 1},
        {"run 2 at index 149", runs(5, 144, 9), '1', 150},
        {"run 2 at index 150", runs(5, 145, 9), '1', 151},
    };
    for (const Case &c : cases) {
        Marks m(c.pattern);
        Canvas img(kWin, 129);
        WavePicture pic(img);
        Step s = classifyStep(m.marker, kWin);
        EXPECT_EQ(s.symbol, c.symbol) << c.what;
        EXPECT_EQ(s.advance, c.advance) << c.what;
        EXPECT_FALSE(img.hasBitmap()) << c.what << ": nothing drawn with draw off";
    }
}

TEST(Pulses, StepLabelsShortRunsWithFive)
{
    // All high: "5" labels at x = -3 (empty run 1) and x = winlen - 3.
    Marks m("");
    Canvas img(kWin, 129);
    img.brush = colour::black;
    img.fillRect(0, 0, kWin, 129);
    img.font = colour::white;
    WavePicture pic(img);
    labelShortRuns(pic, classifyStep(m.marker, kWin));
    // The "5" glyph's top bar spans the box's first five columns at row 3.
    EXPECT_EQ(img.pixel(558, 18 + 3), colour::white);
    EXPECT_EQ(img.pixel(562 - 3, 18 + 3), colour::white);
    EXPECT_EQ(img.pixel(0, 18 + 3), colour::white) << "the label at -3 shows its right part";
}

TEST(Pulses, RecognizeLabelsEveryRun)
{
    // Window starting high: a "0" at x = -3 for the empty run; then a long
    // run (12) labelled "1" and a short one (2) labelled "0".
    Marks m("00" + runs(12, 20, 2));
    Canvas img(kWin, 129);
    img.brush = colour::black;
    img.fillRect(0, 0, kWin, 129);
    WavePicture pic(img);
    recognize(m.marker, pic, true);
    EXPECT_EQ(img.font, colour::white);
    // "1" label of the run ending at 14 with L 12: x = 14 - 6 - 3 = 5.
    // The "1" glyph has its stem in column 2 on every row.
    for (int r = 3; r < 11; ++r)
        EXPECT_EQ(img.pixel(5 + 2, 18 + r), colour::white) << r;
    // "0" label of the run ending at 36 with L 2: x = 36 - 1 - 3 = 32; the
    // "0" glyph has a hollow middle and sides.
    EXPECT_EQ(img.pixel(32, 18 + 5), colour::white);
    EXPECT_EQ(img.pixel(32 + 2, 18 + 5), colour::black);

    Canvas off(kWin, 129);
    off.font = colour::black;
    WavePicture offPic(off);
    recognize(m.marker, offPic, false);
    EXPECT_EQ(off.font, colour::white) << "font colour set also with draw off";
    EXPECT_FALSE(off.hasBitmap());
}
