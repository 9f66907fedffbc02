// The audio import on any file: every container libsndfile reads (WAV, AIFF,
// FLAC, Ogg, MP3, ...) and anything it does not. The import either gives an
// 8-bit image the walk can read, keeps the file for byte-by-byte reading, or
// raises the project's input/output error; nothing may crash.
#include "audio/import.h"
#include "core/errors.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int fd = ::memfd_create("recording", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size))
        std::abort();
    // The channel choice comes from the last byte, which most containers
    // leave to their sample data.
    t2000::audio::ChannelChoice choice;
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    choice.kind = static_cast<t2000::audio::ChannelChoice::Kind>(pick % 5);
    choice.number = 1 + (pick >> 3) % 4;
    try {
        const t2000::audio::Imported in = t2000::audio::importRecording(path, choice);
        if (in.info.converted) {
            // A converted image is a canonical WAV head and one byte a sample.
            if (!in.image || in.image->size() < 44 || !in.channel)
                std::abort();
        } else if (in.image) {
            std::abort();
        }
    } catch (const t2000::IOError &) {
    }
    return 0;
}
