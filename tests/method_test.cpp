// The tool's choice of decoder: the literal walk, the robust decoder for worn
// tapes, and auto (the walk first, the robust decoder for what it does not
// recover), on recordings the synthesizer damaged.
#include "cli/cli.h"
#include "support/cli_run.h"

#include "decode/header.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/damage.h"
#include "synth/tape_set.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace t2000 {
namespace {

using Json = nlohmann::json;
using test::expectedOutput;
using test::readBytes;
using test::sampleTape;
using test::TempDir;

using test::cli;
using test::CliRun;

struct Worn {
    const char *what;
    int variant;
    synth::Damage damage;
};

std::vector<Worn> wornTapes()
{
    std::vector<Worn> w(4);
    w[0] = {"noise 35", 0, {}};
    w[0].damage.noise = 35;
    w[1] = {"played at 0.6x, noise 10", 0, {}};
    w[1].damage.speed = 0.6;
    w[1].damage.noise = 10;
    w[2] = {"TurboBasic, noise 30", 3, {}};
    w[2].damage.noise = 30;
    w[3] = {"AC coupling 800 Hz, noise 15", 0, {}};
    w[3].damage.acCoupling = 800;
    w[3].damage.noise = 15;
    return w;
}

TEST(Method, AutoRecoversWhatTheLiteralWalkCannotAndSaysSo)
{
    for (const Worn &w : wornTapes()) {
        SCOPED_TRACE(w.what);
        TempDir dir;
        const synth::Tape t = sampleTape(w.variant, 300);
        const std::string rec = dir.file("worn.wav");
        synth::writeFile(rec, synth::wav8(synth::render(t, {}, w.damage)));
        const std::string v = std::to_string(w.variant);

        CliRun literal = cli(
            {"decode", rec, "--variant", v, "--method", "literal", "-o", dir.file("literal.out")});
        EXPECT_NE(literal.status, 0) << "the literal walk recovers it: no test of the robust one";

        for (const char *method : {"auto", "robust"}) {
            SCOPED_TRACE(method);
            const std::string out = dir.file(std::string(method) + ".out");
            const std::string bits = dir.file(std::string(method) + ".bits");
            CliRun r = cli({"decode", rec, "--variant", v, "--method", method, "-o", out,
                            "--symbols", bits, "--json"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readBytes(out), expectedOutput(t));
            const Json j = Json::parse(r.out);
            EXPECT_EQ(j["method"].get<std::string>().rfind("robust", 0), 0u) << j["method"];
            EXPECT_GT(j["robust"]["one"].get<double>(), j["robust"]["zero"].get<double>());
            EXPECT_GT(j["robust"]["level"].get<double>(), 0.1);
            // The symbols written are those of the pass that read the file.
            EXPECT_EQ(readBytes(bits).size(), j["symbols"].get<size_t>());
        }
    }
}

TEST(Method, LiteralIsTodaysRoadAndAutoLeavesACleanTapeToIt)
{
    TempDir dir;
    const synth::Tape t = sampleTape(0);
    const std::string rec = dir.file("clean.wav");
    synth::writeFile(rec, synth::synthesize(t).wav);
    std::vector<std::vector<uint8_t>> outputs, symbols;
    for (const char *method : {"literal", "auto"}) {
        const std::string out = dir.file(std::string(method) + ".xex");
        const std::string bits = dir.file(std::string(method) + ".bits");
        CliRun r = cli({"decode", rec, "--method", method, "-o", out, "--symbols", bits});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Method:    literal"), std::string::npos) << r.out;
        outputs.push_back(readBytes(out));
        symbols.push_back(readBytes(bits));
    }
    EXPECT_EQ(outputs[0], expectedOutput(t));
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(symbols[1], symbols[0]);
    const std::string walk = synth::synthesize(t).expectedWalk();
    EXPECT_EQ(std::string(symbols[0].begin(), symbols[0].end()), walk);

    CliRun bad = cli({"decode", rec, "--method", "guess"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--method takes literal, robust or auto"), std::string::npos);
}

TEST(Method, ScanTakesEachFileFromTheDecoderThatRecoveredIt)
{
    TempDir dir;
    std::vector<synth::Tape> tapes;
    for (int k = 0; k < 3; ++k) {
        tapes.push_back(sampleTape(0, 200));
        const std::string name = "F" + std::to_string(k);
        tapes.back().name.assign(name.begin(), name.end());
        for (auto &b : tapes.back().data)
            b = static_cast<uint8_t>(b + 17 * k);
    }
    // The middle file lies under noise the literal walk cannot read through.
    std::vector<synth::FloatRecording> parts;
    std::vector<float> all;
    for (int k = 0; k < 3; ++k) {
        synth::Damage d;
        d.noise = k == 1 ? 35 : 0;
        d.seed = 11 + k;
        const synth::FloatRecording p = synth::render(tapes[static_cast<size_t>(k)], {}, d);
        all.insert(all.end(), 20000, 0.0f);
        all.insert(all.end(), p.samples.begin(), p.samples.end());
    }
    synth::FloatRecording whole;
    whole.samples = all;
    const std::string rec = dir.file("box.wav");
    synth::writeFile(rec, synth::wav8(whole));

    CliRun literal =
        cli({"scan", rec, "--method", "literal", "--out-dir", dir.file("l"), "--json"});
    EXPECT_LT(Json::parse(literal.out)["summary"]["ok"], 3) << "the walk reads the noisy file";

    CliRun r = cli({"scan", rec, "--out-dir", dir.file("a"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Json j = Json::parse(r.out);
    const Json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 3u) << files.dump(1);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(files[k]["status"], "ok");
        EXPECT_EQ(files[k]["name"], "F" + std::to_string(k));
        EXPECT_EQ(readBytes(files[k]["output"]), expectedOutput(tapes[k]));
        const std::string method = files[k]["method"];
        EXPECT_EQ(method.rfind(k == 1 ? "robust" : "literal", 0), 0u) << method;
    }
    EXPECT_TRUE(j["recordings"][0]["robust"].is_object());
}

TEST(Method, AFileNeitherRecoversSaysWhereItsSymbolsStoppedFitting)
{
    TempDir dir;
    synth::Tape t = sampleTape(0, 300);
    synth::Damage d;
    d.noise = 12;
    const synth::FloatRecording clean = synth::render(t, {}, d);
    const double blockAt = clean.pulseStart[clean.blockIndex] / clean.rate;
    // A long deep dropout across the block's data: nothing is left to read.
    d.dropouts = {{blockAt + 0.1, 0.05, 0.0}};
    const synth::FloatRecording f = synth::render(t, {}, d);
    const std::string rec = dir.file("lost.wav");
    synth::writeFile(rec, synth::wav8(f));

    CliRun r = cli({"decode", rec, "-o", dir.file("x.xex"), "--json"});
    EXPECT_EQ(r.status, 4) << r.err;
    const Json j = Json::parse(r.out);
    ASSERT_FALSE(j["unfit"].empty()) << r.out;
    const double at = j["unfit"][0]["seconds"];
    EXPECT_GT(at, blockAt);
    EXPECT_LT(at, blockAt + 0.2);
}

// A tape whose block holds a glitch in byte `at` or a later one (the data's
// count: the check byte): the walk reads an extra "5" there, as a "0", and
// every symbol behind it one place late. The glitch's place and the last
// data byte are chosen so that the check byte as the walk reads it agrees.
synth::Tape slippedTape(size_t count, size_t at)
{
    synth::Tape t = sampleTape(0, count);
    for (size_t slip = 8 * at; slip < 8 * (count + 1); ++slip)
        for (int last = 0; last < 256; ++last) {
            t.data.back() = static_cast<uint8_t>(last);
            std::string symbols;
            for (uint8_t b : synth::blockBytes(t))
                for (int k = 7; k >= 0; --k)
                    symbols += (b >> k & 1) ? '1' : '0';
            const size_t first = 8; // behind the flag byte
            symbols.insert(first + slip + 1, 1, '0');
            uint8_t calc = 0xFF, stored = 0;
            for (size_t k = 0; k <= count; ++k) {
                uint8_t b = 0;
                for (size_t j = 0; j < 8; ++j)
                    b = static_cast<uint8_t>(b << 1 | (symbols[first + 8 * k + j] == '1'));
                (k < count ? calc : stored) ^= b;
            }
            if (calc == stored) {
                t.glitchAfter = {synth::planTape(t, {}).blockAt + kBlockSync.size() + slip};
                return t;
            }
        }
    ADD_FAILURE() << "no glitch lets the check agree";
    return t;
}

// A damaged block whose check byte agrees by chance: the literal walk alone
// takes it over the slip and says so; auto takes it only where the robust
// decoder reads the file, with the same bytes (confirmed) or with its own
// (replaced), and otherwise calls it a bad block. Auto never writes a wrong
// byte.
TEST(Method, ACheckThatAgreesOverASlipIsTakenOnlyOnTheRobustDecodersWord)
{
    struct Case {
        const char *what;
        size_t at;
        bool literalRight; // the walk's bytes are the tape's
    };
    const size_t count = 300;
    for (const Case &c :
         {Case{"a slip in the data", 120, false}, Case{"a slip in the check byte", count, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const synth::Tape t = slippedTape(count, c.at);
        const std::string rec = dir.file("slip.wav");
        synth::writeFile(rec, synth::synthesize(t).wav);

        const std::string lit = dir.file("literal.xex");
        CliRun literal = cli({"decode", rec, "--method", "literal", "-o", lit, "--json"});
        ASSERT_EQ(literal.status, 0) << literal.err << literal.out;
        EXPECT_EQ(readBytes(lit) == expectedOutput(t), c.literalRight);
        EXPECT_EQ(Json::parse(literal.out)["slipCheck"], "passed");
        CliRun litScan =
            cli({"scan", rec, "--method", "literal", "--out-dir", dir.file("l"), "--json"});
        const Json lf = Json::parse(litScan.out)["recordings"][0]["files"][0];
        EXPECT_EQ(lf["status"], "ok");
        EXPECT_EQ(lf["slipCheck"], "passed");

        const std::string out = dir.file("auto.xex");
        CliRun decode = cli({"decode", rec, "-o", out, "--json"});
        const Json d = Json::parse(decode.out);
        CliRun scan = cli({"scan", rec, "--out-dir", dir.file("a"), "--json"});
        const Json f = Json::parse(scan.out)["recordings"][0]["files"][0];
        SCOPED_TRACE(f.dump());
        EXPECT_EQ(f["slipCheck"], d["slipCheck"]);
        EXPECT_EQ(f["status"] == "ok", decode.status == 0);
        if (decode.status == 0) {
            EXPECT_EQ(readBytes(out), expectedOutput(t));
            EXPECT_EQ(readBytes(f["output"]), expectedOutput(t));
            EXPECT_EQ(d["slipCheck"], c.literalRight ? "confirmed" : "replaced");
            EXPECT_EQ(d["method"] == "literal", c.literalRight) << d["method"];
        } else {
            EXPECT_EQ(decode.status, 4);
            EXPECT_EQ(f["status"], "bad block");
            EXPECT_TRUE(f["output"].is_null());
            EXPECT_EQ(d["slipCheck"], "unconfirmed");
            EXPECT_NE(d["message"].get<std::string>().find("was not confirmed"), std::string::npos);
        }
    }
    // The clean tape's check is taken as it stands.
    TempDir dir;
    const std::string rec = dir.file("clean.wav");
    synth::writeFile(rec, synth::synthesize(sampleTape(0, count)).wav);
    const Json clean = Json::parse(cli({"decode", rec, "-o", dir.file("c.xex"), "--json"}).out);
    EXPECT_TRUE(clean["slipCheck"].is_null());
    EXPECT_EQ(clean["method"], "literal");
}

// Hiss between files holds no file: neither decoder reports an entry there,
// and the robust decoder does not read the gaps again.
TEST(Method, NoisyGapsHoldNoEntry)
{
    TempDir dir;
    std::vector<synth::TapeSetPiece> pieces;
    const double hiss[] = {3, 8, 20};
    for (int k = 0; k < 2; ++k) {
        synth::TapeSetPiece p;
        p.tape = sampleTape(k, 300);
        p.signal.pilotIntoBlocks = true;
        p.before = {synth::kSampleRate * 8, hiss[k], 5u + static_cast<uint32_t>(k)};
        pieces.push_back(std::move(p));
    }
    const std::string rec = dir.file("gaps.wav");
    synth::writeFile(rec, synth::synthesizeSet(pieces, {synth::kSampleRate * 8, hiss[2], 9}).wav);
    for (const char *method : {"literal", "robust", "auto"}) {
        SCOPED_TRACE(method);
        CliRun r = cli({"scan", rec, "--method", method, "--out-dir", dir.file(method), "--json"});
        EXPECT_EQ(r.status, 0) << r.out;
        const Json j = Json::parse(r.out);
        EXPECT_EQ(j["recordings"][0]["files"].size(), 2u) << j["recordings"][0]["files"].dump(1);
        EXPECT_EQ(j["summary"]["ok"], 2);
    }
}

} // namespace
} // namespace t2000
