// The synthesized recording in the forms ordinary audio software writes:
// other sample widths and rates, more channels, extra chunks, compressed
// containers. Every form is written through libsndfile.
//
// The tape is taken from the 8-bit recording's samples (from byte 44 on),
// (b - 128) / 128 times the gain, and laid out at the form's rate by holding
// each 44,100 Hz sample for its span of time, so that every pulse keeps its
// length in time.
#pragma once

#include "synth/synth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace t2000::synth {

enum class Container { Wav, WavExtensible, Aiff, Flac, OggVorbis, OggOpus, Mp3 };
// The sample type of the uncompressed containers and FLAC (which takes U8 as
// 8 bits and has no float); the lossy ones ignore it.
enum class SampleType { U8, S16, S24, S32, Float };
// What the channels that do not carry the tape hold.
enum class Other { Silence, Hum };

struct AudioForm {
    Container container = Container::Wav;
    SampleType sample = SampleType::S16;
    int rate = kSampleRate;
    int channels = 1;
    int tapeChannel = -1; // the 0-based channel that carries the tape; -1: every channel
    Other other = Other::Silence;
    double otherLevel = 0.5; // peak of the hum: 50 Hz, with a third of it at 150 Hz
    double gain = 1.0;       // of the tape, against the 8-bit recording's own level
    size_t listBytes = 0;    // WAV: a LIST chunk of this many bytes (12 or more) before the data
};

// The whole file of the recording in the form. Throws std::invalid_argument
// for a form libsndfile cannot write.
std::vector<uint8_t> encodeAudio(const Recording &rec, const AudioForm &form);

// The same, written to path; without a LIST chunk it is written as it is made,
// so that a long recording needs no second copy in memory. Throws
// std::invalid_argument as encodeAudio does, also when path cannot be written.
void writeAudioFile(const std::string &path, const Recording &rec, const AudioForm &form);

// A short name of the form for test output, for example "16-bit 48000 Hz
// stereo tape right".
std::string formName(const AudioForm &form);

} // namespace t2000::synth
