// Recordings in the forms ordinary audio software writes: each decodes to the
// bytes on the tape through the window-free session and through the tool; the
// 8-bit mono 44.1 kHz one is read byte by byte, exactly as before; broken
// audio fails cleanly.
#include "audio/convert.h"
#include "audio/import.h"
#include "cli/cli.h"
#include "core/errors.h"
#include "core/progress.h"
#include "decode/block.h"
#include "decode/header.h"
#include "output/writers.h"
#include "session/session.h"
#include "support/audio_cases.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

using namespace t2000;
using namespace t2000::test;
using synth::AudioForm;
using synth::Container;
using synth::SampleType;

namespace {

synth::Tape tape()
{
    return sampleTape(0, 300);
}

// The output bytes of the whole road of one recording in the session, or the
// reason there are none.
struct Road {
    std::vector<uint8_t> output;
    std::string fault;
};

Road decode(Session &s, const std::string &path)
{
    Road r;
    s.open(path);
    s.average();
    s.make();
    const std::string &bits = s.state().bits;
    std::optional<HeaderFound> found = findHeader(bits, 0);
    if (!found) {
        r.fault = "Header not found";
        return r;
    }
    std::vector<int> candidates = blockCandidates(bits, found->hdrpos);
    if (candidates.empty()) {
        r.fault = "no block";
        return r;
    }
    if (!selectData(bits, found->header, candidates[0]).whole) {
        r.fault = "Incorect start, or data loss";
        return r;
    }
    const Block block = readBlock(bits, found->header, candidates[0]);
    if (block.check.stored != block.check.calc) {
        r.fault = "check bytes differ";
        return r;
    }
    r.output = xexImage(found->header, block.data);
    return r;
}

} // namespace

TEST(AudioImport, EveryFormDecodesToTheBytesOnTheTape)
{
    const synth::Tape t = tape();
    const synth::Recording rec = synth::synthesize(t);
    const std::vector<uint8_t> want = expectedOutput(t);
    TempDir dir;
    for (const AudioCase &c : audioCases()) {
        SCOPED_TRACE(synth::formName(c.form));
        const std::string path = dir.file("tape.audio");
        writeBytes(path, synth::encodeAudio(rec, c.form));
        Session s;
        Road r = decode(s, path);
        EXPECT_EQ(r.fault, "");
        EXPECT_EQ(r.output, want);
        // The tool writes the same bytes.
        std::ostringstream out, err;
        const std::string xex = dir.file("tape.xex");
        EXPECT_EQ(runCli({"decode", path, "-o", xex, "--force"}, out, err),
                  exitCode(ExitStatus::Written))
            << err.str();
        EXPECT_EQ(readBytes(xex), want);
        const audio::InputInfo &info = s.state().input.info;
        EXPECT_EQ(info.converted, c.converted);
        EXPECT_EQ(audio::caption(info), c.caption);
        EXPECT_EQ(s.state().input.channel != nullptr, c.converted);
        if (c.converted) {
            // The tape fills most of the 8-bit range, also when recorded quietly.
            InFile &image = s.state().wav;
            std::vector<uint8_t> bytes(static_cast<size_t>(image.size() - 44));
            image.seek(44);
            ASSERT_EQ(image.read(bytes.data(), static_cast<int>(bytes.size())),
                      static_cast<int>(bytes.size()));
            const auto [lo, hi] = std::minmax_element(bytes.begin(), bytes.end());
            EXPECT_GE(*hi - *lo, 200);
            EXPECT_EQ(s.state().input.sampleRate, c.form.rate);
            EXPECT_NEAR(info.seconds, static_cast<double>(rec.wav.size() - 44) / 44100, 0.01);
        }
    }
}

TEST(AudioImport, EightBitMonoIsReadByteByByteAsBefore)
{
    // The synthesizer's own file and the same samples written by libsndfile
    // are the same bytes, and the walk finds the symbols and positions the
    // synthesizer wrote.
    const synth::Recording rec = synth::synthesize(tape());
    EXPECT_EQ(synth::encodeAudio(rec, audioForm(Container::Wav, SampleType::U8)), rec.wav);
    TempDir dir;
    const std::string path = dir.file("tape.wav");
    writeBytes(path, rec.wav);
    Session s;
    s.open(path);
    s.average();
    s.make();
    EXPECT_EQ(s.state().bits, rec.expectedWalk());
    size_t first = 0;
    while (rec.pulseStart[first] <= 1536)
        ++first;
    // Symbol k is classified in the window that ends just before the pulse
    // after it: its position lies within one pulse of the pulse's start.
    for (size_t k = 0; k + first + 1 < rec.pulseStart.size(); k += 97) {
        const int64_t pulse = rec.pulseStart[k + first] - 1536;
        const int64_t pos = timing::trackOfSample(windowSample(s.state(), static_cast<int64_t>(k)));
        EXPECT_LE(pos, pulse) << k;
        EXPECT_GT(pos, pulse - 60) << k;
    }
    const audio::InputInfo &info = s.state().input.info;
    EXPECT_TRUE(info.audio);
    EXPECT_FALSE(info.converted);
    EXPECT_EQ(info.container, "WAV");
    EXPECT_EQ(info.frames, static_cast<int64_t>(rec.wav.size()) - 44);
}

TEST(AudioImport, BrokenAudioFailsNamingTheFileAndTheReason)
{
    const synth::Recording rec = synth::synthesize(tape());
    std::vector<uint8_t> flac =
        synth::encodeAudio(rec, audioForm(Container::Flac, SampleType::S16, 44100, 2, 0));
    flac.resize(flac.size() / 2);
    std::vector<uint8_t> longChunk =
        synth::encodeAudio(rec, audioForm(Container::Wav, SampleType::S16));
    longChunk.resize(longChunk.size() - 5000);
    std::vector<uint8_t> header(rec.wav.begin(), rec.wav.begin() + 40);
    header[34] = 16; // 16-bit, so that it is no longer read byte by byte
    header[32] = 2;
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *reason;
    } cases[] = {
        {"truncated FLAC", flac, "flac"},
        {"data chunk past the end", longChunk, "runs past the end"},
        {"a WAV header and nothing else", header, ""},
    };
    TempDir dir;
    const std::string good = dir.file("good.wav");
    writeBytes(good, rec.wav);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("broken.audio");
        writeBytes(path, c.bytes);
        Session s;
        s.open(good);
        try {
            s.open(path);
            ADD_FAILURE() << "no error";
        } catch (const IOError &e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_FALSE(s.state().wav.isOpen()) << "as a failed open: nothing is left open";

        // The tool ends with an input/output error naming the file.
        std::ostringstream out, err;
        EXPECT_EQ(runCli({"decode", path, "-o", dir.file("broken.xex")}, out, err),
                  exitCode(ExitStatus::Failed));
        EXPECT_NE(err.str().find(path), std::string::npos) << err.str();
        EXPECT_FALSE(std::filesystem::exists(dir.file("broken.xex")));
    }
}

TEST(AudioImport, ChannelChoice)
{
    const synth::Recording rec = synth::synthesize(tape());
    TempDir dir;
    const std::string path = dir.file("stereo.wav");
    AudioForm f = audioForm(Container::Wav, SampleType::S16, 44100, 3, 1);
    f.other = synth::Other::Hum;
    writeBytes(path, synth::encodeAudio(rec, f));
    const struct {
        const char *text;
        int channel;
        const char *name;
    } cases[] = {{"auto", 2, "channel 2"},
                 {"left", 1, "left"},
                 {"right", 2, "right"},
                 {"3", 3, "channel 3"},
                 {"mix", 0, "mix"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        audio::Imported in = audio::importRecording(path, audio::parseChannel(c.text));
        EXPECT_EQ(in.info.channel, c.channel);
        EXPECT_EQ(in.info.channels, 3);
        ASSERT_TRUE(in.image);
        EXPECT_EQ(in.image->size(), rec.wav.size());
    }
    EXPECT_THROW(audio::importRecording(path, audio::parseChannel("4")), IOError);
    for (const char *bad : {"", "0", "-1", "centre", "2x"})
        EXPECT_THROW(audio::parseChannel(bad), Error) << bad;
}

TEST(AudioImport, AutoNeverPicksASilentOrHumOnlyChannel)
{
    // A quiet tape against silence and against loud hum with its harmonic.
    const int rate = 48000;
    const size_t n = rate;
    for (double hum : {0.0, 0.95}) {
        std::vector<float> frames(2 * n);
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            frames[2 * i] =
                static_cast<float>(hum * (0.75 * std::sin(2 * std::numbers::pi * 50 * t) +
                                          0.25 * std::sin(2 * std::numbers::pi * 150 * t)));
            frames[2 * i + 1] = (i / 6) % 2 ? 0.03f : -0.03f; // a 4 kHz square at -30 dBFS
        }
        audio::BandMeter m(2, rate);
        m.add(frames.data(), n);
        EXPECT_EQ(m.loudest(), 1) << hum;
    }
}

TEST(AudioImport, LevelFillsTheRangeClippingOnlyOutliers)
{
    // A square wave at -30 dBFS on a DC offset, with a few loud clicks.
    std::vector<float> x(100000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.2f + ((i / 7) % 2 ? 0.0316f : -0.0316f);
    for (size_t i = 0; i < 5; ++i)
        x[i * 9973] = 0.9f;
    audio::Level level = audio::levelFor(x.data(), x.size());
    std::vector<uint8_t> out;
    audio::toWalkSamples(x.data(), x.size(), 44100, level, out);
    int lo = 255, hi = 0, clipped = 0;
    for (uint8_t b : out) {
        lo = std::min<int>(lo, b);
        hi = std::max<int>(hi, b);
        clipped += b == 255;
    }
    EXPECT_LE(lo, 128 - 100);
    EXPECT_GE(hi, 128 + 100);
    EXPECT_LE(clipped, 5) << "only the clicks";
    EXPECT_GE(out[7], 128 + 100) << "the square's high level, not a click's, fills the range";
}

// A converted recording tells the frames it has decoded as it goes, up to
// the frames its header states.
TEST(AudioImport, ConversionTellsItsProgress)
{
    struct Told : Progress {
        void progress(int64_t done, int64_t total) override
        {
            ++calls;
            last = done;
            lastTotal = total;
        }
        int64_t calls = 0, last = 0, lastTotal = 0;
    };
    const synth::Recording rec = synth::synthesize(tape());
    TempDir dir;
    const std::string path = dir.file("tape.flac");
    writeBytes(path, synth::encodeAudio(rec, audioForm(Container::Flac, SampleType::S16, 48000)));
    Told told;
    const audio::Imported in = audio::importRecording(path, {}, 0, &told);
    ASSERT_TRUE(in.info.converted);
    EXPECT_GT(told.calls, 0);
    EXPECT_EQ(told.lastTotal, in.info.frames);
    EXPECT_EQ(told.last, told.lastTotal);
}

TEST(AudioImport, ResampledPiecesJoinWithoutASeam)
{
    // A chirp through the tape's band, cut into pieces of 100,000 samples or
    // resampled in one stream: the same 8-bit samples but for a rare
    // rounding step.
    for (int rate : {22050, 48000, 96000}) {
        SCOPED_TRACE(rate);
        std::vector<float> x(static_cast<size_t>(rate) * 12);
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * (500 + 400 * t) * t));
        }
        const audio::Level level = audio::levelFor(x.data(), x.size());
        std::vector<uint8_t> pieces, whole;
        audio::toWalkSamples(x.data(), x.size(), rate, level, pieces, 100000);
        audio::toWalkSamples(x.data(), x.size(), rate, level, whole, x.size() * 2);
        ASSERT_EQ(pieces.size(), whole.size());
        EXPECT_NEAR(static_cast<double>(whole.size()), 44100.0 * 12, 2);
        size_t differ = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
            ASSERT_LE(std::abs(pieces[i] - whole[i]), 1) << i;
            differ += pieces[i] != whole[i];
        }
        EXPECT_LT(differ, whole.size() / 10000);
    }
}
