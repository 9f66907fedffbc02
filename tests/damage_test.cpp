// The synthesizer's worn-tape damage: each kind does what its parameter says.
#include "synth/damage.h"

#include "support/tapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace t2000::synth {
namespace {

float peak(const std::vector<float> &v, size_t from, size_t to)
{
    float m = 0;
    for (size_t i = from; i < to && i < v.size(); ++i)
        m = std::max(m, std::abs(v[i]));
    return m;
}

TEST(Damage, PlainRenderingKeepsFractionalEdges)
{
    const Tape t = test::sampleTape(0, 10);
    Signal s;
    const FloatRecording r = render(t, s);
    const float a = s.amplitude / 128.0f;
    // Lead pilot: 21 low, 21 high; the symbols' starts as laid out.
    EXPECT_EQ(r.pulseStart[0], 0.0);
    EXPECT_NEAR(r.pulseStart[1], 42.0, 1e-9);
    EXPECT_FLOAT_EQ(r.samples[5], -a);
    EXPECT_FLOAT_EQ(r.samples[30], a);
    // The quiet tail holds the high level.
    EXPECT_FLOAT_EQ(r.samples[r.samples.size() - 2], a);
    // A "0" of 5.25 samples: its edge a quarter into a sample leaves that
    // sample three quarters low.
    Signal q = s;
    q.zero = 5.25;
    const FloatRecording f = render(t, q);
    const size_t zero = f.headerIndex + 1; // the "0" of the sync "10"
    ASSERT_EQ(f.symbols[zero], '0');
    const double edge = f.pulseStart[zero] + 5.25;
    EXPECT_NEAR(f.samples[static_cast<size_t>(std::lround(edge))], -0.5 * a, 1e-5);
    EXPECT_EQ(r.symbols, synthesize(t, s).symbols);
}

TEST(Damage, TransportScalesTime)
{
    const Tape t = test::sampleTape(0, 10);
    const FloatRecording plain = render(t);
    struct Case {
        int rate;
        double speed;
    };
    for (const Case c : {Case{96000, 1.0}, Case{44100, 0.6}, Case{48000, 1.4}}) {
        Damage d;
        d.rate = c.rate;
        d.speed = c.speed;
        const FloatRecording r = render(t, {}, d);
        const double scale = c.rate / 44100.0 / c.speed;
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_NEAR(r.pulseStart[r.blockIndex], plain.pulseStart[plain.blockIndex] * scale, 1e-6);
        EXPECT_NEAR(static_cast<double>(r.samples.size()), plain.samples.size() * scale, 2.0);
    }
    // Wow: the pulse lengths swing by the depth around the mean speed.
    Damage w;
    w.wowDepth = 0.12;
    w.wowRate = 2;
    const FloatRecording r = render(t, {}, w);
    double shortest = 1e9, longest = 0;
    for (size_t k = r.headerIndex + 200; k + 1 < r.blockIndex; ++k) {
        const double len = r.pulseStart[k + 1] - r.pulseStart[k];
        shortest = std::min(shortest, len);
        longest = std::max(longest, len);
    }
    EXPECT_NEAR(shortest, 42.0 / 1.12, 0.3);
    EXPECT_NEAR(longest, 42.0 / 0.88, 0.3);
}

TEST(Damage, ChannelEffects)
{
    const Tape t = test::sampleTape(0, 10);
    Signal s;
    s.amplitude = 60;
    const float a = s.amplitude / 128.0f;
    const FloatRecording plain = render(t, s);
    const size_t n = plain.samples.size();
    const size_t tail = n - 2500, tailEnd = n - 100; // well inside the quiet tail

    Damage inv;
    inv.invert = true;
    EXPECT_FLOAT_EQ(render(t, s, inv).samples[5], a);

    Damage clip;
    clip.clip = 40;
    EXPECT_NEAR(peak(render(t, s, clip).samples, 0, n), 40 / 128.0, 1e-6);

    // AC coupling lets the tail's level decay to nothing; a low-pass rounds
    // the edges.
    Damage ac;
    ac.acCoupling = 400;
    EXPECT_LT(peak(render(t, s, ac).samples, tail, tailEnd), 0.01);
    Damage lp;
    lp.lowpass = 3000;
    const FloatRecording low = render(t, s, lp);
    double steepest = 0;
    for (size_t i = 1; i < 2000; ++i)
        steepest = std::max(steepest, std::abs(double(low.samples[i]) - low.samples[i - 1]));
    EXPECT_LT(steepest, a);

    // Hum adds a sine of its level and frequency.
    Damage hum;
    hum.humLevel = 20;
    hum.humHz = 60;
    const FloatRecording h = render(t, s, hum);
    const double at = 1234.0 / 44100.0;
    EXPECT_NEAR(h.samples[1234] - plain.samples[1234],
                20 / 128.0 * std::sin(2 * std::numbers::pi * 60 * at), 1e-5);

    // Pumping scales the level; a dropout leaves its depth of it.
    Damage pump;
    pump.pumpDepth = 0.5;
    pump.pumpRate = 10;
    EXPECT_NEAR(peak(render(t, s, pump).samples, 0, 44100 / 10), 1.5 * a, 0.01);
    Damage drop;
    drop.dropouts.push_back({0.1, 0.01, 0.2});
    const FloatRecording dr = render(t, s, drop);
    EXPECT_NEAR(peak(dr.samples, 4410 + 10, 4410 + 430), 0.2 * a, 1e-5);
    EXPECT_NEAR(peak(dr.samples, 4410 + 450, 4410 + 900), a, 1e-5);

    // Print-through: an echo of the data reaches into the quiet tail.
    Damage echo;
    echo.echoDelay = 0.02;
    echo.echoLevel = 0.25;
    const FloatRecording e = render(t, s, echo);
    const size_t end = static_cast<size_t>(plain.pulseStart.back()) + 40;
    const auto [lo, hi] =
        std::minmax_element(e.samples.begin() + static_cast<std::ptrdiff_t>(end),
                            e.samples.begin() + static_cast<std::ptrdiff_t>(end + 600));
    EXPECT_NEAR(*hi - *lo, 2 * 0.25 * a, 0.05 * a);
}

TEST(Damage, NoiseAndQuantization)
{
    const Tape t = test::sampleTape(0, 10);
    Signal s;
    s.amplitude = 40;
    Damage d;
    d.noise = 20;
    d.bits = 16;
    const FloatRecording r = render(t, s, d);
    const FloatRecording plain = render(t, s);
    double sum = 0;
    const size_t n = 20000;
    for (size_t i = 0; i < n; ++i) {
        const double v = r.samples[i] * 32768.0;
        EXPECT_EQ(v, std::round(v));
        sum += std::pow(double(r.samples[i]) - plain.samples[i], 2);
    }
    EXPECT_NEAR(std::sqrt(sum / n) * 128, 20.0, 0.5);
    // The tail stays quiet, as in the 8-bit writer.
    EXPECT_EQ(r.samples.back(), plain.samples.back());
}

TEST(Damage, EightBitImage)
{
    const Tape t = test::sampleTape(0, 10);
    Damage d;
    d.bits = 8;
    const FloatRecording r = render(t, {}, d);
    const std::vector<uint8_t> w = wav8(r);
    ASSERT_EQ(w.size(), 44 + r.samples.size() + r.samples.size() % 2);
    EXPECT_EQ(w[24] | (w[25] << 8) | (w[26] << 16), 44100);
    for (size_t i = 0; i < r.samples.size(); i += 97)
        EXPECT_EQ(w[44 + i], static_cast<uint8_t>(std::lround(128 + 128 * r.samples[i])));
    // The square, undamaged image is the 8-bit writer's where no edge falls
    // between samples: both hold 128 +- amplitude.
    EXPECT_EQ(w[44 + 5], synthesize(t).wav[44 + 5]);
}

TEST(Damage, RefusesWhatHasNoMeaning)
{
    const Tape t = test::sampleTape(0, 4);
    auto with = [&](auto set) {
        Damage d;
        set(d);
        return [=] { render(t, {}, d); };
    };
    EXPECT_THROW(with([](Damage &d) { d.rate = 0; })(), std::invalid_argument);
    EXPECT_THROW(with([](Damage &d) { d.speed = -1; })(), std::invalid_argument);
    EXPECT_THROW(with([](Damage &d) { d.wowDepth = 1.0; })(), std::invalid_argument);
    EXPECT_THROW(with([](Damage &d) { d.pumpDepth = 1.0; })(), std::invalid_argument);
    EXPECT_THROW(with([](Damage &d) { d.bits = 12; })(), std::invalid_argument);
    EXPECT_THROW(with([](Damage &d) { d.acCoupling = -5; })(), std::invalid_argument);
    Tape bad = t;
    bad.variant = 7;
    EXPECT_THROW(render(bad), std::invalid_argument);
}

} // namespace
} // namespace t2000::synth
