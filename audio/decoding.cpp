/*
 * Bridges libsndfile's callbacks to an InFile and turns its failures into exceptions. openSource
 * hands libsndfile the Source's address, so each read or seek on the handle comes back through the
 * static callbacks, which share pos and error. A callback can only record an exception; whoever
 * called libsndfile must then call rethrow before judging the result. Decoder does so after each
 * seek and read, and extractChannel picks one channel out of the interleaved frames it delivers.
 */
#include "audio/decoding.h"

#include "core/errors.h"

#include <algorithm>

namespace t2000::audio {

void failDecode(const std::string &path, std::string reason)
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

sf_count_t Source::length(void *self)
{
    return static_cast<Source *>(self)->size;
}

sf_count_t Source::seek(sf_count_t offset, int whence, void *self)
{
    Source &s = *static_cast<Source *>(self);
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end. A target past the end is
    // accepted; only a negative one is refused.
    int64_t to = whence == SEEK_SET   ? offset
                 : whence == SEEK_CUR ? s.pos + offset
                                      : s.size + offset;
    if (to < 0)
        return -1;
    s.pos = to;
    return to;
}

sf_count_t Source::read(void *dst, sf_count_t count, void *self)
{
    Source &s = *static_cast<Source *>(self);
    try {
        // pos is the position that counts: the file is also read directly, outside these
        // callbacks, so its own position may have moved.
        s.file.seek(s.pos);
        sf_count_t done = 0;
        auto *out = static_cast<uint8_t *>(dst);
        while (done < count) {
            // InFile takes an int count, so a large request goes in steps of at most 1 MiB: 2.5
            // MiB is read as 1, 1 and 0.5.
            int want = static_cast<int>(std::min<sf_count_t>(count - done, 1 << 20));
            int got = s.file.read(out + done, want);
            done += got;
            if (got < want)
                break;
        }
        s.pos += done;
        return done;
    } catch (...) {
        // An exception must not unwind through libsndfile's C code. The first one is kept, and the
        // 0 returned looks like the end of the file until rethrow is called.
        if (!s.error)
            s.error = std::current_exception();
        return 0;
    }
}

sf_count_t Source::tell(void *self)
{
    return static_cast<Source *>(self)->pos;
}

SNDFILE *openSource(Source &src, SF_INFO &sfi)
{
    SF_VIRTUAL_IO io{&Source::length, &Source::seek, &Source::read, &Source::write, &Source::tell};
    sfi = SF_INFO{};
    SNDFILE *f = sf_open_virtual(&io, SFM_READ, &sfi, &src);
    // Tested before the handle, since a failed read can make libsndfile refuse the file or open it
    // on partial data.
    if (src.error) {
        if (f)
            sf_close(f);
        src.rethrow();
    }
    return f;
}

Decoder::Decoder(const std::string &path, const SF_INFO &expected) : path_(path)
{
    src_.file.open(path);
    src_.size = src_.file.size();
    file_ = openSource(src_, sfi_);
    if (!file_)
        failDecode(path_, sf_error_number(sf_error(nullptr)));
    // Callers size their buffers from the expected description, so another channel count would
    // make read overrun them.
    if (sfi_.frames != expected.frames || sfi_.channels != expected.channels ||
        sfi_.samplerate != expected.samplerate || sfi_.format != expected.format)
        failDecode(path_, "it has changed since it was opened");
}

Decoder::~Decoder()
{
    if (file_)
        sf_close(file_);
}

void Decoder::seek(int64_t frame)
{
    // Consecutive stretches thus decode straight on, without a seek.
    if (frame == pos_)
        return;
    const sf_count_t at = sf_seek(file_, frame, SEEK_SET);
    src_.rethrow();
    if (at != frame)
        failDecode(path_, "it cannot be read from sample frame " + std::to_string(frame));
    pos_ = frame;
}

void Decoder::read(float *frames, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const sf_count_t got =
            sf_readf_float(file_, frames + done * static_cast<size_t>(sfi_.channels),
                           static_cast<sf_count_t>(n - done));
        // The device's own error goes first; otherwise it would be reported as a decoding fault or
        // an early end.
        src_.rethrow();
        if (sf_error(file_) != SF_ERR_NO_ERROR)
            failDecode(path_, sf_strerror(file_));
        if (got <= 0)
            failDecode(path_, "the stream ends before sample frame " +
                                  std::to_string(pos_ + static_cast<int64_t>(n)));
        done += static_cast<size_t>(got);
        pos_ += got;
    }
}

void extractChannel(const float *frames, size_t n, int channels, int c, float *dst)
{
    const size_t nch = static_cast<size_t>(channels);
    if (c >= 0 && nch == 2) {
        const float *src = frames + c;
        for (size_t i = 0; i < n; ++i)
            dst[i] = src[2 * i];
        return;
    }
    if (c >= 0) {
        const float *src = frames + c;
        for (size_t i = 0; i < n; ++i)
            dst[i] = src[i * nch];
        return;
    }
    // For stereo 0.5 and -0.25 the sum 0.25 times 0.5 gives 0.125.
    const float share = 1.0f / static_cast<float>(nch);
    for (size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (size_t k = 0; k < nch; ++k)
            sum += frames[i * nch + k];
        dst[i] = sum * share;
    }
}

} // namespace t2000::audio
