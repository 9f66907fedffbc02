/*
 * Encodes a recording's 8-bit samples into an audio file through libsndfile, either in memory or
 * straight to a path. Both routes validate the form and map it to a libsndfile format before
 * opening a handle, then pass that handle to one shared writer, which resamples, fills the
 * channels and closes it. A LIST chunk is spliced into the finished bytes afterwards, so a form
 * that asks for one always goes through memory, even when it is bound for a file.
 */
#include "synth/audio_forms.h"

#include "synth/memory_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace t2000::synth {

namespace {

int sfFormat(const AudioForm &f)
{
    int sub = SF_FORMAT_PCM_16;
    switch (f.sample) {
    case SampleType::U8:
        // WAV stores 8-bit samples unsigned; the other containers that use this subtype take them
        // signed.
        sub = f.container == Container::Wav || f.container == Container::WavExtensible
                  ? SF_FORMAT_PCM_U8
                  : SF_FORMAT_PCM_S8;
        break;
    case SampleType::S16: sub = SF_FORMAT_PCM_16; break;
    case SampleType::S24: sub = SF_FORMAT_PCM_24; break;
    case SampleType::S32: sub = SF_FORMAT_PCM_32; break;
    case SampleType::Float: sub = SF_FORMAT_FLOAT; break;
    }
    switch (f.container) {
    case Container::Wav: return SF_FORMAT_WAV | sub;
    case Container::WavExtensible: return SF_FORMAT_WAVEX | sub;
    case Container::Aiff: return SF_FORMAT_AIFF | sub;
    case Container::Flac: return SF_FORMAT_FLAC | sub;
    case Container::OggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Container::OggOpus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case Container::Mp3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    // Reached only by a value outside the enum; zero is no valid format, so sf_format_check()
    // turns it down.
    return 0;
}

void putLE32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    for (int k = 0; k < 4; ++k)
        v[at + static_cast<size_t>(k)] = static_cast<uint8_t>(x >> (8 * k));
}

uint32_t getLE32(const std::vector<uint8_t> &v, size_t at)
{
    // The top byte is widened to unsigned first, because shifting a promoted int of 128 or more by
    // 24 would run into its sign bit. The caller must ensure that four bytes exist at `at`.
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

// Puts a LIST chunk of `bytes` bytes (a comment of spaces) in front of the
// data chunk of a RIFF file and mends the RIFF size.
void insertList(std::vector<uint8_t> &wav, size_t bytes)
{
    // Twelve bytes hold the id, the size field and "INFO". An even size keeps the data chunk on
    // the even offset that RIFF requires.
    if (bytes < 12 || bytes % 2 != 0)
        throw std::invalid_argument("a LIST chunk takes an even size of 12 bytes or more");
    // Chunks start after "RIFF", the size and "WAVE". Each step skips an 8-byte header, the
    // payload and the pad byte of an odd payload: a 16-byte chunk at 12 leads to 36.
    size_t at = 12;
    while (at + 8 <= wav.size() && std::memcmp(wav.data() + at, "data", 4) != 0) {
        const uint32_t size = getLE32(wav, at + 4);
        at += 8 + size + (size & 1);
    }
    if (at + 8 > wav.size())
        throw std::invalid_argument("no data chunk to put the LIST chunk before");
    std::vector<uint8_t> list(bytes, ' ');
    std::memcpy(list.data(), "LIST", 4);
    // Chunk sizes leave out their own 8-byte header. With 26 bytes in all, LIST states 18 and the
    // ICMT inside it states 6, the spaces left after its header.
    putLE32(list, 4, static_cast<uint32_t>(bytes - 8));
    std::memcpy(list.data() + 8, "INFO", 4);
    if (bytes >= 20) {
        std::memcpy(list.data() + 12, "ICMT", 4);
        putLE32(list, 16, static_cast<uint32_t>(bytes - 20));
    }
    wav.insert(wav.begin() + static_cast<std::ptrdiff_t>(at), list.begin(), list.end());
    // Done after the insertion, so that the RIFF size counts the new chunk.
    putLE32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
}

SF_INFO checkedInfo(const AudioForm &form)
{
    // A negative tapeChannel passes, since it means every channel.
    if (form.rate <= 0 || form.channels <= 0 || form.tapeChannel >= form.channels)
        throw std::invalid_argument("an audio form needs a rate, channels and a tape channel "
                                    "among them");
    SF_INFO info{};
    info.samplerate = form.rate;
    info.channels = form.channels;
    info.format = sfFormat(form);
    if (!sf_format_check(&info))
        throw std::invalid_argument("libsndfile cannot write " + formName(form));
    return info;
}

// Writes the tape at the form's rate, each 44,100 Hz sample held for its
// time, a block of frames at a time, and closes the file.
void writeFrames(SNDFILE *f, const Recording &rec, const AudioForm &form)
{
    // The lossy encoders at their best, so that the pulses keep their edges.
    double best = 0.0;
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &best, sizeof best);

    const size_t first = static_cast<size_t>(kWavHeaderSize);
    // A recording with nothing after its header gives n = 0 and so no frames, which keeps the n -
    // 1 below from being evaluated.
    const size_t n = rec.wav.size() > first ? rec.wav.size() - first : 0;
    const size_t frames = static_cast<size_t>(static_cast<double>(n) * form.rate / kSampleRate);
    const size_t nch = static_cast<size_t>(form.channels);
    // 32-bit integer samples: libsndfile narrows them by shifting, so that at
    // gain 1 the 8- and 16-bit forms hold the recording's samples exactly.
    auto toInt = [](double v) {
        // Full scale +1.0 would give 2147483648, one more than int32_t holds, so it is clamped.
        // Byte 192 at gain 1 is 0.5, or 1073741824, which shifts down to 16384 in 16 bits.
        return static_cast<int32_t>(
            std::clamp(std::lround(v * 2147483648.0), -2147483648L, 2147483647L));
    };
    constexpr size_t kBlock = 65536;
    std::vector<int32_t> out(kBlock * nch, 0);
    const double toSource = static_cast<double>(kSampleRate) / form.rate;
    bool ok = true;
    for (size_t at = 0; at < frames && ok; at += kBlock) {
        const size_t count = std::min(kBlock, frames - at);
        for (size_t k = 0; k < count; ++k) {
            const size_t j = at + k;
            // Picks the source sample whose time span covers frame j. At 48,000 Hz the step is
            // 0.91875, so frames 0 and 1 both take sample 0 and frame 2 takes sample 1. The
            // minimum holds the last sample should rounding reach past the end.
            const size_t i =
                std::min(n - 1, static_cast<size_t>(static_cast<double>(j) * toSource));
            const int32_t tape = toInt((rec.wav[first + i] - 128.0) / 128.0 * form.gain);
            int32_t other = 0;
            if (form.other == Other::Hum) {
                // Time comes from the absolute frame j, not from k, so the hum's phase runs on
                // across blocks.
                const double t = static_cast<double>(j) / form.rate;
                // Dividing by the summed amplitudes, 4/3, keeps the hum within otherLevel.
                other = toInt(form.otherLevel *
                              (std::sin(2 * std::numbers::pi * 50 * t) +
                               std::sin(2 * std::numbers::pi * 150 * t) / 3.0) /
                              (1.0 + 1.0 / 3.0));
            }
            for (size_t c = 0; c < nch; ++c)
                out[k * nch + c] =
                    form.tapeChannel < 0 || static_cast<size_t>(form.tapeChannel) == c ? tape
                                                                                       : other;
        }
        // A short write ends the loop; the error is reported only after the handle has been
        // closed.
        ok = sf_writef_int(f, out.data(), static_cast<sf_count_t>(count)) ==
             static_cast<sf_count_t>(count);
    }
    // Both the text and the code must be fetched before sf_close(), which frees the handle they
    // are read from.
    const std::string err = sf_strerror(f);
    const int code = sf_error(f);
    sf_close(f);
    if (!ok || code != SF_ERR_NO_ERROR)
        throw std::invalid_argument("libsndfile failed to write " + formName(form) + ": " + err);
}

} // namespace

std::vector<uint8_t> encodeAudio(const Recording &rec, const AudioForm &form)
{
    SF_INFO info = checkedInfo(form);
    // The sink must outlive the handle, as libsndfile writes into it until writeFrames() closes
    // the file.
    MemoryFile sink;
    SF_VIRTUAL_IO io = MemoryFile::io();
    SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!f)
        throw std::invalid_argument("libsndfile cannot write " + formName(form) + ": " +
                                    sf_strerror(nullptr));
    writeFrames(f, rec, form);
    // The file is closed by now, so the chunk sizes that insertList() walks over are final.
    if (form.listBytes > 0) {
        if (form.container != Container::Wav && form.container != Container::WavExtensible)
            throw std::invalid_argument("a LIST chunk goes into WAV files only");
        insertList(sink.bytes, form.listBytes);
    }
    // A member of a local is not moved implicitly on return, so std::move avoids copying the whole
    // file.
    return std::move(sink.bytes);
}

void writeAudioFile(const std::string &path, const Recording &rec, const AudioForm &form)
{
    // encodeAudio() finishes before writeFile() is called, so a form it rejects never touches the
    // path.
    if (form.listBytes > 0) {
        synth::writeFile(path, encodeAudio(rec, form));
        return;
    }
    // Checked before sf_open(), which would otherwise create or truncate the file for a form that
    // cannot be written.
    SF_INFO info = checkedInfo(form);
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::invalid_argument("cannot write " + path + ": " + sf_strerror(nullptr));
    writeFrames(f, rec, form);
}

std::string formName(const AudioForm &f)
{
    // Both tables are indexed by enum value and must follow the order of Container and SampleType.
    static const char *const kContainers[] = {"WAV",        "WAV extensible", "AIFF", "FLAC",
                                              "Ogg Vorbis", "Ogg Opus",       "MP3"};
    static const char *const kSamples[] = {"8-bit", "16-bit", "24-bit", "32-bit", "float"};
    std::string s = kContainers[static_cast<int>(f.container)];
    // Relies on the lossy containers coming after Flac in the enum; they have no sample type to
    // name. A 16-bit WAV at 48,000 Hz with the tape on the second of two channels reads "WAV
    // 16-bit 48000 Hz 2 channels tape on 1".
    if (f.container <= Container::Flac)
        s += std::string(" ") + kSamples[static_cast<int>(f.sample)];
    s += " " + std::to_string(f.rate) + " Hz " +
         (f.channels == 1 ? std::string("mono") : std::to_string(f.channels) + " channels");
    if (f.channels > 1)
        s += f.tapeChannel < 0 ? " tape on all" : " tape on " + std::to_string(f.tapeChannel);
    if (f.other == Other::Hum)
        s += " hum";
    // std::to_string prints six decimals, so a gain of 0.5 appears as "gain 0.500000".
    if (f.gain != 1.0)
        s += " gain " + std::to_string(f.gain);
    if (f.listBytes > 0)
        s += " LIST " + std::to_string(f.listBytes);
    return s;
}

} // namespace t2000::synth
