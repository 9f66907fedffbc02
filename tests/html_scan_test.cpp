// The tool's HTML page of a real scan and of a decode: a three-file tape
// whose middle block was wiped, read back with an HTML5 parser.
#include "cli/cli.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/tape_set.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace t2000 {
namespace {

using Json = nlohmann::json;
using test::TempDir;

synth::Tape namedTape(const std::string &name, size_t bytes, int seed)
{
    synth::Tape t = test::sampleTape(0, bytes);
    t.name.assign(name.begin(), name.end());
    for (size_t i = 0; i < t.data.size(); ++i)
        t.data[i] = static_cast<uint8_t>(i * seed + 3);
    return t;
}

// What the checker reads off the page, as JSON.
Json pageFacts(const std::string &page, const TempDir &dir)
{
    const std::string facts = dir.file("facts.json");
    const std::string cmd = std::string("\"") + T2000_PYTHON + "\" \"" + T2000_HTML_CHECK +
                            "\" \"" + page + "\" > \"" + facts + "\"";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the page does not parse";
    std::ifstream in(facts);
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
}

class HtmlScan : public ::testing::Test {
protected:
    HtmlScan()
    {
        // A dropout across the middle block's data: its symbols read wrong,
        // and a few pulses too short to count.
        synth::Tape wiped = tapes[1];
        const size_t blockAt = 400 + 2600 + 10;
        for (size_t k = blockAt + 80; k < blockAt + 400; k += 3)
            wiped.flipSymbols.push_back(k);
        wiped.glitchAfter = {blockAt + 200, blockAt + 201};
        auto piece = [](const synth::Tape &t) {
            synth::TapeSetPiece p;
            p.before = {5000, 0.0, 7};
            p.tape = t;
            return p;
        };
        set = synth::synthesizeSet({piece(tapes[0]), piece(wiped), piece(tapes[2])}, {5000});
        damaged = wiped;
        recording = dir.file("box.wav");
        synth::writeFile(recording, set.wav);
    }
    std::vector<synth::Tape> tapes = {namedTape("ONE", 200, 5), namedTape("T<&\"O", 200, 9),
                                      namedTape("THREE", 200, 17)};
    synth::TapeSetRecording set;
    synth::Tape damaged; // the middle tape, wiped
    std::string recording;
    TempDir dir;
};

TEST_F(HtmlScan, ScanPageShowsEveryFileTheHistogramAndTheDamage)
{
    const std::string page = dir.file("report.html");
    std::ostringstream out, err;
    ASSERT_EQ(runCli({"scan", recording, "--html", page, "--json", "--keep-bad"}, out, err), 4)
        << err.str();
    const Json report = Json::parse(out.str());
    const Json facts = pageFacts(page, dir);
    EXPECT_TRUE(facts["scripts"].empty()) << facts["scripts"].dump();
    // Every file written is linked relative to the page (the kept block again
    // beside its strip), and summed up.
    EXPECT_EQ(facts["links"], Json::parse(R"(["box/01-ONE.xex","box/02-T___O.bad.bin",
        "box/03-THREE.xex","box/02-T___O.bad.bin"])"));
    std::ifstream in(page);
    std::stringstream text;
    text << in.rdbuf();
    for (const Json &f : report["recordings"][0]["files"]) {
        const Json &sum = f["sha256"].is_string() ? f : f["keptBlock"];
        EXPECT_NE(text.str().find(sum["sha256"].get<std::string>()), std::string::npos);
        EXPECT_NE(text.str().find(sum["crc32"].get<std::string>()), std::string::npos);
    }
    EXPECT_NE(text.str().find(report["recordings"][0]["recordingSha256"].get<std::string>()),
              std::string::npos);
    EXPECT_NE(text.str().find("Written by t2000-cli " + report["version"].get<std::string>()),
              std::string::npos);
    ASSERT_EQ(facts["recordings"].size(), 1u);
    const Json &rec = facts["recordings"][0];

    EXPECT_EQ(rec["timeline"], Json::parse(R"([["header","ok",0],["block","ok",0],
        ["header","ok",1],["block","bad block",1],["header","ok",2],["block","ok",2]])"));
    EXPECT_EQ(rec["files"], Json::parse(R"([["ONE","ok"],["T<&\"O","bad block"],
        ["THREE","ok"]])"));
    EXPECT_EQ(rec["labels"], Json::parse(R"(["01 ONE","02 T<&\"O","03 THREE"])"));
    EXPECT_EQ(rec["histogram_sum"], report["recordings"][0]["symbols"])
        << "every pulse of the walk is counted once";

    // One strip, for the wiped block, at its first pulse too short to count.
    ASSERT_EQ(rec["strips"].size(), 1u);
    const Json &strip = rec["strips"][0];
    EXPECT_EQ(strip["file"], 1);
    const int64_t block = set.blockSample[1];
    const int64_t sample = strip["sample"].get<int64_t>();
    EXPECT_GT(sample, block + 200 * 8) << "past the block's first 200 pulses";
    EXPECT_LT(sample, block + 200 * 30) << "within the block";
    EXPECT_NEAR(strip["time"].get<double>(), sample / 44100.0, 1e-6);
    EXPECT_NE(strip["symbols"].get<std::string>().find('5'), std::string::npos);
}

TEST_F(HtmlScan, DecodePageShowsTheOneFile)
{
    const std::string page = dir.file("decode.html");
    const std::string first = dir.file("first.wav");
    synth::writeFile(first, synth::synthesize(tapes[0]).wav);
    std::ostringstream out, err;
    ASSERT_EQ(runCli({"decode", first, "--html", page}, out, err), 0) << err.str();
    const Json facts = pageFacts(page, dir);
    const Json &rec = facts["recordings"][0];
    EXPECT_EQ(rec["timeline"], Json::parse(R"([["header","ok",0],["block","ok",0]])"));
    EXPECT_EQ(rec["files"], Json::parse(R"([["ONE","ok"]])"));
    EXPECT_TRUE(rec["strips"].empty());
    EXPECT_GT(rec["histogram_sum"].get<int>(), 3000);

    // Read by the robust decoder, the file lies where that decoder found it.
    const std::string robust = dir.file("robust.html");
    ASSERT_EQ(
        runCli({"decode", first, "--method", "robust", "--html", robust, "-o", dir.file("r.xex")},
               out, err),
        0)
        << err.str();
    const Json r = pageFacts(robust, dir)["recordings"][0];
    EXPECT_EQ(r["timeline"], Json::parse(R"([["header","ok",0],["block","ok",0]])"));
    EXPECT_EQ(r["bounds"].size(), 4u) << "the literal and the learned bounds";
}

// The page of a damaged file shows where the damage lies: its stretch and
// bytes, the symbols that did not fit, and a strip centred on it with sound
// pulses on both sides and labels that do not cover each other. Its title
// names the recording and the date; digests stand short with the whole on
// hover, and a link breaks only after a "/".
TEST_F(HtmlScan, DamagedFileShowsWhereItsDamageLies)
{
    const std::string page = dir.file("report.html");
    std::ostringstream out, err;
    ASSERT_EQ(runCli({"scan", recording, "--html", page, "--json"}, out, err), 4) << err.str();
    const Json report = Json::parse(out.str());
    const Json facts = pageFacts(page, dir);
    EXPECT_EQ(facts["title"],
              "T2000 tape report: box.wav, " + report["date"].get<std::string>().substr(0, 10));
    const Json &rec = facts["recordings"][0];
    const Json &file = report["recordings"][0]["files"][1];
    const Json &damage = file["damage"];
    ASSERT_TRUE(damage.is_object()) << file.dump(1);

    const Json &row = rec["rows"][1];
    char from[32];
    std::snprintf(from, sizeof from, "from %.4f s", damage["startSeconds"].get<double>());
    EXPECT_NE(row["damage"]["text"].get<std::string>().find(from), std::string::npos)
        << row["damage"];
    const int first = damage["firstByte"], last = damage["lastByte"];
    const std::string bytes =
        first == last ? "byte " + std::to_string(first)
                      : "bytes " + std::to_string(first) + " to " + std::to_string(last);
    EXPECT_NE(row["damage"]["text"].get<std::string>().find(bytes + " of the block"),
              std::string::npos)
        << row["damage"];
    ASSERT_FALSE(file["unfit"].empty());
    EXPECT_NE(row["unfit"]["text"].get<std::string>().find(
                  "sample " + std::to_string(file["unfit"][0]["sample"].get<int64_t>())),
              std::string::npos)
        << row["unfit"];
    EXPECT_EQ(rec["rows"][0]["unfit"]["text"], "\u2013") << "a good file has none";

    ASSERT_EQ(rec["strips"].size(), 1u);
    const Json &strip = rec["strips"][0];
    EXPECT_EQ(strip["sample"], damage["startSample"]);
    const std::vector<int> runs = strip["runs"];
    ASSERT_GT(runs.size(), 20u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(runs[k], 0) << "sound pulses before the damage";
        EXPECT_EQ(runs[runs.size() - 1 - k], 0) << "and after it";
    }
    EXPECT_NE(std::find(runs.begin(), runs.end(), 1), runs.end());
    std::vector<double> xs = strip["label_x"];
    std::sort(xs.begin(), xs.end());
    for (size_t k = 1; k < xs.size(); ++k)
        EXPECT_GE(xs[k] - xs[k - 1], 9.0) << "labels cover each other at " << xs[k];

    const std::string sha = report["recordings"][0]["files"][0]["sha256"];
    EXPECT_EQ(rec["rows"][0]["SHA-256"]["title"], sha);
    EXPECT_EQ(rec["rows"][0]["SHA-256"]["text"], sha.substr(0, 12) + "\u2026");
    // Each link's text is the file's path, in pieces that each end at a "/".
    ASSERT_FALSE(facts["linkparts"].empty());
    const std::string written = report["recordings"][0]["files"][0]["output"];
    const Json &parts = facts["linkparts"][0];
    std::string joined;
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string part = parts[k];
        EXPECT_EQ(part.find('/'), k + 1 < parts.size() ? part.size() - 1 : std::string::npos)
            << parts;
        joined += part;
    }
    EXPECT_EQ(joined, written);

    // decode's page of the wiped tape alone centres its strip on the damage too.
    const std::string alone = dir.file("alone.wav"), decoded = dir.file("decode.html");
    synth::writeFile(alone, synth::synthesize(damaged).wav);
    std::ostringstream dout, derr;
    ASSERT_EQ(runCli({"decode", alone, "--method", "literal", "--json", "--html", decoded, "-o",
                      dir.file("alone.xex")},
                     dout, derr),
              4)
        << derr.str();
    const Json decodeDamage = Json::parse(dout.str())["damage"];
    ASSERT_TRUE(decodeDamage.is_object()) << dout.str();
    const Json decodeFacts = pageFacts(decoded, dir)["recordings"][0];
    ASSERT_EQ(decodeFacts["strips"].size(), 1u);
    EXPECT_EQ(decodeFacts["strips"][0]["sample"], decodeDamage["startSample"]);
    EXPECT_NE(decodeFacts["rows"][0]["damage"]["text"], nullptr);
}

// Many recordings: the title names the first three and counts the rest.
TEST_F(HtmlScan, TitleNamesTheRecordings)
{
    std::vector<std::string> args = {"scan"};
    for (const char *name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) {
        synth::writeFile(dir.file(name), synth::synthesize(tapes[0]).wav);
        args.push_back(dir.file(name));
    }
    const std::string page = dir.file("five.html");
    args.insert(args.end(), {"--html", page, "--json"});
    std::ostringstream out, err;
    ASSERT_EQ(runCli(args, out, err), 0) << err.str();
    const std::string date = Json::parse(out.str())["date"];
    EXPECT_EQ(pageFacts(page, dir)["title"],
              "T2000 tape report: a.wav, b.wav, c.wav and 2 more, " + date.substr(0, 10));
}

} // namespace
} // namespace t2000
