/*
 * Makes tapes with predictable contents, recordings of them, and the output bytes and header
 * fields to hold a decode against. namedTape starts from sampleTape, and threeOnATape joins three
 * named tapes in one recording. The worn recording is rendered from wornTape, so its expected file
 * has to be built from wornTape too.
 */
#include "support/tapes.h"
#include "support/test_support.h"

#include "synth/damage.h"
#include "synth/tape_set.h"

namespace t2000::test {

synth::Tape sampleTape(int variant, size_t bytes)
{
    synth::Tape t;
    t.variant = variant;
    t.name = {'T', 'E', 'S', 'T'};
    t.from = 0x3000;
    t.start = 0x3010;
    t.basicWords = {0x0700, 0x0800, 0x0810, 0x0820, 0x0830, 0x0840};
    t.basicExtra = {0x11, 0x22, 0x33};
    // The cast keeps the low eight bits: i = 7 gives 264, stored as 8. As 37 is odd, the first 256
    // bytes all differ.
    for (size_t i = 0; i < bytes; ++i)
        t.data.push_back(static_cast<uint8_t>(i * 37 + 5));
    return t;
}

synth::Tape namedTape(const std::string &name, int variant, size_t bytes, uint8_t seed)
{
    // Asking for zero bytes leaves data empty for the seeded pattern below, while FROM, START and
    // the BASIC fields stay those of sampleTape.
    synth::Tape t = sampleTape(variant, 0);
    t.name.assign(name.begin(), name.end());
    for (size_t i = 0; i < bytes; ++i)
        t.data.push_back(static_cast<uint8_t>(i * seed + 11));
    return t;
}

std::string recordSet(const TempDir &dir, const std::string &name,
                      const std::vector<synth::Tape> &tapes)
{
    std::vector<synth::TapeSetPiece> pieces;
    for (const synth::Tape &t : tapes) {
        synth::TapeSetPiece p;
        p.before.samples = 20000;
        p.tape = t;
        pieces.push_back(p);
    }
    const std::string path = dir.file(name);
    synth::writeFile(path, synth::synthesizeSet(pieces, {20000, 0.0}).wav);
    return path;
}

ThreeOnATape threeOnATape()
{
    ThreeOnATape t;
    t.tapes = {namedTape("ALPHA", 0, 300, 7), namedTape("BETA", 3, 500, 13),
               namedTape("GAMMA", 0, 64, 29)};
    // One gap per tape, read with the same index k; a fourth tape needs a fourth gap, or the loop
    // reads past the array.
    const int64_t gaps[] = {30000, 44100, 20000};
    std::vector<synth::TapeSetPiece> pieces;
    for (size_t k = 0; k < t.tapes.size(); ++k) {
        synth::TapeSetPiece p;
        p.before.samples = gaps[k];
        p.before.noise = 6.0;
        p.tape = t.tapes[k];
        pieces.push_back(std::move(p));
    }
    t.wav = synth::synthesizeSet(pieces, {30000, 6.0}).wav;
    return t;
}

synth::Tape wornTape()
{
    return sampleTape(0, 300);
}

std::vector<uint8_t> wornRecording()
{
    synth::Damage damage;
    damage.noise = 35;
    return synth::wav8(synth::render(wornTape(), {}, damage));
}

std::vector<uint8_t> expectedOutput(const synth::Tape &t, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> f;
    auto word = [&f](int w) {
        f.push_back(static_cast<uint8_t>(w & 0xFF));
        f.push_back(static_cast<uint8_t>((w / 256) & 0xFF));
    };
    // The length comes from the tape's own data even when other block bytes are passed, so the
    // header does not change with them. The last address is inclusive: FROM $3000 with 300 bytes
    // ends at $3000 + 299 = $312B.
    const int count = static_cast<int>(t.data.size());
    if (t.variant == 3) {
        for (uint16_t w : t.basicWords)
            word(w);
        word(count); // STARP
    } else {
        f = {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02};
        word(t.start);
        word(t.from);
        word(t.from + count - 1);
    }
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> expectedOutput(const synth::Tape &t)
{
    return expectedOutput(t, t.data);
}

void setT2000(DecodeFields &st, int from, int bytes, int start)
{
    st.isbasic = 0;
    // Each value goes in low byte first: FROM $3000 becomes 00 30.
    st.hdr[0] = static_cast<uint8_t>(from & 0xFF);
    st.hdr[1] = static_cast<uint8_t>(from >> 8);
    st.hdr[2] = static_cast<uint8_t>(bytes & 0xFF);
    st.hdr[3] = static_cast<uint8_t>(bytes >> 8);
    st.hdr[4] = static_cast<uint8_t>(start & 0xFF);
    st.hdr[5] = static_cast<uint8_t>(start >> 8);
}

} // namespace t2000::test
