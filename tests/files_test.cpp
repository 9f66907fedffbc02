// Byte-wise file access: what the recording may be, and files written whole
// or not at all.
#include "core/errors.h"
#include "core/files.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

} // namespace
} // namespace t2000
