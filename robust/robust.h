// A second pulse decoder for worn tapes, beside the literal walk.
//
// It reads one channel of float samples at their own rate and produces what
// the walk produces, a symbol string of "0", "1" and "5" with the position of
// each symbol, so that the header search and the block check take it as they
// take the walk's. One pass:
//
//   1. band limiting: a centred box average a fraction of a "0" pulse long,
//      minus a centred box average some pilot periods long (removes DC, hum
//      and the slow wander an AC-coupled or pumping channel leaves);
//   2. crossings: a Schmitt trigger whose thresholds are a fraction of the
//      local level (a running mean of the magnitude), each crossing timed
//      between samples where the band-limited signal passes zero;
//   3. half-waves shorter than a fraction of a "0" pulse are spikes and are
//      merged into their neighbours;
//   4. polarity: a symbol is a pulse and the half-wave after it; the pairing
//      whose two halves agree better is taken, so an inverted recording reads
//      the same;
//   5. classification by the pair's period against the "0", "1" and pilot
//      periods learned from the recording (a search over the period
//      histogram, then refined), scaled by a speed factor that follows the
//      tape as it drifts.
//
// Every symbol carries how sure its reading is. Several passes with different
// settings can read the same recording, an integrating and a sequence reader
// can read it once more guided by one of them, and uncertain readings can be
// resolved by integration; robust/readers.h lists the readers, and recover()
// (robust/recover.h) turns their streams into files.
#pragma once

#include "core/timing.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace t2000 {
class Progress;
}

namespace t2000::robust {

// A sample of a recording at its own rate as a (fractional) sample of the
// 44,100 Hz image the walk reads, and back; both count from the first sample
// after the WAV head.
inline double imageSample(double nativeSample, double rate)
{
    return nativeSample * timing::kSampleRate / rate;
}
inline double nativeSample(double imageSample, double rate)
{
    return imageSample * (rate / timing::kSampleRate);
}

// The setting families of the readers (robust/readers.h). Readers of
// different families err independently enough that their agreement confirms
// a reading; a stream and its copy resolved by integration are one family.
enum class Family : int8_t {
    Own = -1, // a family of its own: shared with no other stream
    Default = 0,
    TwoSidedLevel,
    LowHysteresis,
    Narrow,
    PulseOnly,
    Wide,
    AcRestored,
    CentredLevel,
    Integrating,
    Edges,
    Sequence,
    // The sequence reader on a finer grid than a low-rate capture's own
    // (robust/fine.h): it reads where the sequence reader does not.
    FineSequence,
    // The pulses whose sampled shapes explain a low-rate capture's own
    // samples (robust/sampled.h).
    SampledSequence,
    // Crossings of the stretch equalised by a filter learned from it
    // (robust/equalise.h).
    Equalised,
    // The sequence of the stretch's own learned pulse shapes
    // (robust/matched.h).
    Matched,
};

enum class Polarity { Auto, Normal, Inverted };
enum class Measure {
    Period, // low and high half-wave together
    Pulse,  // the low half-wave alone, doubled
};

struct PassSettings {
    double hysteresis = 0.3; // trigger thresholds, a fraction of the local level
    double smoothing = 0.5;  // low-pass box length in "0" pulse lengths
    double baseline = 16.0;  // DC/hum removal box length in "0" pulse lengths
    double spike = 0.4;      // half-waves shorter than this many "0" pulses are merged
    double level = 8.0;      // time constant of the local level in "0" pulse lengths
    Polarity polarity = Polarity::Auto;
    Measure measure = Measure::Period;
    bool twoSided = false; // the level also followed backwards, the lower taken
    // Undo an AC coupling of about this cutoff (Hz) before band limiting, by
    // adding back the signal's leaky integral; 0 = none.
    double restore = 0.0;
    // The level is the lower of the mean magnitudes over `level` "0" pulses
    // before and after each sample instead of a follower that lags, so the
    // trigger keeps to a dropout and to the level's return from their first
    // pulse.
    bool centred = false;
    // A short text naming the settings, for reports.
    std::string name() const;
};

// The samples [from, to) of a recording, as floats; buffer may hold them.
// The span stays good while buffer lives and is not changed.
using SampleReader =
    std::function<std::span<const float>(int64_t from, int64_t to, std::vector<float> &buffer)>;

// Whether the samples look like edges alone: rare spikes over silence or
// hiss, not pulses. The second reads the `size` samples of a recording
// through `read` a stretch at a time, with the same result.
bool onlyEdges(std::span<const float> samples);
bool onlyEdges(const SampleReader &read, int64_t size);

// Per-symbol flags.
enum SymbolFlag : uint8_t {
    kSure = 1,       // the period lies well inside its class and both halves agree
    kSuspect = 2,    // a reading that may have gained or lost symbols: a "5", a period
                     // outside every data class, halves far apart, or a gap
    kPilot = 4,      // a period of the pilot tone
    kMerged = 8,     // a spike was merged into this symbol
    kGap = 16,       // the half-wave after the pulse is a gap: the pulse alone was read
    kPulseSure = 32, // the pulse (low half-wave) alone reads with certainty as `pulse` says
    kSplit = 64,     // suspect only as one half of a pulse that may have been split in two
    // Read as part of a whole sequence whose best other reading holds a
    // symbol more or less here; SymbolStream::slipOdds says how likely that
    // reading is against this one.
    kOdds = 128,
};

// Pulse lengths in samples at the recording's rate: the low half-wave of each
// kind (what the walk measures) and the full period.
struct PulseLengths {
    double pilot = 0, one = 0, zero = 0; // low half-waves
    double pilotPeriod = 0, onePeriod = 0, zeroPeriod = 0;
};

struct SymbolStream {
    std::string bits;           // "0", "1", "5"
    std::string pulse;          // each symbol as its pulse alone reads
    std::vector<double> sample; // native sample (fractional) where each symbol's pulse starts
    // The sample of the 44.1 kHz image (counted from the first sample after
    // the WAV head) at which the walk's window would have classified the
    // symbol: one sample past the start of the pulse before it, and the
    // walk's first window (timing::kFirstWalkSample) for the first symbol
    // and any before that window. Every value lies below kMostWindowSample
    // (windowSampleAfter() keeps it there), so 32 bits hold it exactly.
    std::vector<int32_t> windowSample;
    std::vector<uint8_t> flags; // SymbolFlag bits
    std::vector<float> margin;  // 0 at a class bound, 1 at the class centre or beyond
    // For the symbols flagged kOdds, the odds of the other reading; empty
    // for readers that do not weigh whole readings.
    std::vector<float> slipOdds;
    PulseLengths lengths;        // learned over the whole recording
    double level = 0;            // median local level (mean magnitude), input units
    std::vector<float> levelLog; // local level every kLevelStep samples
    double rate = 0;
    bool inverted = false; // the pairing chosen took the recording's high half-waves as pulses
    PassSettings settings;
    std::string method; // what read it, for reports
    // The setting family of the reader that read it.
    Family family = Family::Own;
    static constexpr int kLevelStep = 256;
};

// One pass over the samples. zeroPulse is the expected "0" pulse length in
// samples (0: the nominal 5.5 samples at 44.1 kHz scaled to the rate); the
// pass learns the real lengths and, when they lie far from the expectation,
// reads the recording once more with its filters sized for them. progress,
// when given, is told how far the pass has come (a second reading starts it
// again) and asked whether to stop (it then throws Stopped).
SymbolStream decodeSymbols(std::span<const float> samples, double rate,
                           const PassSettings &settings = {}, double zeroPulse = 0,
                           Progress *progress = nullptr);

// The same pass over the `size` samples of a recording read through `read`,
// with the same result. Settings that read the samples only in order (no
// two-sided or centred level, no AC restoration) read them a stretch at a
// time and hold only what the filters reach; the others ask for all at once.
SymbolStream decodeSymbols(const SampleReader &read, int64_t size, double rate,
                           const PassSettings &settings = {}, double zeroPulse = 0,
                           Progress *progress = nullptr);

// The stream with its uncertain readings of "0" and "1" resolved by
// integrating the band-limited signal over the stretches where a "0" and a
// "1" differ: a reading the integral confirms clearly becomes certain, one it
// contradicts clearly is changed and stays uncertain. Readings that may have
// gained or lost a symbol are left alone, but for two kinds the integral
// tells apart: a lopsided "1" as long as a "1", and two uncertain readings
// side by side whose shared crossing moved.
SymbolStream resolveByIntegral(const SymbolStream &stream, std::span<const float> samples);

// A stream without symbols that describes the recording as `s` does: its
// rate, settings, pulse lengths, level, polarity, method and family (no
// level log).
SymbolStream withoutSymbols(const SymbolStream &s);

// A stream without symbols that reads the recording as `guide` does (its
// rate, settings, pulse lengths, level log and polarity), for the reader
// named `reader` that guide leads; a family of its own.
SymbolStream guidedStream(const SymbolStream &guide, const std::string &reader);

// A stream read by integration instead of crossings: from a certain symbol of
// the guide on, each symbol is the best fit of the shapes of a "0", a "1" and
// a pilot pulse to the band-limited signal, and the next starts at the
// strongest falling edge near where that fit ends. Where no edge stands out
// the reading is marked as possibly slipped and starts again from the guide.
// Lengths, level and polarity are the guide's.
SymbolStream integrateStream(const SymbolStream &guide, std::span<const float> samples);

// A stream read as one sequence: the string of "0", "1" and pilot pulses,
// each within a fifth of the guide's learned period, whose square shapes
// correlate best with the band-limited signal as a whole. It reads rounded
// pulses in heavy noise, where crossings move and edges blur. A symbol that
// another reading with a symbol more or less here makes less than certain is
// flagged kOdds with the odds of that reading, or as suspect where those odds
// are high. Lengths, level and polarity are the guide's. progress, when
// given, is told how far the reading has come and asked whether to stop
// (it then throws Stopped), for it takes some forty times a pass.
SymbolStream sequenceStream(const SymbolStream &guide, std::span<const float> samples,
                            Progress *progress = nullptr);

// SymbolStream::windowSample of the symbol after one whose pulse starts at
// the native sample, at most kMostWindowSample (some 13 hours at 44.1 kHz).
int64_t windowSampleAfter(double nativeSample, double rate);
inline constexpr int64_t kMostWindowSample = 2'000'000'000 + timing::kFirstWalkSample;
static_assert(kMostWindowSample <= INT32_MAX);

} // namespace t2000::robust
