// The tool as a shell user expects it: -o - for a pipe, -q and -v, a plain
// report also for a recording that is not there, one style of message, and
// JSON reports that record the run's options and command line.
#include "support/cli_run.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::cli;
using test::CliRun;
using test::expectedOutput;
using test::sampleTape;
using test::TempDir;

// Runs the tool through cli() on a synthesized tape and checks its exit status, its two output
// streams and the files it leaves. Before each test SetUp records `tape` as tape.wav in a
// temporary folder, where the test may write freely beside it. The first test compares the program
// with expectedOutput() of that same tape; the others look for exact texts and JSON values, some
// of which depend on the sample tape's name, size and variant.
class Conventions : public ::testing::Test {
protected:
    void SetUp() override
    {
        rec = dir.file("tape.wav");
        synth::writeFile(rec, synth::synthesize(tape).wav);
    }
    std::vector<std::string> filesInDir() const { return test::namesIn(dir.path().string()); }
    TempDir dir;
    synth::Tape tape = sampleTape(0);
    std::string rec;
};

// Counts newline characters, so text after the last newline adds nothing.
size_t lines(const std::string &s)
{
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// Standard output holds the program's bytes and nothing else; the report
// goes to standard error, and no file is left behind.
TEST_F(Conventions, DashOutputWritesTheProgramToStandardOutput)
{
    const CliRun plain = cli({"decode", rec, "-o", "-"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    const std::vector<uint8_t> want = expectedOutput(tape);
    EXPECT_EQ(plain.out, std::string(want.begin(), want.end()));
    // rfind with position 0 can match only at the very start: the report must begin with this
    // line, not just hold it.
    EXPECT_EQ(plain.err.rfind("Recording: " + rec + "\n", 0), 0u) << plain.err;
    EXPECT_NE(plain.err.find("Output:    - (" + std::to_string(want.size()) + " bytes, row 1)"),
              std::string::npos)
        << plain.err;

    // The program takes standard output here, so the JSON report moves to standard error, and -q
    // does not silence it. No file stands behind `-`, so the absolute path is null while the size
    // is still given.
    const CliRun js = cli({"decode", rec, "--output", "-", "--json", "-q"});
    EXPECT_EQ(js.out, std::string(want.begin(), want.end()));
    const json j = json::parse(js.err);
    EXPECT_EQ(j["output"], "-");
    EXPECT_EQ(j["outputAbsolute"], nullptr);
    EXPECT_EQ(j["outputSize"], want.size());
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"tape.wav"});

    // A tape with no good block gives nothing on standard output.
    synth::Tape bad = tape;
    // The override replaces the block's computed check byte; the case rests on 0x55 differing from
    // it.
    bad.blockCrcOverride = 0x55;
    const std::string badRec = dir.file("bad.wav");
    synth::writeFile(badRec, synth::synthesize(bad).wav);
    const CliRun none = cli({"decode", badRec, "-o", "-", "--method", "literal"});
    // Status 4 says that no program was written, and the reader of the pipe gets no partial bytes.
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(none.out, "");
}

TEST_F(Conventions, QuietSaysOnlyErrorsAndVerboseWhatEachStageFound)
{
    const std::string out = dir.file("out.xex");
    const CliRun quiet = cli({"decode", rec, "-o", out, "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(fs::exists(out));
    const CliRun quietScan = cli({"scan", rec, "--quiet"});
    EXPECT_EQ(quietScan.status, 0);
    EXPECT_EQ(quietScan.out + quietScan.err, "");
    // --json is asked for: it comes also with -q.
    EXPECT_EQ(json::parse(cli({"scan", rec, "-q", "--json"}).out)["status"], 0);
    const CliRun missing = cli({"decode", dir.file("none.wav"), "-q"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "t2000-cli: " + dir.file("none.wav") + ": file not found\n");

    // out.xex is there from the quiet run, hence --force.
    const CliRun verbose = cli({"decode", rec, "-o", out, "--force", "-v"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_NE(verbose.out.find("Recording: "), std::string::npos); // the report as ever
    // Some of these fragments depend on the default sample tape, such as its name "TEST" and its
    // output of 52 bytes, so a change to sampleTape() has to be carried over here.
    for (const char *stage : {": open: WAV", ": make: ", " symbols\n", ": find header: \"TEST\"",
                              ": block list: ", "row 1 chosen", ": output: 52 bytes to "})
        EXPECT_NE(verbose.err.find(stage), std::string::npos) << stage << "\n" << verbose.err;
    const CliRun verboseScan = cli({"scan", rec, "--verbose", "--force"});
    for (const char *stage : {": walk: ", ": file 1 \"TEST\": header at sample ",
                              ", ok, written to ", ": 1 file: 1 ok, 0 bad\n"})
        EXPECT_NE(verboseScan.err.find(stage), std::string::npos) << stage << "\n"
                                                                  << verboseScan.err;
    EXPECT_EQ(cli({"scan", rec, "-q", "-v"}).status, 2);
}

// decode reports a recording it cannot open as scan does; every message of
// the tool names the file, in lower case, the stages' own notices as they
// stand.
TEST_F(Conventions, DecodeReportsAnUnopenedRecordingAsScanDoes)
{
    const std::string folder = dir.file("box");
    fs::create_directory(folder);
    // The report and standard error word the same failure differently: for none.wav the report
    // gives the path with `File not found`, the message on standard error `file not found` after
    // its own prefix.
    struct Case {
        std::string path, error, message;
    } cases[] = {
        {dir.file("none.wav"), dir.file("none.wav") + ": File not found", "file not found"},
        {folder, "'" + folder + "' is a folder", "is a folder"},
    };
    for (const Case &c : cases) {
        const CliRun decode = cli({"decode", c.path});
        EXPECT_EQ(decode.status, 2);
        EXPECT_EQ(decode.out.rfind("Recording: " + c.path + "\nError:     " + c.error + "\n", 0),
                  0u)
            << decode.out;
        // Three lines in all: the two checked above and one more whose text is left open.
        EXPECT_EQ(lines(decode.out), 3u) << decode.out;
        EXPECT_EQ(decode.err, "t2000-cli: " + c.path + ": " + c.message + "\n");
        const CliRun scan = cli({"scan", c.path});
        EXPECT_NE(scan.out.find("Recording: " + c.path + "\nError:     " + c.error + "\n"),
                  std::string::npos);
        EXPECT_EQ(scan.err, decode.err);
    }
    // tape.wav is of variant 0, so asking for variant 2 finds no header and gives status 3.
    const CliRun none = cli({"decode", rec, "--variant", "2"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.err, "t2000-cli: " + rec + ": Header not found\n");
}

TEST_F(Conventions, JsonRecordsTheOptionsTheCommandLineAndAbsolutePaths)
{
    // The current folder belongs to the whole process. It is changed so that the relative names
    // below resolve inside the temporary folder, and put back before any parsing, so that a parse
    // that throws cannot leave later tests there.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const std::vector<std::string> args{"scan",      "tape.wav", "--method",   "robust",
                                        "--jobs",    "2",        "--keep-bad", "--no-combine",
                                        "--channel", "left",     "--variant",  "0",
                                        "--out-dir", "files",    "--json"};
    const CliRun scan = cli(args);
    const CliRun decode = cli({"decode", "tape.wav", "-o", "t.xex", "--block", "1", "--json"});
    fs::current_path(before);

    const json j = json::parse(scan.out);
    std::vector<std::string> line{"t2000-cli"};
    line.insert(line.end(), args.begin(), args.end());
    EXPECT_EQ(j["commandLine"], line);
    EXPECT_EQ(fs::path(j["workingDirectory"].get<std::string>()), dir.path());
    // The whole object is compared, so an option added, dropped or renamed in the report fails
    // here; the order of keys does not count. Switches come out as their effect (--no-combine as
    // combine false), numbers as numbers ("2" as 2), and options not given are listed too, such as
    // avrlen 64.
    EXPECT_EQ(j["options"],
              json::parse(R"({"variant":0,"avrlen":64,"channel":"left","method":"robust",
                  "force":false,"keepBad":true,"combine":false,"jobs":2,"outDir":"files",
                  "outDirAbsolute":")" +
                          dir.file("files") +
                          R"(","html":null,"json":true,"quiet":false,"verbose":false})"));
    const json &r = j["recordings"][0];
    EXPECT_EQ(r["recording"], "tape.wav");
    EXPECT_EQ(r["recordingAbsolute"], dir.file("tape.wav"));
    EXPECT_EQ(r["outDir"], "files");
    EXPECT_EQ(r["outDirAbsolute"], dir.file("files"));
    // The keys scripts know keep their places: the new ones come after them.
    const std::vector<std::string> keys{"recordings", "summary", "status",
                                        "message",    "version", "date"};
    // Plain json sorts its keys, so the order in the text can only be seen through ordered_json,
    // which keeps it.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(scan.out);
    std::vector<std::string> first;
    for (auto it = ordered.begin(); it != ordered.end() && first.size() < keys.size(); ++it)
        first.push_back(it.key());
    EXPECT_EQ(first, keys);

    // decode was given no --variant, and its options still record the 0 it used.
    const json d = json::parse(decode.out);
    EXPECT_EQ(d["options"]["block"], 1);
    EXPECT_EQ(d["options"]["output"], "t.xex");
    EXPECT_EQ(d["options"]["variant"], 0);
    EXPECT_EQ(d["recordingAbsolute"], dir.file("tape.wav"));
    EXPECT_EQ(d["outputAbsolute"], dir.file("t.xex"));
}

} // namespace
} // namespace t2000
