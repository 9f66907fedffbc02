// Worn-tape damage for the synthesizer, rendered at float resolution and at
// any sample rate.
//
// The tape is laid out as in synthesize() (lead pilot, header, second pilot,
// block, quiet tail; glitches and flipped symbols included), but the
// half-wave edges keep their fractional times instead of being rounded to
// whole samples. The signal then goes the way a worn tape goes:
//
//   on the tape      pulse shape (square, rounded, sine), print-through echo
//   the room         reflections of a microphone recording
//   transport        playback speed, wow and flutter (the tape's time as a
//                    function of the playback time), dropouts
//   playback chain   a head without equalisation, level pumping, low-pass, AC coupling (high-pass),
//   hum,
//                    clipping, noise, inversion, quantization
//
// Levels are in the 8-bit units of the WAV writer: the float samples are
// (value - 128) / 128, so an amplitude of 90 renders as +-0.703, and a noise
// sigma, a hum level or a clip level of 40 means 40 / 128 of full scale.
#pragma once

#include "synth/channel.h"
#include "synth/synth.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace t2000::synth {

enum class PulseShape {
    FromSignal, // Signal::shape: square or rounded (raised-cosine edges two samples wide)
    Sine,       // every half-wave is half a sine period of its own length
};

struct Dropout {
    double at = 0.0;     // start, seconds of playback time
    double length = 0.0; // seconds
    double depth = 0.1;  // the level that is left, 0..1 (0.1: 10 % of the signal)
};

struct Damage {
    int rate = kSampleRate; // output samples per second
    PulseShape shape = PulseShape::FromSignal;
    // Each half-wave rounded to whole samples of the tape's 44.1 kHz time, the
    // remainder carried to the next (a 5.5-sample half-wave is 5 and 6 in
    // turn), as a generator writing whole samples lays the tape out.
    bool wholeSamples = false;

    // Print-through: a copy of the signal from the neighbouring tape layers,
    // echoLevel times the signal, delayed and advanced by echoDelay seconds.
    double echoDelay = 0.0, echoLevel = 0.0;

    // A microphone's room: copies of the played signal after it, each
    // {delay in seconds, level against the signal}.
    std::vector<std::pair<double, double>> reflections;
    // A head read without equalisation: its output is the rate of change of
    // the tape's level (a first difference, scaled so that a sharp edge
    // keeps the signal's amplitude), before the playback chain.
    bool unequalised = false;

    double speed = 1.0; // playback speed over recording speed; 0.6 makes every pulse 1/0.6 long
    // Speed deviation speed * (1 + depth * sin(2 pi rate t)), depth 0.12 = +-12 %.
    double wowDepth = 0.0, wowRate = 0.0;
    double flutterDepth = 0.0, flutterRate = 0.0;

    std::vector<Dropout> dropouts;

    // Gain 1 + pumpDepth * sin(2 pi pumpRate t): an automatic level control
    // breathing with the signal, 0.6 = +-60 %.
    double pumpDepth = 0.0, pumpRate = 0.0;
    double lowpass = 0.0;    // cutoff in Hz of a second-order Butterworth low-pass; 0 = none
    double acCoupling = 0.0; // cutoff in Hz of a first-order high-pass; 0 = none
    double humHz = 50.0, humLevel = 0.0; // mains hum, peak level in 8-bit units
    // Symmetric clipping at +-clip 8-bit units around the centre (128 + dc);
    // 0 = none.
    double clip = 0.0;
    // Gaussian noise sigma in 8-bit units, added to Signal::noise (the quiet
    // tail stays quiet, as in synthesize()).
    double noise = 0.0;
    bool invert = false;
    int bits = 0; // quantization of the output: 0 = none (float), 8 or 16
    uint32_t seed = 7;
    // The magnetic tape channel (channel.h) in place of the transport,
    // filters and pulse shapes above; see playThroughChannel().
    std::optional<Channel> channel;
};

struct FloatRecording {
    std::vector<float> samples; // one channel, (value - 128) / 128
    int rate = kSampleRate;
    std::string symbols;            // as in Recording: every symbol written, "5" for glitches
    std::vector<double> pulseStart; // output sample (fractional) where each symbol's low starts
    size_t headerIndex = 0;         // index in symbols of the header's first symbol
    size_t blockIndex = 0;          // index in symbols of the data block's first symbol
};

// Throws std::invalid_argument for what synthesize() refuses, and for a
// non-positive rate or speed, a wow, flutter or pump depth of 1 or more, or
// bits other than 0, 8 and 16.
FloatRecording render(const Tape &tape, const Signal &signal = {}, const Damage &damage = {});

// An unsigned 8-bit mono WAV file of the float samples (rounded and clamped to
// 0..255), its header stating the recording's rate; an odd sample count gets
// one more sample at the last one's level so the data chunk needs no pad.
std::vector<uint8_t> wav8(const FloatRecording &rec);
// A signed 16-bit mono WAV file of the float samples (rounded and clamped),
// its header stating the recording's rate.
std::vector<uint8_t> wav16(const FloatRecording &rec);

} // namespace t2000::synth
