// Drawing a structured tape from a seed: its files, what lies between them
// and one kind of damage. Every draw comes from one Dice in a fixed order, so
// that a seed gives the same tape everywhere; a change in the order of the
// draws changes every drawn tape.
#include "synth/structure_parts.h"
#include "synth/structures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace t2000::synth {

namespace {

using parts::headerSymbols;
using parts::kWindowFirst;
using parts::kWindowLast;
using parts::putWord;

// Numbers from mt19937 alone, whose output the C++ standard fixes, so that a
// seed draws the same tape with every standard library.
class Dice {
public:
    explicit Dice(uint32_t seed) : engine_(seed) {}
    double unit() { return static_cast<double>(engine_()) / 4294967296.0; } // [0, 1)
    double real(double a, double b) { return a + (b - a) * unit(); }
    // a..b, both included
    int integer(int a, int b) { return a + static_cast<int>(unit() * (b - a + 1)); }
    bool chance(double p) { return unit() < p; }
    // Spread evenly over the logarithm: as many draws from 100 to 1,000 as
    // from 1,000 to 10,000.
    double logReal(double a, double b) { return a * std::pow(b / a, unit()); }
    int logInteger(int a, int b)
    {
        return std::clamp(static_cast<int>(std::lround(logReal(a, b))), a, b);
    }
    uint8_t byte() { return static_cast<uint8_t>(engine_() >> 24); }
    template <class T> const T &pick(const std::vector<T> &items)
    {
        return items[static_cast<size_t>(integer(0, static_cast<int>(items.size()) - 1))];
    }

private:
    std::mt19937 engine_;
};

// ---- data of the kinds ----

std::vector<uint8_t> textData(Dice &d, size_t n)
{
    static const std::vector<std::string> words = {
        "10 PRINT", "GOTO", "HELLO",      "ATARI",      "READY",         "LOAD",
        "RUN",      "DATA", "POKE 710,0", "GRAPHICS 8", "FOR I=1 TO 10", "NEXT I",
        "THE",      "TAPE", "GAME",       "SCORE:",     "LEVEL",         "END"};
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const std::string &w = d.pick(words);
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(d.chance(0.2) ? 0x9B : ' '); // ATASCII end of line
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> codeData(Dice &d, size_t n)
{
    struct Op {
        uint8_t code;
        int operand; // bytes
    };
    static const std::vector<Op> ops = {
        {0xA9, 1}, {0xA2, 1}, {0xA0, 1}, {0x8D, 2}, {0xAD, 2}, {0x8E, 2}, {0x4C, 2},
        {0x20, 2}, {0x60, 0}, {0xE8, 0}, {0xC8, 0}, {0xCA, 0}, {0x88, 0}, {0xD0, 1},
        {0xF0, 1}, {0x10, 1}, {0x85, 1}, {0xA5, 1}, {0x18, 0}, {0x38, 0}, {0x69, 1},
        {0xE9, 1}, {0x91, 1}, {0xB1, 1}, {0x9D, 2}, {0xBD, 2}, {0xC9, 1}, {0xE6, 1}};
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const Op &op = d.pick(ops);
        out.push_back(op.code);
        if (op.operand == 1) {
            out.push_back(d.byte());
        } else if (op.operand == 2) {
            // Program addresses or the hardware registers.
            putWord(out, d.chance(0.7) ? d.integer(0x2000, 0x3FFF) : d.integer(0xD000, 0xD4FF));
        }
    }
    out.resize(n);
    return out;
}

// Pieces that read as pilot tone ($FF runs), header patterns, headers whose
// check fails, headers of zeros and block sync patterns.
std::vector<uint8_t> lookalikeData(Dice &d, size_t n)
{
    static const uint8_t types[] = {0x03, 0x00, 0x3A};
    std::vector<uint8_t> out;
    auto ones = [&] { out.insert(out.end(), static_cast<size_t>(d.integer(2, 40)), 0xFF); };
    while (out.size() < n) {
        switch (d.integer(0, 4)) {
        case 0: { // pilot, a whole T2000 header whose check byte is off
            ones();
            out.push_back(0xFE); // its last two symbols: the header's "10"
            std::vector<uint8_t> h{0x00, types[d.integer(0, 2)]};
            for (int k = 0; k < 16; ++k)
                h.push_back(d.byte());
            uint8_t crc = 0;
            for (uint8_t b : h)
                crc ^= b;
            h.push_back(static_cast<uint8_t>(crc ^ d.integer(1, 255)));
            out.insert(out.end(), h.begin(), h.end());
            break;
        }
        case 1: // pilot, then zeros: a header of zeros, whose check agrees
            ones();
            out.insert(out.end(), static_cast<size_t>(d.integer(19, 40)), 0x00);
            break;
        case 2: // a block's sync pattern
            out.push_back(0xFE);
            out.push_back(0xFF);
            for (int k = d.integer(0, 8); k > 0; --k)
                out.push_back(d.byte());
            break;
        case 3: // pilot and a header pattern alone
            ones();
            out.insert(out.end(), {0xFE, 0x00, types[d.integer(0, 2)]});
            break;
        default:
            for (int k = d.integer(1, 30); k > 0; --k)
                out.push_back(d.byte());
        }
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> drawData(Dice &d, DataKind kind, size_t n)
{
    std::vector<uint8_t> out;
    switch (kind) {
    case DataKind::Zeros: return std::vector<uint8_t>(n, 0x00);
    case DataKind::Ones: return std::vector<uint8_t>(n, 0xFF);
    case DataKind::Text: return textData(d, n);
    case DataKind::Code: return codeData(d, n);
    case DataKind::Lookalike: return lookalikeData(d, n);
    case DataKind::OnesThenZeros:
        while (out.size() < n) {
            out.insert(out.end(), static_cast<size_t>(d.integer(1, 64)), 0xFF);
            out.insert(out.end(), static_cast<size_t>(d.integer(1, 64)), 0x00);
        }
        out.resize(n);
        return out;
    case DataKind::Random:
    case DataKind::Nested: break;
    }
    for (size_t k = 0; k < n; ++k)
        out.push_back(d.byte());
    return out;
}

std::vector<uint8_t> drawName(Dice &d, int variant)
{
    static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const int len = d.integer(1, variant == 3 ? 20 : 10);
    std::vector<uint8_t> name;
    for (int k = 0; k < len; ++k)
        name.push_back(static_cast<uint8_t>(letters[static_cast<size_t>(d.integer(0, 35))]));
    if (d.chance(0.5)) // padded with spaces; otherwise the header pads it with zeros
        name.resize(variant == 3 ? 110 : 10, ' ');
    return name;
}

// A header of the variant with fields drawn, and no data yet.
Tape drawHeader(Dice &d, int variant)
{
    Tape t;
    t.variant = variant;
    t.name = drawName(d, variant);
    t.from = static_cast<uint16_t>(d.integer(0x0700, 0xA000));
    t.start = static_cast<uint16_t>(d.chance(0.5) ? t.from : t.from + d.integer(0, 0x200));
    int word = d.integer(0x0700, 0x2000);
    for (uint16_t &w : t.basicWords) {
        w = static_cast<uint16_t>(word);
        word += d.integer(0, 0x400);
    }
    for (uint8_t &b : t.basicExtra)
        b = d.byte();
    return t;
}

size_t drawSize(Dice &d)
{
    const double r = d.unit();
    if (r < 0.2)
        return static_cast<size_t>(d.integer(1, 16));
    if (r < 0.6)
        return static_cast<size_t>(d.logInteger(17, 800));
    return static_cast<size_t>(d.integer(800, 4000));
}

DataKind drawKind(Dice &d)
{
    static const std::vector<DataKind> kinds = {
        DataKind::Random, DataKind::Random,    DataKind::Zeros,        DataKind::Ones,
        DataKind::Text,   DataKind::Code,      DataKind::Lookalike,    DataKind::Lookalike,
        DataKind::Random, DataKind::Lookalike, DataKind::OnesThenZeros};
    return d.pick(kinds);
}

double drawPilot(Dice &d)
{
    return d.chance(0.25) ? d.real(10.8, 12.5) : d.real(12.0, 35.0);
}

// Pilot pulses between the header's check byte and the block: inside the
// window's search region, at its edges, or anywhere from 100 to 6,000.
int drawBlockPilot(Dice &d, const Tape &t)
{
    const int h = headerSymbols(t);
    const double r = d.unit();
    if (r < 0.4)
        return d.integer(kWindowFirst, kWindowLast) - h;
    if (r < 0.5) {
        const int edge = d.chance(0.5) ? kWindowFirst : kWindowLast;
        return edge + d.integer(-6, 6) - h;
    }
    return d.logInteger(100, 6000);
}

FileRun drawFile(Dice &d, int variant, size_t size, DataKind kind)
{
    FileRun f;
    f.tape = drawHeader(d, variant);
    f.kind = kind;
    f.tape.data = drawData(d, kind, size);
    f.pilot = drawPilot(d);
    f.leadPilot = d.logInteger(100, 6000);
    f.blockPilot = drawBlockPilot(d, f.tape);
    f.pilotIntoBlocks = d.chance(0.5);
    return f;
}

// A file whose block holds a whole encoded file: its header's bytes aligned
// with the block's bytes (the pilot's $FF bytes end in $FE, the header's
// "10") or shifted by any number of symbols, its own block inside or outside
// the window's search region behind its header.
FileRun drawNestedFile(Dice &d)
{
    Tape inner = drawHeader(d, d.integer(0, 3));
    const DataKind innerKind = d.pick(
        std::vector<DataKind>{DataKind::Random, DataKind::Text, DataKind::Code, DataKind::Ones});
    inner.data = drawData(d, innerKind, static_cast<size_t>(d.logInteger(1, 600)));
    const int h = headerSymbols(inner);
    const bool inside = d.chance(0.6);
    int lead = 0, pilot = 0;
    if (d.chance(0.6)) {
        lead = 8 * d.integer(5, 50) - 2;
        // The block's "10" ends a byte as the header's does.
        if (inside)
            pilot = 8 * d.integer((kWindowFirst - h + 2 + 7) / 8, (kWindowLast - h + 2) / 8) - 2;
        else
            pilot = 8 * d.integer(10, 200) - 2;
    } else {
        lead = d.integer(30, 400);
        pilot = inside ? d.integer(kWindowFirst, kWindowLast) - h : d.integer(80, 1600);
    }
    FileRun f = drawFile(d, d.integer(0, 3), 0, DataKind::Nested);
    for (int k = d.integer(0, 30); k > 0; --k)
        f.tape.data.push_back(d.chance(0.5) ? 0xFF : d.byte());
    const std::vector<uint8_t> bytes = encodedFile(inner, lead, pilot);
    f.tape.data.insert(f.tape.data.end(), bytes.begin(), bytes.end());
    for (int k = d.integer(0, 30); k > 0; --k)
        f.tape.data.push_back(d.byte());
    f.nested.push_back(inner);
    return f;
}

// Between two files: nothing (the next lead pilot straight behind the block),
// more pilot tone, or a short or long stretch of silence or hiss.
std::vector<Piece> drawGap(Dice &d, double pilot)
{
    const double r = d.unit();
    if (r < 0.3)
        return {};
    if (r < 0.45)
        return {PilotRun{d.integer(20, 600), pilot}};
    const double seconds = r < 0.7 ? d.real(0.005, 0.1) : d.real(0.3, 2.0);
    return {Gap{seconds, d.chance(0.5) ? d.real(2.0, 10.0) : 0.0}};
}

double blockSeconds(const StructuredTape &st, const FileRun &f)
{
    const double symbols = 18.0 + 8.0 * static_cast<double>(f.tape.data.size());
    return symbols * (st.zero + st.one) / kSampleRate;
}

// Flips one to three of the `count` symbols from `from` (the first symbol of
// a byte), each at another place within its byte, so that the check byte,
// an XOR, cannot cancel them out.
void flipIn(Dice &d, FileRun &f, int from, int count)
{
    const int flips = d.integer(1, 3);
    bool used[8] = {};
    for (int k = 0, tries = 0; k < flips && tries < 100; ++tries) {
        const int at = d.integer(0, count - 1);
        if (used[at % 8])
            continue;
        used[at % 8] = true;
        f.tape.flipSymbols.push_back(static_cast<size_t>(from + at));
        ++k;
    }
    f.damaged = true;
}

std::string fmt(const char *format, double a, double b = 0, double c = 0)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// The files of a tape being drawn, and the pieces that lie behind each one.
struct Draft {
    Dice &d;
    std::string structure;
    std::vector<FileRun> files;
    std::vector<std::vector<Piece>> after;

    // A file and what follows it: where files are joined by pilot, nothing
    // or a run of pilot tone; else a gap drawn.
    void add(FileRun f)
    {
        after.push_back(structure == "joined by pilot"
                            ? (d.chance(0.5)
                                   ? std::vector<Piece>{}
                                   : std::vector<Piece>{PilotRun{d.integer(20, 600), f.pilot}})
                            : drawGap(d, f.pilot));
        files.push_back(std::move(f));
    }
    void addDrawn()
    {
        const int variant = d.integer(0, 3);
        const size_t size = drawSize(d);
        add(drawFile(d, variant, size, drawKind(d)));
    }
    void ensureFiles(size_t n)
    {
        while (files.size() < n)
            addDrawn();
    }
    size_t anyFile()
    {
        return static_cast<size_t>(d.integer(0, static_cast<int>(files.size()) - 1));
    }
};

// The tape's pulse lengths, level and playback form.
void drawLevels(Dice &d, StructuredTape &st, uint32_t seed)
{
    st.zero = d.real(5.0, 6.0);
    st.one = d.real(10.5, 12.0);
    st.amplitude = d.integer(40, 110);
    st.damage.seed = seed;
    st.damage.wholeSamples = d.chance(0.5);
    st.wavBits = d.chance(0.25) ? 16 : 8;
    if (d.chance(0.15))
        st.damage.rate = 48000;
}

// Files of one size, often with equal headers (one name, one address), now
// and then the same program saved twice.
void drawSeries(Draft &draft)
{
    Dice &d = draft.d;
    const size_t size = static_cast<size_t>(d.logInteger(1, 1500));
    const bool sameHeader = d.chance(0.5);
    const int variant = d.integer(0, 3);
    const int n = d.integer(3, 5);
    for (int k = 0; k < n; ++k) {
        FileRun f = drawFile(d, variant, size, drawKind(d));
        if (k > 0 && sameHeader) {
            const Tape &first = draft.files[0].tape;
            f.tape.name = first.name;
            f.tape.from = first.from;
            f.tape.start = first.start;
            f.tape.basicWords = first.basicWords;
            f.tape.basicExtra = first.basicExtra;
        }
        if (k > 0 && d.chance(0.2)) {
            f.tape = draft.files.back().tape;
            f.kind = draft.files.back().kind;
        }
        draft.files.push_back(std::move(f));
        draft.after.push_back(
            d.chance(0.5) ? std::vector<Piece>{}
                          : std::vector<Piece>{Gap{d.real(0.005, 0.2), d.chance(0.5) ? 4.0 : 0.0}});
    }
}

// The files of the drawn structure.
void drawFiles(Draft &draft)
{
    Dice &d = draft.d;
    const std::string &structure = draft.structure;
    if (structure == "one file") {
        draft.addDrawn();
    } else if (structure == "several files" || structure == "joined by pilot") {
        for (int k = d.integer(2, 5); k > 0; --k)
            draft.addDrawn();
    } else if (structure == "equal-size series") {
        drawSeries(draft);
    } else { // nested file
        const int n = d.integer(1, 3);
        const int nestedAt = d.integer(0, n - 1);
        for (int k = 0; k < n; ++k) {
            if (k == nestedAt)
                draft.add(drawNestedFile(d));
            else
                draft.addDrawn();
        }
    }
}

// One dropout from a block's end into the next file's header.
void dropoutAcross(Draft &draft, StructuredTape &st)
{
    Dice &d = draft.d;
    draft.ensureFiles(2);
    const size_t i =
        draft.structure == "equal-size series"
            ? 0
            : static_cast<size_t>(d.integer(0, static_cast<int>(draft.files.size()) - 2));
    // The next file's lead pilot short enough for one dropout of at most
    // 60 ms to reach from the block's end into its header.
    FileRun &next = draft.files[i + 1];
    next.leadPilot =
        d.integer(8, std::max(9, static_cast<int>(0.035 * kSampleRate / (2 * next.pilot))));
    draft.after[i].clear();
    st.dropouts.push_back({{i, Edge::BlockEnd, -d.real(0.001, 0.015)},
                           {i + 1, Edge::HeaderStart, d.real(0.001, 0.01)},
                           d.real(0.0, 0.01)});
    st.damage.noise = d.real(0.0, 4.0);
}

// A dropout of 5 to 60 ms somewhere inside file i's block.
void dropoutInBlock(Dice &d, StructuredTape &st, size_t i, const FileRun &f)
{
    const double start = d.real(0.0, 0.9 * blockSeconds(st, f));
    st.dropouts.push_back({{i, Edge::BlockStart, start},
                           {i, Edge::BlockStart, start + d.real(0.005, 0.06)},
                           d.real(0.0, 0.01)});
}

// A header whose check byte is off, or with symbols flipped.
void damageHeader(Draft &draft, StructuredTape &st)
{
    Dice &d = draft.d;
    FileRun &f = draft.files[draft.anyFile()];
    if (d.chance(0.5)) {
        f.tape.headerCrcOverride =
            static_cast<uint8_t>(headerBytes(f.tape).back() ^ d.integer(1, 255));
    } else {
        flipIn(d, f, f.leadPilot + 2, headerSymbols(f.tape) - 2);
    }
    f.damaged = true;
    st.damage.noise = d.real(0.0, 4.0);
}

// The first of two to four files with its block flipped or cut by a
// dropout, often with the next file straight behind it and a pilot as long
// as a data "1".
void damageFirstBlock(Draft &draft, StructuredTape &st)
{
    Dice &d = draft.d;
    draft.ensureFiles(static_cast<size_t>(d.integer(2, 4)));
    FileRun &first = draft.files[0];
    if (d.chance(0.5)) {
        flipIn(d, first, first.leadPilot + headerSymbols(first.tape) + first.blockPilot + 10,
               8 * static_cast<int>(first.tape.data.size()) + 8);
    } else {
        dropoutInBlock(d, st, 0, first);
    }
    if (d.chance(0.6))
        draft.after[0].clear();
    if (d.chance(0.5))
        draft.files[1].pilot = d.real(10.8, 12.3); // as long as a data "1"
    st.damage.noise = d.real(0.0, 4.0);
}

// One kind of damage, drawn and applied; returns its name.
std::string drawDamage(Draft &draft, StructuredTape &st)
{
    static const std::vector<std::string> damages = {"clean",
                                                     "noise",
                                                     "dropout across a block's end and the next "
                                                     "header",
                                                     "dropout in a block",
                                                     "damaged header",
                                                     "low-pass",
                                                     "rounded pulses",
                                                     "speed and wow",
                                                     "first block damaged"};
    Dice &d = draft.d;
    const std::string damage = d.pick(damages);
    Damage &dm = st.damage;
    if (damage == "clean") {
        dm.noise = d.real(0.0, 2.0);
    } else if (damage == "noise") {
        dm.noise = d.pick(std::vector<double>{4, 10, 18, 28, 38});
        dm.noise += d.real(-1.0, 1.0);
    } else if (damage == "dropout across a block's end and the next header") {
        dropoutAcross(draft, st);
    } else if (damage == "dropout in a block") {
        const size_t i = draft.anyFile();
        dropoutInBlock(d, st, i, draft.files[i]);
        dm.noise = d.real(0.0, 4.0);
    } else if (damage == "damaged header") {
        damageHeader(draft, st);
    } else if (damage == "low-pass") {
        dm.lowpass = d.real(2500.0, 7000.0);
        if (d.chance(0.5))
            dm.acCoupling = d.real(50.0, 400.0);
        dm.noise = d.real(0.0, 8.0);
    } else if (damage == "rounded pulses") {
        if (d.chance(0.5))
            st.shape = Shape::Rounded;
        else
            dm.shape = PulseShape::Sine;
        dm.noise = d.real(0.0, 20.0);
    } else if (damage == "speed and wow") {
        dm.speed = d.real(0.93, 1.07);
        dm.wowDepth = d.real(0.005, 0.03);
        dm.wowRate = d.real(0.3, 2.5);
        if (d.chance(0.5)) {
            dm.flutterDepth = d.real(0.001, 0.006);
            dm.flutterRate = d.real(5.0, 15.0);
        }
        dm.noise = d.real(0.0, 6.0);
    } else {
        damageFirstBlock(draft, st);
    }
    return damage;
}

// Now and then the tape's playback goes through the magnetic tape channel:
// one effect, or two, at a severity drawn. Only a damage that leaves the
// transport and the filters alone takes it, and the channel's own dice draw
// it, so that a tape that takes no channel is the tape its seed always drew.
void drawChannel(uint32_t seed, const std::string &damage, StructuredTape &st)
{
    if (damage == "low-pass" || damage == "rounded pulses" || damage == "speed and wow")
        return;
    Dice c(seed * 0x9E3779B9u + 0xC4A1u);
    if (!c.chance(0.35))
        return;
    auto severity = [&] {
        const double r = c.unit();
        return r < 0.4 ? Severity::Mild : r < 0.8 ? Severity::Moderate : Severity::Severe;
    };
    const auto effect = static_cast<ChannelEffect>(c.integer(0, kChannelEffects - 1));
    const Severity level = severity();
    Channel channel = channelPreset(effect, level);
    std::string name = std::string(channelEffectName(effect)) + " " + severityName(level);
    if (c.chance(0.25)) {
        // A second effect of the tape or the deck, not another capture.
        const auto second =
            static_cast<ChannelEffect>(c.integer(0, static_cast<int>(ChannelEffect::Clipping)));
        const Severity other = severity();
        channel = combine(channel, channelPreset(second, other));
        name += std::string(", ") + channelEffectName(second) + " " + severityName(other);
    }
    if (channel.rate == kSampleRate)
        channel.rate = st.damage.rate; // the capture's rate as drawn
    st.damage.rate = channel.rate;
    st.damage.channel = channel;
    st.kind += " / channel: " + name;
}

// The pieces in the order of the tape: a lead-in gap, the files with what
// lies between them, and a quiet end.
void layPieces(Draft &draft, StructuredTape &st)
{
    Dice &d = draft.d;
    st.pieces.push_back(Gap{d.real(0.05, 0.5), d.chance(0.5) ? d.real(1.0, 6.0) : 0.0});
    for (size_t k = 0; k < draft.files.size(); ++k) {
        st.pieces.push_back(std::move(draft.files[k]));
        if (k + 1 < draft.files.size())
            st.pieces.insert(st.pieces.end(), draft.after[k].begin(), draft.after[k].end());
    }
    st.pieces.push_back(Gap{d.real(0.1, 0.4), 0.0});
}

} // namespace

StructuredTape drawStructure(uint32_t seed)
{
    Dice d(seed * 2654435761u + 12345u);
    StructuredTape st;
    drawLevels(d, st, seed);
    static const std::vector<std::string> structures = {
        "one file", "several files", "equal-size series", "nested file", "joined by pilot"};
    Draft draft{d, d.pick(structures), {}, {}};
    drawFiles(draft);
    const std::string damage = drawDamage(draft, st);
    // Damage across files may have added files to a tape of one.
    st.kind = (draft.structure == "one file" && draft.files.size() > 1 ? "several files"
                                                                       : draft.structure) +
              " / " + damage;
    drawChannel(seed, damage, st);
    layPieces(draft, st);
    return st;
}

std::string describe(const StructuredTape &st)
{
    const Damage &d = st.damage;
    std::string out = st.kind + "\n";
    out += fmt("tape: zero %.2f, one %.2f, amplitude %.0f", st.zero, st.one, st.amplitude);
    out += st.shape == Shape::Rounded    ? ", rounded"
           : d.shape == PulseShape::Sine ? ", sine"
                                         : ", square";
    out += fmt(", %.0f-bit %.0f Hz\n", st.wavBits, d.rate);
    out += fmt("damage: noise %.1f, speed %.3f, wow %.3f", d.noise, d.speed, d.wowDepth);
    out += fmt(" at %.2f Hz, flutter %.4f at %.1f Hz", d.wowRate, d.flutterDepth, d.flutterRate);
    out += fmt(", low-pass %.0f Hz, high-pass %.0f Hz", d.lowpass, d.acCoupling);
    out += d.wholeSamples ? ", whole samples\n" : "\n";
    if (d.channel)
        out += "channel: " + describe(*d.channel) + "\n";
    size_t file = 0;
    for (const Piece &piece : st.pieces) {
        if (const Gap *g = std::get_if<Gap>(&piece)) {
            out += g->hiss > 0 ? fmt("gap %.3f s, hiss %.1f\n", g->seconds, g->hiss)
                               : fmt("gap %.3f s, silence\n", g->seconds);
        } else if (const PilotRun *p = std::get_if<PilotRun>(&piece)) {
            out += fmt("pilot run of %.0f pulses of %.2f\n", p->pulses, p->pilot);
        } else {
            const FileRun &f = std::get<FileRun>(piece);
            const int offset = headerSymbols(f.tape) + f.blockPilot;
            out += fmt("file %.0f: variant %.0f, %.0f bytes", static_cast<double>(++file),
                       f.tape.variant, static_cast<double>(f.tape.data.size()));
            out += std::string(" ") + dataKindName(f.kind) + ", name \"";
            std::string name;
            for (uint8_t c : f.tape.name)
                name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            out += name.substr(0, name.find_last_not_of(' ') + 1);
            out += fmt("\", pilot %.2f, lead %.0f pulses, block %.0f symbols behind the header",
                       f.pilot, f.leadPilot, offset);
            out += offset >= kWindowFirst && offset <= kWindowLast ? " (inside the window)"
                                                                   : " (outside the window)";
            if (f.pilotIntoBlocks)
                out += ", pilot into blocks";
            if (!f.tape.flipSymbols.empty())
                out +=
                    fmt(", %.0f symbols flipped", static_cast<double>(f.tape.flipSymbols.size()));
            if (f.tape.headerCrcOverride)
                out += ", header check byte off";
            if (f.damaged)
                out += ", damaged";
            for (const Tape &inner : f.nested)
                out += fmt(", holding a variant-%.0f file of %.0f bytes", inner.variant,
                           static_cast<double>(inner.data.size()));
            out += "\n";
        }
    }
    static const char *edges[] = {"header start", "header end", "block start", "block end"};
    for (const PlacedDropout &p : st.dropouts) {
        out += fmt("dropout from file %.0f ", static_cast<double>(p.from.file + 1));
        out += edges[static_cast<int>(p.from.edge)];
        out += fmt(" %+.4f s to file %.0f", p.from.offset, static_cast<double>(p.to.file + 1));
        out += std::string(" ") + edges[static_cast<int>(p.to.edge)];
        out += fmt(" %+.4f s, depth %.3f\n", p.to.offset, p.depth);
    }
    return out;
}

} // namespace t2000::synth
