// The tool on what is not an ordinary recording or an ordinary disk: FIFOs,
// devices and folders, recordings past the track's reach, and a full disk.
#include "cli/cli.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using test::expectedOutput;
using test::readBytes;
using test::sampleTape;
using test::TempDir;
using test::writeBytes;

struct CliRun {
    int status;
    std::string out, err;
};

// Runs the tool in a thread of its own, so that a run that blocks fails the
// test instead of hanging it.
CliRun cli(const std::vector<std::string> &args)
{
    auto run = std::async(std::launch::async, [args] {
        std::ostringstream out, err;
        int status = runCli(args, out, err);
        return CliRun{status, out.str(), err.str()};
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the tool blocked";
        std::_Exit(1); // the blocked thread cannot be joined
    }
    return run.get();
}

std::string record(const TempDir &dir, const synth::Tape &t, const std::string &name)
{
    const std::string path = dir.file(name);
    synth::writeFile(path, synth::synthesize(t).wav);
    return path;
}

TEST(CliEdges, OnlyRegularFilesAreReadAsRecordings)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.wav");
    fs::create_directory(folder);
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {fifo, fifo + ": is not a regular file"}, // no writer: opening it would block
        {"/dev/zero", "/dev/zero: is not a regular file"},
        {folder, folder + ": is a folder"},
    };
    for (const Case &c : cases) {
        for (const char *json : {"", "--json"}) {
            std::vector<std::string> args{"decode", c.path, "-o", dir.file("out.xex")};
            if (*json)
                args.push_back(json);
            CliRun r = cli(args);
            EXPECT_EQ(r.status, 2) << c.path;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    // With a writer that never writes, the FIFO is refused the same way.
    int w = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(w, 0);
    CliRun r = cli({"decode", fifo, "-o", dir.file("out.xex")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
    ::close(w);
    EXPECT_FALSE(fs::exists(dir.file("out.xex")));
}

TEST(CliEdges, AFolderIsNoOutputEvenWithForce)
{
    TempDir dir;
    const std::string rec = record(dir, sampleTape(0), "tape.wav");
    const std::string folder = dir.file("out.xex");
    fs::create_directory(folder);
    for (const char *opt : {"-o", "--symbols"}) {
        CliRun r = cli({"decode", rec, opt, folder, "--force"});
        EXPECT_EQ(r.status, 2) << opt;
        EXPECT_NE(r.err.find("'" + folder + "' is a folder"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_directory(folder));
    }
}

TEST(CliEdges, RecordingBeyondTheTrackIsRefusedNotCut)
{
    TempDir dir;
    const std::string rec = record(dir, sampleTape(0), "long.wav");
    fs::resize_file(rec, 2'500'000'000); // sparse: no disk used
    CliRun r = cli({"decode", rec});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("longer than the track can reach (2147481599 samples"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("long.xex")));
}

// A real filesystem of 32 KiB over a temporary folder: too small for the
// output of a tape of 40,000 bytes.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small filesystem needs root";
        if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=32k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount(disk.path().c_str());
    }
    TempDir dir, disk;
    bool mounted_ = false;
};

TEST_F(FullDisk, OutputAndSymbolsAreWrittenWholeOrNotAtAll)
{
    // 40,000 data bytes: more than the disk holds.
    const synth::Tape t = sampleTape(0, 40000);
    const std::string rec = record(dir, t, "tape.wav");
    for (const char *opt : {"-o", "--symbols"}) {
        SCOPED_TRACE(opt);
        const std::string target = disk.file("target");
        std::vector<std::string> args{"decode", rec, opt, target};
        if (std::string(opt) == "--symbols")
            args.insert(args.end(), {"-o", dir.file("out.xex"), "--force"});
        CliRun r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(disk.path())) << "nothing is left behind";

        // An earlier file of that name keeps its bytes.
        writeBytes(target, {1, 2, 3});
        args.push_back("--force");
        r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{1, 2, 3}));
        fs::remove(target);
    }
    // With room, the rerun writes the file: no cut-off file stands in its way.
    CliRun r = cli({"decode", rec, "-o", dir.file("tape.xex")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir.file("tape.xex")), expectedOutput(t));
}

TEST(CliEdges, OutDirIsMadeOnlyInsideAFolderThatIsThere)
{
    TempDir dir;
    const std::string a = record(dir, sampleTape(0), "a.wav");
    const std::string b = record(dir, sampleTape(1), "b.wav");
    CliRun r = cli({"scan", a, "--out-dir", dir.file("typo/out")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("does not exist (make it first)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("typo")));
    r = cli({"scan", a, "--out-dir", dir.file("out/")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_empty(dir.file("out")));

    // A file in the folder's way is said once, not once per file.
    writeBytes(dir.file("plain"), {1});
    r = cli({"scan", a, b, "--out-dir", dir.file("plain")});
    EXPECT_EQ(r.status, 2);
    const std::string said = dir.file("plain") + ": not a folder";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
}

} // namespace
} // namespace t2000
