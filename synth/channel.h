// The magnetic tape channel: what a cassette does to every pulse between the
// computer's square write current and the sampled recording.
//
//   record side   the write current saturates the tape (tanh-like; with a
//                 backlash when the tape is under-biased; a magnetised head
//                 adds a steady field), and modulation noise rides on the
//                 magnetisation, growing with its level
//   print-through the magnetisation of the next and the previous wraps,
//                 copied faintly onto this one
//   head          it reads the rate of change of the magnetisation through
//                 its gap, its spacing from the oxide and its azimuth; a
//                 stereo head summed to mono adds its two tracks a fraction
//                 of a sample to a few samples apart (a comb)
//   equalisation  the playback amplifier integrates that back, with its bass
//                 limit (3,180 us) and its treble time constant (120 us or
//                 70 us), so a pulse comes out rounded and tilted, with a sag
//                 and an overshoot, and its neighbours move its zero crossings
//   transport     slow drift across the recording, wow, flutter, scrape
//                 flutter; oxide dropouts that lift the tape off the head
//   capture       AC coupling, mains hum with harmonics, DC offset, a level
//                 beyond full scale that clips, a cheap aliasing resampler,
//                 a lossy codec at a low rate
//
// Lengths on the tape are in micrometres at the cassette's 4.76 cm/s: one
// sample of 44.1 kHz is 1.08 um of tape. Levels of hiss, hum and DC are in
// the 8-bit units of the WAV writer, as in damage.h.
//
// A default Channel is transparent: the pulses come out as render() plays
// them square with a default Damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace t2000::synth {

struct Tape;
struct Signal;
struct FloatRecording;
struct Damage;
struct HalfWave;
struct NoiseSpan;
struct PlayLevels;

// A patch of lost oxide or debris under the tape inside the data block: the
// tape is lifted off the head, so the highs go first, then the level.
struct ChannelDropout {
    // In the data block: 0 at its first pulse, 1 at its last (through a
    // Damage: a share of the whole track).
    double where = 0.5;
    double ms = 10.0;    // how long, in milliseconds of tape
    double lossDb = 12;  // level lost at its deepest
    double liftUm = 2.0; // how far the tape is lifted at its deepest
};

enum class Codec { None, Mp3, Opus };

struct Channel {
    // ---- record side ----
    // Drive of the tape into saturation: the magnetisation follows
    // tanh(saturation * current), scaled back to the current's peak; 0 = linear.
    double saturation = 0.0;
    // The backlash of an under-biased tape, as a share of the current's peak
    // (0.2: the magnetisation moves only once the current has come 0.2 back).
    double hysteresis = 0.0;
    // A magnetised record head: a steady field added to the write current, as
    // a share of its peak; the two halves of a pulse come out unequal.
    double headField = 0.0;
    // Rise time constant of the record head's field in microseconds; the
    // saturation and the backlash act on the rounded current. 0 = sharp.
    double recordUs = 0.0;
    // Modulation noise: the magnetisation times 1 + modulation * n, n a
    // Gaussian of unit sigma correlated over a few micrometres of tape.
    double modulation = 0.0;

    // ---- print-through ----
    double printDb = 0.0;      // level of each echo against the signal, -35..-45; 0 = none
    double printSeconds = 2.0; // one wrap of tape, seconds at the tape's speed

    // ---- head ----
    double gapUm = 0.0;      // length of the read gap
    double spacingUm = 0.0;  // distance between the head and the oxide
    double azimuthDeg = 0.0; // tilt of the gap against the recorded edges
    double trackUm = 600.0;  // width of the track the gap reads
    // A stereo head summed to mono: its two tracks read this many samples of
    // 44.1 kHz apart (an azimuth error across the two tracks), summed about
    // their middle; 0 = a mono head.
    double stereoDelay = 0.0;

    // ---- equalisation ----
    // The head reads the rate of change of the flux, and the playback
    // amplifier integrates it back: fully above its bass time constant, less
    // below it, so that a long half-wave sags (3,180 us: 50 Hz); 0 = an
    // integration all the way down.
    double bassUs = 0.0;
    // The treble time constants the tape was recorded with and the playback
    // assumes: equal, the treble is flat; a 70 us tape played at 120 us comes
    // out with its edges overshooting.
    double tapeUs = 120.0, playUs = 120.0;

    // ---- transport ----
    double drift = 0.0; // the speed change across the recording (0.02: 2 % faster at its end)
    // The span of the drift in seconds; 0 = the whole recording.
    double driftSeconds = 0.0;
    double wowDepth = 0.0, wowHz = 0.0;   // speed * (1 + depth * sin(2 pi Hz t + phase))
    double wow2Depth = 0.0, wow2Hz = 0.0; // a second wow (the capstan against the reel)
    double flutterDepth = 0.0, flutterHz = 0.0;
    double scrape = 0.0; // scrape flutter: rms speed deviation at 1 to 4 kHz
    std::vector<ChannelDropout> dropouts;

    // ---- the playback amplifier ----
    // Gaussian noise sigma, 8-bit units, added to Signal::noise where the
    // tape is noisy (not in the quiet tail, nor in a structured tape's silence).
    double hiss = 0.0;

    // ---- capture ----
    double acHz = 0.0;           // AC coupling: the cutoff of a first-order high-pass; 0 = none
    double humHz = 50.0;         // mains frequency
    double humLevel = 0.0;       // peak of the mains hum's fundamental, 8-bit units
    double humHarmonics = 0.0;   // the 3rd harmonic against it, the 2nd and 5th at half that
    double dc = 0.0;             // offset, 8-bit units
    double drive = 1.0;          // the capture's gain; beyond full scale the converter clips
    int rate = 44100;            // of the recording
    bool cheapResampler = false; // rate reached by linear interpolation, without a low-pass
    Codec codec = Codec::None;
    int kbps = 64; // the codec's bit rate
    int bits = 0;  // quantization of the output: 0 = none (float), 8 or 16
};

// Each effect of the channel on its own, and everything at once.
enum class ChannelEffect {
    Saturation,     // record level too hot
    Hysteresis,     // an under-biased tape with a magnetised head
    Modulation,     // modulation noise
    Gap,            // a worn head's long gap
    Spacing,        // the tape lifted off the head: dirt, a worn pad
    Azimuth,        // a tilted mono head
    StereoSum,      // a stereo head summed to mono
    Equalisation,   // the bass limit and a 70 us tape played at 120 us
    Drift,          // slow speed drift
    Wow,            // wow
    Flutter,        // flutter and scrape flutter
    Dropouts,       // oxide dropouts
    PrintThrough,   // echoes of the neighbouring wraps
    Hiss,           // tape hiss
    AcCoupling,     // the sound card's coupling capacitor and DC
    Hum,            // mains hum with harmonics
    Clipping,       // a capture level beyond full scale
    CheapResampler, // a low-rate capture through an aliasing resampler
    Mp3,            // MP3 at a low bit rate
    Opus,           // Opus at a low bit rate
    All,            // every effect at once
};
inline constexpr int kChannelEffects = static_cast<int>(ChannelEffect::All) + 1;

enum class Severity { Mild, Moderate, Severe };

const char *channelEffectName(ChannelEffect e);
const char *severityName(Severity s);

// The channel of one effect at one severity, everything else transparent.
// A severe setting is still one whose pulses a careful person can count on a
// picture of the waveform.
Channel channelPreset(ChannelEffect e, Severity s);

// Two channels as one: the effects of `b` laid over those of `a` (each of
// b's settings that is not its default replaces a's; dropouts add up).
Channel combine(Channel a, const Channel &b);

// A worn head on a tape played through a 3,180 us bass: a 4.5 um gap, the
// tape 1 um off the head, 0.4 degrees of tilt, 7 % modulation noise, and
// hiss of `hiss` 8-bit units.
Channel wornHead(double hiss);

// A worn tape with everything at once on an ordinary deck: wow of 1 % at
// 1 Hz, moderate flutter, a 0.3 degree tilt, two oxide dropouts of 12 dB
// (12 and 18 ms, the highs going first), print-through at -40 dB, mild hiss
// and AC coupling, captured through MP3 at 64 kb/s.
Channel everythingWorn();

// One line of what the channel does, for test output.
std::string describe(const Channel &c);

// The tape recorded and played through the channel: lead pilot, header,
// pilot, block and quiet tail laid out as render() lays them out, at
// channel.rate. The write current is square whatever Signal::shape says:
// the channel shapes the pulses. The seed draws the modulation noise, the
// phases of wow and flutter and the scrape flutter, and with Signal::seed the
// hiss. Throws std::invalid_argument for
// what render() refuses, and for a channel out of its ranges (a negative
// length or level, speed deviations of 0.5 or more, a rate the codec cannot
// take, bits other than 0, 8 and 16).
FloatRecording renderThroughChannel(const Tape &tape, const Signal &signal, const Channel &channel,
                                    uint32_t seed);

// The renderer's half for a Damage that holds a channel (half_waves.h's
// play() and playbackSeconds() hand over to these): the track through the
// channel at the damage's rate. Of the damage itself the channel keeps the
// rate, the speed, the dropouts (in playback seconds), the inversion, the
// bits and the seed; its other transport, filters and pulse shapes give way
// to the channel's. A dropout's `where` is a share of the whole track here,
// and a drift without a span runs over 10 s.
std::vector<float> playThroughChannel(const std::vector<HalfWave> &halves, double end,
                                      const std::vector<NoiseSpan> &noise, const PlayLevels &levels,
                                      const Damage &damage);
double channelPlaybackSeconds(const Damage &damage, double x);

} // namespace t2000::synth
