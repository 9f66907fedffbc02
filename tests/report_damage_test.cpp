// Where the reports place a file that did not come back, at the recording's
// own rate; the robust decoder's figures only where it learned them; and one
// recording given twice.
#include "support/audio_cases.h"
#include "support/cli_run.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace t2000 {
namespace {

using nlohmann::json;
using test::cli;
using test::CliRun;
using test::TempDir;

// The sample tape's first data symbol in its own symbol sequence: behind the
// lead pilot, the header and the second pilot, and the block's sync.
constexpr size_t kBlockData = 400 + 2600 + 10;
// The data byte the two glitches fall in.
constexpr int kHitByte = 100;

class Damage : public ::testing::Test {
protected:
    Damage()
    {
        tape = test::sampleTape(0, 300);
        tape.glitchAfter = {kBlockData + 8 * kHitByte + 2, kBlockData + 8 * kHitByte + 3};
        // A bit read wrong from a clean pulse, which the robust decoder
        // cannot mend either.
        tape.flipSymbols = {kBlockData + 8 * kHitByte + 5};
        rec = synth::synthesize(tape);
        path = dir.file("tape.wav");
        synth::writeFile(path, rec.wav);
        // Where the glitches' pulses ("5") start, in samples behind the WAV head.
        for (size_t i = rec.blockIndex; i < rec.symbols.size(); ++i)
            if (rec.symbols[i] == '5' && glitches.size() < 2)
                glitches.push_back(rec.pulseStart[i] - 44);
    }
    json run(std::vector<std::string> args, int status)
    {
        args.push_back("--json");
        last = cli(args);
        EXPECT_EQ(last.status, status) << last.err;
        return json::parse(last.out);
    }

    TempDir dir;
    synth::Tape tape;
    synth::Recording rec;
    std::string path;
    std::vector<int64_t> glitches;
    CliRun last;
};

// The damage of a bad block: from the pulse the glitches cut short to the
// last of them, the byte they fall in, in the JSON and the plain reports of
// both commands; a good file has none.
TEST_F(Damage, BadBlockSaysWhereAndWhichBytes)
{
    ASSERT_EQ(glitches.size(), 2u);
    const json scan = run({"scan", path, "--method", "literal", "--out-dir", dir.file("out")}, 4);
    const json decode = run({"decode", path, "--method", "literal", "-o", dir.file("d.xex")}, 4);
    for (const json &d : {scan["recordings"][0]["files"][0]["damage"], decode["damage"]}) {
        ASSERT_TRUE(d.is_object()) << scan.dump(1);
        EXPECT_EQ(d["part"], "block");
        EXPECT_TRUE(d["located"].get<bool>());
        const int64_t start = d["startSample"], end = d["endSample"];
        EXPECT_LE(start, glitches[0]);
        EXPECT_GE(start, glitches[0] - 40) << "the pulse before the first glitch";
        EXPECT_GE(end, glitches[1]);
        EXPECT_LE(end, glitches[1] + 60);
        EXPECT_NEAR(d["startSeconds"].get<double>(), start / 44100.0, 1e-9);
        EXPECT_NEAR(d["seconds"].get<double>(), (end - start) / 44100.0, 1e-9);
        EXPECT_LE(d["firstByte"].get<int>(), kHitByte);
        EXPECT_GE(d["lastByte"].get<int>(), kHitByte);
        EXPECT_LE(d["lastByte"].get<int>() - d["firstByte"].get<int>(), 2);
    }
    const json &d = decode["damage"];
    char line[64];
    std::snprintf(line, sizeof line, "in the data block from %.4f s to %.4f s",
                  d["startSeconds"].get<double>(), d["endSeconds"].get<double>());
    const CliRun plainScan = cli({"scan", path, "--method", "literal", "--out-dir", dir.file("o")});
    const CliRun plainDecode = cli({"decode", path, "--method", "literal", "-o", dir.file("e")});
    EXPECT_NE(plainScan.out.find("      Damage:  " + std::string(line)), std::string::npos)
        << plainScan.out;
    EXPECT_NE(plainDecode.out.find("Damage:    " + std::string(line)), std::string::npos)
        << plainDecode.out;

    synth::writeFile(dir.file("clean.wav"), synth::synthesize(test::sampleTape(0, 300)).wav);
    const json clean = run({"scan", dir.file("clean.wav"), "--out-dir", dir.file("c")}, 0);
    EXPECT_TRUE(clean["recordings"][0]["files"][0]["damage"].is_null());
    EXPECT_EQ(last.out.find("Damage:"), std::string::npos);
}

// Damage in the header: the part is the header, and no block bytes are named.
TEST_F(Damage, BadHeaderSaysWhere)
{
    synth::Tape t = test::sampleTape(0, 300);
    t.glitchAfter = {400 + 30};
    const synth::Recording r = synth::synthesize(t);
    synth::writeFile(dir.file("header.wav"), r.wav);
    int64_t glitch = -1;
    for (size_t i = r.headerIndex; i < r.symbols.size() && glitch < 0; ++i)
        if (r.symbols[i] == '5')
            glitch = r.pulseStart[i] - 44;
    const json scan =
        run({"scan", dir.file("header.wav"), "--method", "literal", "--out-dir", dir.file("h")}, 4);
    const json &f = scan["recordings"][0]["files"][0];
    ASSERT_EQ(f["status"], "bad header") << f.dump(1);
    const json &d = f["damage"];
    ASSERT_TRUE(d.is_object()) << f.dump(1);
    EXPECT_EQ(d["part"], "header");
    EXPECT_TRUE(d["firstByte"].is_null());
    EXPECT_LE(d["startSample"].get<int64_t>(), glitch);
    EXPECT_GE(d["endSample"].get<int64_t>(), glitch);
    EXPECT_LT(d["seconds"].get<double>(), 0.01);
}

// A block whose every pulse reads cleanly and whose check still fails (a bit
// written wrong) gives no place to point at: the damage is the whole block,
// said to be not located, with no bytes.
TEST_F(Damage, CleanPulsesAndAFailedCheckAreNotLocated)
{
    const json robust = run({"scan", path, "--method", "robust", "--out-dir", dir.file("r")}, 4);
    const json &f = robust["recordings"][0]["files"][0];
    ASSERT_EQ(f["status"], "bad block") << f.dump(1);
    const json &d = f["damage"];
    ASSERT_TRUE(d.is_object()) << f.dump(1);
    EXPECT_FALSE(d["located"].get<bool>());
    EXPECT_TRUE(d["firstByte"].is_null());
    const int64_t block = f["blockSample"];
    EXPECT_GT(d["startSample"].get<int64_t>(), block) << "behind the sync pattern";
    EXPECT_LT(d["startSample"].get<int64_t>(), block + 10 * 22 + 10);
    EXPECT_NEAR(d["seconds"].get<double>(), 301 * 8 * 16.5 / 44100, 0.15) << "the whole block";
    EXPECT_NE(cli({"scan", path, "--method", "robust", "--out-dir", dir.file("r")})
                  .out.find("Damage:  not located: every symbol of the data block fits"),
              std::string::npos);
}

// A recording at 48 kHz numbers its samples at 48 kHz, as whole numbers, in
// every place of the report; a 44.1 kHz one as it always did.
TEST_F(Damage, SampleNumbersCountAtTheRecordingsRate)
{
    const std::string at48 = dir.file("tape48.wav");
    test::writeBytes(at48, synth::encodeAudio(rec, test::audioForm(synth::Container::Wav,
                                                                   synth::SampleType::S16, 48000)));
    const json native = run({"scan", path, "--method", "literal", "--out-dir", dir.file("a")}, 4);
    const json scaled = run({"scan", at48, "--out-dir", dir.file("b")}, 4);
    const json literal48 =
        run({"scan", at48, "--method", "literal", "--out-dir", dir.file("l")}, 4);
    const json &a = native["recordings"][0]["files"][0];
    const json &b = scaled["recordings"][0]["files"][0];
    ASSERT_EQ(scaled["recordings"][0]["input"]["sampleRate"], 48000);
    const int64_t header = rec.pulseStart[rec.headerIndex] - 44;
    EXPECT_NEAR(a["headerSample"].get<double>(), static_cast<double>(header), 2);
    EXPECT_NEAR(b["headerSample"].get<double>(), header * 48000.0 / 44100, 3);
    EXPECT_NEAR(b["blockSample"].get<double>(), a["blockSample"].get<double>() * 48000 / 44100, 3);
    EXPECT_NEAR(b["headerSeconds"].get<double>(), a["headerSeconds"].get<double>(), 1e-4);
    const json &l = literal48["recordings"][0]["files"][0];
    EXPECT_EQ(l["headerSample"], b["headerSample"]);
    ASSERT_TRUE(l["damage"].is_object()) << l.dump(1);
    EXPECT_NEAR(l["damage"]["startSample"].get<double>(), glitches[0] * 48000.0 / 44100, 60);
    ASSERT_FALSE(b["unfit"].empty()) << b.dump(1);
    for (const json &u : b["unfit"]) {
        EXPECT_TRUE(u["sample"].is_number_integer()) << u;
        EXPECT_NEAR(u["sample"].get<double>(), u["seconds"].get<double>() * 48000, 1);
    }
}

// "Robust:" figures come only from a robust decoder that read a file: not
// for a clean tape read by the walk alone, nor for a file that is no
// recording; and they do for a tape it read.
TEST_F(Damage, RobustFiguresOnlyWhereLearned)
{
    // Quiet before and after the tape: stretches the robust decoder reads
    // under auto and finds nothing in.
    test::recordSet(dir, "clean.wav", {test::sampleTape(0, 300)});
    const json clean = run({"scan", dir.file("clean.wav"), "--out-dir", dir.file("c")}, 0);
    EXPECT_TRUE(clean["recordings"][0]["robust"].is_null()) << clean["recordings"][0]["robust"];
    EXPECT_EQ(cli({"scan", dir.file("clean.wav"), "--out-dir", dir.file("c")}).out.find("Robust:"),
              std::string::npos);

    std::vector<uint8_t> text;
    for (int k = 0; k < 4000; ++k)
        for (char c : std::string("a text file, not a tape\n"))
            text.push_back(static_cast<uint8_t>(c));
    test::writeBytes(dir.file("notes.txt"), text);
    const json notes = run({"decode", dir.file("notes.txt"), "-o", dir.file("n.xex")}, 3);
    EXPECT_TRUE(notes["robust"].is_null()) << notes["robust"];
    EXPECT_EQ(cli({"decode", dir.file("notes.txt"), "-o", dir.file("n.xex")}).out.find("Robust:"),
              std::string::npos);

    const json read =
        run({"decode", dir.file("clean.wav"), "--method", "robust", "-o", dir.file("r.xex")}, 0);
    ASSERT_TRUE(read["robust"].is_object());
    EXPECT_NEAR(read["robust"]["zero"].get<double>(), 5.5, 1.0);
    EXPECT_NEAR(read["robust"]["one"].get<double>(), 11, 1.5);
    EXPECT_GT(read["robust"]["level"].get<double>(), 0.1);
}

// One recording given twice writes each program once: neither reading calls
// it "already there", and each names the other as its copy. A second run finds
// them there.
TEST_F(Damage, RecordingGivenTwiceIsNotAlreadyThereForItself)
{
    synth::writeFile(dir.file("clean.wav"), synth::synthesize(test::sampleTape(0, 300)).wav);
    const std::string clean = dir.file("clean.wav");
    std::vector<std::string> args = {"scan", clean, clean, "--out-dir", dir.file("plain")};
    EXPECT_EQ(cli(args).out.find("already there"), std::string::npos);
    args.back() = dir.file("twice");
    const json first = run(args, 0);
    for (const json &r : first["recordings"]) {
        const json &f = r["files"][0];
        EXPECT_EQ(f["unchanged"], false) << f.dump(1);
        EXPECT_EQ(f["renamed"], false);
        EXPECT_EQ(f["output"], first["recordings"][0]["files"][0]["output"]);
        EXPECT_EQ(f["copies"].size(), 1u);
    }
    const json again = run(args, 0);
    for (const json &r : again["recordings"])
        EXPECT_EQ(r["files"][0]["unchanged"], true);
}

} // namespace
} // namespace t2000
