#include "audio/import.h"

#include "core/progress.h"

#include "audio/chunks.h"
#include "audio/convert.h"
#include "core/errors.h"
#include "core/files.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <optional>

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
    // libsndfile's messages of a failed decode begin so.
    if (reason.rfind("Error : ", 0) == 0)
        reason.erase(0, 8);
    // What libsndfile says when its MP3 or other stream decoder finds nothing
    // it can read in a file it took for one (it reads through our own
    // functions, so the file itself is there and regular).
    if (reason.find("not a regular file (possibly a pipe?)") != std::string::npos)
        reason = "its stream cannot be read (cut short or damaged)";
    throw IOError(IOError::Reason::Other, "Cannot decode " + path + ": " + reason);
}

// libsndfile reads the file through the InFile, so that a failing device
// raises the same errors as the byte-by-byte reading. An exception is kept
// and raised again once libsndfile has returned.
struct Source {
    InFile file;
    int64_t pos = 0;
    int64_t size = 0;
    std::exception_ptr error;

    static sf_count_t length(void *self) { return static_cast<Source *>(self)->size; }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        Source &s = *static_cast<Source *>(self);
        int64_t to = whence == SEEK_SET   ? offset
                     : whence == SEEK_CUR ? s.pos + offset
                                          : s.size + offset;
        if (to < 0)
            return -1;
        s.pos = to;
        return to;
    }
    static sf_count_t read(void *dst, sf_count_t count, void *self)
    {
        Source &s = *static_cast<Source *>(self);
        try {
            s.file.seek(s.pos);
            sf_count_t done = 0;
            auto *out = static_cast<uint8_t *>(dst);
            while (done < count) {
                int want = static_cast<int>(std::min<sf_count_t>(count - done, 1 << 20));
                int got = s.file.read(out + done, want);
                done += got;
                if (got < want)
                    break;
            }
            s.pos += done;
            return done;
        } catch (...) {
            if (!s.error)
                s.error = std::current_exception();
            return 0;
        }
    }
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t tell(void *self) { return static_cast<Source *>(self)->pos; }

    void rethrow() const
    {
        if (error)
            std::rethrow_exception(error);
    }
};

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
        float *d = dst.data() + at;
        if (c >= 0) {
            const float *srcp = frames + c;
            for (size_t i = 0; i < n; ++i)
                d[i] = srcp[i * nch_];
        } else {
            const float share = 1.0f / static_cast<float>(nch_);
            for (size_t i = 0; i < n; ++i) {
                float sum = 0;
                for (size_t k = 0; k < nch_; ++k)
                    sum += frames[i * nch_ + k];
                d[i] = sum * share;
            }
        }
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
        for (int c = 0; c < stream_.channels(); ++c)
            pending_[slot].push_back(std::async(std::launch::async, [this, &buf, n, c] {
                return meter_.blockEnergy(buf.data(), n, c);
            }));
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

// The 8-bit image the walk reads, converted from the decoded samples.
std::shared_ptr<std::vector<uint8_t>> walkImage(const std::string &path,
                                                const std::vector<float> &samples, int rate)
{
    auto image = std::make_shared<std::vector<uint8_t>>(kImageHeaderSize, 0);
    toWalkSamples(samples.data(), samples.size(), rate, levelFor(samples.data(), samples.size()),
                  *image);
    const size_t dataBytes = image->size() - kImageHeaderSize;
    if (dataBytes > 0xFFFFFFFFu - 36)
        fail(path, "it is too long for an 8-bit WAV image");
    writeImageHeader(image->data(), static_cast<uint32_t>(dataBytes));
    return image;
}

// Decodes the chosen channel of an opened audio stream and converts it.
Imported decodeAudio(const std::string &path, Source &src, SNDFILE *file, const SF_INFO &sfi,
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

    out.image = walkImage(path, *samples, sfi.samplerate);
    out.sampleRate = sfi.samplerate;
    out.samples = std::move(samples);
    return out;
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

    SF_VIRTUAL_IO io{&Source::length, &Source::seek, &Source::read, &Source::write, &Source::tell};
    SF_INFO sfi{};
    SndFile sf;
    sf.f = sf_open_virtual(&io, SFM_READ, &sfi, &src);
    src.rethrow();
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
        SF_VIRTUAL_IO io{&Source::length, &Source::seek, &Source::read, &Source::write,
                         &Source::tell};
        SF_INFO sfi{};
        SndFile sf;
        sf.f = sf_open_virtual(&io, SFM_READ, &sfi, &src);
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
