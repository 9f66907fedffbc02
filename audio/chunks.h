// The chunks of a RIFF WAVE or AIFF file, read byte by byte for what
// libsndfile does not say: a sound data chunk that claims more bytes than the
// file holds, and the sample rate a WAV file states where libsndfile refuses
// it. Also the byte order's readers the import's own header checks use.
#pragma once

#include "core/files.h"

#include <cstdint>
#include <optional>
#include <string>

namespace t2000::audio {

inline uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

inline uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A RIFF or AIFF file of fileSize bytes whose sound data chunk claims more
// bytes than the file holds (streaming writers' sizes 0 and $FFFFFFFF
// excepted): the reason, or nothing.
std::optional<std::string> chunkPastEnd(InFile &file, int64_t fileSize);

// The sample rate a RIFF WAV file's format chunk states, or nothing for
// another file.
std::optional<uint32_t> statedWavRate(InFile &file, int64_t fileSize);

} // namespace t2000::audio
