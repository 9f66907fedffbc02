// The robust decoder against recordings of known bytes with every kind of
// worn-tape damage: it must recover nearly every file and must never call a
// wrong file ok.
#include "robust/recover.h"

#include "decode/block.h"
#include "decode/header.h"
#include "session/session.h"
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

// The shares (per cent) the robust decoder recovers byte for byte, at least.
constexpr int kTableShare = 95;
constexpr int kRandomShare = 95;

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
    EntryStatus status = EntryStatus::BadHeader;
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
    Session session;
    session.open(path);
    session.average();
    session.make();
    const std::string &bits = session.state().bits;
    const std::optional<HeaderFound> h = findHeader(bits, t.variant);
    if (!h)
        return false;
    for (int address : blockCandidates(bits, h->hdrpos)) {
        if (!selectData(bits, h->header, address).whole)
            continue;
        const Block b = readBlock(bits, h->header, address);
        if (b.check.stored == b.check.calc) {
            const int count = blockCount(h->header);
            return static_cast<size_t>(count) == t.data.size() &&
                   std::equal(t.data.begin(), t.data.end(), b.data.begin());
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
        if (f.status == EntryStatus::Ok) {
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

// A tape as another generator lays it out: the pilot tone straight into each
// block, half-waves of whole samples with the remainder carried, and a block
// of real size.
void generated(Tape &t, Signal &s, Damage &d, size_t bytes)
{
    s.pilotIntoBlocks = true;
    d.wholeSamples = true;
    std::mt19937 gen(static_cast<uint32_t>(bytes + t.data.size()));
    t.data.resize(bytes);
    for (uint8_t &b : t.data)
        b = static_cast<uint8_t>(gen() & 0xFF);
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
        {"generated, 2 KB block, noise 25",
         [](Tape &t, Signal &s, Damage &d) {
             generated(t, s, d, 2048);
             s.noise = 25;
         }},
        {"generated, 6 KB block, noise 15",
         [](Tape &t, Signal &s, Damage &d) {
             generated(t, s, d, 6144);
             s.noise = 15;
         }},
        {"generated, 1 KB, rounded pulses, noise 35",
         [](Tape &t, Signal &s, Damage &d) {
             generated(t, s, d, 1024);
             s.shape = synth::Shape::Rounded;
             s.noise = 35;
         }},
        {"generated, 1 KB, TurboBasic, AC 800 Hz, noise 20",
         [](Tape &t, Signal &s, Damage &d) {
             generated(t, s, d, 1024);
             t.variant = 3;
             d.acCoupling = 800;
             s.noise = 20;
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
    int files = 0, okRight = 0, okWrong = 0, literalRight = 0;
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
        literalRight += lit;
        std::printf("%-40s %5d/%-2d %5d/%-2d\n", c.kind.c_str(), lit, kSeeds, rob, kSeeds);
    }
    std::printf("literal %d of %d, robust %d of %d, wrong ok %d\n", literalRight, files, okRight,
                files, okWrong);
    EXPECT_EQ(okWrong, 0);
    EXPECT_GE(okRight * 100, files * kTableShare);
}

// Random tapes of random damage, short so that the test stays quick.
TEST(RobustRandom, RandomDamageNeverPassesOffAWrongFile)
{
    std::mt19937 gen(2026);
    auto uni = [&](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(gen);
    };
    auto chance = [&](double p) { return uni(0, 1) < p; };
    int ok = 0, wrong = 0;
    constexpr int kTapes = 200;
    for (int i = 0; i < kTapes; ++i) {
        const int variant = static_cast<int>(gen() % 4);
        Tape t = randomTape(variant, 8 + gen() % 48, gen());
        Signal s = worn();
        s.amplitude = static_cast<int>(uni(40, 90));
        s.seed = gen();
        s.noise = uni(0, 30);
        s.leadPilot = 200;
        Damage d;
        d.seed = gen();
        if (chance(0.2))
            d.shape = synth::PulseShape::Sine;
        if (chance(0.2))
            s.shape = synth::Shape::Rounded;
        if (chance(0.15))
            d.invert = true;
        if (chance(0.25))
            d.speed = uni(0.7, 1.3);
        if (chance(0.2)) {
            d.wowDepth = uni(0, 0.08);
            d.wowRate = uni(0.5, 3);
        }
        if (chance(0.2)) {
            d.flutterDepth = uni(0, 0.04);
            d.flutterRate = uni(5, 20);
        }
        if (chance(0.2)) {
            d.humLevel = uni(5, 50);
            d.humHz = chance(0.5) ? 50 : 60;
        }
        if (chance(0.2))
            d.acCoupling = uni(100, 800);
        if (chance(0.2))
            d.lowpass = uni(4000, 10000);
        if (chance(0.15)) {
            d.pumpDepth = uni(0, 0.5);
            d.pumpRate = uni(1, 6);
        }
        if (chance(0.1))
            d.clip = uni(0.5, 0.9) * s.amplitude;
        if (chance(0.1)) {
            d.echoDelay = uni(0.01, 0.05);
            d.echoLevel = uni(0.05, 0.25);
        }
        // Dropouts that leave the pulses above the noise: what is lost under
        // it no decoder brings back.
        if (chance(0.15))
            dropoutsOnBlock(t, s, d, uni(0.001, 0.004),
                            std::max(uni(0.15, 0.6), 2.5 * s.noise / s.amplitude));
        if (chance(0.15)) {
            d.rate = chance(0.5) ? 48000 : 96000;
            d.bits = 16;
        }
        const Outcome o = run(t, s, d, false);
        ok += o.ok && o.right;
        if (o.ok && !o.right) {
            ++wrong;
            ADD_FAILURE() << "random tape " << i << ": a wrong file reported ok";
        }
    }
    std::printf("random tapes: %d of %d recovered, wrong ok %d\n", ok, kTapes, wrong);
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(ok * 100, kTapes * kRandomShare);
}

// Tapes made to tempt a decoder into a wrong ok: heavy noise at the edge of
// what can be read, dropouts that swallow pulses, extra "5" glitches and a
// noise burst right on the check byte. Whatever is recovered must be right.
TEST(RobustTempt, MarginalTapesAreRightOrNotOk)
{
    int tried = 0, ok = 0;
    for (uint32_t k = 0; k < 24; ++k) {
        Tape t = randomTape(static_cast<int>(k % 4), 24 + k, 500 + k);
        Signal s = worn();
        s.seed = 900 + k;
        Damage d;
        d.seed = 77 + k;
        switch (k % 4) {
        case 0: s.noise = 44 + k % 3; break;                   // beyond the noise the table reads
        case 1: dropoutsOnBlock(t, s, d, 0.0015, 0.02); break; // pulses gone
        case 2: {
            // Glitches inside the block: the walk reads an extra "5" at each.
            const synth::Recording plain = synth::synthesize(t, s);
            for (int g = 0; g < 3; ++g)
                t.glitchAfter.push_back(plain.blockIndex + 20 + 37 * g);
            s.noise = 20;
            break;
        }
        default: {
            // A burst of noise and a dropout over the block's last bytes.
            const auto [a, b] = blockSeconds(t, s, d);
            d.dropouts.push_back({b - 0.002, 0.0015, 0.3});
            s.noise = 30;
            d.lowpass = 3500;
            (void)a;
        }
        }
        const Outcome o = run(t, s, d, false);
        ++tried;
        if (o.ok) {
            ++ok;
            EXPECT_TRUE(o.right) << "tempting tape " << k << " reported ok with wrong bytes";
        }
    }
    std::printf("tempting tapes: %d of %d ok, all right\n", ok, tried);
}

// Symbols made by hand: the acceptance rules on a block whose check passes.
class RuleTest : public ::testing::Test {
protected:
    // A stream of pilot, a T2000 header for a count-byte block, pilot and
    // the block, every symbol certain.
    SymbolStream stream(const std::vector<uint8_t> &data)
    {
        Tape t = test::sampleTape(0, 0);
        t.data = data;
        auto put = [&](const std::string &bits, bool pilot) {
            for (char c : bits) {
                s.bits.push_back(c);
                s.pulse.push_back(c);
                s.sample.push_back(s.sample.empty() ? 0.0 : s.sample.back() + 20.0);
                s.windowSample.push_back(timing::kFirstWalkSample);
                s.flags.push_back(static_cast<uint8_t>(kSure | kPulseSure | (pilot ? kPilot : 0)));
                s.margin.push_back(1.0f);
            }
        };
        auto symbols = [](const std::vector<uint8_t> &bytes) {
            std::string out = "10";
            for (uint8_t b : bytes)
                for (int k = 7; k >= 0; --k)
                    out += ((b >> k) & 1) ? '1' : '0';
            return out;
        };
        s = SymbolStream{};
        s.rate = 44100;
        s.lengths.zeroPeriod = 11;
        s.lengths.onePeriod = 22;
        s.lengths.pilotPeriod = 42;
        put(std::string(40, '1'), true);
        header = s.bits.size();
        put(symbols(synth::headerBytes(t)), false);
        put(std::string(2600 - (s.bits.size() - header), '1'), true);
        block = s.bits.size();
        put(symbols(synth::blockBytes(t)), false);
        return s;
    }
    // Inverts the symbol at a block offset (0 = the first data bit).
    void flip(size_t offset, uint8_t flags)
    {
        const size_t i = block + 10 + offset;
        s.bits[i] = s.bits[i] == '1' ? '0' : '1';
        s.pulse[i] = s.bits[i];
        s.flags[i] = flags;
    }
    void uncertain(size_t offset) { s.flags[block + 10 + offset] = 0; }
    EntryStatus status(const std::vector<SymbolStream> &streams)
    {
        const std::vector<RecoveredFile> f = recoverFiles(streams, 0);
        return f.empty() ? EntryStatus::BadHeader : f.front().status;
    }
    SymbolStream s;
    size_t header = 0, block = 0;
};

TEST_F(RuleTest, UncertainReadingsMustKeepToSeparateBitPositions)
{
    const std::vector<uint8_t> data = {0x00, 0xFF, 0x12, 0x34};
    stream(data);
    EXPECT_EQ(status({s}), EntryStatus::Ok);

    // Two wrong readings in the same bit of two bytes pass the check.
    stream(data);
    flip(3, 0);
    flip(8 + 3, 0);
    EXPECT_EQ(status({s}), EntryStatus::BadBlock) << "uncertain readings share a bit position";

    // Uncertain but right, in separate bit positions: any error among them
    // would fail the check, so the block is sound; but one reader alone
    // decides only with few of them.
    stream(data);
    uncertain(1);
    uncertain(8 + 4);
    EXPECT_EQ(status({s}), EntryStatus::Ok);
    uncertain(24 + 6);
    EXPECT_EQ(status({s}), EntryStatus::BadBlock) << "one reader with three uncertain readings";
    s.family = Family::Default;
    SymbolStream other = s;
    EXPECT_EQ(status({s, other}), EntryStatus::BadBlock) << "two readers of one family";
    other.family = Family::TwoSidedLevel;
    EXPECT_EQ(status({s, other}), EntryStatus::Ok) << "two families read the same bytes";

    // Two uncertain readings side by side may be one pulse split in two.
    stream(data);
    uncertain(5);
    uncertain(6);
    EXPECT_EQ(status({s}), EntryStatus::BadBlock);

    // A reading that may have slipped spoils the block however the check
    // comes out.
    stream(data);
    s.flags[block + 20] = kSuspect;
    EXPECT_EQ(status({s}), EntryStatus::BadBlock);
    stream(data);
    s.flags[block + 20] |= kPilot;
    EXPECT_EQ(status({s}), EntryStatus::BadBlock);
}

TEST_F(RuleTest, PassesThatDisagreeSpoilTheFile)
{
    const std::vector<uint8_t> data = {0x10, 0x20, 0x30};
    SymbolStream a = stream(data);
    // Two certain errors in one bit position: the check passes, the bytes
    // differ from the other pass's.
    stream(data);
    flip(2, kSure | kPulseSure);
    flip(16 + 2, kSure | kPulseSure);
    SymbolStream b = s;
    EXPECT_EQ(status({a}), EntryStatus::Ok);
    EXPECT_EQ(status({a, b}), EntryStatus::BadBlock);

    // Passes that are each unsure in one position, certain where the other
    // is unsure: their vote settles both.
    stream(data);
    uncertain(3);
    uncertain(8 + 3);
    SymbolStream c = s;
    stream(data);
    uncertain(16 + 3);
    uncertain(5);
    SymbolStream d = s;
    EXPECT_EQ(status({c}), EntryStatus::BadBlock);
    EXPECT_EQ(status({c, d}), EntryStatus::Ok);
}

// A whole-sequence reader's symbols carry the odds of a reading with a
// symbol more or less: one reader decides alone only while their sum is
// small, two families confirm a larger sum, and beyond that nothing does.
TEST_F(RuleTest, OddsOfOtherReadingsMustStaySmall)
{
    const std::vector<uint8_t> data = {0x5A, 0xC3, 0x0F, 0x81};
    auto withOdds = [&](std::initializer_list<std::pair<size_t, float>> symbols) {
        stream(data);
        s.slipOdds.assign(s.bits.size(), 0.0f);
        for (auto [offset, odds] : symbols) {
            s.flags[block + 10 + offset] = kOdds;
            s.slipOdds[block + 10 + offset] = odds;
        }
    };
    // Many symbols, side by side and in one bit position, of small odds.
    withOdds({{0, 0.002f}, {1, 0.002f}, {8, 0.002f}, {16, 0.002f}, {17, 0.002f}});
    EXPECT_EQ(status({s}), EntryStatus::Ok);

    withOdds({{0, 0.01f}, {9, 0.01f}});
    EXPECT_EQ(status({s}), EntryStatus::BadBlock) << "odds of 1 in 50 decide nothing alone";
    s.family = Family::Default;
    SymbolStream other = s;
    other.family = Family::TwoSidedLevel;
    EXPECT_EQ(status({s, other}), EntryStatus::Ok) << "two families read the same bytes";

    withOdds({{0, 0.3f}, {9, 0.3f}});
    s.family = Family::Default;
    other = s;
    other.family = Family::TwoSidedLevel;
    EXPECT_EQ(status({s, other}), EntryStatus::BadBlock) << "a reading with a symbol more or "
                                                            "less as likely as not";
}

// The sequence reader on rounded pulses in noise that moves their crossings:
// every symbol it calls certain is the tape's, and where it reads the file
// alone the bytes are the tape's.
TEST(RobustSequence, RoundedPulsesInHeavyNoise)
{
    Signal s = worn();
    s.seed = 101;
    s.shape = synth::Shape::Rounded;
    s.noise = 35;
    const Tape t = randomTape(0, 300, 29);
    Damage d;
    d.seed = 2;
    const synth::FloatRecording rec = synth::render(t, s, d);
    const SymbolStream first = decodeSymbols(rec.samples, rec.rate);
    const SymbolStream q = sequenceStream(first, rec.samples);
    ASSERT_FALSE(q.bits.empty());
    size_t j = 0, sure = 0, wrong = 0;
    for (size_t i = 0; i < q.bits.size() && q.sample[i] < rec.pulseStart.back() + 2; ++i) {
        while (j + 1 < rec.pulseStart.size() && std::abs(rec.pulseStart[j + 1] - q.sample[i]) <=
                                                    std::abs(rec.pulseStart[j] - q.sample[i]))
            ++j;
        if (!(q.flags[i] & kSure))
            continue;
        ++sure;
        wrong += std::abs(rec.pulseStart[j] - q.sample[i]) > 4.5 || rec.symbols[j] != q.bits[i];
    }
    EXPECT_GT(sure, rec.symbols.size() * 9 / 10);
    EXPECT_EQ(wrong, 0u);
    const std::vector<RecoveredFile> files = recoverFiles({q});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].status, EntryStatus::Ok);
    EXPECT_EQ(files[0].block, t.data);
}

TEST_F(RuleTest, HeaderFaultsAndMissingBlock)
{
    const std::vector<uint8_t> data = {1, 2, 3};
    stream(data);
    // A header byte changed: its check fails.
    s.bits[header + 18 + 3] = s.bits[header + 18 + 3] == '1' ? '0' : '1';
    EXPECT_EQ(status({s}), EntryStatus::BadHeader);

    // The block's sync gone.
    stream(data);
    s.bits[block + 1] = '1';
    EXPECT_EQ(status({s}), EntryStatus::NoBlock);

    // A header pattern inside data, not behind pilot, is no header.
    stream(data);
    for (size_t i = header - 12; i < header; ++i)
        s.bits[i] = '0';
    EXPECT_TRUE(recoverFiles({s}, 0).empty());

    // A pilot as long as a data "1" reads as certain "1"s of one period:
    // a header follows it.
    stream(data);
    for (size_t i = 0; i < header; ++i)
        s.flags[i] = kSure | kPulseSure;
    EXPECT_EQ(status({s}), EntryStatus::Ok);
    // Nor behind "1"s that are not pilot tone, as hiss in a gap reads: the
    // pulses before a header must be pilot pulses of one period, read
    // without doubt.
    for (size_t i = 1; i < s.sample.size(); ++i)
        s.sample[i] = s.sample[i - 1] + (i > header ? 20.0 : (i % 3 == 0 ? 34.0 : 16.0));
    EXPECT_TRUE(recoverFiles({s}, 0).empty());
    stream(data);
    for (size_t i = 0; i < header; ++i)
        s.flags[i] |= kSuspect;
    EXPECT_TRUE(recoverFiles({s}, 0).empty());
}

// On a clean recording the robust symbols are the tape's, and the track
// position of each is the window the walk classified it in.
TEST(RobustSymbols, CleanRecordingReadsLikeTheWalk)
{
    const Tape t = test::sampleTape(0, 40);
    const synth::FloatRecording rec = synth::render(t);
    const SymbolStream s = decodeSymbols(rec.samples, rec.rate);
    // The first pulse starts the recording: no edge before it, no symbol.
    const std::string truth = rec.symbols.substr(1);
    EXPECT_EQ(s.bits, truth);
    ASSERT_EQ(s.sample.size(), truth.size());
    EXPECT_NEAR(s.lengths.zeroPeriod, 11.0, 0.2);
    EXPECT_NEAR(s.lengths.onePeriod, 22.0, 0.2);
    EXPECT_NEAR(s.lengths.pilotPeriod, 42.0, 0.2);
    EXPECT_NEAR(s.lengths.zero, 5.5, 0.2);
    double worst = 0;
    for (size_t k = 0; k < s.sample.size(); ++k)
        worst = std::max(worst, std::abs(s.sample[k] - rec.pulseStart[k + 1]));
    EXPECT_LT(worst, 0.6);

    // The walk's positions for the same symbols.
    test::TempDir dir;
    const std::string path = dir.file("clean.wav");
    synth::writeFile(path, synth::wav8(rec));
    Session session;
    session.open(path);
    session.average();
    session.make();
    const std::string &walk = session.state().bits;
    const size_t header = walk.find("100000000000000011");
    const size_t mine = s.bits.find("100000000000000011");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(mine, std::string::npos);
    int off = 0;
    for (size_t k = 1; k < 2000 && header + k < walk.size(); ++k)
        off = std::max(off, static_cast<int>(std::abs(
                                windowSample(session.state(), static_cast<int64_t>(header + k)) -
                                s.windowSample[mine + k])));
    EXPECT_LE(off, 1);
}

TEST(RobustSymbols, RateSpeedAndPolarityAreLearned)
{
    const Tape t = test::sampleTape(3, 30);
    struct RateCase {
        int rate;
        double speed;
        bool invert;
    };
    for (const RateCase c :
         {RateCase{48000, 1.0, false}, RateCase{96000, 0.6, true}, RateCase{22050, 1.3, false}}) {
        SCOPED_TRACE(c.rate);
        Damage d;
        d.rate = c.rate;
        d.speed = c.speed;
        d.invert = c.invert;
        const synth::FloatRecording rec = synth::render(t, {}, d);
        const Recovery r = recover(rec.samples, rec.rate);
        ASSERT_EQ(r.files.size(), 1u);
        const RecoveredFile &f = r.files.front();
        EXPECT_EQ(f.status, EntryStatus::Ok);
        EXPECT_EQ(f.variant, 3);
        EXPECT_EQ(f.block, t.data);
        EXPECT_EQ(r.passes.front().inverted, c.invert);
        const double scale = c.rate / 44100.0 / c.speed;
        EXPECT_NEAR(f.lengths.zero, 5.5 * scale, 0.3 * scale);
        EXPECT_NEAR(f.lengths.one, 11 * scale, 0.5 * scale);
        EXPECT_NEAR(f.lengths.pilot, 21 * scale, 1.0 * scale);
        EXPECT_NEAR(f.headerSample / rec.rate, rec.pulseStart[rec.headerIndex] / rec.rate, 0.001);
    }
}

TEST(RobustRecover, BadBlockTellsWhereItFailed)
{
    // A dropout that leaves nothing readable in the middle of the block.
    Tape t = randomTape(0, 64, 3);
    Signal s = worn();
    Damage d;
    const auto [a, b] = blockSeconds(t, s, d);
    const double at = (a + b) / 2;
    d.dropouts.push_back({at, 0.004, 0.0});
    const synth::FloatRecording rec = synth::render(t, s, d);
    const Recovery r = recover(rec.samples, rec.rate);
    ASSERT_EQ(r.files.size(), 1u);
    const RecoveredFile &f = r.files.front();
    EXPECT_EQ(f.status, EntryStatus::BadBlock);
    ASSERT_FALSE(f.unfit.empty());
    EXPECT_NEAR(f.unfit.front().seconds, at, 0.002);
    EXPECT_GT(f.level, 0.3);
    EXPECT_FALSE(f.method.empty());
}

TEST(RobustRecover, EveryFileOfARecordingAndNothingInSilence)
{
    // Two tapes one after the other.
    const Tape t1 = randomTape(0, 20, 1), t2 = randomTape(2, 30, 2);
    synth::FloatRecording a = synth::render(t1), b = synth::render(t2);
    std::vector<float> both = a.samples;
    both.insert(both.end(), b.samples.begin(), b.samples.end());
    const Recovery r = recover(both, 44100);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0].block, t1.data);
    EXPECT_EQ(r.files[1].block, t2.data);
    EXPECT_EQ(r.files[1].variant, 2);
    EXPECT_LT(r.files[0].headerSample, r.files[1].headerSample);

    // Silence and noise alone hold no file.
    std::vector<float> quiet(44100, 0.0f);
    EXPECT_TRUE(recover(quiet, 44100).files.empty());
    std::mt19937 gen(5);
    std::normal_distribution<float> n(0.0f, 0.2f);
    for (float &v : quiet)
        v = n(gen);
    EXPECT_TRUE(recover(quiet, 44100).files.empty());
    EXPECT_TRUE(recover(std::vector<float>{}, 44100).files.empty());
}

// A clean tape and then a noisy one: the first pass recovers the first file,
// and the second is read again in a stretch well into the recording.
std::vector<float> cleanThenNoisy(Tape &noisyTape)
{
    const Tape clean = randomTape(0, 40, 3);
    noisyTape = randomTape(1, 60, 4);
    Signal s = worn();
    s.noise = 42;
    s.seed = 11;
    std::vector<float> out = synth::render(clean).samples;
    const std::vector<float> noisy = synth::render(noisyTape, s).samples;
    out.insert(out.end(), noisy.begin(), noisy.end());
    return out;
}

TEST(RobustRecover, StreamsReadInAStretchKeepTheirPlacesInTheRecording)
{
    Tape noisy;
    const std::vector<float> samples = cleanThenNoisy(noisy);
    const Recovery r = recover(samples, 44100);
    ASSERT_EQ(r.files.size(), 2u);
    ASSERT_EQ(r.files[1].status, EntryStatus::Ok);
    EXPECT_EQ(r.files[1].block, noisy.data);
    ASSERT_GT(r.files[1].pass, 0) << "the noisy file is read again in its stretch";
    // Every stream's window places count from the recording's start, as the
    // walk's would: one sample past the start of the pulse before.
    for (const SymbolStream &st : r.passes)
        for (size_t k = 1; k < st.windowSample.size(); ++k)
            ASSERT_EQ(st.windowSample[k], windowSampleAfter(st.sample[k - 1], st.rate))
                << st.method << " symbol " << k;
    const SymbolStream &again = r.passes[static_cast<size_t>(r.files[1].pass)];
    EXPECT_GT(
        timing::trackOfSample(again.windowSample[static_cast<size_t>(r.files[1].headerIndex)]),
        static_cast<int64_t>(samples.size() / 3));
}

// Records the progress a robust decode tells.
struct Told : Progress {
    void progress(int64_t done, int64_t total) override
    {
        increasing = increasing && done >= last && total == (calls ? lastTotal : total);
        last = done;
        lastTotal = total;
        ++calls;
    }
    int64_t calls = 0, last = 0, lastTotal = 0;
    bool increasing = true;
};

TEST(RobustRecover, ProgressMovesWithTheStreamsReadAndEndsAtItsTotal)
{
    Tape noisy;
    const std::vector<float> samples = cleanThenNoisy(noisy);
    Told told;
    RecoverOptions o;
    o.progress = &told;
    recover(samples, 44100, o);
    EXPECT_TRUE(told.increasing);
    EXPECT_GT(told.calls, 3) << "each stream read again is told";
    EXPECT_GT(told.lastTotal, static_cast<int64_t>(samples.size()));
    EXPECT_EQ(told.last, told.lastTotal);

    // A clean recording: the first pass tells its way through the samples,
    // then the end.
    Told clean;
    o.progress = &clean;
    const std::vector<float> cleanSamples = synth::render(randomTape(0, 40, 3)).samples;
    recover(cleanSamples, 44100, o);
    EXPECT_EQ(clean.calls, static_cast<int64_t>((cleanSamples.size() + 65535) / 65536) + 2);
    EXPECT_EQ(clean.last, clean.lastTotal);
}

} // namespace
} // namespace t2000::robust
