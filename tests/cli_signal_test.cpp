// A scan told to end by SIGINT or SIGTERM part way through a box of tapes:
// it takes no further recording, and reports what is on the disk.
#include "cli/cli.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using test::expectedOutput;
using test::readBytes;
using test::TempDir;

struct Stopped {
    int exit = -1;
    std::string out, err;
};

// Runs the scan in a child process, sends it `signal` once the first
// recording's folder holds a file, and returns what the child said.
Stopped scanUntil(int signal, const std::vector<std::string> &args, const fs::path &first,
                  const TempDir &dir)
{
    const std::string outFile = dir.file("report.out"), errFile = dir.file("report.err");
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream out(outFile), err(errFile);
        const int status = runCli(args, out, err);
        out.close();
        err.close();
        std::_Exit(status);
    }
    EXPECT_GT(child, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while ((!fs::is_directory(first, ec) || fs::is_empty(first, ec)) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(child, signal);
    int wstatus = 0;
    Stopped s;
    if (::waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus))
        s.exit = WEXITSTATUS(wstatus);
    std::ostringstream out, err;
    out << std::ifstream(outFile).rdbuf();
    err << std::ifstream(errFile).rdbuf();
    s.out = out.str();
    s.err = err.str();
    return s;
}

class CliSignal : public ::testing::TestWithParam<int> {};

TEST_P(CliSignal, StopsTakingRecordingsAndReportsWhatIsOnDisk)
{
    const int signal = GetParam();
    TempDir dir;
    // Eight recordings, each long enough that the signal comes before the
    // last is taken.
    std::vector<std::string> args{"scan"};
    std::vector<synth::Tape> tapes;
    for (int k = 0; k < 8; ++k) {
        tapes.push_back(
            test::namedTape("GAME" + std::to_string(k), 0, 30000, static_cast<uint8_t>(k + 1)));
        const std::string path = dir.file("tape" + std::to_string(k) + ".wav");
        synth::writeFile(path, synth::synthesize(tapes.back()).wav);
        args.push_back(path);
    }
    const std::vector<std::string> plainArgs = args;
    args.insert(args.end(), {"--jobs", "1", "--json", "--html", dir.file("page.html")});

    const Stopped s = scanUntil(signal, args, dir.path() / "tape0", dir);
    ASSERT_EQ(s.exit, 128 + signal) << s.err;
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(s.err.find("interrupted by " + name), std::string::npos) << s.err;

    const nlohmann::json j = nlohmann::json::parse(s.out);
    EXPECT_EQ(j["status"], 128 + signal);
    EXPECT_EQ(j["interrupted"]["signal"], name);
    EXPECT_EQ(j["interrupted"]["recordingsGiven"], 8);
    const size_t scanned = j["recordings"].size();
    EXPECT_EQ(j["interrupted"]["recordingsScanned"], scanned);
    EXPECT_GE(scanned, 1u);
    EXPECT_LT(scanned, 8u) << "the signal came before the last recording was taken";

    // Every file the report lists as written is on the disk whole; the
    // recordings not taken have no folder.
    for (size_t k = 0; k < scanned; ++k) {
        const auto &files = j["recordings"][k]["files"];
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0]["status"], "ok");
        EXPECT_EQ(readBytes(files[0]["output"].get<std::string>()), expectedOutput(tapes[k]));
    }
    for (size_t k = scanned; k < 8; ++k)
        EXPECT_FALSE(fs::exists(dir.path() / ("tape" + std::to_string(k)))) << k;
    std::ostringstream page;
    page << std::ifstream(dir.file("page.html")).rdbuf();
    EXPECT_NE(page.str().find("Interrupted by " + name), std::string::npos);

    // The plain report says so in a line of its own, and a run without a
    // signal says nothing of it.
    fs::remove_all(dir.path() / "tape0");
    const Stopped plain =
        scanUntil(signal, {"scan", plainArgs[1], plainArgs[2], plainArgs[3], "--jobs", "1"},
                  dir.path() / "tape0", dir);
    EXPECT_EQ(plain.exit, 128 + signal) << plain.err;
    EXPECT_NE(plain.out.find("\nInterrupted: by " + name), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("Exit status: " + std::to_string(128 + signal)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, ::testing::Values(SIGINT, SIGTERM));

TEST(CliSignal, ARunWithoutSignalIsNotMarked)
{
    TempDir dir;
    const std::string path = dir.file("tape.wav");
    synth::writeFile(path, synth::synthesize(test::sampleTape(0)).wav);
    std::ostringstream out, err;
    EXPECT_EQ(runCli({"scan", path, "--json"}, out, err), 0) << err.str();
    EXPECT_FALSE(nlohmann::json::parse(out.str()).contains("interrupted"));
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "the handler is taken back after the run";
    }
}

} // namespace
} // namespace t2000
