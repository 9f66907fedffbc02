// The tool on audio in other forms: --channel, and the input section of its
// reports.
#include "cli/cli.h"
#include "support/cli_run.h"

#include "support/audio_cases.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/audio_forms.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace t2000 {
namespace {

using test::expectedOutput;
using test::readBytes;
using test::sampleTape;
using test::TempDir;

using test::cli;
using test::CliRun;

// Writes a synthesized tape out as stereo audio, runs the tool on it, and holds the exit status,
// the JSON and plain reports and the decoded bytes against what that form implies. The tape member
// is the common source: stereo() encodes it and expectedOutput() derives the right answer from it,
// so the two cannot drift apart.
class CliInput : public ::testing::Test {
protected:
    // The sample tape as 16-bit stereo at 48 kHz, on the right channel only.
    std::string stereo()
    {
        const std::string path = dir.file("stereo.wav");
        // The closing 2 and 1 are the channel count and the carrying channel counted from zero,
        // whereas --channel counts from one: index 1 here is "2" or "right" there.
        synth::writeAudioFile(
            path, synth::synthesize(tape),
            test::audioForm(synth::Container::Wav, synth::SampleType::S16, 48000, 2, 1));
        return path;
    }
    synth::Tape tape = sampleTape(0);
    TempDir dir;
};

TEST_F(CliInput, ChannelPicksTheOneThatCarriesTheTape)
{
    const std::string rec = stereo();
    struct Case {
        const char *channel;
        int status;
        const char *used;
    };
    // Numbers are reported back by name, so "2" must read "right". The silent left channel ends
    // with 3, yet its input section is still checked.
    const Case cases[] = {
        {"auto", 0, "right"}, {"right", 0, "right"}, {"2", 0, "right"},
        {"mix", 0, "mix"},    {"left", 3, "left"},   {"1", 3, "left"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        const std::string out = dir.file(std::string("out-") + c.channel + ".xex");
        CliRun r = cli({"decode", rec, "--channel", c.channel, "-o", out, "--json"});
        ASSERT_EQ(r.status, c.status) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        const nlohmann::json &in = j.at("input");
        EXPECT_EQ(in.at("container"), "WAV");
        EXPECT_EQ(in.at("sampleFormat"), "16-bit");
        EXPECT_EQ(in.at("sampleRate"), 48000);
        EXPECT_EQ(in.at("channels"), 2);
        EXPECT_EQ(in.at("channel"), c.used);
        EXPECT_EQ(in.at("converted"), true);
        // The synthesizer's WAV has a 44-byte header, then one byte per sample at 44100 Hz:
        // 441,044 bytes would be 10 seconds. Conversion must keep that length.
        EXPECT_NEAR(in.at("seconds").get<double>(),
                    double(synth::synthesize(tape).wav.size() - 44) / 44100, 0.01);
        if (c.status == 0) {
            EXPECT_EQ(readBytes(out), expectedOutput(tape));
        }
    }
    // A channel the file does not have is its input error; a word the tool
    // does not know is a usage error.
    CliRun r = cli({"decode", rec, "--channel", "3", "-o", dir.file("x.xex")});
    EXPECT_EQ(r.status, 2);
    // Both refusals exit with 2, so only the message tells them apart; this one must name the
    // recording.
    EXPECT_NE(r.err.find(rec), std::string::npos) << r.err;
    r = cli({"decode", rec, "--channel", "centre"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--channel takes auto, left, right, mix or a channel number"),
              std::string::npos)
        << r.err;
}

TEST_F(CliInput, PlainReportsAndScanSayWhatWasRead)
{
    const std::string rec = stereo();
    CliRun r = cli({"decode", rec, "-o", dir.file("a.xex")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The leading newline pins the match to the start of a line.
    EXPECT_NE(r.out.find("\nInput:     WAV 16-bit, 2 channels, 48000 Hz, right used, converted, "),
              std::string::npos)
        << r.out;

    const std::string raw = dir.file("raw.wav");
    synth::writeFile(raw, synth::synthesize(tape).wav);
    r = cli({"decode", raw, "-o", dir.file("b.xex")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nInput:     WAV 8-bit unsigned, 1 channel, 44100 Hz, read byte by byte"),
              std::string::npos)
        << r.out;

    // One --channel serves both recordings: the mono one accepts "right" and reports "mono"
    // instead of failing.
    r = cli({"scan", rec, raw, "--channel", "right", "--out-dir", dir.file("scan"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("recordings")[0].at("input").at("channel"), "right");
    EXPECT_EQ(j.at("recordings")[1].at("input").at("converted"), false);
    EXPECT_EQ(j.at("recordings")[1].at("input").at("channel"), "mono");
}

} // namespace
} // namespace t2000
