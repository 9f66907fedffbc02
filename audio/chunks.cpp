#include "audio/chunks.h"

#include <cstring>

namespace t2000::audio {

namespace {

// The kind of chunked file: RIFF WAVE (sizes little-endian), AIFF or AIFC
// (big-endian), or neither.
enum class Chunked { None, Riff, Aiff };

Chunked chunkedKind(InFile &file)
{
    uint8_t h[12];
    file.seek(0);
    if (file.read(h, 12) != 12)
        return Chunked::None;
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0)
        return Chunked::Riff;
    if (std::memcmp(h, "FORM", 4) == 0 &&
        (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0))
        return Chunked::Aiff;
    return Chunked::None;
}

// Calls fn(id, size, at) for each chunk from byte 12 on, at being where its
// 8-byte head starts, until fn returns true or the file ends.
template <class F> void eachChunk(InFile &file, int64_t fileSize, Chunked kind, F &&fn)
{
    int64_t at = 12;
    while (at + 8 <= fileSize) {
        uint8_t c[8];
        file.seek(at);
        if (file.read(c, 8) != 8)
            return;
        const uint32_t size = kind == Chunked::Riff ? le32(c + 4) : be32(c + 4);
        if (fn(c, size, at))
            return;
        at += 8 + int64_t{size} + (size & 1);
    }
}

} // namespace

// A RIFF or AIFF file whose sound data chunk claims more bytes than the file
// holds (streaming writers' sizes 0 and $FFFFFFFF excepted): the reason, or
// nothing.
std::optional<std::string> chunkPastEnd(InFile &file, int64_t fileSize)
{
    const Chunked kind = chunkedKind(file);
    if (kind == Chunked::None)
        return std::nullopt;
    const char *tag = kind == Chunked::Riff ? "data" : "SSND";
    std::optional<std::string> reason;
    eachChunk(file, fileSize, kind, [&](const uint8_t *id, uint32_t size, int64_t at) {
        if (std::memcmp(id, tag, 4) != 0)
            return false;
        if (size != 0 && size != 0xFFFFFFFFu && at + 8 + int64_t{size} > fileSize)
            reason = "its " + std::string(tag) + " chunk of " + std::to_string(size) +
                     " bytes runs past the end of the file (" + std::to_string(fileSize - at - 8) +
                     " bytes left)";
        return true;
    });
    return reason;
}

// The sample rate a RIFF WAV file's format chunk states, read byte by byte:
// libsndfile refuses some rates without saying which.
std::optional<uint32_t> statedWavRate(InFile &file, int64_t fileSize)
{
    if (chunkedKind(file) != Chunked::Riff)
        return std::nullopt;
    std::optional<uint32_t> rate;
    eachChunk(file, fileSize, Chunked::Riff, [&](const uint8_t *id, uint32_t, int64_t at) {
        if (std::memcmp(id, "fmt ", 4) != 0)
            return false;
        uint8_t f[8];
        file.seek(at + 8);
        if (file.read(f, 8) == 8)
            rate = le32(f + 4);
        return true;
    });
    return rate;
}

} // namespace t2000::audio
