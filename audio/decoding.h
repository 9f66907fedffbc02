// An audio file opened through libsndfile and read in blocks of frames: the
// import's passes and the on-demand reading of a converted recording's
// channel share it. libsndfile reads the file through an InFile, so that a
// failing device raises the same errors as the byte-by-byte reading.
#pragma once

#include "core/files.h"

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace t2000::audio {

// Throws the IOError of a recording that cannot be decoded: "Cannot decode
// PATH: REASON", libsndfile's own wording of a reason tidied.
[[noreturn]] void failDecode(const std::string &path, std::string reason);

// The file behind libsndfile's virtual input/output. An exception raised
// while libsndfile reads is kept and raised again once libsndfile has
// returned.
struct Source {
    InFile file;
    int64_t pos = 0;
    int64_t size = 0;
    std::exception_ptr error;

    static sf_count_t length(void *self);
    static sf_count_t seek(sf_count_t offset, int whence, void *self);
    static sf_count_t read(void *dst, sf_count_t count, void *self);
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t tell(void *self);

    void rethrow() const
    {
        if (error)
            std::rethrow_exception(error);
    }
};

// Opens the source for libsndfile: the handle (null when libsndfile does not
// take the file, sf_error(nullptr) then says why) and what it found in sfi.
SNDFILE *openSource(Source &src, SF_INFO &sfi);

// One more reading of a file the import has opened and described before:
// opened again by path, refused (IOError) unless libsndfile finds the same
// stream in it, and read from any frame on.
class Decoder {
public:
    Decoder(const std::string &path, const SF_INFO &expected);
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    ~Decoder();

    int channels() const { return sfi_.channels; }
    // The frame the next read starts at.
    int64_t position() const { return pos_; }
    // Moves to the frame; throws when the stream cannot move there.
    void seek(int64_t frame);
    // Decodes exactly n frames, interleaved, into frames (room for
    // n * channels() floats); throws when the stream ends or fails first.
    void read(float *frames, size_t n);

private:
    const std::string path_;
    Source src_;
    SF_INFO sfi_{};
    SNDFILE *file_ = nullptr;
    int64_t pos_ = 0;
};

// Writes channel c of n interleaved frames of `channels` channels (the mean
// of them all for c = -1) to dst.
void extractChannel(const float *frames, size_t n, int channels, int c, float *dst);

} // namespace t2000::audio
