// The waveform picture draws later what it is asked to draw now: whenever the
// canvas is read, it must hold exactly the pixels of drawing at once.
#include "signal/levels.h"
#include "signal/pulses.h"
#include "views/canvas.h"
#include "views/wave_picture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace t2000;

namespace {

constexpr int kW = 561;

// The same drawing, made at once on a canvas of its own.
struct Direct {
    Canvas c{kW, kWaveHeight};
    std::vector<uint8_t> levels = std::vector<uint8_t>(1025);

    void window(const uint8_t *s)
    {
        c.brush = colour::black;
        c.fillRect(0, 0, kW, kWaveHeight);
        for (int i = 0; s && i < kW; ++i)
            c.setPixel(i, s[i] / 2, colour::aqua);
    }
    void marks(const uint8_t *s, int avrlen)
    {
        LevelMarker m;
        m.begin(s, kW, avrlen, levels.data());
        drawLevelMarks(c, m);
    }
    void runLabels(LevelMarker &m)
    {
        forEachRunLabel(m, kW, [&](int x, int y, char ch) {
            const char t[2] = {ch, 0};
            c.textOut(x, y, t);
        });
    }
    void label(int x, int y, char ch)
    {
        const char t[2] = {ch, 0};
        c.textOut(x, y, t);
    }
};

std::vector<uint8_t> wave(std::mt19937 &rng)
{
    std::vector<uint8_t> s(1024);
    int period = 4 + static_cast<int>(rng() % 30);
    for (int i = 0; i < 1024; ++i)
        s[i] = static_cast<uint8_t>(((i / period) % 2 ? 200 : 40) + rng() % 30);
    return s;
}

void expectSame(const Canvas &a, const Canvas &b, int round)
{
    ASSERT_EQ(a.hasBitmap(), b.hasBitmap()) << round;
    for (int y = 0; y < kWaveHeight; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << "round " << round << " at " << x << "," << y;
    EXPECT_EQ(a.brush, b.brush) << round;
    EXPECT_EQ(a.font, b.font) << round;
}

} // namespace

TEST(WavePicture, ReadsAlwaysShowWhatDrawingAtOnceGives)
{
    std::mt19937 rng(5);
    Canvas deferred(kW, kWaveHeight);
    WavePicture pic(deferred);
    Direct direct;
    std::vector<uint8_t> levels(1025);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> s = wave(rng);
        int avrlen = 1 + static_cast<int>(rng() % 100);
        switch (rng() % 7) {
        case 0:
        case 1: {
            // A refresh: window, marks, labels; sometimes a step's "5" labels.
            pic.window(s.data(), kW);
            direct.window(s.data());
            pic.marks(s.data(), kW, avrlen);
            direct.marks(s.data(), avrlen);
            LevelMarker m;
            m.begin(s.data(), kW, avrlen, levels.data());
            deferred.font = direct.c.font = colour::white;
            pic.runLabels(m);
            direct.runLabels(m);
            if (rng() % 2) {
                pic.label(-3, 18, '5');
                direct.label(-3, 18, '5');
            }
            break;
        }
        case 2: // labels in other colours on the picture as it stands
            deferred.brush = direct.c.brush = colour::white;
            deferred.font = direct.c.font = colour::red;
            {
                int x = static_cast<int>(rng() % kW);
                pic.label(x, 18, '1');
                direct.label(x, 18, '1');
                break;
            }
        case 3: // average pressed again on the same picture
            pic.marks(s.data(), kW, avrlen);
            direct.marks(s.data(), avrlen);
            break;
        case 4: // a read that failed after the fill
            pic.window(nullptr, kW);
            direct.window(nullptr);
            break;
        case 5: // something else draws on the canvas directly
            deferred.setPixel(7, 7, colour::green);
            direct.c.setPixel(7, 7, colour::green);
            break;
        case 6: // a look at the canvas in between
            expectSame(deferred, direct.c, round);
            break;
        }
        if (round % 17 == 0)
            expectSame(deferred, direct.c, round);
    }
    expectSame(deferred, direct.c, -1);
}

TEST(WavePicture, NothingDrawnLeavesNoBitmap)
{
    Canvas c(kW, kWaveHeight);
    WavePicture pic(c);
    EXPECT_FALSE(c.hasBitmap());
    std::vector<uint8_t> s(1024, 100);
    pic.window(s.data(), kW);
    EXPECT_TRUE(c.hasBitmap());
    EXPECT_EQ(c.pixel(0, 50), colour::aqua);
    EXPECT_EQ(c.brush, colour::black) << "the brush is left black at once";
}
