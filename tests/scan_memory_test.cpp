// What a recording of many channels costs the scan in memory: counted in
// its estimate, held small while it is read, and refused before it is read
// where it cannot fit.
#include "session/scan.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void put(std::vector<uint8_t> &out, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A 16-bit PCM WAV of `channels` channels and `frames` frames of a 1 kHz tone.
std::vector<uint8_t> wideWav(int channels, int frames)
{
    const uint32_t data = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels) * 2;
    std::vector<uint8_t> w{'R', 'I', 'F', 'F'};
    put(w, 36 + data, 4);
    for (char c : std::string("WAVEfmt "))
        w.push_back(static_cast<uint8_t>(c));
    put(w, 16, 4);
    put(w, 1, 2);
    put(w, static_cast<uint32_t>(channels), 2);
    put(w, 44100, 4);
    put(w, 44100u * static_cast<uint32_t>(channels) * 2, 4);
    put(w, static_cast<uint32_t>(channels) * 2, 2);
    put(w, 16, 2);
    for (char c : std::string("data"))
        w.push_back(static_cast<uint8_t>(c));
    put(w, data, 4);
    for (int f = 0; f < frames; ++f) {
        const auto v = static_cast<int16_t>(8000 * std::sin(f * 2 * M_PI * 1000 / 44100));
        for (int c = 0; c < channels; ++c)
            put(w, static_cast<uint16_t>(v), 2);
    }
    return w;
}

TEST(ScanMemory, ChannelsCountInTheEstimate)
{
    TempDir dir;
    const int frames = 44100 * 2;
    test::writeBytes(dir.file("mono.wav"), wideWav(1, frames));
    test::writeBytes(dir.file("wide.wav"), wideWav(64, frames));
    const int64_t mono = scanMemory(dir.file("mono.wav"));
    const int64_t wide = scanMemory(dir.file("wide.wav"));
    // Every channel of the first seconds is held while the tape's is chosen.
    EXPECT_GE(wide - mono, int64_t{63} * frames * 4);
}

TEST(ScanMemory, ARecordingThatCannotFitIsRefusedAndTheOthersGoOn)
{
    TempDir dir;
    test::writeBytes(dir.file("small.wav"), wideWav(1, 4410));
    test::writeBytes(dir.file("wide.wav"), wideWav(256, 44100));
    ScanOptions o;
    o.outDir = dir.file("out");
    o.memoryLimit = (scanMemory(dir.file("small.wav")) + scanMemory(dir.file("wide.wav"))) / 2;
    const std::vector<RecordingResult> r =
        scanRecordings({dir.file("wide.wav"), dir.file("small.wav")}, o, 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, ExitStatus::Failed);
    EXPECT_EQ(r[0].path, dir.file("wide.wav"));
    EXPECT_NE(r[0].message.find("of memory, more than the "), std::string::npos) << r[0].message;
    EXPECT_FALSE(r[0].input) << "refused before it is read";
    EXPECT_EQ(r[1].status, ExitStatus::NoHeader) << r[1].message;
    EXPECT_TRUE(r[1].input);
}

// A small file of 1024 channels is read with buffers of its own size, not
// gigabytes of them.
TEST(ScanMemory, ManyChannelsOfFewFramesStaySmall)
{
    TempDir dir;
    const std::string path = dir.file("wide.wav");
    test::writeBytes(path, wideWav(1024, 159)); // 319 KB
    const pid_t child = ::fork();
    if (child == 0) {
        ScanOptions o;
        o.outDir = dir.file("out");
        const std::vector<RecordingResult> r = scanRecordings({path}, o, 1);
        std::_Exit(r.size() == 1 && r[0].input && r[0].input->channels == 1024 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    rusage use{};
    ASSERT_EQ(::wait4(child, &status, 0, &use), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(use.ru_maxrss, 256 * 1024) << "peak in KB";
}

} // namespace
} // namespace t2000
