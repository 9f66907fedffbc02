/*
 * Renders a tape with its damage into a float recording and packs recordings as WAV bytes. render
 * lays the tape out as half-waves, has play() turn them into samples, and maps the pulse starts
 * into the same playback time. wav8 and wav16 then put a head from wavHead before the rounded and
 * clamped samples.
 */
#include "synth/damage.h"

#include "synth/half_waves.h"

#include <algorithm>
#include <cmath>

namespace t2000::synth {

namespace {

// Low byte first, as WAV wants it: 0x1234 in two bytes becomes 34 12.
void putLE(std::vector<uint8_t> &out, uint32_t value, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// A mono PCM WAV file's 44-byte head.
std::vector<uint8_t> wavHead(int rate, int bytesPerSample, size_t dataBytes)
{
    std::vector<uint8_t> w;
    w.reserve(44 + dataBytes);
    auto tag = [&](const char *s) {
        for (int k = 0; k < 4; ++k)
            w.push_back(static_cast<uint8_t>(s[k]));
    };
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 bytes of head, plus the
    // data.
    putLE(w, static_cast<uint32_t>(36 + dataBytes), 4);
    tag("WAVE");
    tag("fmt ");
    putLE(w, 16, 4);
    putLE(w, 1, 2);
    putLE(w, 1, 2);
    putLE(w, static_cast<uint32_t>(rate), 4);
    putLE(w, static_cast<uint32_t>(rate * bytesPerSample), 4);
    putLE(w, static_cast<uint32_t>(bytesPerSample), 2);
    putLE(w, static_cast<uint32_t>(8 * bytesPerSample), 2);
    tag("data");
    putLE(w, static_cast<uint32_t>(dataBytes), 4);
    return w;
}

} // namespace

FloatRecording render(const Tape &tape, const Signal &signal, const Damage &damage)
{
    HalfWaveTrack track(damage.wholeSamples);
    const TapeMarks marks = track.addTape(tape, signal);
    // Taken before the tail is added, so that the noise span ends where the tape's signal does.
    const double noisyEnd = track.time();
    track.add(static_cast<double>(signal.tailSamples), +1.0f);

    FloatRecording rec;
    // The quiet tail stays quiet.
    rec.samples = play(
        track.halves(), track.time(), {{0.0, noisyEnd, std::hypot(signal.noise, damage.noise)}},
        {signal.shape, signal.amplitude, signal.dc, damage.seed ^ signal.seed}, damage);
    rec.rate = damage.rate;
    rec.symbols = track.symbols();
    rec.headerIndex = marks.headerIndex;
    rec.blockIndex = marks.blockIndex;
    rec.pulseStart.reserve(track.lowStart().size());
    for (double x : track.lowStart())
        rec.pulseStart.push_back(playbackSeconds(damage, x) * damage.rate);
    return rec;
}

std::vector<uint8_t> wav8(const FloatRecording &rec)
{
    // RIFF chunks are padded to an even length: 5 samples give 6 bytes, the last one repeated.
    const size_t n = rec.samples.size() + rec.samples.size() % 2;
    std::vector<uint8_t> w = wavHead(rec.rate, 1, n);
    // Silence is 128; +1.0 would give 256 and is clamped to 255.
    for (float s : rec.samples)
        w.push_back(static_cast<uint8_t>(std::clamp<long>(std::lround(128.0 + 128.0 * s), 0, 255)));
    if (n > rec.samples.size())
        w.push_back(w.back());
    return w;
}

std::vector<uint8_t> wav16(const FloatRecording &rec)
{
    std::vector<uint8_t> w = wavHead(rec.rate, 2, 2 * rec.samples.size());
    for (float s : rec.samples) {
        const long v = std::clamp<long>(std::lround(32768.0 * s), -32768, 32767);
        // The mask keeps the two's complement low half: -1 is written as FF FF.
        putLE(w, static_cast<uint32_t>(v) & 0xFFFF, 2);
    }
    return w;
}

} // namespace t2000::synth
