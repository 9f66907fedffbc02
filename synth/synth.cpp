#include "synth/synth.h"

#include "core/errors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>

namespace t2000::synth {

namespace {

constexpr uint8_t kTypeBytes[4] = {0x03, 0x00, 0x3A, 0x03};
// Low samples of a glitch: the longest low run the walk reads as a "5";
// and the high samples it keeps on either side.
constexpr int64_t kDipLength = timing::kShortestZero - 1;
constexpr int64_t kDipMargin = 2;

void requireVariant(int variant)
{
    if (variant < 0 || variant > 3)
        throw std::invalid_argument("tape variant must be 0 to 3");
}

uint16_t statedCount(const Tape &tape)
{
    if (tape.countOverride)
        return *tape.countOverride;
    if (tape.data.size() > 0xFFFF)
        throw std::invalid_argument("a block holds at most 65535 bytes");
    return static_cast<uint16_t>(tape.data.size());
}

void putWord(std::vector<uint8_t> &out, uint16_t word)
{
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

void putLE(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void putTag(std::vector<uint8_t> &out, const char *tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// Appends the eight symbols of a byte, most significant bit first.
void putByteSymbols(std::string &symbols, uint8_t byte)
{
    for (int k = 7; k >= 0; --k)
        symbols += ((byte >> k) & 1) ? '1' : '0';
}

void requirePositive(double value, const char *what)
{
    if (!(value > 0.0))
        throw std::invalid_argument(std::string(what) + " must be positive");
}

void checkSignal(const Signal &s)
{
    requirePositive(s.pilot, "pilot length");
    requirePositive(s.one, "one length");
    requirePositive(s.zero, "zero length");
    requirePositive(s.highRatio, "high ratio");
    requirePositive(1.0 + s.drift, "1 + drift");
    if (s.amplitude < 0 || s.leadPilot < 0 || s.tailSamples < 0 || !(s.noise >= 0.0))
        throw std::invalid_argument("amplitude, noise, leadPilot and tailSamples must not be "
                                    "negative");
}

// Standard normal numbers from mt19937, whose output the C++ standard fixes, so
// that a seed gives the same noise with every standard library.
class Gauss {
public:
    explicit Gauss(uint32_t seed) : engine_(seed) {}
    double next()
    {
        double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967296.0; // (0, 1]
        double u2 = static_cast<double>(engine_()) / 4294967296.0;         // [0, 1)
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::mt19937 engine_;
};

// Lays out half-waves on the sample grid. Lengths are fractional; the running
// end time is rounded down to whole samples, so a length of 5.5 gives 5 and 6
// samples in turn. Every half-wave gets at least one sample.
class Wave {
public:
    // Appends a half-wave and returns the index of its first sample.
    int64_t add(double length, int8_t level) { return put(advance(length, 1), level); }
    // Appends a high half-wave with a dip of kDipLength low samples in its
    // middle and at least kDipMargin high samples on either side, lengthening
    // the half-wave when it is too short for that. Returns the dip's first
    // sample.
    int64_t addWithDip(double length)
    {
        const int64_t count = advance(length, kDipLength + 2 * kDipMargin);
        const int64_t before = (count - kDipLength) / 2;
        put(before, +1);
        const int64_t dip = put(kDipLength, -1);
        put(count - kDipLength - before, +1);
        return dip;
    }
    // Appends a whole number of samples.
    int64_t put(int64_t count, int8_t level)
    {
        const int64_t first = size();
        levels_.insert(levels_.end(), static_cast<size_t>(count), level);
        time_ = std::max(time_, static_cast<double>(size()));
        return first;
    }
    int64_t size() const { return static_cast<int64_t>(levels_.size()); }
    const std::vector<int8_t> &levels() const { return levels_; }

private:
    // Moves the running time on by length; returns the samples that brings,
    // at least minimum.
    int64_t advance(double length, int64_t minimum)
    {
        time_ += length;
        return std::max(static_cast<int64_t>(std::floor(time_)) - size(), minimum);
    }

    std::vector<int8_t> levels_; // -1 low, +1 high
    double time_ = 0.0;
};

std::vector<uint8_t> wavHeader(uint32_t dataBytes)
{
    std::vector<uint8_t> h;
    putTag(h, "RIFF");
    putLE(h, 36 + dataBytes, 4);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    putLE(h, 16, 4);          // format chunk size
    putLE(h, 1, 2);           // PCM
    putLE(h, 1, 2);           // mono
    putLE(h, kSampleRate, 4); // samples per second
    putLE(h, kSampleRate, 4); // bytes per second
    putLE(h, 1, 2);           // bytes per sample frame
    putLE(h, 8, 2);           // bits per sample
    putTag(h, "data");
    putLE(h, dataBytes, 4);
    return h;
}

} // namespace

std::string Recording::expectedWalk() const
{
    std::string walk;
    for (size_t i = 0; i < symbols.size() && i < pulseStart.size(); ++i)
        if (pulseStart[i] > kSkippedBytes)
            walk += symbols[i];
    walk += '5';
    return walk;
}

std::vector<uint8_t> headerBytes(const Tape &tape)
{
    requireVariant(tape.variant);
    const bool basic = tape.variant == 3;
    const size_t nameLen = basic ? 110 : 10;
    const uint16_t count = statedCount(tape);

    std::vector<uint8_t> out{0x00, kTypeBytes[tape.variant]};
    for (size_t i = 0; i < nameLen; ++i)
        out.push_back(i < tape.name.size() ? tape.name[i] : 0);
    if (basic) {
        for (uint16_t word : tape.basicWords)
            putWord(out, word);
        putWord(out, count); // STARP
        out.insert(out.end(), tape.basicExtra.begin(), tape.basicExtra.end());
    } else {
        putWord(out, tape.from);
        putWord(out, count); // BYTES
        putWord(out, tape.start);
    }
    // The check byte is the type byte XOR every later byte; the flag byte $00
    // adds nothing, so the whole block XORs to the same value.
    uint8_t crc = 0;
    for (uint8_t b : out)
        crc ^= b;
    out.push_back(tape.headerCrcOverride.value_or(crc));
    return out;
}

std::vector<uint8_t> blockBytes(const Tape &tape)
{
    std::vector<uint8_t> out;
    out.reserve(tape.data.size() + 2);
    out.push_back(0xFF);
    uint8_t crc = 0xFF;
    for (uint8_t b : tape.data) {
        out.push_back(b);
        crc ^= b;
    }
    out.push_back(tape.blockCrcOverride.value_or(crc));
    return out;
}

TapePlan planTape(const Tape &tape, const Signal &signal)
{
    checkSignal(signal);

    TapePlan plan;
    auto push = [&](char symbol, bool isPilot) {
        plan.symbols += symbol;
        plan.pilot.push_back(isPilot);
    };
    auto pushBlock = [&](const std::vector<uint8_t> &bytes) {
        std::string s = "10";
        for (uint8_t b : bytes)
            putByteSymbols(s, b);
        for (size_t k = 0; k < s.size(); ++k)
            push(s[k], k == 0 && signal.pilotIntoBlocks);
    };

    for (int i = 0; i < signal.leadPilot; ++i)
        push('1', true);
    plan.headerAt = plan.symbols.size();
    pushBlock(headerBytes(tape));
    const size_t headerSymbols = plan.symbols.size() - plan.headerAt;
    if (signal.blockOffset < 0 || static_cast<size_t>(signal.blockOffset) < headerSymbols)
        throw std::invalid_argument("blockOffset must not be shorter than the header block (" +
                                    std::to_string(headerSymbols) + " symbols)");
    while (plan.symbols.size() < plan.headerAt + static_cast<size_t>(signal.blockOffset))
        push('1', true);
    plan.blockAt = plan.symbols.size();
    pushBlock(blockBytes(tape));

    const std::set<size_t> flips(tape.flipSymbols.begin(), tape.flipSymbols.end());
    plan.glitches.insert(tape.glitchAfter.begin(), tape.glitchAfter.end());
    if ((!flips.empty() && *flips.rbegin() >= plan.symbols.size()) ||
        (!plan.glitches.empty() && *plan.glitches.rbegin() >= plan.symbols.size()))
        throw std::invalid_argument("symbol index past the end of the tape");
    for (size_t k : flips)
        plan.symbols[k] = plan.symbols[k] == '1' ? '0' : '1';
    return plan;
}

Recording synthesize(const Tape &tape, const Signal &signal)
{
    const TapePlan tp = planTape(tape, signal);
    const std::string &plan = tp.symbols;
    const std::vector<bool> &pilot = tp.pilot;
    const size_t headerAt = tp.headerAt, blockAt = tp.blockAt;
    const std::set<size_t> &glitches = tp.glitches;

    Recording rec;
    Wave wave;
    const size_t n = plan.size();
    for (size_t k = 0; k < n; ++k) {
        if (k == headerAt)
            rec.headerIndex = rec.symbols.size();
        if (k == blockAt)
            rec.blockIndex = rec.symbols.size();

        const double scale =
            1.0 +
            signal.drift * (n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0.0);
        const char symbol = plan[k];
        const double nominal = symbol == '0' ? signal.zero : (pilot[k] ? signal.pilot : signal.one);
        const double low = nominal * scale;
        const double high = low * signal.highRatio;

        rec.symbols += symbol;
        rec.pulseStart.push_back(kWavHeaderSize + wave.add(low, -1));
        if (glitches.count(k) == 0) {
            wave.add(high, +1);
        } else {
            rec.symbols += '5';
            rec.pulseStart.push_back(kWavHeaderSize + wave.addWithDip(high));
        }
    }

    // The quiet tail; one more sample when the data chunk would be odd, so the
    // RIFF chunk needs no pad byte.
    const int64_t noisyEnd = wave.size();
    int64_t tail = signal.tailSamples;
    if ((noisyEnd + tail) % 2 != 0)
        ++tail;
    wave.put(tail, +1);

    const std::vector<int8_t> &lv = wave.levels();
    if (lv.size() > 0xFFFFFFFFu - 36)
        throw std::invalid_argument("recording too long for a WAV file");
    rec.wav = wavHeader(static_cast<uint32_t>(lv.size()));
    rec.wav.reserve(rec.wav.size() + lv.size());

    const double centre = 128.0 + signal.dc;
    Gauss gauss(signal.seed);
    for (size_t i = 0; i < lv.size(); ++i) {
        double s = lv[i];
        if (signal.shape == Shape::Rounded) {
            // A three-tap raised-cosine kernel: each edge becomes two samples
            // at half amplitude, and the run lengths at the centre line stay.
            const double prev = lv[i > 0 ? i - 1 : i];
            const double next = lv[i + 1 < lv.size() ? i + 1 : i];
            s = 0.25 * prev + 0.5 * s + 0.25 * next;
        }
        double v = centre + signal.amplitude * s;
        if (signal.noise > 0.0 && static_cast<int64_t>(i) < noisyEnd)
            v += signal.noise * gauss.next();
        rec.wav.push_back(static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)));
    }
    return rec;
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    auto fail = [&](int err) {
        throw IOError(IOError::Reason::Other, "Cannot write " + path + ": " + std::strerror(err));
    };
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail(errno);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        int err = errno;
        std::fclose(f);
        fail(err);
    }
    if (std::fclose(f) != 0)
        fail(errno);
}

Tape demoTape()
{
    Tape t;
    t.variant = 0;
    const std::string name = "DEMO      ";
    t.name.assign(name.begin(), name.end());
    t.from = 0x2000;
    t.start = 0x2000;
    // loop: LDA VCOUNT; CLC; ADC RTCLOK+2; STA WSYNC; STA COLBK; JMP loop
    t.data = {0xAD, 0x0B, 0xD4, 0x18, 0x65, 0x14, 0x8D, 0x0A,
              0xD4, 0x8D, 0x1A, 0xD0, 0x4C, 0x00, 0x20};
    // Behind the code: a message and a table of every byte value, so that the
    // block holds every bit pattern.
    const std::string text = "T2000 DEMO TAPE";
    t.data.insert(t.data.end(), text.begin(), text.end());
    t.data.push_back(0x9B);
    for (int b = 0; b < 256; ++b)
        t.data.push_back(static_cast<uint8_t>(b));
    return t;
}

} // namespace t2000::synth
