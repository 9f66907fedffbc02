/*
 * Checks the bytes of the two output images, XEX and TBA, and the files written from them. Most
 * tests set header bytes and block data in a Session by hand, build an image from its decoded
 * fields and compare it with literal bytes or with the file read back. Failure tests provoke real
 * file system errors and compare the text of the IOError thrown. The last test decodes synthetic
 * symbols twice, through a Session's methods and through free functions on plain values, and
 * requires equal results from both.
 */
#include "core/errors.h"
#include "decode/block.h"
#include "decode/header.h"
#include "output/writers.h"
#include "session/session.h"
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

// The step 13 is odd, so any 256 consecutive bytes are all different and a block shifted or cut by
// a few bytes cannot compare equal. The values wrap at 256: index 19 gives 252, index 20 gives 265
// - 256 = 9.
void fillBlock(Session &st, int n)
{
    for (int i = 0; i < n; ++i)
        st.decoded().blockdata()[i] = static_cast<uint8_t>(i * 13 + 5);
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
        // The current directory belongs to the whole process, so it must go back before the
        // exception leaves, or later tests would run in dir.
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
    // Returned when nothing was thrown; it matches no expected message, so a write that wrongly
    // succeeds fails the comparison. Exceptions other than IOError pass through to the test
    // framework.
    return "(no error)";
}

} // namespace

TEST(XexImage, HeadAndLength)
{
    struct Case {
        const char *what;
        // In the image, start lies at bytes 6-7, from at 8-9 and the last address, from + bytes -
        // 1, at 10-11, low byte first.
        int from, bytes, start;
        Bytes head;
    };
    // The last address is cut to 16 bits: 0xF000 + 0x2000 - 1 = 0x10FFF is stored as FF 0F. The
    // first case is the exception to plain wrapping: 0 + 0 - 1 = -1 is expected as FF 00, not FF
    // FF, so a rewrite of the address arithmetic must keep that high byte 0.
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
        Session st;
        setT2000(st.decoded(), c.from, c.bytes, c.start);
        fillBlock(st, c.bytes);
        const Bytes image = xexImage(st.decoded());
        // Must stop the test on a mismatch, because the comparison of the data below starts 12
        // bytes into the image.
        ASSERT_EQ(image.size(), 12u + static_cast<size_t>(c.bytes)) << c.what;
        EXPECT_EQ(head(image), c.head) << c.what;
        EXPECT_TRUE(std::equal(image.begin() + 12, image.end(), st.decoded().blockdata()))
            << c.what;
    }
}

TEST(XexImage, TakesOnlyTheT2000Fields)
{
    Session st;
    setT2000(st.decoded(), 0x2000, 3, 0x2000);
    for (int i = 7; i < 25; ++i)
        st.decoded().hdr[i] = 0xEE;
    st.decoded().isbasic = 1; // the layout flag does not matter to the writer
    // Fills more than the 3 bytes the header announces, so an image that ignored the length would
    // come out too long.
    fillBlock(st, 8);
    const Bytes image = xexImage(st.decoded());
    EXPECT_EQ(image, (Bytes{0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x20, 0x00, 0x20, 0x02, 0x20,
                            st.decoded().blockdata()[0], st.decoded().blockdata()[1],
                            st.decoded().blockdata()[2]}));
}

TEST(TbaImage, PointersThenBlock)
{
    Session st;
    for (int i = 0; i < 25; ++i)
        st.decoded().hdr[i] = static_cast<uint8_t>(0xA0 + i);
    // Bytes 19 and 20 hold the block length, low byte first. They are cleared before the expected
    // bytes are copied, since those include them.
    st.decoded().hdr[19] = 0; // STARP 0: only the pointers
    st.decoded().hdr[20] = 0;
    Bytes want(st.decoded().hdr.begin() + 7, st.decoded().hdr.begin() + 21);
    EXPECT_EQ(tbaImage(st.decoded()), want);

    st.decoded().hdr[19] = 0x03;
    fillBlock(st, 5);
    // The image starts at header byte 7, so its byte 12 is header byte 19, the low length byte
    // just changed.
    want[12] = 0x03;
    want.insert(want.end(), st.decoded().blockdata(), st.decoded().blockdata() + 3);
    EXPECT_EQ(tbaImage(st.decoded()), want);

    st.decoded().hdr[19] = 0xFF;
    st.decoded().hdr[20] = 0xFF;
    // The largest length two bytes can hold, which also needs that many bytes readable in the
    // block buffer.
    EXPECT_EQ(tbaImage(st.decoded()).size(), 14u + 65535u);
}

TEST(Writers, WriteImageReplacingEarlierFile)
{
    TempDir dir;
    Session st;
    setT2000(st.decoded(), 0x2000, 0x0100, 0x2000);
    fillBlock(st, 0x100);
    const std::string path = dir.file("game.xex");
    // Longer than the 12 + 256 = 268 bytes written next, so an old tail left in place would show.
    writeBytes(path, Bytes(1000, 0x55));
    writeXex(st.decoded(), path);
    EXPECT_EQ(readBytes(path), xexImage(st.decoded()));
    EXPECT_EQ(readBytes(path).size(), 268u);

    setT2000(st.decoded(), 0x1000, 0, 0);
    writeXex(st.decoded(), path);
    EXPECT_EQ(readBytes(path), xexImage(st.decoded()));

    st.decoded().hdr[19] = 4;
    writeTba(st.decoded(), dir.file("prog.tba"));
    EXPECT_EQ(readBytes(dir.file("prog.tba")), tbaImage(st.decoded()));
}

TEST(Writers, DefaultNamesInCurrentDirectory)
{
    TempDir dir;
    Session st;
    inDir(dir.path(), [&] {
        writeXex(st.decoded());
        writeTba(st.decoded());
    });
    EXPECT_EQ(readBytes(dir.file("out.xex")), xexImage(st.decoded()));
    // A new session has zero pointers and a zero length, which leaves just the 14 pointer bytes.
    EXPECT_EQ(readBytes(dir.file("out.tba")), Bytes(14, 0));
}

TEST(Writers, ReadOnlyFolderIsAccessDenied)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which ignores folder permissions; "
                        "CreateFailureNamesReason covers a creation that fails for root too";
    TempDir dir;
    // Without write permission no file can be created here, while the execute bit still lets the
    // existence checks below look inside.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    Session st;
    EXPECT_EQ(ioMessage([&] { writeXex(st.decoded(), dir.file("out.xex")); }), "Access denied");
    EXPECT_EQ(ioMessage([&] { writeTba(st.decoded(), dir.file("out.tba")); }), "Access denied");
    EXPECT_FALSE(fs::exists(dir.file("out.xex")));
    EXPECT_FALSE(fs::exists(dir.file("out.tba")));
}

TEST(Writers, CreateFailureNamesReason)
{
    TempDir dir;
    Session st;
    // A folder where the file should go cannot be opened for writing.
    fs::create_directory(dir.file("out.xex"));
    EXPECT_EQ(ioMessage([&] { writeXex(st.decoded(), dir.file("out.xex")); }), "Access denied");
    EXPECT_TRUE(fs::is_directory(dir.file("out.xex")));

    // A path through a regular file names a folder that does not exist.
    writeBytes(dir.file("plain"), {1, 2, 3});
    EXPECT_EQ(ioMessage([&] { writeTba(st.decoded(), dir.file("plain") + "/out.tba"); }),
              "File not found");
    EXPECT_EQ(readBytes(dir.file("plain")), (Bytes{1, 2, 3}));
}

TEST(Writers, FullDiskIsDiskFull)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available on this system";
    Session st;
    setT2000(st.decoded(), 0x2000, 0x0100, 0x2000);
    // This device can be opened but fails every write for lack of space, so the error comes after
    // the open. With buffered output it may surface only at the flush or close, which therefore
    // has to be checked too.
    EXPECT_EQ(ioMessage([&] { writeXex(st.decoded(), "/dev/full"); }), "Disk full");
    st.decoded().hdr[19] = 0x10;
    EXPECT_EQ(ioMessage([&] { writeTba(st.decoded(), "/dev/full"); }), "Disk full");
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

        Session st;
        // Non-zero filler in the header and block buffer, so that any byte the decoding should
        // have set but did not would differ from the value forms' result.
        st.decoded().hdr.fill(0x77);
        std::fill(st.decoded().blockbuf.begin(), st.decoded().blockbuf.end(), 0x55);
        st.state().bits = bits;
        const std::optional<HeaderFound> window = st.findHeader(variant);
        ASSERT_TRUE(window);
        // The order matters: the candidates are searched from the header position just found, and
        // the chosen row is then read and checked. Together these calls leave in the session the
        // fields that the image is built from at the end.
        const std::vector<int> windowRows = st.blockCandidates(window->hdrpos);
        ASSERT_FALSE(windowRows.empty());
        ASSERT_TRUE(st.selectData(windowRows.front()).whole);
        const std::optional<BlockCheck> windowCheck = st.crcTest(windowRows.front());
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
        EXPECT_EQ(outputImage(found->header, block.data), outputImage(st.decoded()));
        // Compared with the tape's own content as well, since agreement between the two forms
        // alone would not reveal an error they share.
        EXPECT_EQ(outputImage(found->header, block.data), t2000::test::expectedOutput(tape));
        EXPECT_EQ(outputSize(found->header), outputSize(st.decoded()));
    }
}
