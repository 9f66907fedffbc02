// Recordings that hold no tape, or not a tape of this kind: every one must
// fail cleanly, with a status and a message, never a crash or a hang.
#include "cli/cli.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace t2000;
using namespace t2000::test;

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// A 16-bit stereo recording of a tone: read byte by byte as if it were 8-bit.
std::vector<uint8_t> wideWav()
{
    std::vector<uint8_t> b(44, 0);
    for (int i = 0; i < 200000; ++i) {
        int16_t v = static_cast<int16_t>((i / 11) % 2 ? 9000 : -9000);
        for (int ch = 0; ch < 2; ++ch) {
            b.push_back(static_cast<uint8_t>(v & 0xFF));
            b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    }
    return b;
}

// A tape whose data block is cut off by the end of the recording.
std::vector<uint8_t> truncatedTape()
{
    synth::Tape t;
    t.name = {'C', 'U', 'T'};
    t.data.assign(2000, 0x33);
    std::vector<uint8_t> wav = synth::synthesize(t).wav;
    wav.resize(wav.size() - 60000);
    return wav;
}

} // namespace

TEST(BogusInput, FailsCleanly)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        std::vector<int> statuses; // acceptable exit statuses
    };
    const Case cases[] = {
        {"empty file", {}, {3}},
        {"only the skipped bytes", std::vector<uint8_t>(1536, 0x80), {3}},
        {"shorter than one window", std::vector<uint8_t>(2000, 0x10), {3}},
        {"silence", std::vector<uint8_t>(100000, 0x80), {3}},
        {"all zero", std::vector<uint8_t>(100000, 0x00), {3}},
        {"all 0xFF", std::vector<uint8_t>(100000, 0xFF), {3}},
        {"white noise", noise(400000, 1), {3, 4}},
        {"text", std::vector<uint8_t>(5000, 'a'), {3}},
        {"16-bit stereo", wideWav(), {3, 4}},
        {"block cut off by the end", truncatedTape(), {4}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string path = dir.file("bogus.wav");
        writeBytes(path, c.bytes);
        std::ostringstream out, err;
        int status = runCli({"decode", path, "-o", dir.file("bogus.xex"), "--force"}, out, err);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
            << c.what << ": status " << status << "\n"
            << err.str();
        EXPECT_FALSE(err.str().empty()) << c.what << ": a message says why";
        EXPECT_FALSE(std::filesystem::exists(dir.file("bogus.xex"))) << c.what;
    }
}
