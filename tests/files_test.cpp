// Byte-wise file access: what the recording may be, and files written whole
// or not at all.
#include "core/errors.h"
#include "core/files.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace t2000 {
namespace {

using test::readBytes;
using test::TempDir;
using test::writeBytes;

std::string openError(const std::string &path)
{
    InFile f;
    try {
        f.open(path);
    } catch (const IOError &e) {
        EXPECT_FALSE(f.isOpen());
        return e.what();
    }
    return "opened";
}

TEST(InFile, OpensOnlyRegularFilesAndNeverBlocks)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = dir.file("sock");
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    writeBytes(dir.file("plain"), {1, 2, 3});

    struct Case {
        std::string path, error;
    };
    const Case cases[] = {
        {fifo, kNotRegularFile}, // no writer: a blocking open would hang here
        {"/dev/zero", kNotRegularFile},
        {sock, "No such device or address"}, // a socket cannot be opened at all
        {dir.path().string(), "Access denied"},
        {dir.file("missing"), "File not found"},
        {dir.file("plain"), "opened"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(openError(c.path), c.error) << c.path;
    ::close(s);
}

TEST(InFile, FifoWithAWriterIsRefusedToo)
{
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int w = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK); // a writer that never writes
    ASSERT_GE(w, 0);
    EXPECT_EQ(openError(fifo), kNotRegularFile);
    ::close(w);
}

TEST(WriteWholeFile, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string target = dir.file("out.xex");
    writeBytes(target, {9, 9});
    const std::vector<uint8_t> bytes{1, 2, 3, 4};
    writeWholeFile(target, bytes.data(), bytes.size());
    EXPECT_EQ(readBytes(target), bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the mode of a newly created file";
}

TEST(WriteWholeFile, FailureKeepsWhatTheTargetHeld)
{
    TempDir dir;
    // A folder in the way: the rename fails and the temporary file goes.
    const std::string folder = dir.file("out.xex");
    std::filesystem::create_directory(folder);
    const std::vector<uint8_t> bytes(100, 7);
    EXPECT_THROW(writeWholeFile(folder, bytes.data(), bytes.size()), IOError);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A folder that does not exist.
    EXPECT_THROW(writeWholeFile(dir.file("no/such/out.xex"), bytes.data(), bytes.size()), IOError);
}

// A process killed just before its temporary file takes the final name: the
// target keeps what it held, and what is left of the temporary file goes
// with the next run's clean-up (only files of a process that has ended).
TEST(WriteWholeFile, KillAtTheRenameLeavesNothingTheNextRunKeeps)
{
    struct Case {
        const char *what;
        bool replace;
    };
    for (const Case &c : {Case{"replace", true}, Case{"create", false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.file("01-GAME.xex");
        if (c.replace)
            writeBytes(target, {9, 9});
        const pid_t child = ::fork();
        if (child == 0) {
            beforeFinalName = [] { ::raise(SIGKILL); };
            const std::vector<uint8_t> bytes(5000, 1);
            if (c.replace)
                writeWholeFile(target, bytes.data(), bytes.size());
            else
                createNewFile(target, bytes.data(), bytes.size());
            ::_exit(0);
        }
        int ws = 0;
        ASSERT_EQ(::waitpid(child, &ws, 0), child);
        ASSERT_TRUE(WIFSIGNALED(ws));
        const auto entries = [&] {
            return std::distance(std::filesystem::directory_iterator(dir.path()), {});
        };
        if (c.replace) {
            EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{9, 9}));
            writeBytes(dir.file(".other.part-1-abcdef"), {1}); // a running process's
            EXPECT_EQ(removeStaleTemporaries(dir.path().string()), 1);
            EXPECT_EQ(entries(), 2);
        } else {
            EXPECT_EQ(entries(), 0) << "an unnamed temporary file leaves no trace";
        }
    }
}

// The ways a new file can get its name: a hard link (the usual one), a
// rename that does not replace (a folder without hard links, such as FAT),
// and the name created in place (neither). Every writer is tried each way.
struct LimitCase {
    const char *what;
    WriterLimit limit;
};
constexpr LimitCase kLimits[] = {
    {"hard links", WriterLimit::None},
    {"no hard links", WriterLimit::NoHardLinks},
    {"no hard links, no exclusive rename", WriterLimit::NoHardLinksNoExclusiveRename},
};

// Sets the writers' limit for one scope.
struct LimitFor {
    explicit LimitFor(WriterLimit l) { writerLimit = l; }
    ~LimitFor() { writerLimit = WriterLimit::None; }
    LimitFor(const LimitFor &) = delete;
    LimitFor &operator=(const LimitFor &) = delete;
};

std::vector<std::string> namesIn(const TempDir &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NewFiles, EveryWayOfNamingCreatesOnlyWhereNothingIs)
{
    const std::vector<uint8_t> bytes{1, 2, 3, 4}, old{9, 9};
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const LimitCase &c : kLimits) {
        SCOPED_TRACE(c.what);
        LimitFor limit(c.limit);
        TempDir dir;
        const std::string fresh = dir.file("01-NEW.xex"), taken = dir.file("02-OLD.xex"),
                          dangling = dir.file("03-LINK.xex"), replaced = dir.file("04-REP.xex");
        writeBytes(taken, old);
        writeBytes(replaced, old);
        std::filesystem::create_symlink("/no/such/file", dangling);

        EXPECT_TRUE(createNewFile(fresh, bytes.data(), bytes.size()));
        EXPECT_FALSE(createNewFile(taken, bytes.data(), bytes.size()));
        EXPECT_FALSE(createNewFile(dangling, bytes.data(), bytes.size()));
        writeWholeFile(replaced, bytes.data(), bytes.size());
        writeWholeFile(dir.file("05-WHOLE.xex"), bytes.data(), bytes.size());

        EXPECT_EQ(readBytes(fresh), bytes);
        EXPECT_EQ(readBytes(taken), old);
        EXPECT_TRUE(std::filesystem::is_symlink(dangling));
        EXPECT_EQ(readBytes(replaced), bytes);
        EXPECT_EQ(readBytes(dir.file("05-WHOLE.xex")), bytes);
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"01-NEW.xex", "02-OLD.xex", "03-LINK.xex",
                                                          "04-REP.xex", "05-WHOLE.xex"}))
            << "no temporary file is left";
        struct stat st {};
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

        for (const std::string &missing : {dir.file("no/such/a.xex"), taken + "/a.xex"}) {
            EXPECT_THROW(createNewFile(missing, bytes.data(), bytes.size()), IOError) << missing;
            EXPECT_THROW(writeWholeFile(missing, bytes.data(), bytes.size()), IOError) << missing;
        }
    }
}

// Two writers racing for one free name, many times over: exactly one of
// them gets it, each way of naming, and the file holds that one's bytes.
TEST(NewFiles, OfTwoAtOneNameExactlyOneWins)
{
    const std::vector<uint8_t> a(3000, 0xA1), b(4000, 0xB2);
    for (const LimitCase &c : kLimits) {
        SCOPED_TRACE(c.what);
        LimitFor limit(c.limit);
        TempDir dir;
        for (int round = 0; round < 200; ++round) {
            const std::string path = dir.file("01-GAME.xex");
            bool wonA = false, wonB = false;
            std::thread other([&] { wonB = createNewFile(path, b.data(), b.size()); });
            wonA = createNewFile(path, a.data(), a.size());
            other.join();
            ASSERT_NE(wonA, wonB) << "round " << round;
            ASSERT_EQ(readBytes(path), wonA ? a : b) << "round " << round;
            ASSERT_EQ(namesIn(dir).size(), 1u) << "round " << round;
            std::filesystem::remove(path);
        }
    }
}

// A process killed as its file is about to take the final name leaves only
// what the next run's clean-up takes away, each way of naming.
TEST(NewFiles, KillBeforeTheNameLeavesNothingAfterTheCleanUp)
{
    for (const LimitCase &c : kLimits) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.file("01-GAME.xex");
        const pid_t child = ::fork();
        if (child == 0) {
            writerLimit = c.limit;
            beforeFinalName = [] { ::raise(SIGKILL); };
            const std::vector<uint8_t> bytes(5000, 1);
            createNewFile(target, bytes.data(), bytes.size());
            ::_exit(0);
        }
        int ws = 0;
        ASSERT_EQ(::waitpid(child, &ws, 0), child);
        ASSERT_TRUE(WIFSIGNALED(ws));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
        removeStaleTemporaries(dir.path().string());
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{});
    }
}

// Where the name itself is created and written, a write that fails takes
// the name away again: here the file size limit, lowered once the bytes sit
// in the temporary file, stops the second write of them.
TEST(NewFiles, AFailedWriteInPlaceTakesItsNameAway)
{
    TempDir dir;
    LimitFor limit(WriterLimit::NoHardLinksNoExclusiveRename);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    static rlimit lowered;
    lowered = before;
    lowered.rlim_cur = 1000;
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    beforeFinalName = [] { ::setrlimit(RLIMIT_FSIZE, &lowered); };
    const std::vector<uint8_t> bytes(5000, 3);
    EXPECT_THROW(createNewFile(dir.file("01-GAME.xex"), bytes.data(), bytes.size()), IOError);
    beforeFinalName = nullptr;
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{});
}

// The temporary file a child leaves in dir when it is killed (or stopped,
// when `stop`) just before the rename of writeWholeFile; its name.
std::string leftTemporary(const TempDir &dir, const std::string &name, bool stop, pid_t *child)
{
    const auto before = namesIn(dir);
    *child = ::fork();
    if (*child == 0) {
        beforeFinalName = stop ? [] { ::raise(SIGSTOP); } : [] { ::raise(SIGKILL); };
        const std::vector<uint8_t> bytes(100, 1);
        writeWholeFile(dir.file(name), bytes.data(), bytes.size());
        ::_exit(0);
    }
    int ws = 0;
    EXPECT_EQ(::waitpid(*child, &ws, stop ? WUNTRACED : 0), *child);
    for (const std::string &n : namesIn(dir))
        if (std::find(before.begin(), before.end(), n) == before.end())
            return n;
    ADD_FAILURE() << "no temporary file for " << name;
    return {};
}

TEST(NewFiles, CleanUpTakesOnlyTheTemporariesTheWritersMade)
{
    TempDir dir;
    pid_t child = -1;
    leftTemporary(dir, "01-GAME.xex", false, &child);
    const std::string page = leftTemporary(dir, "page.html", false, &child);
    const std::string bad = leftTemporary(dir, "03-X.bad.2.bin", false, &child);
    const std::string notes = leftTemporary(dir, "notes.txt", false, &child);
    // Names like those, of a process that has ended, that the writers did
    // not make: the last character is not the check of the name. A scan's
    // own names need no check: no other program makes them.
    std::string other = page, another = notes;
    other.back() = other.back() == 'a' ? 'b' : 'a';
    another.back() = another.back() == '0' ? '1' : '0';
    writeBytes(dir.file(other), {1});
    std::filesystem::rename(dir.file(notes), dir.file(another));
    writeBytes(dir.file(".01-GAME.2.xex.part-" + std::to_string(child) + "-abc123"), {1});
    // One of the writers' names that is a folder.
    std::filesystem::rename(dir.file(bad), dir.file("x"));
    std::filesystem::create_directory(dir.file(bad));
    std::filesystem::remove(dir.file("x"));
    // The file of a process that still runs.
    pid_t running = -1;
    const std::string live = leftTemporary(dir, "02-LIVE.tba", true, &running);

    EXPECT_EQ(removeStaleTemporaries(dir.path().string()), 3);
    std::vector<std::string> left{other, another, bad, live};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(namesIn(dir), left);

    ::kill(running, SIGKILL);
    ASSERT_EQ(::waitpid(running, nullptr, 0), running);
    EXPECT_EQ(removeStaleTemporaries(dir.path().string()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file(live)));
}

TEST(PathFacts, KindIsWhatTheNameLeadsTo)
{
    TempDir dir;
    namespace fs = std::filesystem;
    writeBytes(dir.file("plain"), {1, 2, 3});
    fs::create_directory(dir.file("sub"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir.file("null"));
    fs::create_symlink("/no/such/file", dir.file("dangling"));
    fs::create_symlink("plain", dir.file("toPlain"));
    fs::create_symlink("toPlain", dir.file("chain"));
    // Relative to the link's own folder, not to the working folder.
    writeBytes(dir.file("sub/inner"), {1});
    fs::create_symlink("inner", dir.file("sub/toInner"));
    fs::create_symlink("missing", dir.file("sub/toMissing"));

    using Kind = PathFacts::Kind;
    struct Case {
        std::string name;
        Kind kind;
        bool link;
    };
    const Case cases[] = {
        {"missing", Kind::None, false},       {"plain", Kind::Regular, false},
        {"sub", Kind::Folder, false},         {"fifo", Kind::Fifo, false},
        {"null", Kind::Device, true},         {"dangling", Kind::BrokenLink, true},
        {"toPlain", Kind::Regular, true},     {"chain", Kind::Regular, true},
        {"sub/toInner", Kind::Regular, true}, {"sub/toMissing", Kind::BrokenLink, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PathFacts f = pathFacts(dir.file(c.name));
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.link, c.link);
    }
    EXPECT_EQ(pathFacts(dir.file("toPlain")).size, 3);
    EXPECT_FALSE(pathFacts(dir.file("chain")).sameAs(pathFacts(dir.file("plain"))))
        << "a link is not the file it leads to";
    try {
        pathFacts(dir.file("plain/x"));
        FAIL() << "a path through a file";
    } catch (const IOError &e) {
        EXPECT_STREQ(e.what(), "not a folder");
    }
}

// A file that another process makes while the name is looked at is either
// not there yet or a regular file: never a link that leads nowhere.
TEST(PathFacts, AFileAppearingMeanwhileIsNeverABrokenLink)
{
    TempDir dir;
    const std::string path = dir.file("01-GAME.xex");
    std::atomic<bool> stop{false};
    std::thread maker([&] {
        const std::vector<uint8_t> bytes{1};
        while (!stop) {
            createNewFile(path, bytes.data(), bytes.size());
            ::unlink(path.c_str());
        }
    });
    int seen = 0;
    for (int k = 0; k < 200000; ++k) {
        const PathFacts::Kind kind = pathFacts(path).kind;
        ASSERT_TRUE(kind == PathFacts::Kind::None || kind == PathFacts::Kind::Regular)
            << kindText(kind) << " at look " << k;
        seen += kind == PathFacts::Kind::Regular;
    }
    stop = true;
    maker.join();
    EXPECT_GT(seen, 0);
}

// A real filesystem of 64 KiB, mounted over a temporary folder for the test.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small filesystem needs root";
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            ::umount(dir_.path().c_str());
    }
    TempDir dir_;
    bool mounted_ = false;
};

TEST_F(SmallDisk, FullDiskWritesNothingAndKeepsTheOldFile)
{
    const std::string target = dir_.file("out.xex");
    writeBytes(target, {5, 6, 7});
    const std::vector<uint8_t> big(65547, 0xAB); // more than the disk holds
    try {
        writeWholeFile(target, big.data(), big.size());
        FAIL() << "a write larger than the disk succeeded";
    } catch (const IOError &e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1)
        << "no temporary file is left behind";
}

// Each way of naming, on a full disk: nothing new is left, not even the
// name created in place, and the old file keeps its bytes.
TEST_F(SmallDisk, FullDiskLeavesNothingEveryWayOfNaming)
{
    const std::string old = dir_.file("02-OLD.xex");
    writeBytes(old, {5, 6, 7});
    const std::vector<uint8_t> big(65547, 0xAB);
    for (const LimitCase &c : kLimits) {
        SCOPED_TRACE(c.what);
        LimitFor limit(c.limit);
        for (const bool create : {true, false}) {
            try {
                if (create)
                    createNewFile(dir_.file("01-NEW.xex"), big.data(), big.size());
                else
                    writeWholeFile(old, big.data(), big.size());
                ADD_FAILURE() << "a write larger than the disk succeeded";
            } catch (const IOError &e) {
                EXPECT_STREQ(e.what(), "disk full");
            }
            EXPECT_EQ(readBytes(old), (std::vector<uint8_t>{5, 6, 7}));
            EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"02-OLD.xex"});
        }
    }
}

} // namespace
} // namespace t2000
