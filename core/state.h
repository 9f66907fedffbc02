// The state of one open recording as the signal stages share it: the
// recording, the working buffer, its symbols and their positions. The
// window's decode handlers also keep here, under the names it shows, the
// header and the block they read last (hdr, isbasic, namelen, hdrlen,
// blocksync, badstart, blockdata); only the thin forms of decode/ and
// output/ that the window calls store and read them. The header search, the
// block check and the writers themselves take the symbols and the header and
// return values, and no other stage reads these fields. What else only the
// window needs (its grid's selection and layout, the stop flag, the Atari
// character table) is the window's own.
//
// Every field starts as 0, empty or closed.
#pragma once

#include "core/files.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace t2000 {

// workbuf regions: samples [0, 1024), index 1024 unused, levels [1025, 2050),
// blockdata from 2050. blockdata has room for the largest count a header can
// state (65,535 bytes), so any block decodes and is written whole.
constexpr int kSampleCount = 1024;
constexpr int kLevelsBase = 1025;
constexpr int kLevelsRoom = 1025;
constexpr int kBlockBase = 2050;
constexpr int kBlockRoom = 65535;
constexpr int kWorkbufSize = kBlockBase + kBlockRoom;

// Samples per second of the form the walk reads: a canonical recording's
// rate, and the rate every other recording is converted to.
constexpr int kSamplesPerSecond = 44100;

// The averaging length at start.
constexpr int kDefaultAvrlen = 64;

// A canonical WAV file's first sample lies at this byte; the reports count
// sample numbers from there.
constexpr int64_t kWavDataOffset = 44;

// The track position p selects the window that starts at this byte + p.
constexpr int64_t kRecordingOffset = 1536;

// positions: one track position per symbol of bits. It grows with the symbol
// string; an entry that nothing wrote reads 0.
class Positions {
public:
    int32_t get(int64_t k) const
    {
        return k >= 0 && static_cast<size_t>(k) < v_.size() ? v_[static_cast<size_t>(k)] : 0;
    }
    void set(int64_t k, int32_t value)
    {
        if (k < 0)
            return;
        if (static_cast<size_t>(k) >= v_.size()) {
            size_t grown = std::max(static_cast<size_t>(k) + 1, v_.size() * 2);
            // Within the table's first kTableSize entries, never grow past it:
            // remove() treats a longer table as the table.
            if (static_cast<size_t>(k) < kTableSize)
                grown = std::min(grown, kTableSize);
            v_.resize(grown, 0);
        }
        v_[static_cast<size_t>(k)] = value;
    }
    // Removes entry k as from a zero-filled table of max(kTableSize, stored)
    // entries: every entry after k moves down one place, the table's last
    // entry stays as it was, and nothing moves when k is its last or beyond.
    void remove(int64_t k)
    {
        size_t n = std::max(kTableSize, v_.size());
        if (k < 0 || static_cast<size_t>(k) + 1 >= n || static_cast<size_t>(k) >= v_.size())
            return;
        for (size_t j = static_cast<size_t>(k); j + 1 < v_.size(); ++j)
            v_[j] = v_[j + 1];
        if (v_.size() < n)
            v_.back() = 0;
    }
    static constexpr size_t kTableSize = 524281;
    size_t stored() const { return v_.size(); }

private:
    std::vector<int32_t> v_;
};

// A range of symbols: the first one's 0-based index and how many follow it
// (a highlighted range covers start to start + length, both included).
struct SymbolRange {
    int32_t start = 0;
    int32_t length = 0;
};

struct TapeState {
    TapeState() = default;
    TapeState(const TapeState &) = delete;
    TapeState &operator=(const TapeState &) = delete;

    uint8_t badstart = 0;
    std::string bits;
    std::string blocksync;
    std::vector<uint8_t> workbuf = std::vector<uint8_t>(kWorkbufSize, 0);
    Positions positions;
    InFile wav;
    std::array<uint8_t, 25> hdr{};
    int32_t avrlen = 0;
    int32_t namelen = 0;
    int32_t hdrlen = 0;
    uint8_t isbasic = 0;

    uint8_t *samples() { return workbuf.data(); }
    uint8_t *blockdata() { return workbuf.data() + kBlockBase; }
};

} // namespace t2000
