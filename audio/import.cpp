#include "audio/import.h"

#include "core/progress.h"

#include "audio/chunks.h"
#include "audio/convert.h"
#include "audio/decoding.h"
#include "core/cores.h"
#include "core/errors.h"
#include "core/files.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace t2000::audio {

namespace {

constexpr sf_count_t kChunkFrames = 1 << 18;

// The frames decoded at a time: kChunkFrames, fewer for a file of many
// channels, so that a chunk holds at most as many samples as a stereo one,
// and no more than the file states it holds.
sf_count_t chunkFrames(const SF_INFO &sfi)
{
    sf_count_t n = std::max<sf_count_t>(1024, 2 * kChunkFrames / std::max(sfi.channels, 1));
    n = std::min(n, kChunkFrames);
    if (sfi.frames > 0 && sfi.frames < n)
        n = sfi.frames;
    return n;
}

// The layout the walk reads byte by byte: RIFF, WAVE, a 16-byte PCM format
// chunk for one channel of 8 bits at 44,100 Hz, and the data chunk at byte 36,
// so that the samples start at byte 44. The data chunk's size is not looked at.
bool isWalkLayout(const uint8_t *h, size_t n)
{
    return n >= static_cast<size_t>(kImageHeaderSize) && std::memcmp(h, "RIFF", 4) == 0 &&
           std::memcmp(h + 8, "WAVE", 4) == 0 && std::memcmp(h + 12, "fmt ", 4) == 0 &&
           le32(h + 16) == 16 && le16(h + 20) == 1 && le16(h + 22) == 1 &&
           le32(h + 24) == timing::kSampleRate && le16(h + 34) == 8 &&
           std::memcmp(h + 36, "data", 4) == 0;
}

[[noreturn]] void fail(const std::string &path, std::string reason)
{
    failDecode(path, std::move(reason));
}

struct SndFile {
    SNDFILE *f = nullptr;
    ~SndFile()
    {
        if (f)
            sf_close(f);
    }
};

std::string containerName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return "WAV";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_W64: return "Wave64";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_AU: return "AU";
    case SF_FORMAT_CAF: return "CAF";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_OGG: return "Ogg";
    case SF_FORMAT_MPEG: return "MP3";
    default: break;
    }
    SF_FORMAT_INFO fi{};
    fi.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name)
        return fi.name;
    return "audio";
}

std::string sampleFormatName(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: return "8-bit signed";
    case SF_FORMAT_PCM_U8: return "8-bit unsigned";
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_VORBIS: return "Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    default: break;
    }
    SF_FORMAT_INFO fi{};
    fi.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name)
        return fi.name;
    return "encoded";
}

// Formats whose headers state the exact number of sample frames: fewer
// decoded means the stream is cut short.
bool exactLength(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG: return false;
    default: return true;
    }
}

std::string thousands(int64_t v)
{
    std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return v < 0 ? "-" + out : out;
}

// The 0-based channel the choice names, -1 for the mix; throws for a channel
// the file does not have.
int chosenChannel(const std::string &path, ChannelChoice choice, int channels)
{
    auto need = [&](int number) {
        if (number < 1 || number > channels)
            fail(path, "it has no channel " + std::to_string(number) + " (" +
                           std::to_string(channels) + (channels == 1 ? " channel)" : " channels)"));
        return number - 1;
    };
    switch (choice.kind) {
    case ChannelChoice::Auto: return 0;
    case ChannelChoice::Left: return need(1);
    case ChannelChoice::Right: return need(2);
    case ChannelChoice::Mix: return -1;
    case ChannelChoice::Number: return need(choice.number);
    }
    return 0;
}

void writeImageHeader(uint8_t *h, uint32_t dataBytes)
{
    auto put32 = [](uint8_t *p, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            p[k] = static_cast<uint8_t>(v >> (8 * k));
    };
    auto put16 = [](uint8_t *p, uint16_t v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1); // PCM
    put16(h + 22, 1); // mono
    put32(h + 24, timing::kSampleRate);
    put32(h + 28, timing::kSampleRate); // bytes per second
    put16(h + 32, 1);                   // bytes per frame
    put16(h + 34, 8);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

// The samples at 44,100 Hz that frames at rate convert to, rounded up.
int64_t walkLength(int64_t frames, int rate)
{
    if (frames <= 0 || rate <= 0)
        return 0;
    const __int128 n = (static_cast<__int128>(frames) * timing::kSampleRate + rate - 1) / rate;
    return n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
}

bool rateInRange(int64_t rate)
{
    return rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

std::string rateRefusal(int64_t rate)
{
    return "its sample rate of " + thousands(rate) + " Hz is out of range (" +
           thousands(kMinSampleRate) + " to " + thousands(kMaxSampleRate) + " Hz)";
}

std::string lengthRefusal(int64_t walkSamples, int64_t limit)
{
    return "it is too long: " + thousands(walkSamples) +
           " samples at 44,100 Hz once converted, past the " + thousands(limit) +
           " the track can reach (about 13.5 hours); split it into shorter recordings";
}

} // namespace

ChannelChoice parseChannel(const std::string &text)
{
    if (text == "auto")
        return {ChannelChoice::Auto, 0};
    if (text == "left")
        return {ChannelChoice::Left, 1};
    if (text == "right")
        return {ChannelChoice::Right, 2};
    if (text == "mix")
        return {ChannelChoice::Mix, 0};
    int n = 0;
    try {
        n = strToInt(text);
    } catch (const ConvertError &) {
        n = 0;
    }
    if (n < 1 || text.empty() || text[0] < '0' || text[0] > '9')
        throw Error("'" + text + "' is not a channel: auto, left, right, mix or a number from 1");
    return {ChannelChoice::Number, n};
}

std::string channelName(const InputInfo &info)
{
    if (info.channel == 0)
        return "mix";
    if (info.channels <= 1)
        return "mono";
    if (info.channels == 2)
        return info.channel == 1 ? "left" : "right";
    return "channel " + std::to_string(info.channel);
}

std::string caption(const InputInfo &info)
{
    if (!info.converted)
        return {};
    std::string text;
    if (info.container != "WAV")
        text += info.container + " ";
    if (info.sampleFormat != info.container)
        text += info.sampleFormat + " ";
    text += info.channels == 1   ? "mono"
            : info.channels == 2 ? "stereo"
                                 : std::to_string(info.channels) + " channels";
    text += " " + thousands(info.sampleRate) + " Hz";
    if (info.channels > 1)
        text += info.channel == 0 ? ", mix of the channels" : ", " + channelName(info) + " channel";
    return text;
}

namespace {

// A recording in the walk's own layout, read byte by byte as it lies on disk.
InputInfo walkLayoutInfo(const uint8_t *head, int64_t size)
{
    InputInfo info;
    info.audio = true;
    info.container = "WAV";
    info.sampleFormat = "8-bit unsigned";
    info.sampleRate = timing::kSampleRate;
    info.channels = 1;
    // Streaming writers leave the data size at 0 or $FFFFFFFF: the samples
    // then run to the end of the file.
    const uint32_t declared = le32(head + 40);
    info.frames = size - kImageHeaderSize;
    if (declared != 0 && declared != 0xFFFFFFFFu)
        info.frames = std::min<int64_t>(declared, info.frames);
    info.seconds = static_cast<double>(info.frames) / timing::kSampleRate;
    return info;
}

// A file libsndfile did not open: raw bytes the walk reads as they are, or,
// when libsndfile took it for audio it cannot decode, an error saying why.
InputInfo unopenedInfo(const std::string &path, Source &src)
{
    const int code = sf_error(nullptr);
    if (std::optional<uint32_t> rate = statedWavRate(src.file, src.size);
        rate && !rateInRange(*rate))
        fail(path, rateRefusal(*rate));
    if (code != SF_ERR_UNRECOGNISED_FORMAT)
        fail(path, sf_error_number(code));
    InputInfo info;
    info.container = "raw";
    info.sampleFormat = "8-bit unsigned";
    info.sampleRate = timing::kSampleRate;
    info.channels = 1;
    info.frames = std::max<int64_t>(0, src.size - timing::kSkippedBytes);
    info.seconds = static_cast<double>(info.frames) / timing::kSampleRate;
    return info;
}

// What an opened audio stream holds; refuses a stream that states no
// channels, a rate out of range, a stated length past the limit or a sound
// data chunk that runs past the end of the file.
InputInfo audioInfo(const std::string &path, Source &src, const SF_INFO &sfi,
                    int64_t maxWalkSamples)
{
    InputInfo info;
    info.audio = true;
    info.converted = true;
    info.container = containerName(sfi.format);
    info.sampleFormat = sampleFormatName(sfi.format);
    info.sampleRate = sfi.samplerate;
    info.channels = sfi.channels;
    if (sfi.channels <= 0)
        fail(path, "it states no channels");
    if (!rateInRange(sfi.samplerate))
        fail(path, rateRefusal(sfi.samplerate));
    // The length after conversion is known before any buffer is made; a
    // stream whose header does not state it exactly is held to the same
    // limit while it is decoded (Stream::read).
    const bool stated = sfi.frames > 0 && sfi.frames != SF_COUNT_MAX;
    if (maxWalkSamples > 0 && stated && walkLength(sfi.frames, sfi.samplerate) > maxWalkSamples)
        fail(path, lengthRefusal(walkLength(sfi.frames, sfi.samplerate), maxWalkSamples));
    if (std::optional<std::string> reason = chunkPastEnd(src.file, src.size))
        fail(path, *reason);
    return info;
}

// An audio stream opened by libsndfile, decoded kChunkFrames frames at a
// time and held to the length limit as it is.
class Stream {
public:
    Stream(const std::string &path, Source &src, SNDFILE *file, const SF_INFO &sfi,
           int64_t maxWalkSamples, Progress *progress)
        : path_(path), src_(src), file_(file), sfi_(sfi), progress_(progress),
          maxWalkSamples_(maxWalkSamples),
          maxFrames_(maxWalkSamples > 0
                         ? static_cast<int64_t>(static_cast<__int128>(maxWalkSamples) *
                                                sfi.samplerate / timing::kSampleRate) +
                               1
                         : INT64_MAX),
          nch_(static_cast<size_t>(sfi.channels))
    {
    }

    int channels() const { return sfi_.channels; }
    int rate() const { return sfi_.samplerate; }

    // Decodes the next chunk into `into` (room for chunkFrames frames);
    // returns its frames, 0 at the end.
    size_t read(std::vector<float> &into)
    {
        const sf_count_t n =
            sf_readf_float(file_, into.data(), static_cast<sf_count_t>(into.size() / nch_));
        src_.rethrow();
        if (sf_error(file_) != SF_ERR_NO_ERROR)
            fail(path_, sf_strerror(file_));
        framesRead_ += n > 0 ? n : 0;
        if (framesRead_ > maxFrames_)
            fail(path_, lengthRefusal(walkLength(framesRead_, sfi_.samplerate), maxWalkSamples_));
        // Frames decoded of those the header states (0 when it states none);
        // a second reading from the start counts again from 0.
        if (progress_)
            progress_->progress(framesRead_, std::max<int64_t>(sfi_.frames, 0));
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    // Room for one channel of the whole stream, when its header states the
    // length.
    void reserve(std::vector<float> &samples) const
    {
        if (sfi_.frames > 0 && sfi_.frames < (int64_t{1} << 34)) {
            samples.reserve(static_cast<size_t>(sfi_.frames));
            preferHugePages(samples.data(), samples.capacity() * sizeof(float));
        }
    }

    // Appends channel c of n frames (the mix for -1) to dst.
    void extract(const float *frames, size_t n, int c, std::vector<float> &dst) const
    {
        const size_t at = dst.size();
        dst.resize(at + n);
        extractChannel(frames, n, static_cast<int>(nch_), c, dst.data() + at);
    }

    // Reads channel c (the mix for -1) to the end of the stream through the
    // buffer, appending it to samples.
    void readChannel(int c, std::vector<float> &buffer, std::vector<float> &samples)
    {
        reserve(samples);
        while (size_t n = read(buffer))
            extract(buffer.data(), n, c, samples);
    }

    // Back to the stream's first frame, for a second reading.
    void rewind()
    {
        if (sf_seek(file_, 0, SEEK_SET) != 0) {
            src_.rethrow();
            fail(path_, "it cannot be read a second time from its start");
        }
        framesRead_ = 0;
    }

private:
    const std::string &path_;
    Source &src_;
    SNDFILE *file_;
    const SF_INFO &sfi_;
    Progress *const progress_;
    const int64_t maxWalkSamples_, maxFrames_;
    const size_t nch_;
    int64_t framesRead_ = 0;
};

// A ring of buffers, so that the band meter can work on earlier blocks while
// the next ones are decoded.
constexpr size_t kRing = 4;
using Ring = std::array<std::vector<float>, kRing>;

// Reads the channel that carries the tape, the loudest in the tape's band.
// The band meter measures every block of every channel on its own thread,
// beside the decoding. Every channel is kept until one leads the others
// clearly; from then on only that one. Should the whole file end up
// favouring another channel, or none lead within the first half minute, the
// file is read once more for the right one.
class LoudestChannel {
public:
    LoudestChannel(Stream &stream, Ring &buffers, std::vector<float> &samples)
        : stream_(stream), buffers_(buffers), samples_(samples),
          meter_(stream.channels(), stream.rate()), all_(static_cast<size_t>(stream.channels())),
          keepAll_(static_cast<size_t>(stream.rate()) * 30)
    {
    }

    // Reads the whole stream into samples; returns the 0-based channel read.
    int read()
    {
        try {
            for (size_t k = 0;; ++k) {
                const size_t slot = k % kRing;
                collect(slot);
                const size_t n = stream_.read(buffers_[slot]);
                if (n == 0)
                    break;
                take(slot, n);
            }
            for (size_t slot = 0; slot < kRing; ++slot)
                collect(slot);
        } catch (...) {
            for (auto &slot : pending_)
                for (std::future<double> &f : slot)
                    if (f.valid())
                        f.wait();
            throw;
        }
        const int used = meter_.loudest();
        if (leader_ < 0 && !allDropped_) {
            samples_ = std::move(all_[static_cast<size_t>(used)]);
        } else if (leader_ != used) {
            stream_.rewind();
            samples_.clear();
            stream_.readChannel(used, buffers_[0], samples_);
        }
        return used;
    }

private:
    // Adds the energies of the block in the slot, once measured.
    void collect(size_t slot)
    {
        for (size_t c = 0; c < pending_[slot].size(); ++c)
            meter_.addEnergy(static_cast<int>(c), pending_[slot][c].get());
        if (!pending_[slot].empty())
            measured_ += blockFrames_[slot];
        pending_[slot].clear();
    }

    // A channel with a band level above -60 dBFS and 20 dB above every other
    // one, after a second of sound; -1 while there is none.
    int clearLeader() const
    {
        if (measured_ < static_cast<size_t>(stream_.rate()))
            return -1;
        const int top = meter_.loudest();
        if (meter_.energy(top) < 1e-6 * static_cast<double>(measured_))
            return -1;
        for (int c = 0; c < stream_.channels(); ++c)
            if (c != top && meter_.energy(c) * 100.0 > meter_.energy(top))
                return -1;
        return top;
    }

    // The block of n frames just decoded into the slot: measured on the
    // side, and kept for the leader or for every channel.
    void take(size_t slot, size_t n)
    {
        const std::vector<float> &buf = buffers_[slot];
        if (leader_ < 0 && !allDropped_) {
            leader_ = clearLeader();
            if (leader_ >= 0) {
                stream_.reserve(samples_);
                samples_.assign(all_[static_cast<size_t>(leader_)].begin(),
                                all_[static_cast<size_t>(leader_)].end());
                all_.clear();
            }
        }
        blockFrames_[slot] = n;
        // On a thread of its own where a core is idle, else here when it is
        // collected.
        for (int c = 0; c < stream_.channels(); ++c) {
            cores::Spare core(1);
            const auto policy = core.count() > 0 ? std::launch::async : std::launch::deferred;
            pending_[slot].push_back(
                std::async(policy, [this, &buf, n, c, core = std::move(core)]() mutable {
                    const double energy = meter_.blockEnergy(buf.data(), n, c);
                    core.giveBack();
                    return energy;
                }));
        }
        if (leader_ >= 0) {
            stream_.extract(buf.data(), n, leader_, samples_);
        } else if (!allDropped_) {
            for (int c = 0; c < stream_.channels(); ++c)
                stream_.extract(buf.data(), n, c, all_[static_cast<size_t>(c)]);
            if (all_[0].size() > keepAll_) {
                allDropped_ = true;
                all_ = {};
            }
        }
    }

    Stream &stream_;
    Ring &buffers_;
    std::vector<float> &samples_;
    BandMeter meter_;
    std::vector<std::vector<float>> all_;
    const size_t keepAll_;
    int leader_ = -1; // the channel kept alone, -1 while all are kept
    bool allDropped_ = false;
    size_t measured_ = 0; // frames of the blocks whose energies are in
    std::array<std::vector<std::future<double>>, kRing> pending_;
    std::array<size_t, kRing> blockFrames_{};
};

// The chosen channel held in memory, for formats that cannot be read again
// from any sample on exactly.
class HeldChannel final : public ChannelSamples {
public:
    HeldChannel(std::shared_ptr<const std::vector<float>> samples, int rate)
        : samples_(std::move(samples)), rate_(rate)
    {
    }
    int64_t size() const override { return static_cast<int64_t>(samples_->size()); }
    int rate() const override { return rate_; }
    void read(int64_t from, int64_t to, std::vector<float> &out) const override
    {
        from = std::clamp<int64_t>(from, 0, size());
        to = std::clamp<int64_t>(to, from, size());
        out.assign(samples_->begin() + from, samples_->begin() + to);
    }

private:
    std::shared_ptr<const std::vector<float>> samples_;
    int rate_;
};

// When the file was last written, to tell that it has not changed since it
// was opened; the epoch when it cannot be told.
std::filesystem::file_time_type writeTime(const std::string &path)
{
    std::error_code err;
    const std::filesystem::file_time_type t = std::filesystem::last_write_time(path, err);
    return err ? std::filesystem::file_time_type{} : t;
}

// The chosen channel decoded again from the file, a stretch at a time.
class DecodedChannel final : public ChannelSamples {
public:
    DecodedChannel(const std::string &path, const SF_INFO &sfi, int channel)
        : path_(path), sfi_(sfi), channel_(channel), written_(writeTime(path))
    {
    }
    int64_t size() const override { return sfi_.frames; }
    int rate() const override { return sfi_.samplerate; }
    void read(int64_t from, int64_t to, std::vector<float> &out) const override
    {
        from = std::clamp<int64_t>(from, 0, size());
        to = std::clamp<int64_t>(to, from, size());
        out.resize(static_cast<size_t>(to - from));
        if (to == from)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            if (!decoder_) {
                if (writeTime(path_) != written_)
                    failDecode(path_, "it has changed since it was opened");
                decoder_ = std::make_unique<Decoder>(path_, sfi_);
                frames_.resize(kFeedChunk * static_cast<size_t>(sfi_.channels));
            }
            decoder_->seek(from);
            for (int64_t at = from; at < to; at += static_cast<int64_t>(kFeedChunk)) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(kFeedChunk, to - at));
                decoder_->read(frames_.data(), n);
                extractChannel(frames_.data(), n, sfi_.channels, channel_,
                               out.data() + (at - from));
            }
        } catch (...) {
            decoder_.reset();
            throw;
        }
    }

private:
    const std::string path_;
    const SF_INFO sfi_;
    const int channel_; // 0-based, -1 for the mix
    const std::filesystem::file_time_type written_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Decoder> decoder_;
    mutable std::vector<float> frames_;
};

// The 8-bit image the walk reads, converted from the decoded samples.
std::shared_ptr<std::vector<uint8_t>> walkImage(const std::vector<float> &samples, int rate)
{
    auto image = std::make_shared<std::vector<uint8_t>>(kImageHeaderSize, 0);
    toWalkSamples(samples.data(), samples.size(), rate, levelFor(samples.data(), samples.size()),
                  *image);
    return image;
}

// Writes the image's header; refuses an image too long for one.
void finishImage(const std::string &path, std::vector<uint8_t> &image)
{
    const size_t dataBytes = image.size() - kImageHeaderSize;
    if (dataBytes > 0xFFFFFFFFu - 36)
        fail(path, "it is too long for an 8-bit WAV image");
    writeImageHeader(image.data(), static_cast<uint32_t>(dataBytes));
}

// Decodes the chosen channel of an opened audio stream into memory and
// converts it there: for the streams that cannot be read block by block.
Imported decodeWhole(const std::string &path, Source &src, SNDFILE *file, const SF_INFO &sfi,
                     ChannelChoice choice, int64_t maxWalkSamples, Progress *progress)
{
    Imported out;
    InputInfo &info = out.info;
    info = audioInfo(path, src, sfi, maxWalkSamples);
    Stream stream(path, src, file, sfi, maxWalkSamples, progress);
    const int channel = chosenChannel(path, choice, sfi.channels);
    const bool pick = choice.kind == ChannelChoice::Auto && sfi.channels > 1;
    Ring buffers;
    for (size_t k = 0; k < (pick ? kRing : 1); ++k)
        buffers[k].resize(static_cast<size_t>(chunkFrames(sfi)) *
                          static_cast<size_t>(sfi.channels));

    auto samples = std::make_shared<std::vector<float>>();
    int used = channel;
    if (pick)
        used = LoudestChannel(stream, buffers, *samples).read();
    else
        stream.readChannel(channel, buffers[0], *samples);
    info.channel = used + 1;

    const int64_t decoded = static_cast<int64_t>(samples->size());
    if (exactLength(sfi.format) && decoded < sfi.frames)
        fail(path, "the stream is cut short (" + thousands(decoded) + " of " +
                       thousands(sfi.frames) + " sample frames decoded)");
    if (decoded == 0)
        fail(path, "it holds no samples");
    info.frames = decoded;
    info.seconds = static_cast<double>(decoded) / sfi.samplerate;

    auto image = walkImage(*samples, sfi.samplerate);
    finishImage(path, *image);
    out.image = std::move(image);
    out.sampleRate = sfi.samplerate;
    out.channel = std::make_shared<HeldChannel>(std::move(samples), sfi.samplerate);
    return out;
}

// Streams that can be read from any frame on with the same samples as from
// the start, and that state their length exactly: uncompressed PCM and
// FLAC, of a few channels.
constexpr int kMaxStreamedChannels = 8;
bool streamable(const SF_INFO &sfi)
{
    if (!sfi.seekable || !exactLength(sfi.format) || sfi.frames <= 0 ||
        sfi.frames == SF_COUNT_MAX || sfi.channels < 1 || sfi.channels > kMaxStreamedChannels)
        return false;
    switch (sfi.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return true;
    default: return false;
    }
}

// How far the two passes of a streamed conversion have come, told from the
// thread that started them: each pass is half of the frames.
class Passes {
public:
    Passes(Progress *progress, int64_t frames)
        : progress_(progress), frames_(frames), caller_(std::this_thread::get_id())
    {
    }
    void add(int64_t frames)
    {
        const int64_t done = done_.fetch_add(frames) + frames;
        if (progress_ && std::this_thread::get_id() == caller_)
            progress_->progress(std::min(frames_, done / 2), frames_);
    }
    void finish()
    {
        if (progress_)
            progress_->progress(frames_, frames_);
    }

private:
    Progress *const progress_;
    const int64_t frames_;
    const std::thread::id caller_;
    std::atomic<int64_t> done_{0};
};

// Runs work(state, k) for k in [0, count) on this thread and on up to seven
// more, as many as there are idle cores (now, or as they become idle while
// the work lasts), each with a state made by make() on its own thread and
// handed to done() when the thread has no more work; raises the first error
// once all have ended.
template <class Make, class Work, class Done>
void onThreads(size_t count, Make &&make, Work &&work, Done &&done)
{
    std::exception_ptr error;
    std::mutex errorMutex;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::optional<cores::Helpers> helpers;
    auto run = [&] {
        try {
            auto state = make();
            for (size_t k; !failed && (k = next.fetch_add(1)) < count;) {
                work(state, k);
                helpers->recruit();
            }
            if (!failed)
                done(state);
        } catch (...) {
            failed = true;
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error)
                error = std::current_exception();
        }
    };
    helpers.emplace(static_cast<int>(std::min<size_t>(count, 8)) - 1, run);
    helpers->recruit();
    run();
    helpers->join();
    if (error)
        std::rethrow_exception(error);
}

// The first pass: every channel that may be chosen (all of them for the
// automatic choice, else the one named or the mix), measured block by block.
// The frames are cut into units of chunkFrames, as the reading in memory
// decodes them, so that each unit's band energy is that reading's block's.
// Each level block is measured by the unit it starts in, which reads on to
// its end.
class Survey {
public:
    Survey(const std::string &path, const SF_INFO &sfi, bool pick, int channel, Passes &passes)
        : path_(path), sfi_(sfi), pick_(pick), channel_(channel), passes_(passes),
          frames_(static_cast<size_t>(sfi.frames)), nch_(static_cast<size_t>(sfi.channels)),
          candidates_(pick ? nch_ : 1), unit_(static_cast<size_t>(chunkFrames(sfi))),
          units_((frames_ + unit_ - 1) / unit_), layout_(frames_),
          meter_(sfi.channels, sfi.samplerate), figures_(candidates_ * layout_.blocks()),
          energies_(pick ? units_ * nch_ : 0)
    {
        for (size_t c = 0; c < candidates_; ++c)
            extremes_.emplace_back(layout_.extremes());
    }

    void run()
    {
        onThreads(
            units_, [&] { return std::make_unique<Worker>(*this); },
            [&](std::unique_ptr<Worker> &w, size_t u) { w->unit(u); },
            [&](std::unique_ptr<Worker> &w) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (size_t c = 0; c < candidates_; ++c)
                    extremes_[c].merge(std::move(w->extremes[c]));
            });
    }

    // The channel read (0-based, -1 for the mix) and its level; nothing when
    // the level needs every sample in memory.
    std::optional<std::pair<int, Level>> result()
    {
        int used = channel_;
        size_t candidate = 0;
        if (pick_) {
            // BandMeter's sums of the blocks' energies, in order, and its
            // choice.
            std::vector<double> energy(nch_, 0.0);
            for (size_t u = 0; u < units_; ++u)
                for (size_t c = 0; c < nch_; ++c)
                    energy[c] += energies_[u * nch_ + c];
            size_t best = 0;
            for (size_t c = 1; c < nch_; ++c)
                if (energy[c] > energy[best])
                    best = c;
            used = static_cast<int>(best);
            candidate = best;
        }
        std::optional<Level> level = levelFrom(
            layout_, figures_.data() + candidate * layout_.blocks(), extremes_[candidate]);
        if (!level)
            return std::nullopt;
        return std::make_pair(used, *level);
    }

private:
    // The frames read at a time: whole level blocks.
    static constexpr size_t kSegmentBlocks = 4;

    struct Worker {
        explicit Worker(Survey &s)
            : survey(s), decoder(s.path_, s.sfi_), frames(kSegmentBlocks * kLevelBlock * s.nch_),
              channel(kSegmentBlocks * kLevelBlock)
        {
            for (size_t c = 0; c < s.candidates_; ++c)
                extremes.emplace_back(s.layout_.extremes());
        }

        void unit(size_t u)
        {
            Survey &s = survey;
            const LevelLayout &layout = s.layout_;
            const size_t u0 = u * s.unit_, u1 = std::min(s.frames_, u0 + s.unit_);
            // The level blocks that start in the unit: [first, last).
            size_t first = layout.blockAt(u0);
            if (layout.start(first) < u0)
                ++first;
            const size_t last = layout.blockAt(u1 - 1) + 1;
            std::optional<BandMeter::Block> energy;
            if (s.pick_)
                energy.emplace(s.meter_);
            // The frames before the first block's start belong to the block
            // of the unit before: only their energy is wanted here.
            const size_t head = first < last ? layout.start(first) : u1;
            if (energy) {
                decoder.seek(static_cast<int64_t>(u0));
                for (size_t a = u0; a < head; a += kLevelBlock) {
                    const size_t n = std::min(kLevelBlock, head - a);
                    decoder.read(frames.data(), n);
                    energy->add(frames.data(), n);
                }
            }
            if (first < last)
                decoder.seek(static_cast<int64_t>(head));
            for (size_t b = first; b < last; b += kSegmentBlocks) {
                const size_t bEnd = std::min(last, b + kSegmentBlocks);
                const size_t from = layout.start(b), to = layout.start(bEnd);
                decoder.read(frames.data(), to - from);
                if (energy && from < u1)
                    energy->add(frames.data(), std::min(to, u1) - from);
                for (size_t c = 0; c < s.candidates_; ++c)
                    measure(c, b, bEnd);
            }
            if (energy)
                for (size_t c = 0; c < s.nch_; ++c)
                    s.energies_[u * s.nch_ + c] = energy->energy(static_cast<int>(c));
            s.passes_.add(static_cast<int64_t>(u1 - u0));
        }

        // The level blocks [b, bEnd) of candidate c, whose frames are read.
        void measure(size_t c, size_t b, size_t bEnd)
        {
            Survey &s = survey;
            const LevelLayout &layout = s.layout_;
            const size_t from = layout.start(b);
            const size_t n = layout.start(bEnd) - from;
            extractChannel(frames.data(), n, s.sfi_.channels,
                           s.pick_ ? static_cast<int>(c) : s.channel_, channel.data());
            BlockFigures *fig = s.figures_.data() + c * layout.blocks();
            const bool full = bEnd - b == 4 && n == 4 * kLevelBlock;
            if (full)
                blockFigures4(channel.data(), fig + b);
            for (size_t k = b; k < bEnd; ++k) {
                const float *x = channel.data() + (layout.start(k) - from);
                const size_t len = layout.start(k + 1) - layout.start(k);
                if (!full)
                    fig[k] = blockFigures(x, len);
                extremes[c].add(x, len, fig[k].lo, fig[k].hi);
            }
        }

        Survey &survey;
        Decoder decoder;
        std::vector<float> frames, channel;
        std::vector<Extremes> extremes;
    };

    const std::string &path_;
    const SF_INFO &sfi_;
    const bool pick_;
    const int channel_;
    Passes &passes_;
    const size_t frames_, nch_, candidates_, unit_, units_;
    const LevelLayout layout_;
    const BandMeter meter_;
    std::vector<BlockFigures> figures_; // candidates_ rows of layout_.blocks()
    std::vector<double> energies_;      // units_ rows of nch_
    std::vector<Extremes> extremes_;
    std::mutex mutex_;
};

// The second pass's input: the chosen channel decoded again, piece by piece.
class DecodedFeed final : public SampleFeed {
public:
    DecodedFeed(const std::string &path, const SF_INFO &sfi, int channel, Passes &passes)
        : decoder_(path, sfi), channels_(sfi.channels), channel_(channel), passes_(passes),
          frames_(kFrames * static_cast<size_t>(sfi.channels)), samples_(kFeedChunk)
    {
    }
    const float *fetch(size_t at, size_t n) override
    {
        decoder_.seek(static_cast<int64_t>(at));
        for (size_t done = 0; done < n; done += kFrames) {
            const size_t m = std::min(kFrames, n - done);
            decoder_.read(frames_.data(), m);
            extractChannel(frames_.data(), m, channels_, channel_, samples_.data() + done);
        }
        passes_.add(static_cast<int64_t>(n));
        return samples_.data();
    }

private:
    static constexpr size_t kFrames = 4096; // decoded at a time
    Decoder decoder_;
    const int channels_, channel_;
    Passes &passes_;
    std::vector<float> frames_, samples_;
};

struct Streamed {
    std::shared_ptr<std::vector<uint8_t>> image;
    int used = 0; // the channel read, 0-based, -1 for the mix
};

// Converts a stream that can be read block by block in its two passes; the
// same image to the bit as decodeWhole's. Nothing when the level needs every
// sample in memory; throws when the stream cannot be read so (decodeWhole
// then says why, as it does).
std::optional<Streamed> decodeStreamed(const std::string &path, const SF_INFO &sfi,
                                       ChannelChoice choice, int channel, Progress *progress)
{
    const bool pick = choice.kind == ChannelChoice::Auto && sfi.channels > 1;
    Passes passes(progress, sfi.frames);
    // The survey's figures are dropped before the second pass.
    const std::optional<std::pair<int, Level>> chosen = [&] {
        Survey survey(path, sfi, pick, channel, passes);
        survey.run();
        return survey.result();
    }();
    if (!chosen)
        return std::nullopt;
    const int used = chosen->first;

    auto image = std::make_shared<std::vector<uint8_t>>(kImageHeaderSize, 0);
    toWalkSamples(
        static_cast<size_t>(sfi.frames), sfi.samplerate, chosen->second,
        [&] { return std::make_unique<DecodedFeed>(path, sfi, used, passes); }, *image);
    passes.finish();
    return Streamed{std::move(image), used};
}

// Decodes the chosen channel of an opened audio stream and converts it.
Imported decodeAudio(const std::string &path, Source &src, SNDFILE *file, const SF_INFO &sfi,
                     ChannelChoice choice, int64_t maxWalkSamples, Progress *progress)
{
    const InputInfo info = audioInfo(path, src, sfi, maxWalkSamples);
    const int channel = chosenChannel(path, choice, sfi.channels);
    if (streamable(sfi)) {
        std::optional<Streamed> streamed;
        try {
            streamed = decodeStreamed(path, sfi, choice, channel, progress);
        } catch (const std::exception &) {
            // Read in memory from the start, which tells what is wrong.
            streamed.reset();
        }
        if (streamed) {
            Imported out;
            out.info = info;
            out.info.channel = streamed->used + 1;
            out.info.frames = sfi.frames;
            out.info.seconds = static_cast<double>(sfi.frames) / sfi.samplerate;
            finishImage(path, *streamed->image);
            out.image = std::move(streamed->image);
            out.sampleRate = sfi.samplerate;
            out.channel = std::make_shared<DecodedChannel>(path, sfi, streamed->used);
            return out;
        }
        if (sf_seek(file, 0, SEEK_SET) != 0) {
            src.rethrow();
            fail(path, "it cannot be read a second time from its start");
        }
    }
    return decodeWhole(path, src, file, sfi, choice, maxWalkSamples, progress);
}

Imported importWhole(const std::string &path, ChannelChoice choice, int64_t maxWalkSamples,
                     Progress *progress)
{
    Source src;
    src.file.open(path); // the errors of the byte-by-byte open, word for word
    src.size = src.file.size();

    Imported out;
    uint8_t head[kImageHeaderSize];
    const int got = src.file.read(head, kImageHeaderSize);
    if (isWalkLayout(head, static_cast<size_t>(got))) {
        out.info = walkLayoutInfo(head, src.size);
        return out;
    }

    SF_INFO sfi{};
    SndFile sf;
    sf.f = openSource(src, sfi);
    if (!sf.f) {
        out.info = unopenedInfo(path, src);
        return out;
    }
    return decodeAudio(path, src, sf.f, sfi, choice, maxWalkSamples, progress);
}

} // namespace

Imported importRecording(const std::string &path, ChannelChoice choice, int64_t maxWalkSamples,
                         Progress *progress)
{
    try {
        return importWhole(path, choice, maxWalkSamples, progress);
    } catch (const std::bad_alloc &) {
        throw IOError(IOError::Reason::Other,
                      "Cannot decode " + path + ": not enough memory to convert it");
    }
}

Extent recordingExtent(const std::string &path)
{
    Extent e;
    try {
        Source src;
        src.file.open(path);
        src.size = src.file.size();
        uint8_t head[kImageHeaderSize];
        const int got = src.file.read(head, kImageHeaderSize);
        if (isWalkLayout(head, static_cast<size_t>(got))) {
            e.frames = e.walkSamples = std::max<int64_t>(0, src.size - kImageHeaderSize);
            return e;
        }
        SF_INFO sfi{};
        SndFile sf;
        sf.f = openSource(src, sfi);
        if (!sf.f) {
            if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                e.frames = e.walkSamples = std::max<int64_t>(0, src.size - timing::kSkippedBytes);
            return e;
        }
        if (sfi.frames > 0 && sfi.frames != SF_COUNT_MAX && rateInRange(sfi.samplerate)) {
            e.frames = sfi.frames;
            e.walkSamples = walkLength(sfi.frames, sfi.samplerate);
            e.channels = std::max(sfi.channels, 1);
            // The decoding buffers and, while no channel leads, the first
            // half minute of every channel.
            const int64_t kept = std::min<int64_t>(sfi.frames, int64_t{sfi.samplerate} * 30);
            e.channelBytes = static_cast<int64_t>(sizeof(float)) * e.channels *
                             (int64_t{kRing} * chunkFrames(sfi) + kept);
        }
    } catch (const std::exception &) {
        return {};
    }
    return e;
}

} // namespace t2000::audio
