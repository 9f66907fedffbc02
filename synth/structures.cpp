/*
 * Turns a StructuredTape into a recording plus the truth about each file on it. renderStructure()
 * first lays the pieces end to end on one half-wave track, which yields the marks of where each
 * header and block lies. Those marks turn placed dropouts into playback times, and the finished
 * damage then drives both the playing of the track and the truth. Marks and files share one index,
 * the file's position among the tape's FileRuns. fileImage() gives the expected bytes for a file,
 * both for files placed on the tape and for those found inside a block's symbols.
 */
#include "synth/structures.h"

#include "synth/half_waves.h"
#include "synth/structure_parts.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace t2000::synth {

namespace {

using parts::headerSymbols;
using parts::putWord;

// The signal for one file, with pulse lengths for data taken from the tape and pilot settings from
// the file. layOut() and truthOf() both call it, so the symbols searched for nested files are
// planned with the same settings as those laid on the track.
Signal fileSignal(const StructuredTape &st, const FileRun &f)
{
    Signal s;
    s.pilot = f.pilot;
    s.one = st.one;
    s.zero = st.zero;
    s.leadPilot = f.leadPilot;
    // Counted from the header's first symbol: a 19-byte header takes 2 + 8 * 19 = 154 symbols, so
    // a blockPilot of 2446 puts the block at 2600.
    s.blockOffset = headerSymbols(f.tape) + f.blockPilot;
    s.pilotIntoBlocks = f.pilotIntoBlocks;
    s.tailSamples = 0;
    return s;
}

// Reads eight symbols, most significant bit first. The caller must make sure that at + 8 does not
// pass the end of bits.
uint8_t byteOf(const std::string &bits, size_t at)
{
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k)
        b = static_cast<uint8_t>((b << 1) | (bits[at + k] == '1'));
    return b;
}

// The images of every whole file the symbols hold: a header pattern of any
// variant whose check agrees in its layout, and behind it a block of the
// count it states whose check agrees, both wholly inside.
std::vector<std::vector<uint8_t>> wholeFilesIn(const std::string &bits)
{
    struct Layout {
        int variant;
        uint8_t type;
        size_t bytes; // from the flag byte through the check byte
    };
    // Type 0x03 stands in two layouts, so a match does not end the loop over them: such a header
    // is tried at both lengths and its check byte decides.
    static const Layout layouts[] = {{0, 0x03, 19}, {1, 0x00, 19}, {2, 0x3A, 19}, {3, 0x03, 130}};
    std::vector<std::vector<uint8_t>> out;
    const size_t n = bits.size();
    // Steps by single symbols, not bytes, since a file held in a block's data need not line up
    // with that block's bytes. The bound leaves room for the "10", the flag and the type byte.
    for (size_t p = 0; p + 18 <= n; ++p) {
        if (bits[p] != '1' || bits[p + 1] != '0' || byteOf(bits, p + 2) != 0x00)
            continue;
        const uint8_t type = byteOf(bits, p + 10);
        for (const Layout &l : layouts) {
            if (l.type != type || p + 2 + 8 * l.bytes > n)
                continue;
            std::vector<uint8_t> h;
            // XOR of the bytes before the check byte, the flag byte included.
            uint8_t x = 0;
            for (size_t k = 0; k < l.bytes; ++k) {
                h.push_back(byteOf(bits, p + 2 + 8 * k));
                if (k + 1 < l.bytes)
                    x ^= h.back();
            }
            if (x != h.back())
                continue;
            Tape t;
            t.variant = l.variant;
            const size_t fields = l.variant == 3 ? 112 : 12;
            auto word = [&](size_t at) { return static_cast<uint16_t>(h[at] | (h[at + 1] << 8)); };
            for (size_t k = 0; k < t.basicWords.size(); ++k)
                t.basicWords[k] = word(fields + 2 * k);
            // In the 19-byte layouts the words at 12, 14 and 16 are from, count and start. For
            // variant 3 from and start carry no meaning, and fileImage() does not use them there.
            t.from = word(fields);
            t.start = word(fields + 4);
            const size_t count = word(l.variant == 3 ? fields + 12 : fields + 2);
            // The block may begin at any symbol behind the header, which skips pilot of any
            // length. It needs 18 + 8 * count symbols: "10", flag, data and check. The search goes
            // on after a match, so one header can pair with several blocks.
            for (size_t q = p + 2 + 8 * l.bytes; q + 18 + 8 * count <= n; ++q) {
                if (bits.compare(q, 10, "1011111111") != 0)
                    continue;
                t.data.clear();
                // Starts with the block's flag byte, already matched as eight "1"s, so a block of
                // count 0 needs a check byte of 0xFF.
                uint8_t calc = 0xFF;
                for (size_t k = 0; k < count; ++k) {
                    t.data.push_back(byteOf(bits, q + 10 + 8 * k));
                    calc ^= t.data.back();
                }
                if (calc != byteOf(bits, q + 10 + 8 * count))
                    continue;
                // Equal images are kept once, however many header and block pairs give them.
                std::vector<uint8_t> image = fileImage(t);
                if (std::find(out.begin(), out.end(), image) == out.end())
                    out.push_back(std::move(image));
            }
        }
    }
    return out;
}

} // namespace

const char *dataKindName(DataKind kind)
{
    switch (kind) {
    case DataKind::Random: return "random";
    case DataKind::Zeros: return "$00 fill";
    case DataKind::Ones: return "$FF fill";
    case DataKind::Text: return "text";
    case DataKind::Code: return "code";
    case DataKind::Lookalike: return "lookalike";
    case DataKind::OnesThenZeros: return "$FF then $00 runs";
    case DataKind::Nested: return "nested file";
    }
    // Reached for a value outside the enumerators.
    return "?";
}

// The count comes from the data's real size, so a countOverride does not change the image.
std::vector<uint8_t> fileImage(const Tape &tape)
{
    std::vector<uint8_t> out;
    const int count = static_cast<int>(tape.data.size());
    if (tape.variant == 3) {
        for (uint16_t w : tape.basicWords)
            putWord(out, w);
        putWord(out, count); // STARP
    } else {
        out = {0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02};
        putWord(out, tape.start);
        putWord(out, tape.from);
        // The last address is inclusive: from 0x2000 with 256 bytes gives 0x20FF, written FF 20.
        putWord(out, tape.from + count - 1);
    }
    out.insert(out.end(), tape.data.begin(), tape.data.end());
    return out;
}

std::vector<uint8_t> encodedFile(const Tape &tape, int leadPilot, int blockPilot)
{
    Signal s;
    s.leadPilot = leadPilot;
    s.blockOffset = headerSymbols(tape) + blockPilot;
    std::string symbols = planTape(tape, s).symbols;
    // The outer % 8 keeps a full last byte from gaining eight more symbols: 2603 symbols get 5,
    // 2608 get none.
    symbols.append((8 - symbols.size() % 8) % 8, '1');
    std::vector<uint8_t> out;
    for (size_t i = 0; i < symbols.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k)
            b = static_cast<uint8_t>((b << 1) | (symbols[i + k] == '1'));
        out.push_back(b);
    }
    return out;
}

std::vector<uint8_t> StructureRecording::wav() const
{
    return wavBits == 16 ? wav16(audio) : wav8(audio);
}

namespace {

// The tape's pieces laid out on one track, with the spans its noise covers
// and where each file lies.
struct LaidOut {
    // Times on the track and in the marks are tape samples, before playback changes the speed.
    HalfWaveTrack track;
    std::vector<NoiseSpan> noise;
    std::vector<TapeMarks> marks;
    // Points into the StructuredTape's pieces, which must outlive this and stay unchanged.
    std::vector<const FileRun *> files;
};

LaidOut layOut(const StructuredTape &st)
{
    LaidOut out{HalfWaveTrack(st.damage.wholeSamples), {}, {}, {}};
    HalfWaveTrack &track = out.track;
    // Covers from the piece's start to the track's present end, so it must be called after the
    // piece is added.
    auto noisy = [&](double from, double sigma) {
        if (sigma > 0 && track.time() > from)
            out.noise.push_back({from, track.time(), sigma});
    };
    for (const Piece &piece : st.pieces) {
        const double from = track.time();
        if (const Gap *g = std::get_if<Gap>(&piece)) {
            track.add(g->seconds * kSampleRate, 0.0f);
            // Hiss and tape noise add as independent sources: 3 and 4 give 5. A gap without hiss
            // gets no span, even on a noisy tape, and stays digital silence.
            noisy(from, g->hiss > 0 ? std::hypot(g->hiss, st.damage.noise) : 0.0);
        } else if (const PilotRun *p = std::get_if<PilotRun>(&piece)) {
            for (int k = 0; k < p->pulses; ++k)
                track.addPulse('1', p->pilot, p->pilot, false);
            noisy(from, st.damage.noise);
        } else {
            const FileRun &f = std::get<FileRun>(piece);
            out.marks.push_back(track.addTape(f.tape, fileSignal(st, f)));
            out.files.push_back(&f);
            noisy(from, st.damage.noise);
        }
    }
    return out;
}

// The tape's damage with its placed dropouts added, in playback seconds.
Damage placeDropouts(const StructuredTape &st, const std::vector<TapeMarks> &marks)
{
    // A copy, so dropouts already given in playback seconds are kept and the placed ones follow
    // them.
    Damage damage = st.damage;
    auto at = [&](const Place &p) {
        if (p.file >= marks.size())
            throw std::invalid_argument("a dropout names a file the tape does not hold");
        const TapeMarks &m = marks[p.file];
        const double edge = p.edge == Edge::HeaderStart  ? m.headerStart
                            : p.edge == Edge::HeaderEnd  ? m.headerEnd
                            : p.edge == Edge::BlockStart ? m.blockStart
                                                         : m.blockEnd;
        // The offset is added in tape time before the conversion, so it stretches with the
        // playback speed.
        return playbackSeconds(damage, edge + p.offset * kSampleRate);
    };
    for (const PlacedDropout &p : st.dropouts) {
        const double a = at(p.from), b = at(p.to);
        // The two places may come in either order; the earlier becomes the start.
        damage.dropouts.push_back({std::min(a, b), std::abs(b - a), p.depth});
    }
    return damage;
}

// What the tool should write for a file, where it lies, and whether its
// header or block was damaged.
FileTruth truthOf(const StructuredTape &st, const FileRun &f, const TapeMarks &m,
                  const Damage &damage)
{
    FileTruth t;
    t.image = fileImage(f.tape);
    t.kind = f.kind;
    const TapePlan plan = planTape(f.tape, fileSignal(st, f));
    // Cut at the block's start, so the file's own header is not there to be found as a nested one.
    t.nested = wholeFilesIn(plan.symbols.substr(plan.blockAt));
    t.headerSeconds = playbackSeconds(damage, m.headerStart);
    t.blockSeconds = playbackSeconds(damage, m.blockStart);
    t.blockEndSeconds = playbackSeconds(damage, m.blockEnd);
    const double he = playbackSeconds(damage, m.headerEnd), be = t.blockEndSeconds;
    // Flipped symbols and glitches are not looked at here; a file they spoil must have its damaged
    // flag set by whoever builds the tape.
    t.damaged =
        f.damaged || f.tape.headerCrcOverride || f.tape.blockCrcOverride || f.tape.countOverride;
    for (const Dropout &d : damage.dropouts) {
        // Touching ends do not count: a dropout from 4.0 s lasting 0.5 s leaves a header that
        // starts at 4.5 s undamaged. One lying wholly in the pilot between header and block does
        // not mark the file, and depth plays no part.
        auto touches = [&](double a, double b) { return d.at < b && d.at + d.length > a; };
        t.damaged = t.damaged || touches(t.headerSeconds, he) || touches(t.blockSeconds, be);
    }
    return t;
}

} // namespace

StructureRecording renderStructure(const StructuredTape &st)
{
    const LaidOut laid = layOut(st);
    const HalfWaveTrack &track = laid.track;
    const Damage damage = placeDropouts(st, laid.marks);

    StructureRecording rec;
    rec.wavBits = st.wavBits;
    rec.audio.samples = play(track.halves(), track.time(), laid.noise,
                             {st.shape, st.amplitude, 0, damage.seed}, damage);
    rec.audio.rate = damage.rate;
    rec.audio.symbols = track.symbols();
    rec.audio.pulseStart.reserve(track.lowStart().size());
    // Track times become sample positions in the recording: a pulse played at 2.0 s at a rate of
    // 48000 lies at 96000.
    for (double x : track.lowStart())
        rec.audio.pulseStart.push_back(playbackSeconds(damage, x) * damage.rate);
    // The recording has room for one header and block index, so they describe the first file; a
    // tape without files leaves them as they were.
    if (!laid.marks.empty()) {
        rec.audio.headerIndex = laid.marks[0].headerIndex;
        rec.audio.blockIndex = laid.marks[0].blockIndex;
    }
    for (size_t k = 0; k < laid.files.size(); ++k)
        rec.files.push_back(truthOf(st, *laid.files[k], laid.marks[k], damage));
    return rec;
}

} // namespace t2000::synth
