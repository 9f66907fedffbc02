// Kinds of damage the recordings made elsewhere do not hold, laid out as
// another generator lays a tape out (the pilot tone straight into each
// block, whole samples, blocks of 300-1,000 bytes): a microphone's room, a
// head read without equalisation, an 11 kHz capture, long dropouts, rounded
// pulses in heavy noise, and several files through a whole recording chain.
// The robust decoder alone and auto (through the tool's scan) must write no
// wrong file and recover nearly every one.
#include "robust/recover.h"
#include "support/cli_run.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/damage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace t2000 {
namespace {

using synth::Damage;
using synth::Signal;
using synth::Tape;

// One kind of damage. set runs after the settings common to all kinds, so it can add to them or
// override them.
struct Kind {
    const char *name;
    int files; // on one recording, between stretches of hiss
    std::function<void(Signal &, Damage &)> set;
};

// Dropouts of 30 and 50 ms across the block.
void longDropouts(const Tape &t, const Signal &s, Damage &d)
{
    // Renders once without dropouts to learn where the block's pulses fall in time, with the other
    // damage kept so that the timing matches. Dropouts then start at 30% and 70% of the span: a
    // block from 2 s to 4 s gets them at 2.6 s and 3.4 s.
    Damage plain = d;
    plain.dropouts.clear();
    const synth::FloatRecording r = synth::render(t, s, plain);
    const double a = r.pulseStart[r.blockIndex] / r.rate, b = r.pulseStart.back() / r.rate;
    d.dropouts = {{a + (b - a) * 0.3, 0.03, 0.15}, {a + (b - a) * 0.7, 0.05, 0.2}};
}

// A wrong file fails the test at once for its kind and seed, while a missed one only lowers the
// totals checked at the end.
TEST(RobustHeldOut, KindsNotInTheCorpusAreRightOrNotOk)
{
    const std::vector<Kind> kinds = {
        {"room echo", 1,
         [](Signal &s, Damage &d) {
             d.reflections = {{0.005, 0.25}, {0.011, 0.15}, {0.019, 0.1}};
             s.noise = 8;
         }},
        {"head without equalisation", 1,
         [](Signal &s, Damage &d) {
             d.unequalised = true;
             s.noise = 3;
         }},
        {"11 kHz capture", 1,
         [](Signal &s, Damage &d) {
             d.rate = 11025;
             d.bits = 16;
             s.noise = 6;
         }},
        {"long dropouts", 1, [](Signal &s, Damage &) { s.noise = 3; }},
        {"rounded pulses, noise 40", 1,
         [](Signal &s, Damage &) {
             s.shape = synth::Shape::Rounded;
             s.noise = 40;
         }},
        {"three files through a chain", 3,
         [](Signal &s, Damage &d) {
             d.lowpass = 5000;
             d.acCoupling = 300;
             d.humLevel = 20;
             s.noise = 12;
             d.rate = 48000;
             d.bits = 16;
             d.wowDepth = 0.02;
             d.wowRate = 1.2;
         }},
    };
    constexpr int kSeeds = 4;
    int files = 0, robustRight = 0, autoRight = 0;
    for (const Kind &k : kinds) {
        int rob = 0, aut = 0, here = 0;
        for (int seed = 0; seed < kSeeds; ++seed) {
            // One generator supplies lengths, contents and hiss in turn, so an added or removed
            // draw changes everything after it for that seed.
            std::mt19937 gen(static_cast<uint32_t>(seed * 31 + 7));
            std::vector<float> all;
            std::vector<Tape> tapes;
            int rate = synth::kSampleRate;
            for (int f = 0; f < k.files; ++f) {
                // Lengths run from 300 to 999 bytes. The contents are then overwritten with random
                // bytes, while the rest of the sample tape is kept.
                Tape t = test::sampleTape((seed + f) % 4, 300 + gen() % 700);
                for (uint8_t &b : t.data)
                    b = static_cast<uint8_t>(gen());
                Signal s;
                s.amplitude = 70;
                // Distinct for each seed and file: with at most three files a recording, seed * 3
                // + f never repeats. The damage seed below keeps files apart by steps of 10.
                s.seed = static_cast<uint32_t>(100 + seed * 3 + f);
                s.pilotIntoBlocks = true;
                s.leadPilot = 3000;
                Damage d;
                d.seed = static_cast<uint32_t>(seed + 1 + 10 * f);
                d.wholeSamples = true;
                k.set(s, d);
                // Dropout positions depend on the tape and on the finished signal and damage, so
                // they are placed here, after set. The text must match the name in the table.
                if (std::string(k.name) == "long dropouts")
                    longDropouts(t, s, d);
                const synth::FloatRecording rec = synth::render(t, s, d);
                // Files of one recording share a kind and so a rate; the last one's serves for the
                // whole.
                rate = rec.rate;
                // Two seconds of hiss, with a standard deviation of about 0.047, go before each
                // file, so files are separated but none follows the last.
                std::normal_distribution<float> hiss(0.0f, 6 / 128.0f);
                for (int i = 0; i < 2 * rec.rate; ++i)
                    all.push_back(hiss(gen));
                all.insert(all.end(), rec.samples.begin(), rec.samples.end());
                tapes.push_back(t);
            }
            here += k.files;
            for (const robust::RecoveredFile &f : robust::recover(all, rate).files) {
                // An entry that is not Ok counts as missed, not as wrong.
                if (f.status != EntryStatus::Ok)
                    continue;
                // Any tape of the recording may match, so the order of the files found does not
                // matter.
                const bool right = std::any_of(tapes.begin(), tapes.end(), [&](const Tape &t) {
                    return f.block == t.data && f.variant == t.variant;
                });
                EXPECT_TRUE(right) << k.name << " seed " << seed << ": robust wrote a wrong file";
                rob += right;
            }
            // A new directory for each seed keeps one scan's outputs apart from another's.
            test::TempDir dir;
            synth::FloatRecording whole;
            whole.samples = all;
            whole.rate = rate;
            // The tool reads the same samples from a WAV file, whereas recover took them directly
            // as floats.
            synth::writeFile(dir.file("t.wav"), synth::wav8(whole));
            const test::CliRun c =
                test::cli({"scan", dir.file("t.wav"), "--out-dir", dir.file("o"), "--json"});
            const nlohmann::json j = nlohmann::json::parse(c.out);
            for (const nlohmann::json &f : j["recordings"][0]["files"]) {
                // Without an output path there is no file to compare, so the entry counts as
                // missed.
                if (!f["output"].is_string())
                    continue;
                const std::vector<uint8_t> bytes = test::readBytes(f["output"].get<std::string>());
                const bool right = std::any_of(tapes.begin(), tapes.end(), [&](const Tape &t) {
                    // Here the whole written file is compared, not just the block and variant as
                    // above.
                    return bytes == test::expectedOutput(t);
                });
                EXPECT_TRUE(right) << k.name << " seed " << seed << ": auto wrote a wrong file";
                aut += right;
            }
        }
        std::printf("%-30s files %2d  robust %2d  auto %2d\n", k.name, here, rob, aut);
        files += here;
        robustRight += rob;
        autoRight += aut;
    }
    std::printf("held-out kinds: %d files, robust %d, auto %d\n", files, robustRight, autoRight);
    // Five kinds of one file and one of three, over four seeds, make 32 files. Integer arithmetic
    // then asks for 29: 2900 reaches 2880, 2800 does not.
    EXPECT_GE(robustRight * 100, files * 90);
    EXPECT_GE(autoRight * 100, files * 90);
}

} // namespace
} // namespace t2000
