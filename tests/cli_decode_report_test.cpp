// What decode tells about the recording at hand: one JSON object whatever
// happens, the variant it chose, a header or a written block whose check
// bytes disagree, and a hint on exit status 4 that fits the case.
#include "cli/cli.h"
#include "core/digest.h"
#include "support/cli_run.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace t2000 {
namespace {

using nlohmann::json;
using test::expectedOutput;
using test::readBytes;
using test::sampleTape;
using test::TempDir;

using test::cli;
using test::CliRun;

// Checks what decode says about a recording, in JSON and in the plain report. A test bends a
// sample tape where needed, record() saves it as a recording, and decodeJson() runs decode on it,
// checks the exit status and returns the parsed report. The raw run stays in `last` for a look at
// standard error until the next decodeJson() replaces it; direct calls of cli() leave it alone.
class DecodeReport : public ::testing::Test {
protected:
    // Saving under a name already used replaces that recording, so a test that needs several at
    // once names them.
    std::string record(const synth::Tape &t, const std::string &name = "tape.wav")
    {
        std::string path = dir.file(name);
        synth::writeFile(path, synth::synthesize(t).wav);
        return path;
    }
    // Takes the arguments by value, as it puts `decode` before and `--json` after them. A wrong
    // status is noted without stopping, so the output is parsed all the same, and output that is
    // not JSON throws.
    json decodeJson(std::vector<std::string> args, int status)
    {
        args.insert(args.begin(), "decode");
        args.push_back("--json");
        last = cli(args);
        EXPECT_EQ(last.status, status) << last.err;
        EXPECT_EQ(std::count(last.out.begin(), last.out.end(), '\n'), 1) << last.out;
        return json::parse(last.out);
    }

    TempDir dir;
    CliRun last;
};

TEST_F(DecodeReport, JsonComesWhateverHappens)
{
    json j = decodeJson({dir.file("missing.wav")}, 2);
    EXPECT_EQ(j["status"], 2);
    EXPECT_NE(j["message"].get<std::string>().find("missing.wav: File not found"),
              std::string::npos);
    EXPECT_EQ(j["header"], nullptr);
    EXPECT_EQ(j["output"], nullptr);
    EXPECT_NE(last.err.find("missing.wav: file not found"), std::string::npos);

    const std::string rec = record(sampleTape(0));
    // Without -o the output goes beside the recording under its stem, here tape.xex. That file
    // already exists, so decode refuses with status 2 and its message names --force.
    test::writeBytes(dir.file("tape.xex"), {1});
    j = decodeJson({rec}, 2);
    EXPECT_NE(j["message"].get<std::string>().find("--force"), std::string::npos);
}

TEST_F(DecodeReport, NamesTheRunTheRecordingAndTheWrittenFileByItsDigest)
{
    const std::string rec = record(sampleTape(0));
    for (const char *method : {"literal", "robust"}) {
        SCOPED_TRACE(method);
        const std::string out = dir.file(std::string(method) + ".xex");
        const json j = decodeJson({rec, "--method", method, "-o", out}, 0);
        // Sizes and digests are compared with the bytes read back from disk, so the report has to
        // describe the files as they are.
        const std::vector<uint8_t> wav = readBytes(rec), xex = readBytes(out);
        EXPECT_EQ(j["recordingSize"], wav.size());
        EXPECT_EQ(j["recordingSha256"], sha256Hex(wav));
        EXPECT_EQ(j["outputSize"], xex.size());
        EXPECT_EQ(j["outputSha256"], sha256Hex(xex));
        EXPECT_EQ(j["outputCrc32"], crc32Hex(crc32Of(xex.data(), xex.size())));
        EXPECT_EQ("t2000-cli " + j["version"].get<std::string>() + "\n", cli({"-V"}).out);
        // The date changes from run to run, so only its length is held.
        EXPECT_EQ(j["date"].get<std::string>().size(), 20u) << j["date"];
    }

    // Nothing written, nothing summed up; the recording still is.
    const json none = decodeJson({rec, "--variant", "2"}, 3);
    EXPECT_EQ(none["outputSha256"], nullptr);
    EXPECT_EQ(none["outputCrc32"], nullptr);
    EXPECT_EQ(none["recordingSha256"], sha256Hex(readBytes(rec)));

    CliRun plain = cli({"decode", rec, "-o", dir.file("plain.xex")});
    const std::vector<uint8_t> xex = readBytes(dir.file("plain.xex"));
    EXPECT_NE(plain.out.find("Digest:    SHA-256 " + sha256Hex(xex) + ", CRC-32 " +
                             crc32Hex(crc32Of(xex.data(), xex.size())) + ", " +
                             std::to_string(xex.size()) + " bytes\n"),
              std::string::npos)
        << plain.out;
}

TEST_F(DecodeReport, AutoVariantReadsEveryVariant)
{
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        const synth::Tape t = sampleTape(v);
        const std::string rec = record(t, "v" + std::to_string(v) + ".wav");
        const json j = decodeJson({rec, "--variant", "auto"}, 0);
        EXPECT_EQ(j["variant"], v);
        EXPECT_EQ(j["variantAsked"], "auto");
        EXPECT_EQ(j["header"]["agrees"], true);
        // The extension follows the variant: v3.wav gives v3.tba, while v0.wav to v2.wav give
        // .xex.
        EXPECT_EQ(j["output"], dir.file("v" + std::to_string(v) + (v == 3 ? ".tba" : ".xex")));
        EXPECT_EQ(readBytes(j["output"]), expectedOutput(t));
    }
    // Constant bytes hold no pulses. Status 3, not 2, is expected: the recording opens, but no
    // variant finds a header, so none is named.
    test::writeBytes(dir.file("blank.wav"), std::vector<uint8_t>(50000, 0x80));
    const json none = decodeJson({dir.file("blank.wav"), "--variant", "auto"}, 3);
    EXPECT_EQ(none["variant"], nullptr);
}

TEST_F(DecodeReport, HeaderWhoseCheckBytesDisagreeIsFlagged)
{
    synth::Tape t = sampleTape(0);
    // XOR with a value other than 0 always changes a byte, so the override is sure to disagree
    // with the true check byte. headerBytes() is asked before the override is in place.
    t.headerCrcOverride = static_cast<uint8_t>(synth::headerBytes(t).back() ^ 0x21);
    const std::string rec = record(t);
    // The literal walk writes the file as the window does, and says the
    // header's check failed.
    const json j = decodeJson({rec, "--method", "literal", "-o", dir.file("a.xex")}, 0);
    EXPECT_EQ(j["header"]["agrees"], false);
    EXPECT_NE(j["message"].get<std::string>().find("header's check failed"), std::string::npos);

    CliRun plain = cli({"decode", rec, "--method", "literal", "-o", dir.file("b.xex")});
    EXPECT_NE(plain.out.find("(its check bytes disagree)"), std::string::npos) << plain.out;

    // Auto never takes a file behind a header whose check fails: the robust
    // decoder reads the same garbled header, so nothing is written.
    const json a = decodeJson({rec, "-o", dir.file("c.xex")}, 4);
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.xex")));
    EXPECT_TRUE(a["outputSize"].is_null());
}

TEST_F(DecodeReport, TurboBasicTapeReadAsT2000PointsToAnotherVariant)
{
    const std::string rec = record(sampleTape(3));
    // Read as variant 0, the tape still yields a header, only with check bytes that disagree;
    // hence status 4 and not 3, and a hint to try another variant.
    const json j = decodeJson({rec, "--variant", "0"}, 4);
    EXPECT_EQ(j["header"]["agrees"], false);
    const std::string message = j["message"];
    EXPECT_NE(message.find("header's check bytes disagree"), std::string::npos) << message;
    EXPECT_NE(message.find("--variant auto"), std::string::npos) << message;
}

TEST_F(DecodeReport, BlockAskedForWithDisagreeingCheckBytesIsWrittenWithAWarning)
{
    synth::Tape t = sampleTape(0);
    // Only the check byte is bent; the data stays whole, which is why the written file can still
    // equal expectedOutput() below.
    t.blockCrcOverride = static_cast<uint8_t>(synth::blockBytes(t).back() ^ 0x55);
    const std::string rec = record(t);

    // Asking for a block by number overrides the check: the block is written with status 0, and
    // the disagreement shows as checked false and as a warning on standard error.
    const json j = decodeJson({rec, "--block", "1", "-o", dir.file("a.xex")}, 0);
    EXPECT_EQ(j["checked"], false);
    EXPECT_NE(last.err.find("warning"), std::string::npos) << last.err;
    EXPECT_EQ(readBytes(dir.file("a.xex")), expectedOutput(t));

    CliRun plain = cli({"decode", rec, "--block", "1", "-o", dir.file("b.xex")});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("written, though its check bytes disagree"), std::string::npos)
        << plain.out;
    EXPECT_NE(plain.err.find("warning"), std::string::npos);

    const json clean = decodeJson({record(sampleTape(0), "clean.wav")}, 0);
    EXPECT_EQ(clean["checked"], true);
}

TEST_F(DecodeReport, NoBlockHintFitsTheCase)
{
    synth::Tape far = sampleTape(0);
    synth::Signal late;
    late.blockOffset = 5000; // behind the region the list searches
    const std::string farRec = dir.file("far.wav");
    synth::writeFile(farRec, synth::synthesize(far, late).wav);

    // The tape is made long so that dropping 60000 bytes from the end of its file still leaves the
    // header and the start of the block. The subtraction is unsigned, so the file must be longer
    // than that.
    synth::Tape cut = sampleTape(0, 2000);
    std::vector<uint8_t> wav = synth::synthesize(cut).wav;
    wav.resize(wav.size() - 60000);
    const std::string cutRec = dir.file("cut.wav");
    test::writeBytes(cutRec, wav);

    synth::Tape damaged = sampleTape(0);
    // 0 is a real override here, not a sign for none; it must differ from the true check byte for
    // the block to be bad.
    damaged.blockCrcOverride = 0;

    struct Case {
        std::string rec;
        std::string hint;
        std::string method;
    } cases[] = {
        // The robust decoder finds a block behind a long pilot tone; the
        // block list does not.
        {farRec, "no block candidate behind the header", "literal"},
        {cutRec, "every listed block runs past the end of the symbols", "auto"},
        {record(damaged, "damaged.wav"), "no listed block whose check bytes agree", "auto"},
    };
    for (const Case &c : cases) {
        const json j = decodeJson({c.rec, "--method", c.method}, 4);
        const std::string message = j["message"];
        EXPECT_NE(message.find(c.hint), std::string::npos) << message;
        // The headers of these tapes are left as synthesized, so a hint that blames the header
        // would be the wrong one.
        EXPECT_EQ(message.find("header's check"), std::string::npos) << message;
    }
}

TEST_F(DecodeReport, NamesAreShownWithoutTheirPadding)
{
    const std::string rec = record(synth::demoTape());
    const json j = decodeJson({rec, "-o", dir.file("a.xex")}, 0);
    EXPECT_EQ(j["header"]["name"], "DEMO");
    // The name is stored in 10 bytes; `DEMO` fills 4, and the other 6 are padding that the shown
    // name drops.
    EXPECT_EQ(j["header"]["nameBytes"].size(), 10u);
    CliRun plain = cli({"decode", rec, "-o", dir.file("b.xex")});
    EXPECT_NE(plain.out.find("Name:      \"DEMO\"\n"), std::string::npos) << plain.out;
}

} // namespace
} // namespace t2000
