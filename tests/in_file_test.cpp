// InFile reads an image in memory exactly as it reads a file of the same
// bytes: positions, short reads at the end, sizes and errors.
#include "core/errors.h"
#include "core/files.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

using namespace t2000;
using namespace t2000::test;

namespace {

// What an operation returned or raised, as text.
std::string outcome(const std::function<std::string()> &op)
{
    try {
        return op();
    } catch (const IOError &e) {
        // Only IOError becomes text, so an expected failure is a log entry to compare; other
        // exceptions escape and fail the test.
        return std::string("IOError: ") + e.what();
    }
}

// Runs one fixed sequence of calls and logs each outcome in order. The test picks entries by index
// (4, 6 and the last), so adding or moving a step shifts those checks. The file must be open on
// entry and is closed on return.
std::vector<std::string> script(InFile &f)
{
    std::vector<std::string> log;
    uint8_t buf[4000] = {};
    auto read = [&](int n) {
        return outcome([&] {
            int got = f.read(buf, n);
            std::string s = std::to_string(got) + ":";
            // Every 97th byte is enough to compare contents; a read of 10 bytes logs just buf[0].
            for (int i = 0; i < got; i += 97)
                s += std::to_string(buf[i]) + ",";
            return s + "@" + std::to_string(f.position());
        });
    };
    log.push_back(outcome([&] { return std::to_string(f.size()); }));
    log.push_back(read(1024));
    log.push_back(outcome([&] { return std::to_string(f.readByte()); }));
    log.push_back(outcome([&] {
        f.seek(2990);
        return std::string("seek");
    }));
    log.push_back(read(1024)); // short read at the end
    log.push_back(read(10));   // nothing left
    log.push_back(outcome([&] { return std::to_string(f.readByte()); }));
    log.push_back(outcome([&] {
        f.seek(5000);
        return std::string("seek past the end");
    }));
    log.push_back(read(10));
    log.push_back(outcome([&] {
        f.seek(-1);
        return std::string("seek -1");
    }));
    log.push_back(read(0));
    log.push_back(outcome([&] {
        f.close();
        return std::string("closed");
    }));
    log.push_back(read(10));
    // From here each call meets a closed file, and its outcome is logged like the others.
    log.push_back(outcome([&] {
        f.seek(0);
        return std::string("seek");
    }));
    log.push_back(outcome([&] { return std::to_string(f.size()); }));
    log.push_back(outcome([&] {
        f.close();
        return std::string("closed again");
    }));
    return log;
}

} // namespace

TEST(InFileImage, BehavesAsAFileOfTheSameBytes)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(3000);
    // Adding i / 256 keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is 1.
    for (size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = static_cast<uint8_t>(i * 7 + i / 256);
    TempDir dir;
    writeBytes(dir.file("f.bin"), *bytes);

    InFile file, image;
    file.open(dir.file("f.bin"));
    image.openImage(bytes);
    EXPECT_TRUE(image.isOpen());
    const std::vector<std::string> fromFile = script(file);
    EXPECT_EQ(script(image), fromFile);
    // Fixed texts catch a mistake both sources share. From 2990, 10 of 3000 bytes remain, and the
    // first is (20930 + 11) mod 256 = 205.
    EXPECT_EQ(fromFile[4], "10:205,@3000") << "the short read at the end";
    EXPECT_EQ(fromFile[6], "IOError: Read beyond end of file");
    EXPECT_EQ(fromFile.back(), "IOError: File not open");
    EXPECT_FALSE(image.isOpen());

    // Opening a file after an image, and an image after a file.
    image.openImage(bytes);
    // No close comes between these opens, so each must replace the source before it; sizes 3000
    // and 5 tell them apart.
    image.open(dir.file("f.bin"));
    EXPECT_EQ(image.size(), 3000);
    image.openImage(std::make_shared<std::vector<uint8_t>>(5, 1));
    EXPECT_EQ(image.size(), 5);
}
