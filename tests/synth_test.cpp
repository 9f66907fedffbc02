/*
 * Checks the tape synthesizer from two sides. Some tests compare its bytes, symbols and pulse
 * positions with values worked out here, using symbolsOf and le to translate between bytes,
 * symbols and numbers. Others write the recording to a file, let a Session decode it through walk,
 * and compare the result with the recording's own expectedWalk. Most start from test::sampleTape,
 * so a change to that tape's fields or data shifts the numbers expected here.
 */
#include "synth/synth.h"

#include "core/errors.h"
#include "session/session.h"
#include "support/tapes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace t2000::synth {
namespace {

// What the decoder's walk reads from a recording: open, average the first
// window, make.
std::string walk(const std::vector<uint8_t> &wav)
{
    test::TempDir dir;
    std::string path = dir.file("walk.wav");
    writeFile(path, wav);
    Session session;
    session.open(path);
    session.average();
    session.make();
    return session.state().bits;
}

std::string symbolsOf(const std::vector<uint8_t> &bytes)
{
    // Header and block each start with the symbols "1" and "0", followed by eight symbols per
    // byte, highest bit first. A 19-byte header thus takes 2 + 19 * 8 = 154 symbols.
    std::string s = "10";
    for (uint8_t b : bytes)
        for (int k = 7; k >= 0; --k)
            s += ((b >> k) & 1) ? '1' : '0';
    return s;
}

uint32_t le(const std::vector<uint8_t> &v, size_t at, int bytes)
{
    uint32_t x = 0;
    // Starts at the highest byte and shifts down to the lowest, so the bytes 44 AC 00 00 give
    // $AC44 = 44,100. There is no range check: at + bytes must lie within v.
    for (int k = bytes - 1; k >= 0; --k)
        x = (x << 8) | v[at + k];
    return x;
}

TEST(SynthWav, HeaderDescribesEightBitMonoPcm)
{
    const Recording rec = synthesize(test::sampleTape(0));
    const std::vector<uint8_t> &w = rec.wav;
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight bytes of tag and length, just as the data size below
    // leaves out the 44 bytes before the samples.
    EXPECT_EQ(le(w, 4, 4), w.size() - 8);
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(w, 16, 4), 16u);
    EXPECT_EQ(le(w, 20, 2), 1u);     // PCM
    EXPECT_EQ(le(w, 22, 2), 1u);     // channels
    EXPECT_EQ(le(w, 24, 4), 44100u); // sample rate
    EXPECT_EQ(le(w, 28, 4), 44100u); // byte rate
    EXPECT_EQ(le(w, 32, 2), 1u);     // block align
    EXPECT_EQ(le(w, 34, 2), 8u);     // bits per sample
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(le(w, 40, 4), w.size() - 44);
    EXPECT_EQ(w.size() % 2, 0u) << "odd data chunks need a pad byte";
}

TEST(SynthBytes, HeaderLayoutPerVariant)
{
    struct Case {
        int variant;
        uint8_t type;
        size_t size, countAt;
    };
    // The offsets add up from the layout. Variants 0 to 2 have two lead bytes, ten of name and two
    // of FROM, so the count is at 14. Variant 3 has two lead bytes, 110 of name and six words, so
    // it is at 124, and the count, three extra bytes and the check byte bring the size to 130.
    for (const Case c : {Case{0, 0x03, 19, 14}, Case{1, 0x00, 19, 14}, Case{2, 0x3A, 19, 14},
                         Case{3, 0x03, 130, 124}}) {
        SCOPED_TRACE(c.variant);
        const Tape t = test::sampleTape(c.variant);
        const std::vector<uint8_t> h = headerBytes(t);
        ASSERT_EQ(h.size(), c.size);
        EXPECT_EQ(h[0], 0x00);
        EXPECT_EQ(h[1], c.type);
        EXPECT_EQ(std::string(h.begin() + 2, h.begin() + 6), "TEST");
        EXPECT_TRUE(std::all_of(h.begin() + 6, h.begin() + (c.variant == 3 ? 112 : 12),
                                [](uint8_t b) { return b == 0; }))
            << "name padded with zeros";
        EXPECT_EQ(le(h, c.countAt, 2), 40u);
        // The decoder's check: the type byte as seed, XOR the name and the
        // fields before the check byte.
        uint8_t crc = c.type;
        // Starts behind the type byte, which is already in the seed, and stops short of the check
        // byte itself.
        for (size_t i = 2; i + 1 < h.size(); ++i)
            crc ^= h[i];
        EXPECT_EQ(h.back(), crc);
    }
}

TEST(SynthBytes, FieldsAndKnownCheckByte)
{
    Tape t;
    t.name = {'A'};
    // Running XOR: $03 ^ $41 = $42, with $20 it is $62, with $01 $63, and with $20 again $43. The
    // zero bytes change nothing.
    t.data.assign(0x100, 0);
    // $03 ^ 'A' ^ FROM $2000 ^ BYTES $0100 ^ START $2000 = $43
    EXPECT_EQ(headerBytes(t), (std::vector<uint8_t>{0x00, 0x03, 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    0x00, 0x20, 0x00, 0x01, 0x00, 0x20, 0x43}));

    const Tape b = test::sampleTape(3);
    const std::vector<uint8_t> h = headerBytes(b);
    for (int w = 0; w < 6; ++w)
        EXPECT_EQ(le(h, 112 + 2 * w, 2), b.basicWords[w]) << "word " << w;
    // The extra bytes sit between the count at 124 and the check byte at 129.
    EXPECT_EQ((std::vector<uint8_t>(h.begin() + 126, h.begin() + 129)),
              (std::vector<uint8_t>{0x11, 0x22, 0x33}));

    // A name longer than the layout's is cut.
    Tape longName = test::sampleTape(0);
    longName.name.assign(20, 'X');
    EXPECT_EQ(headerBytes(longName).size(), 19u);
    EXPECT_EQ(headerBytes(longName)[12], 0x00); // FROM low byte follows the tenth name byte

    Tape bad;
    bad.variant = 4;
    EXPECT_THROW(headerBytes(bad), std::invalid_argument);
}

TEST(SynthBytes, OverridesChangeOnlyTheirByte)
{
    for (int variant : {0, 3}) {
        SCOPED_TRACE(variant);
        Tape t = test::sampleTape(variant);
        const std::vector<uint8_t> sound = headerBytes(t);
        const size_t countAt = variant == 3 ? 124 : 14;

        t.countOverride = 0x1234;
        std::vector<uint8_t> h = headerBytes(t);
        EXPECT_EQ(le(h, countAt, 2), 0x1234u);
        // Seeding with zero and running over the whole header gives the same check as seeding with
        // the type, because the first byte is $00 and the type is the second.
        uint8_t crc = 0;
        for (size_t i = 0; i + 1 < h.size(); ++i)
            crc ^= h[i];
        EXPECT_EQ(h.back(), crc) << "the stated count is part of the check";
        // One flag byte, the 40 data bytes and one check byte, whatever count the header states.
        EXPECT_EQ(blockBytes(t).size(), 42u) << "the block keeps its own length";

        // The count must go back to the real one first, or the comparison with the sound header
        // would fail at the count as well as at the check byte.
        t.countOverride.reset();
        t.headerCrcOverride = static_cast<uint8_t>(sound.back() ^ 0x5A);
        h = headerBytes(t);
        EXPECT_EQ(h.back(), sound.back() ^ 0x5A);
        EXPECT_TRUE(std::equal(h.begin(), h.end() - 1, sound.begin()));
    }
}

TEST(SynthBytes, BlockCheckByte)
{
    Tape t;
    t.data = {0x01, 0x02, 0x80};
    // The check starts from the flag: $FF ^ $01 = $FE, ^ $02 = $FC, ^ $80 = $7C. With no data, as
    // at the end of this test, it is the flag's own $FF.
    EXPECT_EQ(blockBytes(t), (std::vector<uint8_t>{0xFF, 0x01, 0x02, 0x80, 0x7C}));
    t.blockCrcOverride = 0x00;
    EXPECT_EQ(blockBytes(t).back(), 0x00);
    t.data.clear();
    t.blockCrcOverride.reset();
    EXPECT_EQ(blockBytes(t), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(SynthSymbols, CarryHeaderAndBlockAtTheirPlaces)
{
    struct Case {
        int variant, leadPilot, blockOffset;
    };
    // The last case puts the block directly behind the header: 154 is exactly the length of a
    // 19-byte header in symbols. The variant 3 header takes 2 + 130 * 8 = 1042 symbols and still
    // fits before 2600.
    for (const Case c : {Case{0, 400, 2600}, Case{3, 50, 2600}, Case{2, 10, 154}}) {
        SCOPED_TRACE(c.variant);
        const Tape t = test::sampleTape(c.variant);
        Signal s;
        s.leadPilot = c.leadPilot;
        s.blockOffset = c.blockOffset;
        const Recording rec = synthesize(t, s);
        const std::string header = symbolsOf(headerBytes(t));
        const std::string block = symbolsOf(blockBytes(t));

        EXPECT_EQ(rec.headerIndex, static_cast<size_t>(c.leadPilot));
        EXPECT_EQ(rec.blockIndex, rec.headerIndex + c.blockOffset);
        EXPECT_EQ(rec.symbols.substr(0, rec.headerIndex), std::string(c.leadPilot, '1'));
        EXPECT_EQ(rec.symbols.substr(rec.headerIndex, header.size()), header);
        const size_t gap = rec.headerIndex + header.size();
        // The space between header and block is filled with pilot "1" symbols; at offset 154 both
        // strings are empty.
        EXPECT_EQ(rec.symbols.substr(gap, rec.blockIndex - gap),
                  std::string(rec.blockIndex - gap, '1'));
        EXPECT_EQ(rec.symbols.substr(rec.blockIndex), block) << "the block ends the symbols";
        EXPECT_EQ(rec.pulseStart.size(), rec.symbols.size());
    }

    Signal tooClose;
    // One symbol less than the header needs, so the block would overlap it.
    tooClose.blockOffset = 153;
    EXPECT_THROW(synthesize(test::sampleTape(0), tooClose), std::invalid_argument);
}

// The clean recording holds two sample values only, and each symbol's low and
// high half-waves have their nominal lengths.
TEST(SynthPulses, CleanLengthsPerSymbol)
{
    const Tape t = test::sampleTape(0);
    const Recording rec = synthesize(t);
    const std::vector<uint8_t> &w = rec.wav;
    const size_t headerEnd = rec.headerIndex + symbolsOf(headerBytes(t)).size();
    // The first pulse starts right behind the 44-byte WAV header; pulse positions are file
    // offsets, not sample numbers.
    ASSERT_EQ(rec.pulseStart.front(), 44);

    // Length of the run of equal bytes from a position. This measures a half-wave only because the
    // clean signal is square and has two values; noise or rounded edges would split the runs.
    auto runFrom = [&](int64_t at) {
        int64_t e = at;
        while (e < static_cast<int64_t>(w.size()) && w[e] == w[at])
            ++e;
        return e - at;
    };
    int64_t at = 44;
    for (size_t i = 0; i < rec.symbols.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rec.pulseStart[i], at);
        ASSERT_EQ(w[at], 128 - 90);
        const int64_t lowLen = runFrom(at);
        ASSERT_EQ(w[at + lowLen], 128 + 90);
        const int64_t highLen = runFrom(at + lowLen);
        // A "1" is long in the lead and in the gap, 21 + 21 samples, but 11 + 11 inside header and
        // block, so its place decides which length is expected.
        const bool pilot = i < rec.headerIndex || (i >= headerEnd && i < rec.blockIndex);
        if (rec.symbols[i] == '0') {
            // A zero's half-wave is nominally 5.5 samples, so the low part may come out as 5 or 6
            // while the whole pulse stays at 11.
            EXPECT_TRUE(lowLen == 5 || lowLen == 6) << lowLen;
            EXPECT_EQ(lowLen + highLen, 11);
        } else if (i + 1 < rec.symbols.size()) {
            EXPECT_EQ(lowLen, pilot ? 21 : 11);
            EXPECT_EQ(highLen, lowLen);
        } else {
            // The tail stays at the high level, so it merges with the last high half-wave into one
            // run. This relies on the last symbol being "1", since a "0" would take the first
            // branch and miss its sum of 11. It holds here: 20 of the 40 data bytes are odd, so
            // the check byte keeps the low bit of $FF.
            EXPECT_EQ(lowLen, 11);
            EXPECT_GE(highLen, 11 + 4000) << "the quiet tail follows the last pulse";
            EXPECT_EQ(at + lowLen + highLen, static_cast<int64_t>(w.size()));
        }
        at += lowLen + highLen;
    }
}

TEST(SynthPulses, FirstBytesAreNotNeeded)
{
    // 1536 falls inside a low half-wave, inside a high one, and exactly on
    // the first sample of pulse 37.
    for (double pilot : {20.0, 21.0, 20.171875}) {
        // Samples start at 44, which leaves 1492 before offset 1536. At 20.0 pulse 37 starts at 44
        // + 37 * 40 = 1524 and is low until 1544. At 21.0 pulse 35 starts at 1514 and turns high
        // at 1535. At 20.171875 pulse 37 starts 1492.7 samples in, which lands on 1536.
        SCOPED_TRACE(pilot);
        Signal s;
        s.pilot = pilot;
        Recording rec = synthesize(test::sampleTape(0), s);
        const std::string expected = rec.expectedWalk();
        // Only pulses that start strictly after the skipped bytes count, and the walk adds one
        // closing "5". In the exact case pulse 37 is therefore lost too: 38 symbols go and one is
        // added.
        const auto whole = std::count_if(rec.pulseStart.begin(), rec.pulseStart.end(),
                                         [](int64_t p) { return p > kSkippedBytes; });
        EXPECT_EQ(expected.size(), static_cast<size_t>(whole) + 1);
        EXPECT_EQ(expected.back(), '5');
        if (pilot == 20.171875) {
            ASSERT_EQ(rec.pulseStart[37], kSkippedBytes);
            EXPECT_EQ(expected.size(), rec.symbols.size() - 38 + 1);
        }
        // The zeros cover the 44-byte WAV header as well as the first pulses, so the walk may
        // depend on neither.
        std::fill(rec.wav.begin(), rec.wav.begin() + kSkippedBytes, 0);
        EXPECT_EQ(walk(rec.wav), expected);
    }
}

TEST(SynthWalk, ReadsBackWhatWasWritten)
{
    struct Case {
        const char *what;
        Signal signal;
    };
    Signal rounded, offset, drift, asym, noisy, small;
    rounded.shape = Shape::Rounded;
    // The smaller amplitude leaves room for the shift: 128 - 40 - 60 = 28 is still a valid sample,
    // while the usual 90 would fall to -2.
    offset.dc = -40;
    offset.amplitude = 60;
    drift.drift = 0.15;
    asym.highRatio = 1.6;
    noisy.shape = Shape::Rounded;
    noisy.noise = 6.0;
    small.tailSamples = 600;
    small.blockOffset = 2560;
    for (const Case &c :
         {Case{"square", {}}, Case{"rounded", rounded}, Case{"dc", offset}, Case{"drift", drift},
          Case{"high ratio", asym}, Case{"noise", noisy}, Case{"short tail", small}}) {
        SCOPED_TRACE(c.what);
        const Recording rec = synthesize(test::sampleTape(0), c.signal);
        EXPECT_EQ(walk(rec.wav), rec.expectedWalk());
    }
    const Recording demo = synthesize(demoTape());
    EXPECT_EQ(walk(demo.wav), demo.expectedWalk());
    // Skips the two start symbols and the 16 bits of flag and type to reach the name, whose first
    // four bytes are 32 symbols. The substr(2) drops the start symbols that symbolsOf puts in
    // front.
    EXPECT_EQ(demo.symbols.substr(demo.headerIndex, 98).substr(18, 32),
              symbolsOf({'D', 'E', 'M', 'O'}).substr(2));
}

TEST(SynthDamage, GlitchesAddAShortDip)
{
    // Zeros of 5 + 5 samples leave too little room for a dip with two high
    // samples on either side; their high half grows by one sample.
    for (double zero : {5.5, 5.0}) {
        SCOPED_TRACE(zero);
        Signal s;
        s.zero = zero;
        Tape t = test::sampleTape(0);
        const Recording clean = synthesize(t, s);
        const size_t h = clean.headerIndex;
        // After a pilot "1" before the header, after the header's "1" and
        // after a "0" of its flag byte.
        t.glitchAfter = {h + 2, h - 1, h};
        const Recording rec = synthesize(t, s);

        std::string expected = clean.symbols;
        // Inserted from the back, so that each insertion leaves the earlier indexes valid. A
        // glitch after symbol k shows up as a "5" at k + 1.
        expected.insert(h + 3, "5");
        expected.insert(h + 1, "5");
        expected.insert(h, "5");
        EXPECT_EQ(rec.symbols, expected);
        // Only the glitch after h - 1 lies before the header, but all three lie before the block.
        EXPECT_EQ(rec.headerIndex, h + 1);
        EXPECT_EQ(rec.blockIndex, clean.blockIndex + 3);

        size_t seen = 0; // glitches before the current one
        for (size_t i = 1; i + 1 < rec.symbols.size(); ++i) {
            if (rec.symbols[i] != '5')
                continue;
            SCOPED_TRACE(i);
            // Steps back from the "5" to the symbol before it, then takes off the glitches already
            // passed. The third "5" is at h + 5, so its owner is h + 5 - 1 - 2 = h + 2.
            const size_t owner = i - 1 - seen++; // the glitched symbol in the clean recording
            const int64_t d = rec.pulseStart[i];
            const std::vector<uint8_t> around(rec.wav.begin() + d - 2, rec.wav.begin() + d + 4);
            EXPECT_EQ(around, (std::vector<uint8_t>{218, 218, 38, 38, 218, 218}));
            // The dip is cut out of the owner's high half-wave, so symbol and glitch together
            // should last as long as the clean symbol. Only a "0" of 5 + 5 grows, from 10 to 11
            // samples, as its high half needs 2 + 2 + 2.
            const int64_t span = rec.pulseStart[i + 1] - rec.pulseStart[i - 1];
            const int64_t cleanSpan = clean.pulseStart[owner + 1] - clean.pulseStart[owner];
            const bool grows = zero == 5.0 && rec.symbols[i - 1] == '0';
            EXPECT_EQ(span, cleanSpan + (grows ? 1 : 0));
        }
        EXPECT_EQ(walk(rec.wav), rec.expectedWalk());
    }

    Tape bad = test::sampleTape(0);
    // The symbol count is one past the last valid index. The inner call runs while glitchAfter is
    // still empty, so it does not throw itself.
    bad.glitchAfter = {synthesize(bad).symbols.size()};
    EXPECT_THROW(synthesize(bad), std::invalid_argument);
}

TEST(SynthDamage, FlippedSymbolsKeepTheCheckBytes)
{
    Tape t = test::sampleTape(0);
    const Recording clean = synthesize(t);
    // Two start symbols and the eight flag bits come first, so this is the top bit of the first
    // data byte and + 7 is its lowest. The byte $05 turns into $84.
    const size_t firstData = clean.blockIndex + 10;
    t.flipSymbols = {firstData, firstData + 7};
    const Recording rec = synthesize(t);

    std::string expected = clean.symbols;
    expected[firstData] = expected[firstData] == '1' ? '0' : '1';
    expected[firstData + 7] = expected[firstData + 7] == '1' ? '0' : '1';
    EXPECT_EQ(rec.symbols, expected);
    EXPECT_EQ(rec.symbols.substr(rec.symbols.size() - 8),
              clean.symbols.substr(clean.symbols.size() - 8))
        << "the check byte is the sound block's";
    EXPECT_EQ(walk(rec.wav), rec.expectedWalk());
}

TEST(SynthNoise, SeedMakesItRepeatable)
{
    Signal s;
    s.noise = 5.0;
    s.seed = 7;
    const Tape t = test::sampleTape(1);
    const Recording a = synthesize(t, s);
    EXPECT_EQ(synthesize(t, s).wav, a.wav);
    s.seed = 8;
    const Recording b = synthesize(t, s);
    EXPECT_NE(b.wav, a.wav);
    EXPECT_EQ(b.wav.size(), a.wav.size());
    // Two seeds that give different recordings still agree on the last 4000 bytes, so the noise
    // does not reach them.
    EXPECT_TRUE(std::equal(a.wav.end() - 4000, a.wav.end(), b.wav.end() - 4000))
        << "the tail stays quiet";

    // Without noise the seed must have no effect at all.
    s.noise = 0.0;
    Signal other = s;
    other.seed = 99;
    EXPECT_EQ(synthesize(t, s).wav, synthesize(t, other).wav);
}

TEST(SynthFile, WritesAndReportsFailure)
{
    test::TempDir dir;
    // The 0 and 255 show that bytes pass through unchanged, and the shorter second write shows
    // that old contents are replaced, not just overwritten from the start.
    const std::vector<uint8_t> bytes{1, 2, 3, 0, 255};
    writeFile(dir.file("a.wav"), bytes);
    EXPECT_EQ(test::readBytes(dir.file("a.wav")), bytes);
    writeFile(dir.file("a.wav"), {9});
    EXPECT_EQ(test::readBytes(dir.file("a.wav")), std::vector<uint8_t>{9});
    EXPECT_THROW(writeFile(dir.file("missing/a.wav"), bytes), IOError);
}

} // namespace
} // namespace t2000::synth
