// The table of audio forms that the session's and the window's tests both
// decode: the same tape in each form, with what the import should report.
#pragma once

#include "synth/audio_forms.h"

#include <cmath>
#include <vector>

namespace t2000::test {

// Pairs each synthetic audio form with the outcome an import should report for it. audioForm sets
// the container, sample type, rate and channels, and audioCases adjusts three of those forms
// further before listing them all. Only the plain 8-bit mono WAV has converted false, and it is
// also the only row with an empty caption, so a new row must keep those two fields in step.
struct AudioCase {
    synth::AudioForm form;
    bool converted;
    const char *caption; // what the window's caption adds; empty when read byte by byte
};

// The defaults give a 44,100 Hz mono form. tapeOn is a channel index: rows with 0 expect the left
// channel, rows with 1 the right, and the stereo row that leaves it at -1 expects the left.
inline synth::AudioForm audioForm(synth::Container c, synth::SampleType t, int rate = 44100,
                                  int channels = 1, int tapeOn = -1)
{
    synth::AudioForm f;
    f.container = c;
    f.sample = t;
    f.rate = rate;
    f.channels = channels;
    f.tapeChannel = tapeOn;
    return f;
}

inline std::vector<AudioCase> audioCases()
{
    using synth::Container;
    using synth::SampleType;
    // The same form as the first row, but with listBytes at 4096 the row expects a conversion.
    synth::AudioForm list = audioForm(Container::Wav, SampleType::U8);
    list.listBytes = 4096;
    synth::AudioForm quiet = audioForm(Container::Wav, SampleType::S16);
    // 10^(-30/20) is 0.0316 of full scale, and 128/90 undoes a tape amplitude of 90 around the
    // midpoint 128. The gain is about 0.045, which leaves a peak of 90 * 0.045, or about 4 steps
    // of 128.
    quiet.gain = std::pow(10.0, -30.0 / 20.0) * 128.0 / 90.0; // the tape's peak at -30 dBFS
    // The tape sits on channel 1 at the quiet gain while the other channel hums, and the row still
    // expects the right channel.
    synth::AudioForm hum = audioForm(Container::Wav, SampleType::S16, 48000, 2, 1);
    hum.other = synth::Other::Hum;
    hum.otherLevel = 0.9;
    hum.gain = quiet.gain;
    return {
        {audioForm(Container::Wav, SampleType::U8), false, ""},
        {audioForm(Container::Wav, SampleType::S16), true, "16-bit mono 44,100 Hz"},
        {audioForm(Container::Wav, SampleType::S16, 44100, 2, 0), true,
         "16-bit stereo 44,100 Hz, left channel"},
        {audioForm(Container::Wav, SampleType::S16, 44100, 2, 1), true,
         "16-bit stereo 44,100 Hz, right channel"},
        {audioForm(Container::Wav, SampleType::S16, 44100, 2), true,
         "16-bit stereo 44,100 Hz, left channel"},
        {audioForm(Container::Wav, SampleType::S24), true, "24-bit mono 44,100 Hz"},
        {audioForm(Container::Wav, SampleType::S32), true, "32-bit mono 44,100 Hz"},
        {audioForm(Container::Wav, SampleType::Float), true, "32-bit float mono 44,100 Hz"},
        {audioForm(Container::WavExtensible, SampleType::S16, 44100, 2, 1), true,
         "16-bit stereo 44,100 Hz, right channel"},
        {list, true, "8-bit unsigned mono 44,100 Hz"},
        {audioForm(Container::Wav, SampleType::S16, 22050), true, "16-bit mono 22,050 Hz"},
        {audioForm(Container::Wav, SampleType::S16, 48000, 2, 1), true,
         "16-bit stereo 48,000 Hz, right channel"},
        {audioForm(Container::Wav, SampleType::S24, 96000), true, "24-bit mono 96,000 Hz"},
        {audioForm(Container::Flac, SampleType::S16, 44100, 2, 0), true,
         "FLAC 16-bit stereo 44,100 Hz, left channel"},
        {audioForm(Container::OggVorbis, SampleType::S16, 44100, 2, 1), true,
         "Ogg Vorbis stereo 44,100 Hz, right channel"},
        {audioForm(Container::Aiff, SampleType::S16, 48000), true, "AIFF 16-bit mono 48,000 Hz"},
        {audioForm(Container::OggOpus, SampleType::S16, 48000, 2, 0), true,
         "Ogg Opus stereo 48,000 Hz, left channel"},
        {audioForm(Container::Mp3, SampleType::S16, 44100), true, "MP3 mono 44,100 Hz"},
        {quiet, true, "16-bit mono 44,100 Hz"},
        {hum, true, "16-bit stereo 48,000 Hz, right channel"},
    };
}

} // namespace t2000::test
