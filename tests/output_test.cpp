#include "app/window_decode.h"
#include "core/errors.h"
#include "decode/block.h"
#include "decode/header.h"
#include "output/writers.h"
#include "support/tapes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <unistd.h>

using namespace t2000;
using t2000::test::readBytes;
using t2000::test::setT2000;
using t2000::test::TempDir;
using t2000::test::writeBytes;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void fillBlock(DecodedTape &st, int n)
{
    for (int i = 0; i < n; ++i)
        st.blockdata()[i] = static_cast<uint8_t>(i * 13 + 5);
}

Bytes head(const Bytes &image, size_t n = 12)
{
    return Bytes(image.begin(),
                 image.begin() + static_cast<std::ptrdiff_t>(std::min(n, image.size())));
}

// Runs fn with the current directory set to dir, restoring it afterwards.
template <typename Fn> void inDir(const fs::path &dir, Fn fn)
{
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    try {
        fn();
    } catch (...) {
        fs::current_path(old);
        throw;
    }
    fs::current_path(old);
}

std::string ioMessage(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const IOError &e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(XexImage, HeadAndLength)
{
    struct Case {
        const char *what;
        int from, bytes, start;
        Bytes head;
    };
    const Case cases[] = {
        {"nothing decoded",
         0,
         0,
         0,
         {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}},
        {"one page",
         0x2000,
         0x0100,
         0x2000,
         {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x20, 0x00, 0x20, 0xFF, 0x20}},
        {"end past $FFFF",
         0xF000,
         0x2000,
         0x1234,
         {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x34, 0x12, 0x00, 0xF0, 0xFF, 0x0F}},
        {"empty block",
         0x1000,
         0,
         0xA0B0,
         {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0xB0, 0xA0, 0x00, 0x10, 0xFF, 0x0F}},
        {"ends at $FFFF",
         0xFFFF,
         1,
         0,
         {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"largest end",
         0xFFFF,
         0xFFFF,
         0,
         {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0xFD, 0xFF}},
    };
    for (const Case &c : cases) {
        DecodedTape st;
        setT2000(st, c.from, c.bytes, c.start);
        fillBlock(st, c.bytes);
        const Bytes image = xexImage(st);
        ASSERT_EQ(image.size(), 12u + static_cast<size_t>(c.bytes)) << c.what;
        EXPECT_EQ(head(image), c.head) << c.what;
        EXPECT_TRUE(std::equal(image.begin() + 12, image.end(), st.blockdata())) << c.what;
    }
}

TEST(XexImage, TakesOnlyTheT2000Fields)
{
    DecodedTape st;
    setT2000(st, 0x2000, 3, 0x2000);
    for (int i = 7; i < 25; ++i)
        st.hdr[i] = 0xEE;
    st.isbasic = 1; // the layout flag does not matter to the writer
    fillBlock(st, 8);
    const Bytes image = xexImage(st);
    EXPECT_EQ(image, (Bytes{0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x20, 0x00, 0x20, 0x02, 0x20,
                            st.blockdata()[0], st.blockdata()[1], st.blockdata()[2]}));
}

TEST(TbaImage, PointersThenBlock)
{
    DecodedTape st;
    for (int i = 0; i < 25; ++i)
        st.hdr[i] = static_cast<uint8_t>(0xA0 + i);
    st.hdr[19] = 0; // STARP 0: only the pointers
    st.hdr[20] = 0;
    Bytes want(st.hdr.begin() + 7, st.hdr.begin() + 21);
    EXPECT_EQ(tbaImage(st), want);

    st.hdr[19] = 0x03;
    fillBlock(st, 5);
    want[12] = 0x03;
    want.insert(want.end(), st.blockdata(), st.blockdata() + 3);
    EXPECT_EQ(tbaImage(st), want);

    st.hdr[19] = 0xFF;
    st.hdr[20] = 0xFF;
    EXPECT_EQ(tbaImage(st).size(), 14u + 65535u);
}

TEST(Writers, WriteImageReplacingEarlierFile)
{
    TempDir dir;
    DecodedTape st;
    setT2000(st, 0x2000, 0x0100, 0x2000);
    fillBlock(st, 0x100);
    const std::string path = dir.file("game.xex");
    writeBytes(path, Bytes(1000, 0x55));
    writeXex(st, path);
    EXPECT_EQ(readBytes(path), xexImage(st));
    EXPECT_EQ(readBytes(path).size(), 268u);

    setT2000(st, 0x1000, 0, 0);
    writeXex(st, path);
    EXPECT_EQ(readBytes(path), xexImage(st));

    st.hdr[19] = 4;
    writeTba(st, dir.file("prog.tba"));
    EXPECT_EQ(readBytes(dir.file("prog.tba")), tbaImage(st));
}

TEST(Writers, DefaultNamesInCurrentDirectory)
{
    TempDir dir;
    DecodedTape st;
    inDir(dir.path(), [&] {
        writeXex(st);
        writeTba(st);
    });
    EXPECT_EQ(readBytes(dir.file("out.xex")), xexImage(st));
    EXPECT_EQ(readBytes(dir.file("out.tba")), Bytes(14, 0));
}

TEST(Writers, ReadOnlyFolderIsAccessDenied)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which ignores folder permissions; "
                        "CreateFailureNamesReason covers a creation that fails for root too";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    DecodedTape st;
    EXPECT_EQ(ioMessage([&] { writeXex(st, dir.file("out.xex")); }), "Access denied");
    EXPECT_EQ(ioMessage([&] { writeTba(st, dir.file("out.tba")); }), "Access denied");
    EXPECT_FALSE(fs::exists(dir.file("out.xex")));
    EXPECT_FALSE(fs::exists(dir.file("out.tba")));
}

TEST(Writers, CreateFailureNamesReason)
{
    TempDir dir;
    DecodedTape st;
    // A folder where the file should go cannot be opened for writing.
    fs::create_directory(dir.file("out.xex"));
    EXPECT_EQ(ioMessage([&] { writeXex(st, dir.file("out.xex")); }), "Access denied");
    EXPECT_TRUE(fs::is_directory(dir.file("out.xex")));

    // A path through a regular file names a folder that does not exist.
    writeBytes(dir.file("plain"), {1, 2, 3});
    EXPECT_EQ(ioMessage([&] { writeTba(st, dir.file("plain") + "/out.tba"); }), "File not found");
    EXPECT_EQ(readBytes(dir.file("plain")), (Bytes{1, 2, 3}));
}

TEST(Writers, FullDiskIsDiskFull)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available on this system";
    DecodedTape st;
    setT2000(st, 0x2000, 0x0100, 0x2000);
    EXPECT_EQ(ioMessage([&] { writeXex(st, "/dev/full"); }), "Disk full");
    st.hdr[19] = 0x10;
    EXPECT_EQ(ioMessage([&] { writeTba(st, "/dev/full"); }), "Disk full");
}

// The header search, block check and writers on values give the file the
// window's forms give from its fields, whatever those held before; and the
// value forms change nothing they are given.
TEST(Writers, ValueFormsWriteWhatTheWindowsFieldsWrite)
{
    for (int variant : {0, 2, 3}) {
        const synth::Tape tape = t2000::test::sampleTape(variant, 300);
        const std::string bits = synth::planTape(tape, {}).symbols;
        SCOPED_TRACE(variant);

        DecodedTape st;
        st.hdr.fill(0x77);
        std::fill(st.blockbuf.begin(), st.blockbuf.end(), 0x55);
        st.bits = bits;
        const std::optional<HeaderFound> window = findHeader(st, variant);
        ASSERT_TRUE(window);
        const std::vector<int> windowRows = blockCandidates(st, window->hdrpos);
        ASSERT_FALSE(windowRows.empty());
        ASSERT_TRUE(selectData(st, windowRows.front()).whole);
        const std::optional<BlockCheck> windowCheck = crcTest(st, windowRows.front());
        ASSERT_TRUE(windowCheck);

        const std::optional<HeaderFound> found = findHeader(bits, variant);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->hdrpos, window->hdrpos);
        EXPECT_EQ(found->calc, window->calc);
        EXPECT_EQ(blockCandidates(bits, found->hdrpos), windowRows);
        const Block block = readBlock(bits, found->header, windowRows.front());
        EXPECT_EQ(block.check.stored, windowCheck->stored);
        EXPECT_EQ(block.check.calc, windowCheck->calc);
        EXPECT_EQ(block.check.calc, block.check.stored);
        EXPECT_EQ(block.data, tape.data);
        EXPECT_EQ(outputImage(found->header, block.data), outputImage(st));
        EXPECT_EQ(outputImage(found->header, block.data), t2000::test::expectedOutput(tape));
        EXPECT_EQ(outputSize(found->header), outputSize(st));
    }
}
