// The robust decoder against recordings of known bytes with every kind of
// worn-tape damage: it must recover nearly every file and must never call a
// wrong file ok.
#include "robust/recover.h"

#include "decode/block.h"
#include "decode/header.h"
#include "session/headless.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/damage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>

namespace t2000::robust {
namespace {

using synth::Damage;
using synth::Signal;
using synth::Tape;

// A tape of the variant with random data bytes.
Tape randomTape(int variant, size_t bytes, uint32_t seed)
{
    Tape t = test::sampleTape(variant, 0);
    std::mt19937 gen(seed);
    t.data.resize(bytes);
    for (uint8_t &b : t.data)
        b = static_cast<uint8_t>(gen() & 0xFF);
    t.from = static_cast<uint16_t>(0x2000 + (gen() & 0x0FFF));
    return t;
}

// The playback time span of the data block, for placing dropouts on it.
std::pair<double, double> blockSeconds(const Tape &t, const Signal &s, const Damage &d)
{
    Damage plain;
    plain.rate = d.rate;
    plain.speed = d.speed;
    const synth::FloatRecording r = synth::render(t, s, plain);
    return {r.pulseStart[r.blockIndex] / r.rate, r.pulseStart.back() / r.rate};
}

struct Outcome {
    bool ok = false;      // the decoder said ok
    bool right = false;   // ... and the bytes are the tape's
    bool literal = false; // the literal walk recovered the file
    FileStatus status = FileStatus::BadHeader;
    bool found = false;
};

bool sameFile(const RecoveredFile &f, const Tape &t)
{
    const std::vector<uint8_t> h = synth::headerBytes(t);
    // The name and fields as the header holds them.
    const bool basic = t.variant == 3;
    const size_t nameLen = basic ? 110 : 10;
    if (f.variant != t.variant || f.name.size() != nameLen)
        return false;
    for (size_t i = 0; i < nameLen; ++i)
        if (static_cast<uint8_t>(f.name[i]) != h[2 + i])
            return false;
    const size_t base = basic ? 7 : 0, fields = basic ? 18 : 7;
    for (size_t i = 0; i < fields; ++i)
        if (f.hdr[base + i] != h[2 + nameLen + i])
            return false;
    return f.block == t.data;
}

// The literal walk on the 8-bit image: open, average, make, then the header
// and the first block candidate whose check passes.
bool literalRecovers(const synth::FloatRecording &rec, const Tape &t)
{
    test::TempDir dir;
    const std::string path = dir.file("tape.wav");
    synth::writeFile(path, synth::wav8(rec));
    HeadlessSession session;
    session.open(path);
    session.average();
    session.make();
    TapeState &st = session.state();
    const std::optional<HeaderFound> h = findHeader(st, t.variant);
    if (!h)
        return false;
    for (int address : blockCandidates(st, h->hdrpos)) {
        if (!selectData(st, address))
            continue;
        const std::optional<BlockCheck> c = crcTest(st, address);
        if (c && c->stored == c->calc) {
            const int count = blockCount(st);
            return std::equal(t.data.begin(), t.data.end(), st.blockdata()) &&
                   static_cast<size_t>(count) == t.data.size();
        }
    }
    return false;
}

Outcome run(const Tape &t, const Signal &s, const Damage &d, bool literal)
{
    const synth::FloatRecording rec = synth::render(t, s, d);
    Outcome o;
    const Recovery r = recover(rec.samples, rec.rate);
    for (const RecoveredFile &f : r.files) {
        if (f.status == FileStatus::Ok) {
            if (getenv("SHOWPASS"))
                std::printf("   ok by %d: %s\n", f.pass, f.method.c_str());
            o.ok = true;
            o.right = sameFile(f, t);
            o.status = f.status;
            o.found = true;
            break;
        }
        if (!o.found) {
            o.found = true;
            o.status = f.status;
        }
    }
    if (literal) {
        if (d.rate == synth::kSampleRate) {
            o.literal = literalRecovers(rec, t);
        } else {
            // The window reads 44.1 kHz: the same damage rendered at that rate.
            Damage at44 = d;
            at44.rate = synth::kSampleRate;
            at44.bits = 8;
            o.literal = literalRecovers(synth::render(t, s, at44), t);
        }
    }
    return o;
}

struct Case {
    std::string kind;
    std::function<void(Tape &, Signal &, Damage &)> set;
};

Signal worn()
{
    Signal s;
    s.amplitude = 60;
    return s;
}

void dropoutsOnBlock(const Tape &t, const Signal &s, Damage &d, double length, double depth)
{
    const auto [a, b] = blockSeconds(t, s, d);
    for (int k = 0; k < 3; ++k)
        d.dropouts.push_back({a + (b - a) * (0.2 + 0.3 * k), length, depth});
}

const std::vector<Case> &damageTable()
{
    static const std::vector<Case> table = {
        {"clean", [](Tape &, Signal &, Damage &) {}},
        {"noise 20", [](Tape &, Signal &s, Damage &) { s.noise = 20; }},
        {"noise 30", [](Tape &, Signal &s, Damage &) { s.noise = 30; }},
        {"noise 35", [](Tape &, Signal &s, Damage &) { s.noise = 35; }},
        {"noise 40", [](Tape &, Signal &s, Damage &) { s.noise = 40; }},
        {"sine pulses, noise 25",
         [](Tape &, Signal &s, Damage &d) {
             d.shape = synth::PulseShape::Sine;
             s.noise = 25;
         }},
        {"rounded pulses, noise 30",
         [](Tape &, Signal &s, Damage &) {
             s.shape = synth::Shape::Rounded;
             s.noise = 30;
         }},
        {"dropouts 3 ms at 10 %",
         [](Tape &t, Signal &s, Damage &d) {
             s.noise = 3;
             dropoutsOnBlock(t, s, d, 0.003, 0.10);
         }},
        {"dropouts 5 ms at 25 %, noise 8",
         [](Tape &t, Signal &s, Damage &d) {
             s.noise = 8;
             dropoutsOnBlock(t, s, d, 0.005, 0.25);
         }},
        {"clipping at half, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.clip = 30;
             s.noise = 15;
         }},
        {"hum 50 Hz at 40, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.humLevel = 40;
             s.noise = 15;
         }},
        {"hum 60 Hz at 80",
         [](Tape &, Signal &, Damage &d) {
             d.humHz = 60;
             d.humLevel = 80;
         }},
        {"inverted, noise 25",
         [](Tape &, Signal &s, Damage &d) {
             d.invert = true;
             s.noise = 25;
         }},
        {"speed 0.6x, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.speed = 0.6;
             s.noise = 15;
         }},
        {"speed 1.4x, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.speed = 1.4;
             s.noise = 15;
         }},
        {"wow +-12 % at 1.5 Hz, noise 10",
         [](Tape &, Signal &s, Damage &d) {
             d.wowDepth = 0.12;
             d.wowRate = 1.5;
             s.noise = 10;
         }},
        {"flutter +-12 % at 14 Hz, noise 10",
         [](Tape &, Signal &s, Damage &d) {
             d.flutterDepth = 0.12;
             d.flutterRate = 14;
             s.noise = 10;
         }},
        {"AC coupling 100 Hz, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.acCoupling = 100;
             s.noise = 15;
         }},
        {"AC coupling 400 Hz, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.acCoupling = 400;
             s.noise = 15;
         }},
        {"AC coupling 800 Hz, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.acCoupling = 800;
             s.noise = 15;
         }},
        {"low-pass 5 kHz, noise 15",
         [](Tape &, Signal &s, Damage &d) {
             d.lowpass = 5000;
             s.noise = 15;
         }},
        {"low-pass 3 kHz, noise 10",
         [](Tape &, Signal &s, Damage &d) {
             d.lowpass = 3000;
             s.noise = 10;
         }},
        {"level pump +-60 % at 4 Hz, noise 10",
         [](Tape &, Signal &s, Damage &d) {
             d.pumpDepth = 0.6;
             d.pumpRate = 4;
             s.noise = 10;
         }},
        {"print-through 30 % at 25 ms, noise 10",
         [](Tape &, Signal &s, Damage &d) {
             d.echoDelay = 0.025;
             d.echoLevel = 0.3;
             s.noise = 10;
         }},
        {"TurboBasic, noise 30",
         [](Tape &t, Signal &s, Damage &) {
             t.variant = 3;
             s.noise = 30;
         }},
        {"48 kHz 16-bit, noise 30",
         [](Tape &, Signal &s, Damage &d) {
             d.rate = 48000;
             d.bits = 16;
             s.noise = 30;
         }},
        {"96 kHz 16-bit, noise 30",
         [](Tape &, Signal &s, Damage &d) {
             d.rate = 96000;
             d.bits = 16;
             s.noise = 30;
         }},
        {"hum, wow and noise 25",
         [](Tape &, Signal &s, Damage &d) {
             d.humLevel = 30;
             d.wowDepth = 0.08;
             d.wowRate = 2;
             s.noise = 25;
         }},
        {"AC 800 Hz, pump, flutter, noise 20",
         [](Tape &, Signal &s, Damage &d) {
             d.acCoupling = 800;
             d.pumpDepth = 0.5;
             d.pumpRate = 3;
             d.flutterDepth = 0.05;
             d.flutterRate = 10;
             s.noise = 20;
         }},
    };
    return table;
}

TEST(RobustTable, RecoversDamagedTapesAndNeverPassesOffAWrongFile)
{
    constexpr int kSeeds = 4;
    int files = 0, okRight = 0, okWrong = 0;
    std::printf("%-40s %8s %8s\n", "damage", "literal", "robust");
    for (const Case &c : damageTable()) {
        int lit = 0, rob = 0;
        for (int k = 0; k < kSeeds; ++k) {
            Signal s = worn();
            s.seed = static_cast<uint32_t>(100 + k);
            Tape t = randomTape(0, 48 + 16 * k, static_cast<uint32_t>(k * 7919 + 13));
            Damage d;
            d.seed = static_cast<uint32_t>(k + 1);
            c.set(t, s, d);
            const Outcome o = run(t, s, d, true);
            ++files;
            if (o.ok && o.right) {
                ++okRight;
                ++rob;
            }
            if (o.ok && !o.right) {
                ++okWrong;
                ADD_FAILURE() << c.kind << " seed " << k << ": a wrong file reported ok";
            }
            lit += o.literal;
        }
        std::printf("%-40s %5d/%-2d %5d/%-2d\n", c.kind.c_str(), lit, kSeeds, rob, kSeeds);
    }
    std::printf("recovered %d of %d, wrong ok %d\n", okRight, files, okWrong);
    EXPECT_EQ(okWrong, 0);
    EXPECT_GE(okRight * 100, files * 95);
}

} // namespace
} // namespace t2000::robust
