// The channel's presets, their names, and a channel told in one line.
#include "synth/channel.h"

#include "core/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace t2000::synth {

namespace {

// The tolerance is relative to b above 1 and absolute below it: against 120 it is 1.2e-10, against
// 0.5 it is 1e-12.
bool sameDouble(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max(1.0, std::abs(b));
}

} // namespace

// Without a default label a compiler can warn when a new effect has no name; the "?" after the
// switch answers values outside the enum.
const char *channelEffectName(ChannelEffect e)
{
    switch (e) {
    case ChannelEffect::Saturation: return "saturation";
    case ChannelEffect::Hysteresis: return "under-bias hysteresis";
    case ChannelEffect::Modulation: return "modulation noise";
    case ChannelEffect::Gap: return "gap loss";
    case ChannelEffect::Spacing: return "spacing loss";
    case ChannelEffect::Azimuth: return "azimuth";
    case ChannelEffect::StereoSum: return "stereo head summed";
    case ChannelEffect::Equalisation: return "equalisation";
    case ChannelEffect::Drift: return "drift";
    case ChannelEffect::Wow: return "wow";
    case ChannelEffect::Flutter: return "flutter";
    case ChannelEffect::Dropouts: return "dropouts";
    case ChannelEffect::PrintThrough: return "print-through";
    case ChannelEffect::Hiss: return "hiss";
    case ChannelEffect::AcCoupling: return "AC coupling and DC";
    case ChannelEffect::Hum: return "hum";
    case ChannelEffect::Clipping: return "clipping";
    case ChannelEffect::CheapResampler: return "cheap resampler";
    case ChannelEffect::Mp3: return "MP3";
    case ChannelEffect::Opus: return "Opus";
    case ChannelEffect::All: return "everything";
    }
    return "?";
}

const char *severityName(Severity s)
{
    switch (s) {
    case Severity::Mild: return "mild";
    case Severity::Moderate: return "moderate";
    case Severity::Severe: return "severe";
    }
    return "?";
}

// Starts from a transparent Channel and sets just the fields its effect needs. combine relies on
// this: what a preset leaves at its default does not disturb the channel it is laid over.
Channel channelPreset(ChannelEffect e, Severity s)
{
    const int i = static_cast<int>(s);
    // Chooses by the severity's number, so it depends on the order Mild, Moderate, Severe in the
    // enum.
    auto pick = [i](double mild, double moderate, double severe) {
        return i == 0 ? mild : i == 1 ? moderate : severe;
    };
    Channel c;
    switch (e) {
    case ChannelEffect::Saturation:
        c.saturation = pick(1.5, 3.0, 6.0);
        // A rise is needed for the saturation to show: a perfectly square current passes through
        // tanh, scaled back to its peak, as the same square.
        c.recordUs = pick(10, 15, 20);
        break;
    case ChannelEffect::Hysteresis:
        c.hysteresis = pick(0.1, 0.2, 0.35);
        c.headField = pick(0.03, 0.06, 0.12);
        c.recordUs = pick(15, 20, 30);
        c.saturation = 2.0;
        c.bassUs = 3180; // a head reads no steady field
        break;
    case ChannelEffect::Modulation: c.modulation = pick(0.02, 0.04, 0.08); break;
    case ChannelEffect::Gap: c.gapUm = pick(2.0, 3.5, 5.0); break;
    case ChannelEffect::Spacing: c.spacingUm = pick(0.4, 0.8, 1.4); break;
    case ChannelEffect::Azimuth: c.azimuthDeg = pick(0.15, 0.3, 0.5); break;
    case ChannelEffect::StereoSum:
        c.stereoDelay = pick(0.5, 1.5, 3.5);
        c.azimuthDeg = pick(0.05, 0.1, 0.25);
        break;
    case ChannelEffect::Equalisation:
        // The record amplifier's own rise keeps the edges finite, so that the
        // treble boost of a mismatched playback shows as an overshoot.
        c.recordUs = 10;
        // The bass corner is 1 / (2 pi * time constant): 3180 us is 50 Hz, while the severe 1590
        // us doubles it to 100 Hz, so long half-waves sag sooner.
        c.bassUs = pick(3180, 3180, 1590);
        c.tapeUs = pick(100, 70, 50);
        c.playUs = 120;
        break;
    case ChannelEffect::Drift: c.drift = pick(0.01, 0.025, 0.04); break;
    case ChannelEffect::Wow:
        c.wowDepth = pick(0.005, 0.01, 0.02);
        c.wowHz = pick(0.5, 1.0, 1.6);
        c.wow2Depth = pick(0.0, 0.003, 0.005);
        // Set at every severity, but at mild the second wow's depth is 0, so its speed factor
        // stays 1.
        c.wow2Hz = 0.3;
        break;
    case ChannelEffect::Flutter:
        c.flutterDepth = pick(0.001, 0.0025, 0.005);
        c.flutterHz = pick(8, 10, 12);
        c.scrape = pick(0.0002, 0.0005, 0.001);
        break;
    case ChannelEffect::Dropouts:
        if (i == 0) {
            // The values are, in order, where, ms, lossDb and liftUm: 3 ms of tape at 0.4 of the
            // block, 6 dB down (about half the level) at its deepest, lifted by 1 um.
            c.dropouts = {{0.4, 3, 6, 1.0}};
        } else if (i == 1) {
            c.dropouts = {{0.3, 10, 12, 2.0}, {0.7, 8, 10, 1.5}};
        } else {
            c.dropouts = {{0.2, 20, 18, 2.5}, {0.5, 10, 14, 2.0}, {0.8, 30, 12, 2.0}};
        }
        break;
    case ChannelEffect::PrintThrough:
        c.printDb = pick(-45, -40, -35);
        c.printSeconds = pick(1.5, 2.0, 2.5);
        break;
    case ChannelEffect::Hiss: c.hiss = pick(4, 8, 14); break;
    case ChannelEffect::AcCoupling:
        c.acHz = pick(5, 15, 30);
        c.dc = pick(3, 8, 15);
        break;
    case ChannelEffect::Hum:
        // In 8-bit units, where full scale is 128: the severe 25 is about a fifth of it, and
        // harmonics of 0.6 add a 3rd of 15 and a 2nd and 5th of 7.5 each.
        c.humLevel = pick(5, 12, 25);
        c.humHz = pick(50, 60, 50);
        c.humHarmonics = pick(0.2, 0.4, 0.6);
        break;
    case ChannelEffect::Clipping:
        c.bassUs = 3180;
        c.humLevel = pick(8, 12, 16);
        // The offset brings one half of the wave nearer to full scale than the other, so the two
        // halves clip unequally.
        c.dc = pick(5, 10, 15);
        c.drive = pick(1.4, 1.7, 2.0);
        break;
    case ChannelEffect::CheapResampler:
        // Nothing above half the rate can be kept, and without a low-pass it folds back: at 8000
        // Hz a 5 kHz component comes out at 3 kHz.
        c.rate = i == 0 ? 16000 : i == 1 ? 11025 : 8000;
        c.cheapResampler = true;
        break;
    case ChannelEffect::Mp3:
        c.codec = Codec::Mp3;
        c.kbps = i == 0 ? 128 : i == 1 ? 96 : 64;
        break;
    case ChannelEffect::Opus:
        c.codec = Codec::Opus;
        // Opus does not take 44.1 kHz, the default rate, so the recording is made at 48 kHz.
        c.rate = 48000;
        c.kbps = i == 0 ? 96 : i == 1 ? 64 : 48;
        break;
    case ChannelEffect::All: {
        // Every effect of the tape and the deck at once, and MP3 at 128, 96
        // and 64 kb/s. Mild: each effect mild; moderate: the record side, the
        // head and the equalisation mild, the transport, the tape's wear and
        // the capture moderate; severe: each effect moderate (all of them
        // severe at once would leave no pulse to count).
        const auto each = [s](int k) {
            if (s == Severity::Mild)
                return Severity::Mild;
            if (s == Severity::Severe)
                return Severity::Moderate;
            // Relies on the order of ChannelEffect: at moderate, Saturation to Equalisation (0 to
            // 7) are mild, and those from Drift (8) on are moderate.
            return k <= static_cast<int>(ChannelEffect::Equalisation) ? Severity::Mild
                                                                      : Severity::Moderate;
        };
        // Stops before CheapResampler, which leaves the rate at its default, keeps Opus out and
        // never reaches All, so the recursion ends. Where presets share a field the later one
        // wins: with mild parts the saturation goes from 1.5 to Hysteresis's 2.0, and recordUs
        // from 10 to 15 and back to Equalisation's 10.
        for (int k = 0; k < static_cast<int>(ChannelEffect::CheapResampler); ++k)
            c = combine(c, channelPreset(static_cast<ChannelEffect>(k), each(k)));
        // The stereo head's tilt is the tilted head's.
        const int azimuth = static_cast<int>(ChannelEffect::Azimuth);
        // StereoSum comes after Azimuth in the loop and has replaced its tilt with a smaller one,
        // 0.05 instead of 0.15 degrees when mild; this puts the larger back.
        c.azimuthDeg = channelPreset(ChannelEffect::Azimuth, each(azimuth)).azimuthDeg;
        // Takes s itself and not each(): a severe All gets the severe 64 kb/s, although its other
        // parts are moderate.
        c = combine(c, channelPreset(ChannelEffect::Mp3, s));
        break;
    }
    }
    return c;
}

Channel wornHead(double hiss)
{
    Channel c;
    c.gapUm = 4.5;
    c.spacingUm = 1.0;
    c.azimuthDeg = 0.4;
    c.modulation = 0.07;
    c.hiss = hiss;
    c.bassUs = 3180;
    return c;
}

Channel everythingWorn()
{
    Channel c = channelPreset(ChannelEffect::Flutter, Severity::Moderate);
    c.wowDepth = 0.01;
    c.wowHz = 1.0;
    c.azimuthDeg = channelPreset(ChannelEffect::Azimuth, Severity::Moderate).azimuthDeg;
    c.dropouts = {{0.3, 12, 12, 2.0}, {0.7, 18, 12, 2.0}};
    // The level alone turns the echoes on; the wrap keeps its default of 2 seconds.
    c.printDb = -40;
    c = combine(c, channelPreset(ChannelEffect::Hiss, Severity::Mild));
    c = combine(c, channelPreset(ChannelEffect::AcCoupling, Severity::Mild));
    c = combine(c, channelPreset(ChannelEffect::Mp3, Severity::Severe));
    return c;
}

// Takes a by value, so the caller's channel is unchanged. A setting of b that equals the default
// counts as not set and cannot undo a's: a rate of 8000 in a stays 8000 when b has 44100. A field
// added to Channel needs its own line here, or b's value is lost.
Channel combine(Channel a, const Channel &b)
{
    const Channel d;
    auto take = [](auto &to, const auto &from, const auto &none) {
        if (from != none)
            to = from;
    };
    take(a.saturation, b.saturation, d.saturation);
    take(a.hysteresis, b.hysteresis, d.hysteresis);
    take(a.headField, b.headField, d.headField);
    take(a.recordUs, b.recordUs, d.recordUs);
    take(a.modulation, b.modulation, d.modulation);
    take(a.printDb, b.printDb, d.printDb);
    take(a.printSeconds, b.printSeconds, d.printSeconds);
    take(a.gapUm, b.gapUm, d.gapUm);
    take(a.spacingUm, b.spacingUm, d.spacingUm);
    take(a.azimuthDeg, b.azimuthDeg, d.azimuthDeg);
    take(a.trackUm, b.trackUm, d.trackUm);
    take(a.stereoDelay, b.stereoDelay, d.stereoDelay);
    take(a.bassUs, b.bassUs, d.bassUs);
    take(a.tapeUs, b.tapeUs, d.tapeUs);
    take(a.playUs, b.playUs, d.playUs);
    take(a.drift, b.drift, d.drift);
    take(a.driftSeconds, b.driftSeconds, d.driftSeconds);
    take(a.wowDepth, b.wowDepth, d.wowDepth);
    take(a.wowHz, b.wowHz, d.wowHz);
    take(a.wow2Depth, b.wow2Depth, d.wow2Depth);
    take(a.wow2Hz, b.wow2Hz, d.wow2Hz);
    take(a.flutterDepth, b.flutterDepth, d.flutterDepth);
    take(a.flutterHz, b.flutterHz, d.flutterHz);
    take(a.scrape, b.scrape, d.scrape);
    // Dropouts are appended, not replaced, a's first. Since a is a copy, the inserted range never
    // belongs to the vector that grows, even when both arguments are the same channel.
    a.dropouts.insert(a.dropouts.end(), b.dropouts.begin(), b.dropouts.end());
    take(a.hiss, b.hiss, d.hiss);
    take(a.acHz, b.acHz, d.acHz);
    take(a.humHz, b.humHz, d.humHz);
    take(a.humLevel, b.humLevel, d.humLevel);
    take(a.humHarmonics, b.humHarmonics, d.humHarmonics);
    take(a.dc, b.dc, d.dc);
    take(a.drive, b.drive, d.drive);
    take(a.rate, b.rate, d.rate);
    take(a.cheapResampler, b.cheapResampler, d.cheapResampler);
    take(a.codec, b.codec, d.codec);
    take(a.kbps, b.kbps, d.kbps);
    take(a.bits, b.bits, d.bits);
    return a;
}

// Lists the settings that are switched on in the order of Channel's fields, parted by commas.
std::string describe(const Channel &c)
{
    std::string out;
    char buf[160];
    // All three numbers go to snprintf whatever the format uses, as surplus arguments are ignored.
    // They are doubles, so integers such as rate and kbps are converted on the way in and their
    // formats must say %.0f, not %d.
    auto add = [&](bool on, const char *format, double x, double y = 0, double z = 0) {
        if (!on)
            return;
        std::snprintf(buf, sizeof buf, format, x, y, z);
        out += out.empty() ? "" : ", ";
        out += buf;
    };
    add(c.saturation > 0, "saturation %.1f", c.saturation);
    add(c.hysteresis > 0, "hysteresis %.2f", c.hysteresis);
    // Compared with zero and not by sign, since a steady field can point either way; the DC offset
    // below is treated alike.
    add(c.headField != 0, "head field %.2f", c.headField);
    add(c.recordUs > 0, "record rise %.0f us", c.recordUs);
    add(c.modulation > 0, "modulation noise %.0f %%", 100 * c.modulation);
    add(c.printDb < 0, "print-through %.0f dB at %.1f s", c.printDb, c.printSeconds);
    add(c.gapUm > 0, "gap %.1f um", c.gapUm);
    add(c.spacingUm > 0, "spacing %.1f um", c.spacingUm);
    add(c.azimuthDeg > 0, "azimuth %.2f deg", c.azimuthDeg);
    add(c.stereoDelay > 0, "stereo summed %.1f samples apart", c.stereoDelay);
    add(c.bassUs > 0, "bass %.0f us", c.bassUs);
    // Equal time constants leave the treble flat, so the pair is told just when they differ.
    add(!sameDouble(c.tapeUs, c.playUs), "%.0f us tape played at %.0f us", c.tapeUs, c.playUs);
    add(c.drift > 0, "drift %.1f %%", 100 * c.drift);
    add(c.wowDepth > 0, "wow %.2f %% at %.1f Hz", 100 * c.wowDepth, c.wowHz);
    add(c.wow2Depth > 0, "wow %.2f %% at %.1f Hz", 100 * c.wow2Depth, c.wow2Hz);
    add(c.flutterDepth > 0, "flutter %.2f %% at %.0f Hz", 100 * c.flutterDepth, c.flutterHz);
    add(c.scrape > 0, "scrape %.2f %%", 100 * c.scrape);
    for (const ChannelDropout &d : c.dropouts)
        add(true, "dropout %.0f ms of %.0f dB", d.ms, d.lossDb);
    add(c.hiss > 0, "hiss %.0f", c.hiss);
    add(c.acHz > 0, "AC coupling %.0f Hz", c.acHz);
    add(c.humLevel > 0, "hum %.0f at %.0f Hz", c.humLevel, c.humHz);
    // The harmonics are a share of the hum's fundamental and mean nothing without it.
    add(c.humLevel > 0 && c.humHarmonics > 0, "harmonics %.1f", c.humHarmonics);
    add(c.dc != 0, "DC %.0f", c.dc);
    add(c.drive != 1.0, "capture gain %.1f", c.drive);
    add(c.rate != timing::kSampleRate, c.cheapResampler ? "%.0f Hz cheap resampler" : "%.0f Hz",
        c.rate);
    add(c.codec == Codec::Mp3, "MP3 %.0f kb/s", c.kbps);
    add(c.codec == Codec::Opus, "Opus %.0f kb/s", c.kbps);
    add(c.bits != 0, "%.0f-bit", c.bits);
    return out.empty() ? "transparent" : out;
}

} // namespace t2000::synth
