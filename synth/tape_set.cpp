/*
 * Joins separately synthesized tapes, each with a stretch before it, into one WAV file. Room for
 * the head is reserved first, samples are appended behind it, and the size fields are written
 * last, when the final length is known.
 */
#include "synth/tape_set.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace t2000::synth {

namespace {

void putLE32(std::vector<uint8_t> &wav, size_t at, uint32_t value)
{
    // Lowest byte first, overwriting bytes that must already exist.
    for (int k = 0; k < 4; ++k)
        wav[at + static_cast<size_t>(k)] = static_cast<uint8_t>(value >> (8 * k));
}

void appendStretch(std::vector<uint8_t> &wav, const Stretch &s)
{
    std::mt19937 rng(s.seed);
    // The distribution needs a positive sigma, so 1.0 fills in for a silent stretch, which draws
    // no numbers and stays at 128.
    std::normal_distribution<double> gauss(0.0, s.noise > 0.0 ? s.noise : 1.0);
    for (int64_t i = 0; i < s.samples; ++i) {
        const double v = 128.0 + (s.noise > 0.0 ? gauss(rng) : 0.0);
        wav.push_back(static_cast<uint8_t>(std::clamp<long>(std::lround(v), 0, 255)));
    }
}

} // namespace

TapeSetRecording synthesizeSet(const std::vector<TapeSetPiece> &pieces, const Stretch &after)
{
    if (pieces.empty())
        throw std::invalid_argument("a tape set holds at least one tape");
    TapeSetRecording set;
    std::vector<uint8_t> &wav = set.wav;
    // The head is the first tape's, with the sizes of the whole set.
    wav.resize(static_cast<size_t>(kWavHeaderSize));
    for (const TapeSetPiece &piece : pieces) {
        appendStretch(wav, piece.before);
        Recording rec = synthesize(piece.tape, piece.signal);
        if (set.tapes.empty())
            std::copy(rec.wav.begin(), rec.wav.begin() + kWavHeaderSize, wav.begin());
        const int64_t start = static_cast<int64_t>(wav.size()) - kWavHeaderSize;
        // Pulse starts are byte offsets that count the tape's own head, so it is subtracted: after
        // a first stretch of 1000 samples, a pulse at the tape's first sample gets number 1000.
        set.headerSample.push_back(start + rec.pulseStart[rec.headerIndex] - kWavHeaderSize);
        set.blockSample.push_back(start + rec.pulseStart[rec.blockIndex] - kWavHeaderSize);
        wav.insert(wav.end(), rec.wav.begin() + kWavHeaderSize, rec.wav.end());
        set.tapes.push_back(std::move(rec));
    }
    appendStretch(wav, after);
    if (wav.size() % 2 != 0)
        wav.push_back(128); // an even data chunk needs no pad byte
    const uint32_t data = static_cast<uint32_t>(wav.size() - kWavHeaderSize);
    putLE32(wav, 4, 36 + data);
    putLE32(wav, 40, data);
    return set;
}

} // namespace t2000::synth
