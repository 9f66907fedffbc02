// A box scanned in parts and put together with report: the merged report
// holds what one scan over the whole box reports, and report takes nothing
// but the JSON report of a scan of this version.
#include "support/audio_cases.h"
#include "support/cli_run.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::cli;
using test::CliRun;
using test::namedTape;
using test::recordSet;
using test::TempDir;

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The plain report without the lines that name the run (its date) and the
// merge's own head.
std::string withoutRunLines(const std::string &report)
{
    std::istringstream in(report);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("Written by ", 0) != 0 && line.rfind("Merged:", 0) != 0)
            out += line + '\n';
    return out.substr(out.rfind("Recording:", 0) == 0 ? 0 : out.find("Recording:"));
}

// A box of five recordings: two good files; a bad block beside a good
// file; a copy of the first tape's first program; no header at all; and a
// recording that is not there. Scanned as one run and in three shards.
class ShardedBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        const synth::Tape alpha = namedTape("ALPHA", 0, 300, 7);
        synth::Tape delta = namedTape("DELTA", 0, 200, 3);
        delta.blockCrcOverride = 0x55;
        a = recordSet(dir, "a.wav", {alpha, namedTape("BETA", 3, 500, 13)});
        b = recordSet(dir, "b.wav", {delta, namedTape("GAMMA", 0, 64, 29)});
        // The copy at 48 kHz, 16-bit: its sample numbers differ from the
        // walk's, and the merged report must give them as one run does.
        c = dir.file("c.wav");
        test::writeBytes(c, synth::encodeAudio(synth::synthesize(alpha),
                                               test::audioForm(synth::Container::Wav,
                                                               synth::SampleType::S16, 48000)));
        d = dir.file("d.wav");
        // A recording of the copy's length at 44.1 kHz, all quiet: no header.
        std::vector<uint8_t> quiet = test::readBytes(recordSet(dir, "quiet.wav", {alpha}));
        std::fill(quiet.begin() + 44, quiet.end(), uint8_t{128});
        synth::writeFile(d, quiet);
        missing = dir.file("missing.wav");
    }
    // Scans the recordings with --json into the report at path.
    CliRun scan(std::vector<std::string> recordings, const std::string &path)
    {
        recordings.insert(recordings.begin(), "scan");
        recordings.push_back("--json");
        CliRun r = cli(recordings);
        writeText(path, r.out);
        return r;
    }
    // Takes away what a scan wrote, so that the next writes the same files.
    void clearOutputs()
    {
        for (const char *folder : {"a", "b", "c", "d"})
            fs::remove_all(dir.path() / folder);
    }
    TempDir dir;
    std::string a, b, c, d, missing;
};

TEST_F(ShardedBox, MergedShardsEqualOneRunOverTheBox)
{
    const std::vector<std::string> box{a, b, c, d, missing};
    const CliRun whole = scan(box, dir.file("whole.json"));
    ASSERT_EQ(whole.status, 2) << whole.err; // the missing recording
    clearOutputs();
    const CliRun wholePlain = cli({"scan", a, b, c, d, missing});
    clearOutputs();
    const std::string s1 = dir.file("s1.json"), s2 = dir.file("s2.json"), s3 = dir.file("s3.json");
    EXPECT_EQ(scan({a}, s1).status, 0);
    EXPECT_EQ(scan({b, c}, s2).status, 4);
    EXPECT_EQ(scan({d, missing}, s3).status, 2);

    const CliRun merged = cli({"report", s1, s2, s3, "--json"});
    EXPECT_EQ(merged.status, whole.status);
    const json one = json::parse(whole.out), all = json::parse(merged.out);
    // Every recording's entry, its files, statuses, outputs, digests and the
    // copies across shards (ALPHA on a.wav and c.wav), as one run gives it.
    EXPECT_EQ(all["recordings"], one["recordings"]);
    EXPECT_EQ(all["recordings"][0]["files"][0]["copies"][0]["recording"], c);
    EXPECT_EQ(all["summary"], one["summary"]);
    EXPECT_EQ(all["summary"]["line"], "5 files: 4 ok, 1 bad");
    EXPECT_EQ(all["status"], one["status"]);
    EXPECT_EQ(all["report"], one["report"]);
    ASSERT_EQ(all["merge"]["shards"].size(), 3u);
    EXPECT_EQ(all["merge"]["shards"][1]["report"], s2);
    EXPECT_EQ(all["merge"]["shards"][1]["status"], 4);
    EXPECT_EQ(all["options"]["method"], "auto");

    const CliRun plain = cli({"report", s1, s2, s3});
    EXPECT_EQ(plain.status, wholePlain.status);
    EXPECT_EQ(withoutRunLines(plain.out), withoutRunLines(wholePlain.out));
    EXPECT_EQ(plain.out.rfind("Merged:    3 reports: " + s1 + " " + s2 + " " + s3 + "\n", 0), 0u)
        << plain.out;

    // The page of the merge lists every file, and is not written over an
    // existing file without --force.
    const std::string page = dir.file("box.html");
    EXPECT_EQ(cli({"report", s1, s2, s3, "--html", page}).status, 2);
    const std::string html = readText(page);
    for (const char *name : {"ALPHA", "BETA", "GAMMA", "DELTA", "missing.wav"})
        EXPECT_NE(html.find(name), std::string::npos) << name;
    EXPECT_EQ(html.find("not walked"), std::string::npos);
    const CliRun again = cli({"report", s1, "--html", page});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(cli({"report", s1, "--html", page, "--force"}).status, 0);
}

// A part's statuses alone decide nothing: the merge's exit status is the
// worst of all recordings, as one run's is.
TEST_F(ShardedBox, ExitStatusIsTheWorstOverAllShards)
{
    const std::string s1 = dir.file("s1.json"), s2 = dir.file("s2.json");
    scan({a}, s1);
    scan({d}, s2);
    EXPECT_EQ(cli({"report", s1}).status, 0);
    EXPECT_EQ(cli({"report", s1, s2}).status, 3);
    clearOutputs();
    const std::string s3 = dir.file("s3.json");
    scan({b}, s3);
    EXPECT_EQ(cli({"report", s2, s3, s1}).status, 4);

    // A shard a signal ended leaves the box unfinished: its status stands,
    // and the report counts the recordings scanned of all given.
    json cut = json::parse(readText(s1));
    cut["status"] = 143;
    cut["interrupted"] = {{"signal", "SIGTERM"}, {"recordingsScanned", 1}, {"recordingsGiven", 4}};
    const std::string s4 = dir.file("s4.json");
    writeText(s4, cut.dump());
    const CliRun stopped = cli({"report", s3, s4});
    EXPECT_EQ(stopped.status, 143);
    EXPECT_NE(stopped.out.find("Interrupted: by SIGTERM after 2 of 5 recordings"),
              std::string::npos)
        << stopped.out;
    EXPECT_EQ(json::parse(cli({"report", s3, s4, "--json"}).out)["status"], 143);
}

// Readings of one bad program in two shards are never combined by the
// merge: it says so, and which shards to scan together.
TEST_F(ShardedBox, ReadingsOfOneProgramInTwoShardsAreNamed)
{
    const std::string copy = dir.file("b2.wav");
    fs::copy_file(b, copy);
    const std::string s1 = dir.file("s1.json"), s2 = dir.file("s2.json");
    scan({b}, s1);
    scan({copy}, s2);
    const CliRun r = cli({"report", s1, s2});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("\"DELTA\" in " + s1 + ", " + s2 + " were not combined"),
              std::string::npos)
        << r.err;
    // A recording given in two shards is counted twice, and said so.
    const CliRun twice = cli({"report", s1, s1});
    EXPECT_NE(twice.err.find("is in " + s1 + " too"), std::string::npos) << twice.err;
    // Shards read with other options are merged, and said so; jobs and
    // folders may differ.
    EXPECT_EQ(json::parse(cli({"report", s1, s2, "--json"}).out)["options"]["method"], "auto");
    const std::string literal = dir.file("literal.json");
    scan({a, "--method", "literal", "--out-dir", dir.file("lit"), "--jobs", "1"}, literal);
    const CliRun mixed = cli({"report", s1, literal, "--json"});
    EXPECT_EQ(mixed.status, 4);
    EXPECT_EQ(json::parse(mixed.out)["options"], nullptr);
    EXPECT_NE(mixed.err.find(literal + ": scanned with other options than " + s1),
              std::string::npos)
        << mixed.err;
}

TEST_F(ShardedBox, OnlyScanReportsOfThisVersionAreTaken)
{
    const std::string good = dir.file("good.json");
    scan({a}, good);
    json other = json::parse(readText(good));
    other["version"] = "0.0.1";
    const std::string old = dir.file("old.json");
    writeText(old, other.dump());
    const std::string decoded = dir.file("decode.json");
    writeText(decoded, cli({"decode", a, "--json", "-o", dir.file("x.xex")}).out);
    const std::string text = dir.file("text.json");
    writeText(text, "Recording: a.wav\n");
    struct Case {
        std::string path, message;
    } cases[] = {
        {old, old + ": written by t2000-cli 0.0.1, not "},
        {decoded, decoded + ": not the JSON report of a scan"},
        {text, text + ": not JSON"},
        {dir.file("none.json"), dir.file("none.json") + ": cannot be read"},
        {dir.path().string(), dir.path().string() + ": is a folder"},
    };
    for (const Case &refused : cases) {
        const CliRun r = cli({"report", good, refused.path});
        EXPECT_EQ(r.status, 2) << refused.path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("t2000-cli: " + refused.message, 0), 0u) << r.err;
    }
    EXPECT_EQ(cli({"report"}).status, 2);
}

} // namespace
} // namespace t2000
