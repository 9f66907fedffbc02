// The audio import: decides how the walk reads a recording, and converts the
// recordings it cannot read byte by byte.
//
//   an 8-bit unsigned mono 44,100 Hz RIFF WAV whose samples start at byte 44,
//   or a file libsndfile does not take for audio  ->  read byte by byte, as it
//                                                     is on disk
//   any other audio libsndfile decodes            ->  one channel, 44,100 Hz,
//                                                     8-bit unsigned, as a
//                                                     44-byte-header WAV image
//                                                     in memory
//
// The file on disk is never written. A converted recording also gives the
// chosen channel's decoded samples, as floats at the file's own rate, for the
// stages that want more than 8 bits: decoded again from the file, a stretch
// at a time, where the format can be read from any sample on exactly (PCM
// and FLAC), and kept in memory for the others.
//
// A converted recording is read in two passes, block by block, on several
// threads: the first measures every channel (its energy in the tape's band
// and the figures of its level), the second resamples the chosen one into the
// image. Nothing but the image and the small blocks in flight is held.
#pragma once

#include "core/timing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace t2000 {
class Progress;
}

namespace t2000::audio {

// The form the walk reads: timing::kSampleRate (core/timing.h), one
// channel, 8-bit unsigned samples.
// The size of the WAV header in front of the image's first sample.
inline constexpr int64_t kImageHeaderSize = timing::kWavDataOffset;

// Which channel of the recording carries the tape.
struct ChannelChoice {
    enum Kind {
        Auto,   // the louder one in the tape's band (500 Hz to 10 kHz) after DC removal
        Left,   // channel 1
        Right,  // channel 2
        Mix,    // the mean of every channel
        Number, // the channel `number`, counted from 1
    };
    Kind kind = Auto;
    int number = 0;
};

// "auto", "left", "right", "mix" or a channel number from 1. Throws
// t2000::Error for any other text.
ChannelChoice parseChannel(const std::string &text);

// What the import found in the file and what it did with it.
struct InputInfo {
    bool audio = false;       // libsndfile decodes it as audio
    std::string container;    // "WAV", "AIFF", "FLAC", "Ogg", "MP3", ...; "raw" when not audio
    std::string sampleFormat; // "8-bit unsigned", "16-bit", "24-bit", "32-bit", "32-bit float",
                              // "64-bit float", "Vorbis", "Opus", "MPEG layer III", ...
    int sampleRate = 0;       // the file's own rate (44,100 for raw bytes)
    int channels = 0;         // in the file (1 for raw bytes)
    // The channel the walk reads, counted from 1; 0 for the mix of all.
    int channel = 1;
    bool converted = false; // read through the 8-bit image, not byte by byte
    int64_t frames = 0;     // sample frames in the file; the bytes from timing::kSkippedBytes
                            // on for raw
    double seconds = 0;     // frames / sampleRate
};

// "mono", "left", "right", "mix" or "channel N": the channel the walk reads.
std::string channelName(const InputInfo &info);

// What the window's caption says about a converted recording, for example
// "16-bit stereo 48,000 Hz, right channel" or "FLAC 24-bit mono 96,000 Hz";
// empty for a recording read byte by byte.
std::string caption(const InputInfo &info);

// The chosen channel (or the mix) of a converted recording as decoded, full
// scale -1 to 1, at the file's own rate, read on demand. Safe to call from
// any thread.
class ChannelSamples {
public:
    virtual ~ChannelSamples() = default;
    // Samples of the channel at the file's rate.
    virtual int64_t size() const = 0;
    virtual int rate() const = 0;
    // Samples [from, to), clamped to [0, size()), into out (resized to fit).
    // Throws IOError when the file can no longer be read as it was (changed,
    // gone, or failing).
    virtual void read(int64_t from, int64_t to, std::vector<float> &out) const = 0;
};

struct Imported {
    InputInfo info;
    // The 8-bit image the walk reads; null when it reads the file itself.
    std::shared_ptr<const std::vector<uint8_t>> image;
    // The chosen channel (or the mix) as decoded; null when the file is read
    // byte by byte.
    std::shared_ptr<const ChannelSamples> channel;
    int sampleRate = 0;
};

// The sample rates a recording may have: below the floor no tape's pulses
// can be told apart, and converting such a rate up to 44,100 Hz would make
// every sample thousands; above the ceiling no recorder records.
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 768000;

// Reads the file and decides; converts when needed. Throws IOError: the
// errors of opening the file (not found, access denied) as InFile::open
// raises them, and for audio that libsndfile recognises but cannot decode (a
// truncated stream, a data chunk that runs past the end, a channel the file
// does not have, a sample rate outside kMinSampleRate to kMaxSampleRate) an
// error whose message names the file and the reason. With maxWalkSamples
// above 0, a recording that would convert to more samples at 44,100 Hz is
// refused, naming that limit, before any buffer for its samples is made.
// progress, when given, is told the frames decoded as a converted recording
// is read (a recording read byte by byte is not decoded, and tells nothing).
Imported importRecording(const std::string &path, ChannelChoice channel = {},
                         int64_t maxWalkSamples = 0, Progress *progress = nullptr);

// What a recording will take to read, found from its header alone: the
// sample frames at the file's own rate and the samples of the form the walk
// reads. Zero for both when the file cannot be opened or is not audio that
// libsndfile reads with a stated length (the import then says why).
struct Extent {
    int64_t frames = 0;      // at the file's rate, one channel
    int64_t walkSamples = 0; // at 44,100 Hz
    int channels = 1;
    // What reading every channel takes beside the one kept: the decoding
    // buffers and the channels held while the tape's one is chosen, in bytes.
    int64_t channelBytes = 0;
};
Extent recordingExtent(const std::string &path);

} // namespace t2000::audio
