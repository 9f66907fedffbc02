// A file in memory that libsndfile writes and reads through its virtual I/O:
// the synthesizer's encoded forms are made without touching the disk.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace t2000::synth {

// Static callbacks work on a byte vector and one position shared by reads and writes. Each gets
// its object back from the user-data pointer, so the MemoryFile must stay at one address while a
// sound file is open on it.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;

    static sf_count_t length(void *self) { return static_cast<sf_count_t>(of(self).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        MemoryFile &s = of(self);
        const sf_count_t to = whence == SEEK_SET ? offset
                              : whence == SEEK_CUR
                                  ? s.pos + offset
                                  : static_cast<sf_count_t>(s.bytes.size()) + offset;
        // A target before the start leaves pos as it was; one beyond the end is accepted, and the
        // vector grows only at the next write.
        if (to < 0)
            return -1;
        s.pos = to;
        return to;
    }
    static sf_count_t read(void *dst, sf_count_t count, void *self)
    {
        MemoryFile &s = of(self);
        const sf_count_t size = static_cast<sf_count_t>(s.bytes.size());
        // Cut to what is left: with 100 bytes and pos 90, a request for 32 gives 10. Past the end
        // the difference is negative and becomes 0.
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - s.pos));
        if (n > 0)
            std::memcpy(dst, s.bytes.data() + s.pos, static_cast<size_t>(n));
        s.pos += n;
        return n;
    }
    static sf_count_t write(const void *src, sf_count_t count, void *self)
    {
        MemoryFile &s = of(self);
        const size_t end = static_cast<size_t>(s.pos + count);
        // Never shrinks, so going back to rewrite a header keeps the data behind it. With 44 bytes
        // and pos 50, writing 4 makes 54, bytes 44 to 49 zero.
        if (s.bytes.size() < end)
            s.bytes.resize(end, 0);
        std::memcpy(s.bytes.data() + s.pos, src, static_cast<size_t>(count));
        s.pos += count;
        return count;
    }
    static sf_count_t tell(void *self) { return of(self).pos; }
    // The cast is unchecked: the user data passed along with io() must point to a MemoryFile.
    static MemoryFile &of(void *self) { return *static_cast<MemoryFile *>(self); }

    // The virtual I/O calls over such a file.
    static SF_VIRTUAL_IO io() { return {&length, &seek, &read, &write, &tell}; }
};

} // namespace t2000::synth
