// Recordings in the forms ordinary audio software writes: each decodes to the
// bytes on the tape through the window-free session and through the tool; the
// 8-bit mono 44.1 kHz one is read byte by byte, exactly as before; broken
// audio fails cleanly.
#include "audio/convert.h"
#include "audio/decoding.h"
#include "audio/import.h"
#include "cli/cli.h"
#include "core/cores.h"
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
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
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

namespace {

// The chosen channel of a file as libsndfile decodes it from the start, in
// one reading: c is 0-based, -1 for the mix.
std::vector<float> wholeChannel(const std::string &path, int c)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(f, frames.data(), info.frames), info.frames);
    sf_close(f);
    std::vector<float> out(static_cast<size_t>(info.frames));
    audio::extractChannel(frames.data(), out.size(), info.channels, c, out.data());
    return out;
}

} // namespace

// The import cuts its work the same however many threads do it: with every
// core held by a job (the import then runs on the calling thread alone) it
// gives the image and the channel it gives on idle cores, for the formats
// read block by block and for one decoded in memory, whose band meter then
// measures each block as it is collected.
TEST(AudioImport, TheSameOnTheCallingThreadAlone)
{
    synth::Signal signal;
    signal.leadPilot = 40000; // about 13 s: several blocks, pieces and parts
    const synth::Recording rec = synth::synthesize(tape(), signal);
    TempDir dir;
    for (const AudioForm &form : {audioForm(Container::Wav, SampleType::S16, 48000, 2, 1),
                                  audioForm(Container::Flac, SampleType::S24, 96000),
                                  audioForm(Container::OggVorbis, SampleType::S16, 44100, 2, 0)}) {
        SCOPED_TRACE(synth::formName(form));
        const std::string path = dir.file("long.audio");
        synth::writeAudioFile(path, rec, form);
        const audio::Imported many = audio::importRecording(path);
        std::vector<std::unique_ptr<cores::Job>> jobs;
        for (int k = 0; k < cores::count(); ++k)
            jobs.push_back(std::make_unique<cores::Job>());
        ASSERT_EQ(cores::Spare(1).count(), 0);
        const audio::Imported one = audio::importRecording(path);
        jobs.clear();
        ASSERT_TRUE(many.image && one.image);
        EXPECT_EQ(one.info.channel, many.info.channel);
        EXPECT_TRUE(*one.image == *many.image);
        std::vector<float> a, b;
        many.channel->read(0, many.channel->size(), a);
        one.channel->read(0, one.channel->size(), b);
        EXPECT_TRUE(a == b);
    }
}

// A recording long enough for several of the import's blocks, resampling
// pieces and level parts: the image converted block by block from the file
// is the image of the channel converted in memory, byte for byte, and the
// channel read back a stretch at a time is the decoded channel.
TEST(AudioImport, ConvertedBlockByBlockAsInMemory)
{
    synth::Signal signal;
    signal.leadPilot = 40000; // about 13 s
    const synth::Recording rec = synth::synthesize(tape(), signal);
    AudioForm hum = audioForm(Container::Aiff, SampleType::S16, 22050, 3, 2);
    hum.other = synth::Other::Hum;
    const struct {
        AudioForm form;
        const char *choice;
        int channel; // what the import reports
    } cases[] = {
        {audioForm(Container::Wav, SampleType::S16, 48000, 2, 1), "auto", 2},
        {audioForm(Container::Flac, SampleType::S24, 96000), "auto", 1},
        {audioForm(Container::Wav, SampleType::Float, 44100, 2), "mix", 0},
        {hum, "auto", 3},
        // The silent channel: the level of silence.
        {audioForm(Container::Wav, SampleType::S16, 48000, 2, 1), "left", 1},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(synth::formName(c.form) + ", " + c.choice);
        const std::string path = dir.file("long.audio");
        synth::writeAudioFile(path, rec, c.form);
        const audio::Imported in = audio::importRecording(path, audio::parseChannel(c.choice));
        ASSERT_TRUE(in.image && in.channel);
        EXPECT_EQ(in.info.channel, c.channel);

        const std::vector<float> x = wholeChannel(path, c.channel - 1);
        ASSERT_GT(x.size(), size_t{3} << 18);
        std::vector<uint8_t> image(44);
        audio::toWalkSamples(x.data(), x.size(), c.form.rate, audio::levelFor(x.data(), x.size()),
                             image);
        ASSERT_EQ(in.image->size(), image.size());
        EXPECT_TRUE(std::equal(image.begin() + 44, image.end(), in.image->begin() + 44));

        EXPECT_EQ(in.channel->size(), static_cast<int64_t>(x.size()));
        EXPECT_EQ(in.channel->rate(), c.form.rate);
        std::vector<float> got;
        const int64_t n = static_cast<int64_t>(x.size());
        for (auto [a, b] : {std::pair<int64_t, int64_t>{(1 << 18) - 7, (1 << 18) + 40000},
                            {0, 100},
                            {n - 300, n + 300},
                            {-5, 0},
                            {0, n}}) {
            in.channel->read(a, b, got);
            const int64_t from = std::clamp<int64_t>(a, 0, n), to = std::clamp<int64_t>(b, from, n);
            ASSERT_EQ(static_cast<int64_t>(got.size()), to - from) << a;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), x.begin() + from)) << a;
        }
    }
}

// The level from the figures of blocks taken in any order and extremes
// gathered in pieces is levelFor's, to the bit: across the sizes where the
// parts and blocks change, for samples on a 16-bit grid (many equal ones at
// the extremes), and for silence.
TEST(AudioImport, LevelFromBlocksIsLevelFor)
{
    for (size_t count : {size_t{1}, size_t{5}, size_t{9}, size_t{4097}, size_t{65535},
                         size_t{65536}, size_t{200003}, size_t{900001}}) {
        for (bool silent : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (silent ? " silent" : ""));
            std::vector<float> x(count);
            uint32_t seed = 12345;
            for (size_t i = 0; i < count; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const double v = 0.1 + 0.3 * std::sin(0.01 * static_cast<double>(i)) +
                                 0.02 * ((seed >> 8) % 1000) / 1000.0 +
                                 ((seed >> 20) % 5000 == 0 ? 0.5 : 0.0);
                x[i] = silent ? 0.25f : std::round(static_cast<float>(v) * 32768.0f) / 32768.0f;
            }
            const audio::LevelLayout layout(count);
            std::vector<audio::BlockFigures> figures(layout.blocks());
            std::vector<audio::Extremes> parts(3, audio::Extremes(layout.extremes()));
            for (size_t b = layout.blocks(); b-- > 0;) {
                const float *p = x.data() + layout.start(b);
                const size_t n = layout.start(b + 1) - layout.start(b);
                figures[b] = audio::blockFigures(p, n);
                parts[b % 3].add(p, n, figures[b].lo, figures[b].hi);
            }
            for (size_t b = 0; b + 4 <= layout.blocks(); b += 4) {
                audio::BlockFigures four[4];
                if (layout.start(b + 4) - layout.start(b) != 4 * audio::kLevelBlock)
                    continue;
                audio::blockFigures4(x.data() + layout.start(b), four);
                for (size_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(four[k].sum, figures[b + k].sum);
                    EXPECT_EQ(four[k].lo, figures[b + k].lo);
                    EXPECT_EQ(four[k].hi, figures[b + k].hi);
                }
            }
            parts[0].merge(std::move(parts[1]));
            parts[0].merge(std::move(parts[2]));
            const std::optional<audio::Level> got =
                audio::levelFrom(layout, figures.data(), parts[0]);
            const audio::Level want = audio::levelFor(x.data(), count);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->dc, want.dc);
            EXPECT_EQ(got->gain, want.gain);
        }
    }
}

// The band energy of a block fed in parts, every channel side by side, is
// the block's own, for each grouping of channels.
TEST(AudioImport, BandEnergyInPartsIsTheBlocksOwn)
{
    for (int channels = 1; channels <= 7; ++channels) {
        SCOPED_TRACE(channels);
        const size_t n = 5000;
        std::vector<float> frames(n * static_cast<size_t>(channels));
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) *
                                           (1 + static_cast<double>(i % 7)) / 8);
        const audio::BandMeter meter(channels, 48000);
        audio::BandMeter::Block block(meter);
        size_t at = 0;
        for (size_t part : {size_t{1000}, size_t{24}, size_t{3000}, size_t{976}}) {
            block.add(frames.data() + at * static_cast<size_t>(channels), part);
            at += part;
        }
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(block.energy(c), meter.blockEnergy(frames.data(), n, c)) << c;
    }
}

// The channel is read again from the file on demand: a file written anew
// since the open is refused, not read as if it were the same recording.
TEST(AudioImport, ChannelOfAFileChangedSinceTheOpenIsRefused)
{
    const synth::Recording rec = synth::synthesize(tape());
    TempDir dir;
    const std::string path = dir.file("tape.flac");
    writeBytes(path, synth::encodeAudio(rec, audioForm(Container::Flac, SampleType::S16, 48000)));
    const audio::Imported in = audio::importRecording(path);
    ASSERT_TRUE(in.channel);
    writeBytes(path, synth::encodeAudio(rec, audioForm(Container::Flac, SampleType::S16, 48000)));
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                               std::chrono::seconds(2));
    std::vector<float> got;
    try {
        in.channel->read(0, 1000, got);
        ADD_FAILURE() << "read";
    } catch (const IOError &e) {
        EXPECT_NE(std::string(e.what()).find("changed since it was opened"), std::string::npos)
            << e.what();
    }
}
