// Where the --html page may go: never over a file the run wrote, and over a
// file from before the run only with --force.
#include "support/cli_run.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::expectedOutput;
using test::readBytes;
using test::sampleTape;
using test::TempDir;
using test::writeBytes;

class CliPage : public ::testing::Test {
protected:
    void SetUp() override { synth::writeFile(rec, synth::synthesize(tape).wav); }
    // The one program the scan into out/ writes.
    std::string program() const
    {
        for (const auto &e : fs::directory_iterator(dir.path() / "out"))
            if (e.path().extension() == ".xex")
                return e.path().string();
        return {};
    }
    bool hasPage(const std::string &path) const
    {
        const std::vector<uint8_t> b = readBytes(path);
        return std::string(b.begin(), b.end()).rfind("<!DOCTYPE html>", 0) == 0;
    }

    TempDir dir;
    const synth::Tape tape = sampleTape(0);
    const std::string rec = dir.file("tape.wav");
    const std::string out = dir.file("out");
};

TEST_F(CliPage, NeverOverAFileOfTheRun)
{
    // The scan's first program is at out/01-<name>.xex: a page aimed there in
    // the same run is refused and the program stays.
    ASSERT_EQ(cli({"scan", rec, "--out-dir", out}).status, 0);
    const std::string xex = program();
    ASSERT_FALSE(xex.empty());
    fs::remove(xex);
    for (const char *force : {"", "--force"}) {
        SCOPED_TRACE(force);
        std::vector<std::string> args{"scan", rec, "--out-dir", out, "--html", xex};
        if (*force)
            args.push_back(force);
        const test::CliRun r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is a file this run wrote"), std::string::npos) << r.err;
        EXPECT_EQ(readBytes(xex), expectedOutput(tape));
        fs::remove(xex);
    }

    // decode's output and symbol file, the same.
    const std::string x = dir.file("x.xex"), sym = dir.file("x.sym");
    for (const std::string &target : {x, sym}) {
        SCOPED_TRACE(target);
        const test::CliRun r =
            cli({"decode", rec, "-o", x, "--symbols", sym, "--html", target, "--force"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is a file this run wrote"), std::string::npos) << r.err;
        EXPECT_FALSE(hasPage(target));
    }
    EXPECT_EQ(readBytes(x), expectedOutput(tape));
}

TEST_F(CliPage, OverAFileFromBeforeOnlyWithForce)
{
    // A program of an earlier run, and any other file.
    ASSERT_EQ(cli({"scan", rec, "--out-dir", out}).status, 0);
    const std::string old = dir.file("old.html");
    writeBytes(old, {1, 2, 3});
    for (const std::string &target : {program(), old}) {
        SCOPED_TRACE(target);
        const std::vector<uint8_t> before = readBytes(target);
        const test::CliRun scan = cli({"scan", rec, "--html", target, "--out-dir", out});
        const test::CliRun decode = cli({"decode", rec, "--html", target, "-o", dir.file("d.xex")});
        fs::remove(dir.file("d.xex"));
        for (const test::CliRun &r : {scan, decode}) {
            EXPECT_EQ(r.status, 2);
            // The program is one the scan found holding its bytes: one of its files.
            EXPECT_NE(r.err.find(target == old ? "exists; --force replaces it" : "HTML report"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(readBytes(target), before);
    }
    const test::CliRun r = cli({"scan", rec, "--out-dir", out, "--html", old, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasPage(old));
    // A fresh name needs no --force.
    EXPECT_EQ(cli({"scan", rec, "--out-dir", out, "--html", dir.file("new.html")}).status, 0);
    EXPECT_TRUE(hasPage(dir.file("new.html")));
}

} // namespace
} // namespace t2000
