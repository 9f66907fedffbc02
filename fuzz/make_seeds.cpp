// Writes the fuzzers' seed corpus: small recordings of every header variant
// made by the tape synthesizer (for the road), and a few report inputs.
#include "synth/audio_forms.h"
#include "synth/synth.h"

#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace t2000;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_seeds DIR\n";
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir / "road");
    fs::create_directories(dir / "report");
    fs::create_directories(dir / "audio");
    for (int variant = 0; variant < 4; ++variant) {
        synth::Tape t;
        t.variant = variant;
        t.name = {'S', 'E', 'E', 'D'};
        for (int i = 0; i < 24; ++i)
            t.data.push_back(static_cast<uint8_t>(i * 29 + variant));
        synth::Signal s;
        s.leadPilot = 40;
        s.tailSamples = 300;
        synth::Recording rec = synth::synthesize(t, s);
        // The first byte picks the variant the tool looks for.
        rec.wav[0] = static_cast<uint8_t>(variant);
        synth::writeFile((dir / "road" / ("tape" + std::to_string(variant) + ".wav")).string(),
                         rec.wav);
    }
    // A short tape in every container the import reads.
    {
        synth::Tape t;
        t.name = {'A'};
        t.data = {1, 2, 3};
        synth::Signal s;
        s.leadPilot = 20;
        s.tailSamples = 100;
        const synth::Recording rec = synth::synthesize(t, s);
        using C = synth::Container;
        using S = synth::SampleType;
        const std::pair<C, S> forms[] = {
            {C::Wav, S::U8},    {C::Wav, S::S16},           {C::Wav, S::S24},
            {C::Wav, S::Float}, {C::WavExtensible, S::S16}, {C::Aiff, S::S16},
            {C::Flac, S::S16},  {C::OggVorbis, S::S16},     {C::OggOpus, S::S16},
            {C::Mp3, S::S16}};
        int k = 0;
        for (auto [c, st] : forms) {
            synth::AudioForm f;
            f.container = c;
            f.sample = st;
            f.channels = 1 + k % 2;
            f.rate = k % 3 == 0 ? synth::kSampleRate : 48000;
            try {
                synth::writeFile((dir / "audio" / ("form" + std::to_string(k))).string(),
                                 synth::encodeAudio(rec, f));
            } catch (const std::invalid_argument &) {
                // A form this libsndfile cannot write is left out.
            }
            ++k;
        }
    }
    synth::writeFile((dir / "report" / "empty").string(), {0});
    synth::writeFile((dir / "report" / "header").string(),
                     {4, 'a', '.', 'w',  'v',  0,    64,   1, 3, 'e', 'r', 'r', 1, 2,
                      3, 1,   4,   'N',  '<',  0x9B, 0xFF, 3, 1, 2,   3,   4,   5, 6,
                      7, 8,   9,   0x12, 0x34, 2,    1,    2, 3, 1,   5,   6});
    return 0;
}
