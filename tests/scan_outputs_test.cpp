// What scan puts on the disk and what it says about it: two programs of one
// name both kept, in one process and in two; a name blocked by something
// that is not a regular file fails that file alone, without reading it; a
// full disk; recordings refused before their samples are made; temporary
// files of a killed run. Runs that could hang or take much memory run in a
// child process with a time limit.
#include "cli/cli.h"
#include "core/digest.h"
#include "core/files.h"
#include "session/outputs.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"
#include "synth/tape_set.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::expectedOutput;
using test::readBytes;
using test::TempDir;

std::vector<std::string> filesIn(const std::string &folder)
{
    return test::namesIn(folder);
}

// The tool run in a child process, its report and messages kept in files;
// killed when it has not ended within the time limit.
struct Child {
    pid_t pid = -1;
    std::string out, err;
};

Child startCli(const std::vector<std::string> &args, const TempDir &logs, int k,
               void (*before)() = nullptr)
{
    Child c;
    c.out = logs.file("out" + std::to_string(k));
    c.err = logs.file("err" + std::to_string(k));
    c.pid = ::fork();
    if (c.pid == 0) {
        if (before)
            before();
        std::ostringstream out, err;
        const int status = runCli(args, out, err);
        std::ofstream(c.out) << out.str();
        std::ofstream(c.err) << err.str();
        ::_exit(status);
    }
    return c;
}

struct Ended {
    bool inTime = false;
    int status = -1;
    std::string out, err;
    long peakKiB = 0; // the child's peak resident memory
};

Ended waitFor(const Child &c, std::chrono::seconds limit)
{
    Ended e;
    const auto end = std::chrono::steady_clock::now() + limit;
    int ws = 0;
    rusage use{};
    while (::wait4(c.pid, &ws, WNOHANG, &use) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(c.pid, SIGKILL);
            ::wait4(c.pid, &ws, 0, &use);
            return e;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    e.inTime = true;
    e.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    e.peakKiB = use.ru_maxrss;
    std::ifstream out(c.out), err(c.err);
    std::stringstream o, r;
    o << out.rdbuf();
    r << err.rdbuf();
    e.out = o.str();
    e.err = r.str();
    return e;
}

Ended runCliChild(const std::vector<std::string> &args, std::chrono::seconds limit,
                  void (*before)() = nullptr)
{
    TempDir logs;
    return waitFor(startCli(args, logs, 0, before), limit);
}

// decode or scan of the recording, its files going into dir.
std::vector<std::string> commandLine(const std::string &command, const std::string &rec,
                                     const TempDir &dir)
{
    if (command == "decode")
        return {command, rec, "-o", dir.file("out.xex")};
    return {command, rec, "--out-dir", dir.file("out")};
}

// Every ok file of the report is on the disk with the bytes of its tape
// (tapes by recording, in order), and the summary counts them.
void expectReportMatchesDisk(const json &report, const std::map<std::string, synth::Tape> &tapes)
{
    size_t ok = 0;
    for (const json &r : report["recordings"])
        for (const json &f : r["files"]) {
            if (f["status"] != "ok")
                continue;
            ++ok;
            ASSERT_TRUE(f["output"].is_string()) << f.dump();
            EXPECT_EQ(readBytes(f["output"]), expectedOutput(tapes.at(r["recording"])))
                << f["output"];
        }
    EXPECT_EQ(report["summary"]["ok"], ok);
}

TEST(ScanOutputs, TwoProgramsOfOneNameAreBothKept)
{
    TempDir dir;
    const synth::Tape a = test::namedTape("GAME", 0, 300, 7),
                      b = test::namedTape("GAME", 0, 310, 13);
    const std::string ra = test::recordSet(dir, "a.wav", {a});
    const std::string rb = test::recordSet(dir, "b.wav", {b});
    const std::map<std::string, synth::Tape> tapes{{ra, a}, {rb, b}};
    const std::vector<uint8_t> xa = expectedOutput(a), xb = expectedOutput(b);
    const std::vector<std::string> names{"01-GAME.2.xex", "01-GAME.xex"};

    struct Case {
        const char *what;
        bool twoProcesses, force;
    };
    for (const Case &c : {Case{"one process, two jobs", false, false},
                          Case{"one process, two jobs, --force over an old file", false, true},
                          Case{"two processes", true, false}}) {
        SCOPED_TRACE(c.what);
        for (int run = 0; run < 12; ++run) {
            SCOPED_TRACE(run);
            TempDir out;
            if (c.force)
                test::writeBytes(out.file("01-GAME.xex"), {1, 2, 3});
            std::vector<json> reports;
            if (c.twoProcesses) {
                TempDir logs;
                std::vector<Child> children;
                for (int k = 0; k < 2; ++k)
                    children.push_back(startCli(
                        {"scan", k == 0 ? ra : rb, "--out-dir", out.path().string(), "--json"},
                        logs, k));
                for (const Child &child : children) {
                    const Ended e = waitFor(child, std::chrono::seconds(60));
                    ASSERT_TRUE(e.inTime);
                    EXPECT_EQ(e.status, 0) << e.err;
                    reports.push_back(json::parse(e.out));
                }
            } else {
                std::vector<std::string> args{
                    "scan", ra, rb, "--out-dir", out.path().string(), "--jobs", "2", "--json"};
                if (c.force)
                    args.push_back("--force");
                std::ostringstream o, e;
                EXPECT_EQ(runCli(args, o, e), 0) << e.str();
                reports.push_back(json::parse(o.str()));
            }
            ASSERT_EQ(filesIn(out.path().string()), names);
            const std::vector<uint8_t> first = readBytes(out.file(names[1])),
                                       second = readBytes(out.file(names[0]));
            EXPECT_TRUE((first == xa && second == xb) || (first == xb && second == xa))
                << "each program under one name";
            for (const json &report : reports)
                expectReportMatchesDisk(report, tapes);
        }
    }
}

// Scans of recordings whose programs share a name, run at the same time into
// one folder that holds an old file of that name: in separate processes or
// in threads of one, with and without --force, every program is on the disk
// under the name its report gives, each under its own, and the lock file
// is gone once they have all ended.
TEST(ScanOutputs, RunsAtTheSameTimeEachKeepTheirPrograms)
{
    TempDir dir;
    std::vector<std::string> recs;
    std::map<std::string, synth::Tape> tapes;
    for (int k = 0; k < 6; ++k) {
        const synth::Tape t =
            test::namedTape("GAME", 0, 3000 + 10 * k, static_cast<uint8_t>(7 + 2 * k));
        recs.push_back(test::recordSet(dir, "r" + std::to_string(k) + ".wav", {t}));
        tapes[recs.back()] = t;
    }
    const std::vector<uint8_t> old{1, 2, 3};

    struct Case {
        int runs;
        bool force, threads;
    };
    for (const Case &c : {Case{2, false, false}, Case{2, true, false}, Case{6, false, false},
                          Case{6, true, false}, Case{6, true, true}}) {
        SCOPED_TRACE(std::to_string(c.runs) + (c.force ? " with --force" : " without --force") +
                     (c.threads ? ", threads" : ", processes"));
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            TempDir out;
            test::writeBytes(out.file("01-GAME.xex"), old);
            // Older than the runs by more than the coarseness of the
            // clocks that tell when a file changed and a process began.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto args = [&](int k) {
                std::vector<std::string> a{"scan", recs[k], "--out-dir", out.path().string(),
                                           "--json"};
                if (c.force)
                    a.push_back("--force");
                return a;
            };
            // The folder's lock, held while the runs start, keeps them all
            // waiting to look at the folder until every one has begun: they
            // overlap, and none may take another's program for an old file.
            const int lock =
                ::open(out.file(RunOutputs::kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(lock, 0);
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
            struct stat lockFile {};
            ASSERT_EQ(::fstat(lock, &lockFile), 0);
            auto allStarted = [&] {
                // The runs waiting for the lock, as the kernel lists them.
                const std::string ours = ":" + std::to_string(lockFile.st_ino) + " ";
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                for (int waiting = 0;
                     waiting < c.runs && std::chrono::steady_clock::now() < until;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    std::ifstream locks("/proc/locks");
                    waiting = 0;
                    for (std::string line; std::getline(locks, line);)
                        waiting += line.find("->") != std::string::npos &&
                                   line.find(ours) != std::string::npos;
                }
                ::flock(lock, LOCK_UN); // the children have it too
                ::close(lock);
            };
            std::vector<json> reports;
            if (c.threads) {
                std::vector<std::ostringstream> o(c.runs), e(c.runs);
                std::vector<int> status(c.runs, -1);
                std::vector<std::thread> runs;
                for (int k = 0; k < c.runs; ++k)
                    runs.emplace_back([&, k] { status[k] = runCli(args(k), o[k], e[k]); });
                allStarted();
                for (std::thread &t : runs)
                    t.join();
                for (int k = 0; k < c.runs; ++k) {
                    EXPECT_EQ(status[k], 0) << e[k].str();
                    reports.push_back(json::parse(o[k].str()));
                }
            } else {
                TempDir logs;
                std::vector<Child> children;
                for (int k = 0; k < c.runs; ++k)
                    children.push_back(startCli(args(k), logs, k));
                allStarted();
                for (const Child &child : children) {
                    const Ended e = waitFor(child, std::chrono::seconds(60));
                    ASSERT_TRUE(e.inTime);
                    EXPECT_EQ(e.status, 0) << e.err;
                    reports.push_back(json::parse(e.out));
                }
            }
            std::set<std::string> names;
            for (const json &report : reports) {
                ASSERT_EQ(report["summary"]["ok"], 1) << report.dump();
                expectReportMatchesDisk(report, tapes);
                names.insert(report["recordings"][0]["files"][0]["output"].get<std::string>());
            }
            EXPECT_EQ(names.size(), static_cast<size_t>(c.runs)) << "each under its own name";
            const std::vector<std::string> onDisk = filesIn(out.path().string());
            EXPECT_EQ(onDisk.size(), static_cast<size_t>(c.runs) + (c.force ? 0 : 1))
                << "without --force the old file stays; with it, one run replaces it";
            if (!c.force) {
                EXPECT_EQ(readBytes(out.file("01-GAME.xex")), old);
            }
        }
    }
}

// A lock file left by a run that was killed: its entry names the old file,
// but its process has ended, so --force replaces that file, and the run
// takes the lock file away as it leaves.
TEST(ScanOutputs, AKilledRunsLockFileHoldsNothingBack)
{
    TempDir dir, out;
    const synth::Tape t = test::namedTape("GAME", 0, 300, 7);
    const std::string rec = test::recordSet(dir, "a.wav", {t});
    test::writeBytes(out.file("01-GAME.xex"), {1, 2, 3});
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    struct stat old {};
    ASSERT_EQ(::stat(out.file("01-GAME.xex").c_str(), &old), 0);
    std::ofstream(out.file(RunOutputs::kLockName))
        << gone << " 1 1 " << old.st_dev << " " << old.st_ino << "\n";
    std::ostringstream o, e;
    EXPECT_EQ(runCli({"scan", rec, "--out-dir", out.path().string(), "--force", "--json"}, o, e), 0)
        << e.str();
    EXPECT_EQ(json::parse(o.str())["recordings"][0]["files"][0]["renamed"], false);
    EXPECT_EQ(readBytes(out.file("01-GAME.xex")), expectedOutput(t));
    EXPECT_EQ(filesIn(out.path().string()), std::vector<std::string>{"01-GAME.xex"});
}

// A file that another run still going has entered in the lock file (one it
// wrote, or an old one it found holding its program) is that run's program:
// --force leaves it and takes the next name.
TEST(ScanOutputs, ForceLeavesAFileAnotherRunStillGoingHasEntered)
{
    TempDir dir, out;
    const synth::Tape t = test::namedTape("GAME", 0, 300, 7);
    const std::string rec = test::recordSet(dir, "a.wav", {t});
    const std::vector<uint8_t> theirs{1, 2, 3};
    test::writeBytes(out.file("01-GAME.xex"), theirs);
    const pid_t going = ::fork();
    if (going == 0) {
        ::pause();
        ::_exit(0);
    }
    struct stat old {};
    ASSERT_EQ(::stat(out.file("01-GAME.xex").c_str(), &old), 0);
    std::ofstream(out.file(RunOutputs::kLockName))
        << going << " 0 1 " << old.st_dev << " " << old.st_ino << "\n";
    std::ostringstream o, e;
    const int status =
        runCli({"scan", rec, "--out-dir", out.path().string(), "--force", "--json"}, o, e);
    ::kill(going, SIGKILL);
    ::waitpid(going, nullptr, 0);
    EXPECT_EQ(status, 0) << e.str();
    EXPECT_EQ(json::parse(o.str())["recordings"][0]["files"][0]["renamed"], true);
    EXPECT_EQ(readBytes(out.file("01-GAME.xex")), theirs);
    EXPECT_EQ(readBytes(out.file("01-GAME.2.xex")), expectedOutput(t));
    // The other run's entry is kept for it while it goes on.
    EXPECT_TRUE(fs::exists(out.file(RunOutputs::kLockName)));
}

// Two runs that both began before either wrote: the one that finds the old
// file holding its own program keeps it, and the other's --force then leaves
// it alone.
TEST(ScanOutputs, ForceLeavesAnOldFileAnotherRunKeptAsItsProgram)
{
    TempDir out;
    const std::string folder = out.path().string();
    const std::vector<uint8_t> kept{1, 2, 3}, other{4, 5, 6, 7};
    test::writeBytes(out.file("GAME.xex"), kept);
    auto name = [](int k) { return RunOutputs::numbered("GAME.xex", k); };
    RunOutputs forcing(true), keeping(false);
    forcing.noteExisting(folder);
    keeping.noteExisting(folder);
    EXPECT_TRUE(keeping.place(folder, name, kept, "").unchanged);
    const RunOutputs::Placed p = forcing.place(folder, name, other, "");
    EXPECT_EQ(p.path, out.file("GAME.2.xex"));
    EXPECT_EQ(readBytes(out.file("GAME.xex")), kept);
}

// A file changed after the run began is not from before it, even where the
// run that wrote it has ended: --force leaves it.
TEST(ScanOutputs, ForceLeavesAFileChangedSinceTheRunBegan)
{
    TempDir out;
    const std::string folder = out.path().string();
    auto name = [](int k) { return RunOutputs::numbered("GAME.xex", k); };
    RunOutputs forcing(true);
    // Past the coarseness of the file system's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    test::writeBytes(out.file("GAME.xex"), {1, 2, 3});
    forcing.noteExisting(folder);
    EXPECT_EQ(forcing.place(folder, name, {4, 5, 6, 7}, "").path, out.file("GAME.2.xex"));
    EXPECT_EQ(readBytes(out.file("GAME.xex")), (std::vector<uint8_t>{1, 2, 3}));
}

// Threads of one run that place programs of one name into one folder at the
// same time, some with the same bytes: each program is under one name of
// its own, the threads with the same bytes share it and one of them wrote
// it, and the old file is kept, or, with force, replaced by one of them.
TEST(ScanOutputs, ThreadsOfOneRunWritingAtOnceEachProgramUnderOneName)
{
    // Which program each of the eight threads places.
    const int program[] = {0, 1, 0, 2, 3, 1, 0, 2};
    constexpr int kThreads = 8, kPrograms = 4;
    std::vector<std::vector<uint8_t>> bytes;
    for (int k = 0; k < kPrograms; ++k)
        bytes.push_back(std::vector<uint8_t>(2000 + 10 * k, static_cast<uint8_t>(k + 1)));
    const std::vector<uint8_t> old{9, 9, 9};
    auto name = [](int k) { return RunOutputs::numbered("GAME.xex", k); };
    for (const bool force : {false, true})
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(force ? "force, round " : "round ") + std::to_string(round));
            TempDir out;
            const std::string folder = out.path().string();
            test::writeBytes(out.file("GAME.xex"), old);
            std::optional<RunOutputs> outputs(std::in_place, force);
            outputs->noteExisting(folder);
            std::vector<RunOutputs::Placed> placed(kThreads);
            std::latch start(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    placed[t] = outputs->place(folder, name, bytes[program[t]], "");
                });
            for (std::thread &t : threads)
                t.join();
            std::map<int, std::set<std::string>> paths;
            std::map<int, int> writers;
            for (int t = 0; t < kThreads; ++t) {
                const RunOutputs::Placed &p = placed[t];
                EXPECT_EQ(readBytes(p.path), bytes[program[t]]) << p.path;
                EXPECT_EQ(p.digest.sha256, digestOf(bytes[program[t]]).sha256);
                paths[program[t]].insert(p.path);
                writers[program[t]] += !p.unchanged;
            }
            std::set<std::string> all;
            for (const auto &[k, at] : paths) {
                EXPECT_EQ(at.size(), 1u) << "program " << k << " under one name";
                EXPECT_EQ(writers[k], 1) << "program " << k << " written once";
                all.insert(at.begin(), at.end());
            }
            EXPECT_EQ(all.size(), static_cast<size_t>(kPrograms)) << "each under its own name";
            outputs.reset();
            EXPECT_EQ(filesIn(folder).size(), static_cast<size_t>(kPrograms) + (force ? 0 : 1))
                << "the programs, the old file without force, and no lock file";
            if (!force) {
                EXPECT_EQ(readBytes(out.file("GAME.xex")), old);
            }
        }
}

namespace {

// A create held just before the file takes its name, until released.
std::mutex heldLock;
std::condition_variable heldChanged;
bool holdNext = false, holding = false, released = false;

void holdAtFinalName()
{
    std::unique_lock<std::mutex> hold(heldLock);
    if (!holdNext)
        return;
    holdNext = false;
    holding = true;
    heldChanged.notify_all();
    heldChanged.wait_for(hold, std::chrono::seconds(60), [] { return released; });
}

} // namespace

// While one thread of a run is in the middle of writing a file, another
// writes a file of another name into the same folder, and the run holds the
// folder's lock file against other runs all the while.
TEST(ScanOutputs, AFileBeingWrittenHoldsBackNoOtherName)
{
    TempDir out;
    const std::string folder = out.path().string();
    RunOutputs outputs(false);
    outputs.noteExisting(folder);
    {
        std::lock_guard<std::mutex> hold(heldLock);
        holdNext = true;
        holding = released = false;
    }
    beforeFinalName = holdAtFinalName;
    auto release = [] {
        std::lock_guard<std::mutex> hold(heldLock);
        released = true;
        heldChanged.notify_all();
    };
    auto first = std::async(std::launch::async, [&] {
        return outputs.place(
            folder, [](int k) { return RunOutputs::numbered("ONE.xex", k); }, {1, 2, 3}, "");
    });
    {
        std::unique_lock<std::mutex> hold(heldLock);
        ASSERT_TRUE(heldChanged.wait_for(hold, std::chrono::seconds(60), [] { return holding; }));
    }
    auto second = std::async(std::launch::async, [&] {
        return outputs.place(
            folder, [](int k) { return RunOutputs::numbered("TWO.xex", k); }, {4, 5}, "");
    });
    const bool secondDone = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const int lock = ::open(out.file(RunOutputs::kLockName).c_str(), O_RDWR | O_CLOEXEC);
    const bool lockedMeanwhile = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0;
    release();
    EXPECT_TRUE(secondDone) << "the second file waited for the first";
    EXPECT_TRUE(lockedMeanwhile) << "another run could take the folder's lock";
    EXPECT_EQ(first.get().path, out.file("ONE.xex"));
    EXPECT_EQ(second.get().path, out.file("TWO.xex"));
    beforeFinalName = nullptr;
    EXPECT_EQ(readBytes(out.file("ONE.xex")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(readBytes(out.file("TWO.xex")), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the run lets the lock go when not writing";
    ::close(lock);
}

// A box scanned on eight jobs into one folder, programs of one name on
// several tapes, some of them the same program: every file on the disk with
// the bytes its report gives, each program once.
TEST(ScanOutputs, EightJobsIntoOneFolderKeepEachProgramOnce)
{
    TempDir dir;
    std::vector<synth::Tape> programs;
    for (int k = 0; k < 4; ++k)
        programs.push_back(test::namedTape("GAME", 0, 300 + 10 * k, static_cast<uint8_t>(7 + k)));
    programs.push_back(test::namedTape("OTHER", 0, 200, 3));
    const int onTape[] = {0, 1, 0, 2, 3, 1, 0, 2, 4, 4};
    std::vector<std::string> recs;
    std::map<std::string, synth::Tape> tapes;
    for (size_t k = 0; k < std::size(onTape); ++k) {
        recs.push_back(test::recordSet(dir, "r" + std::to_string(k) + ".wav",
                                       {programs[static_cast<size_t>(onTape[k])]}));
        tapes[recs.back()] = programs[static_cast<size_t>(onTape[k])];
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TempDir out;
        std::vector<std::string> args{"scan"};
        args.insert(args.end(), recs.begin(), recs.end());
        args.insert(args.end(), {"--out-dir", out.path().string(), "--jobs", "8", "--json"});
        std::ostringstream o, e;
        ASSERT_EQ(runCli(args, o, e), 0) << e.str();
        const json report = json::parse(o.str());
        expectReportMatchesDisk(report, tapes);
        std::map<int, std::set<std::string>> paths;
        for (size_t k = 0; k < recs.size(); ++k) {
            const json &f = report["recordings"][k]["files"][0];
            paths[onTape[k]].insert(f["output"].get<std::string>());
            EXPECT_EQ(f["unchanged"], false) << "the run's own file was not there already";
        }
        for (const auto &[k, at] : paths)
            EXPECT_EQ(at.size(), 1u) << "program " << k << " under one name";
        EXPECT_EQ(filesIn(out.path().string()),
                  (std::vector<std::string>{"01-GAME.2.xex", "01-GAME.3.xex", "01-GAME.4.xex",
                                            "01-GAME.xex", "01-OTHER.xex"}));
    }
}

TEST(ScanOutputs, DecodeNeverWritesOverWhatIsNotARegularFile)
{
    TempDir dir;
    const std::string rec = test::recordSet(dir, "one.wav", {test::namedTape("ONE", 0, 76, 3)});
    const std::string fifo = dir.file("fifo.xex"), zero = dir.file("zero.xex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    for (const auto &[target, kind] :
         std::vector<std::pair<std::string, std::string>>{{fifo, "a FIFO"}, {zero, "a device"}}) {
        SCOPED_TRACE(target);
        const Ended e =
            runCliChild({"decode", rec, "-o", target, "--force"}, std::chrono::seconds(60));
        ASSERT_TRUE(e.inTime) << "decode did not end";
        EXPECT_EQ(e.status, 2);
        EXPECT_NE(e.err.find("output file '" + target + "' is " + kind), std::string::npos)
            << e.err;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(zero));
}

TEST(ScanOutputs, RunAgainReportsBothProgramsWhereTheyAre)
{
    TempDir dir, out;
    const synth::Tape a = test::namedTape("GAME", 0, 300, 7),
                      b = test::namedTape("GAME", 0, 310, 13);
    const std::string ra = test::recordSet(dir, "a.wav", {a});
    const std::string rb = test::recordSet(dir, "b.wav", {b});
    const std::map<std::string, synth::Tape> tapes{{ra, a}, {rb, b}};
    for (int run = 0; run < 2; ++run) {
        std::ostringstream o, e;
        EXPECT_EQ(runCli({"scan", rb, ra, "--out-dir", out.path().string(), "--json"}, o, e), 0)
            << e.str();
        const json report = json::parse(o.str());
        expectReportMatchesDisk(report, tapes);
        for (const json &r : report["recordings"])
            EXPECT_EQ(r["files"][0]["unchanged"], run == 1);
        EXPECT_EQ(filesIn(out.path().string()).size(), 2u);
    }
}

// A FAT file system, as on the SD cards and USB sticks of Atari drives,
// mounted through FUSE where the machine can: it has no hard links. Every
// program is written there, a second run with other bytes and --force
// replaces them, and the decode's -o and the page go there too.
TEST(ScanOutputs, AFatFolderGetsEveryFile)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
        std::system("command -v fusefat >/dev/null") != 0 ||
        std::system("command -v mkfs.fat >/dev/null") != 0)
        GTEST_SKIP() << "no FUSE, fusefat or mkfs.fat here: the FAT fallback is tested through "
                        "the writer's test hook alone";
    TempDir dir;
    const std::string image = dir.file("card.img"), mount = dir.file("card");
    fs::create_directory(mount);
    const std::string mkfs = "mkfs.fat -C '" + image + "' 16384 >/dev/null 2>&1";
    const std::string attach = "fusefat -o rw+ '" + image + "' '" + mount + "' >/dev/null 2>&1";
    if (std::system(mkfs.c_str()) != 0 || std::system(attach.c_str()) != 0)
        GTEST_SKIP() << "the FAT image could not be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount()
        {
            const std::string cmd = "fusermount -u '" + at + "' 2>/dev/null || umount '" + at + "'";
            if (std::system(cmd.c_str()) != 0)
                ADD_FAILURE() << "the FAT image at " << at << " stays mounted";
        }
    } unmount{mount};

    const std::vector<synth::Tape> first{test::namedTape("ONE", 0, 76, 3),
                                         test::namedTape("TWO", 0, 200, 5)},
        second{test::namedTape("ONE", 0, 80, 4), test::namedTape("TWO", 0, 210, 6)};
    const std::string out = mount + "/games";
    for (const auto &[tapes, force] : {std::pair{first, false}, std::pair{second, true}}) {
        const std::string rec = test::recordSet(dir, force ? "b.wav" : "a.wav", tapes);
        std::vector<std::string> args{"scan", rec, "--out-dir", out, "--json"};
        if (force)
            args.push_back("--force");
        std::ostringstream o, e;
        ASSERT_EQ(runCli(args, o, e), 0) << e.str();
        EXPECT_EQ(json::parse(o.str())["summary"]["ok"], 2);
        EXPECT_EQ(readBytes(out + "/01-ONE.xex"), expectedOutput(tapes[0]));
        EXPECT_EQ(readBytes(out + "/02-TWO.xex"), expectedOutput(tapes[1]));
        EXPECT_EQ(filesIn(out), (std::vector<std::string>{"01-ONE.xex", "02-TWO.xex"}));
    }
    const std::string one = test::recordSet(dir, "one.wav", {first[0]});
    std::ostringstream o, e;
    ASSERT_EQ(
        runCli({"decode", one, "-o", mount + "/one.xex", "--html", mount + "/one.html"}, o, e), 0)
        << e.str();
    EXPECT_EQ(readBytes(mount + "/one.xex"), expectedOutput(first[0]));
    EXPECT_GT(fs::file_size(mount + "/one.html"), 0u);
}

TEST(ScanOutputs, WhatIsNotARegularFileAtAnOutputNameFailsThatFileAlone)
{
    TempDir dir;
    const std::vector<synth::Tape> tapes{test::namedTape("ONE", 0, 76, 3),
                                         test::namedTape("TWO", 0, 200, 5),
                                         test::namedTape("THREE", 0, 90, 9)};
    const std::string rec = test::recordSet(dir, "box.wav", tapes);

    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"folder", [](const std::string &p) { fs::create_directory(p); }, "is a folder"},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is a FIFO"},
        {"link to /dev/zero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); },
         "is a device"},
        {"link to nothing", [](const std::string &p) { fs::create_symlink("/no/such/file", p); },
         "is a link that leads nowhere"},
    };
    for (const Case &c : cases)
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (force ? ", --force" : ""));
            TempDir out;
            const std::string blocked = out.file("01-ONE.xex");
            c.make(blocked);
            const std::string page = dir.file("page.html");
            std::vector<std::string> args{"scan",   rec,      "--out-dir", out.path().string(),
                                          "--json", "--html", page};
            if (force)
                args.push_back("--force");
            const Ended e = runCliChild(args, std::chrono::seconds(60));
            ASSERT_TRUE(e.inTime) << "the scan did not end";
            EXPECT_EQ(e.status, 2) << e.err;
            const json j = json::parse(e.out);
            const json &files = j["recordings"][0]["files"];
            ASSERT_EQ(files.size(), 3u);
            EXPECT_EQ(files[0]["status"], "not written");
            EXPECT_EQ(files[0]["output"], nullptr);
            EXPECT_EQ(files[0]["message"], "file '" + blocked + "' " + c.reason);
            for (size_t k = 1; k < 3; ++k) {
                EXPECT_EQ(files[k]["status"], "ok");
                EXPECT_EQ(readBytes(files[k]["output"]), expectedOutput(tapes[k]));
            }
            EXPECT_EQ(j["summary"]["line"], "3 files: 2 ok, 1 not written, 0 bad");
            std::stringstream html;
            html << std::ifstream(page).rdbuf();
            EXPECT_NE(html.str().find("data-status=\"not written\""), std::string::npos);
            EXPECT_NE(html.str().find("3 files: 2 ok, 1 not written, 0 bad"), std::string::npos);
            EXPECT_NE(e.err.find(blocked), std::string::npos) << e.err;
            EXPECT_TRUE(fs::exists(fs::symlink_status(blocked)));
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(blocked)));
        }
}

TEST(ScanOutputs, AFileOfAnotherSizeIsDifferentWithoutBeingRead)
{
    TempDir dir, out;
    const std::string rec = test::recordSet(dir, "box.wav", {test::namedTape("ONE", 0, 76, 3)});
    // A link to 2.5 GB that would take seconds and gigabytes to read.
    const std::string large = dir.file("large");
    std::ofstream(large) << "x";
    fs::resize_file(large, uint64_t{2500} << 20);
    fs::create_symlink(large, out.file("01-ONE.xex"));
    const Ended e = runCliChild({"scan", rec, "--out-dir", out.path().string(), "--json"},
                                std::chrono::seconds(60));
    ASSERT_TRUE(e.inTime);
    EXPECT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(json::parse(e.out)["recordings"][0]["files"][0]["output"], out.file("01-ONE.2.xex"));
    EXPECT_EQ(fs::file_size(large), uint64_t{2500} << 20);
    EXPECT_LT(e.peakKiB, 400 * 1024);
}

TEST(ScanOutputs, OutputFolderErrorsNameThePathAndTheReason)
{
    TempDir dir;
    const std::string rec = test::recordSet(dir, "box.wav", {test::namedTape("ONE", 0, 76, 3)});
    test::writeBytes(dir.file("plain"), {1});
    struct Case {
        std::string outDir, message;
    };
    const Case cases[] = {
        {dir.file("plain"), dir.file("plain") + ": not a folder"},
        {dir.file("plain/sub"), dir.file("plain/sub") + ": not a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outDir);
        std::ostringstream o, e;
        EXPECT_EQ(runCli({"scan", rec, "--out-dir", c.outDir, "--json"}, o, e), 2);
        const json j = json::parse(o.str());
        EXPECT_EQ(j["recordings"][0]["files"][0]["message"], c.message);
    }
}

TEST(ScanOutputs, ReadOnlyFileSystemIsSaidSo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a read-only filesystem needs root; not run";
    TempDir dir, disk;
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_RDONLY, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        const TempDir &d;
        ~Unmount() { ::umount(d.path().c_str()); }
    } unmount{disk};
    const std::string rec = test::recordSet(dir, "box.wav", {test::namedTape("ONE", 0, 76, 3)});
    struct Case {
        std::string outDir, message;
    };
    const Case cases[] = {
        {disk.path().string(), disk.file("01-ONE.xex") + ": read-only file system"},
        {disk.file("sub"), disk.file("sub") + ": read-only file system"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outDir);
        std::ostringstream o, e;
        EXPECT_EQ(runCli({"scan", rec, "--out-dir", c.outDir, "--json"}, o, e), 2);
        EXPECT_EQ(json::parse(o.str())["recordings"][0]["files"][0]["message"], c.message);
    }
}

TEST(ScanOutputs, InputsThatAreNoAudioOrDamagedAreSaidSo)
{
    TempDir dir;
    const std::string text = dir.file("passwd");
    std::ofstream(text) << "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/bin/sh\n";
    const std::string mp3 = dir.file("tiny.mp3");
    std::vector<uint8_t> frame(100, 0); // one MPEG frame header, then nothing
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x64;
    test::writeBytes(mp3, frame);
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {text, text + ": not an audio file"},
        {mp3, mp3 + ": its stream cannot be read (cut short or damaged)"},
    };
    for (const Case &c : cases)
        for (const char *command : {"decode", "scan"}) {
            SCOPED_TRACE(c.path + " " + command);
            std::ostringstream o, e;
            EXPECT_NE(runCli(commandLine(command, c.path, dir), o, e), 0);
            EXPECT_NE(e.str().find(c.message), std::string::npos) << e.str();
        }
}

// Writes a 16-bit mono WAV head stating `rate` and `dataBytes`, and makes the
// file that long (sparse: nothing is written past the head).
void wavHead(const std::string &path, uint32_t rate, uint32_t dataBytes)
{
    auto le = [](std::string &s, uint32_t v, int n) {
        for (int k = 0; k < n; ++k)
            s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    std::string h = "RIFF";
    le(h, 36 + dataBytes, 4);
    h += "WAVEfmt ";
    le(h, 16, 4);
    le(h, 1, 2);
    le(h, 1, 2);
    le(h, rate, 4);
    le(h, rate * 2, 4);
    le(h, 2, 2);
    le(h, 16, 2);
    h += "data";
    le(h, dataBytes, 4);
    std::ofstream(path, std::ios::binary) << h;
    fs::resize_file(path, 44 + uint64_t{dataBytes});
}

TEST(ScanOutputs, RecordingsThatNoTapeFitsAreRefusedAtOnce)
{
    TempDir dir;
    struct Case {
        const char *name;
        uint32_t rate, dataBytes;
        std::string reason;
    };
    const Case cases[] = {
        {"1hz.wav", 1, 8, "its sample rate of 1 Hz is out of range (8,000 to 768,000 Hz)"},
        {"1hz-long.wav", 1, 390000, "its sample rate of 1 Hz is out of range"},
        {"0hz.wav", 0, 8, "its sample rate of 0 Hz is out of range"},
        {"4ghz.wav", 4000000000u, 8, "its sample rate of 4,000,000,000 Hz is out of range"},
        {"7999hz.wav", 7999, 8000, "its sample rate of 7,999 Hz is out of range"},
        // 2.1 billion frames at 8 kHz: 11.8 billion samples at 44,100 Hz.
        {"long.wav", 8000, 0xFFFFFF00u, "past the 2,147,481,599 the track can reach"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rec = dir.file(c.name);
        wavHead(rec, c.rate, c.dataBytes);
        for (const char *command : {"decode", "scan"}) {
            const Ended e = runCliChild({command, rec, "--json"}, std::chrono::seconds(20));
            ASSERT_TRUE(e.inTime) << command << " did not end";
            EXPECT_EQ(e.status, 2);
            EXPECT_NE(e.err.find(c.reason), std::string::npos) << e.err;
            EXPECT_NE(e.err.find(rec), std::string::npos) << e.err;
            EXPECT_LT(e.peakKiB, 400 * 1024) << command;
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitWorks = false; // the sanitizer reserves far more address space
#else
constexpr bool kAddressLimitWorks = true;
#endif

TEST(ScanOutputs, LackOfMemoryIsAnErrorNamingTheRecording)
{
    if (!kAddressLimitWorks)
        GTEST_SKIP() << "an address space limit cannot be set under AddressSanitizer; not run";
    TempDir dir;
    // 750 million frames at 44,100 Hz: within the track's reach, 3 GB as floats.
    const std::string rec = dir.file("large.wav");
    wavHead(rec, 44100, 1500000000u);
    for (const char *command : {"decode", "scan"}) {
        SCOPED_TRACE(command);
        const Ended e = runCliChild(commandLine(command, rec, dir), std::chrono::seconds(60), [] {
            const rlimit limit{int64_t{1} << 30, int64_t{1} << 30};
            ::setrlimit(RLIMIT_AS, &limit);
        });
        ASSERT_TRUE(e.inTime);
        EXPECT_EQ(e.status, 2);
        EXPECT_NE(e.err.find(rec + ": not enough memory to convert it"), std::string::npos)
            << e.err;
    }
}

// A real filesystem of 40 KiB over a temporary folder: room for some of the
// box's files, not for all of them.
TEST(ScanOutputs, FullDiskSummaryMatchesTheDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small filesystem needs root; the full-disk case is not run";
    TempDir dir, disk;
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=40k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        const TempDir &d;
        ~Unmount() { ::umount(d.path().c_str()); }
    } unmount{disk};
    const std::vector<synth::Tape> tapes{test::namedTape("SMALL", 0, 9000, 3),
                                         test::namedTape("BIG", 0, 30000, 5),
                                         test::namedTape("TINY", 0, 2000, 9)};
    const std::string rec = test::recordSet(dir, "box.wav", tapes);
    std::ostringstream o, e;
    EXPECT_EQ(runCli({"scan", rec, "--out-dir", disk.path().string(), "--json"}, o, e), 2);
    const json j = json::parse(o.str());
    const json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 3u);
    size_t ok = 0;
    std::vector<std::string> written;
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        if (files[k]["status"] == "ok") {
            ++ok;
            written.push_back(fs::path(files[k]["output"].get<std::string>()).filename());
            EXPECT_EQ(readBytes(files[k]["output"]), expectedOutput(tapes[k]));
        } else {
            EXPECT_EQ(files[k]["status"], "not written");
            EXPECT_NE(files[k]["message"].get<std::string>().find(": disk full"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(files[1]["status"], "not written") << "30,000 bytes do not fit in 40 KiB";
    std::sort(written.begin(), written.end());
    EXPECT_EQ(filesIn(disk.path().string()), written) << "nothing else is on the disk";
    EXPECT_EQ(j["summary"]["ok"], ok);
    EXPECT_EQ(j["summary"]["notWritten"], 3 - ok);
}

TEST(ScanOutputs, ARunRemovesOnlyItsOwnStaleTemporaryFiles)
{
    TempDir dir, out;
    const std::string rec = test::recordSet(dir, "box.wav", {test::namedTape("ONE", 0, 76, 3)});
    // The number of a process that has ended.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string pid = std::to_string(gone);
    const std::vector<std::string> removed{
        ".01-ONE.xex.part-" + pid + "-abc123", // of a process that has ended
        ".01-ONE.xex.partQx81Zb",              // an earlier version's, an hour old
    };
    const std::vector<std::string> kept{
        ".01-ONE.xex.part-" + std::to_string(::getppid()) + "-abc123", // its process runs
        ".01-ONE.xex.partABC123", // an earlier version's, made a moment ago
        ".notes.part-x-abc123",   // not a process number
        "keep.part-" + pid + "-abc123",
        ".keep.part-" + pid + "-ABC123",
    };
    for (const std::string &name : removed)
        test::writeBytes(out.file(name), {1});
    fs::last_write_time(out.file(removed[1]),
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    for (const std::string &name : kept)
        test::writeBytes(out.file(name), {1});
    std::ostringstream o, e;
    EXPECT_EQ(runCli({"scan", rec, "--out-dir", out.path().string()}, o, e), 0) << e.str();
    std::vector<std::string> expected = kept;
    expected.push_back("01-ONE.xex");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(out.path().string()), expected);
}

} // namespace
} // namespace t2000
