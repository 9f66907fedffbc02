// The state of one open recording as the signal stages share it: the
// recording, the working buffer (the samples of the current window and their
// level marks), the symbols and their positions, and the averaging length.
// What only the window needs (the header and block it read last, its grid's
// selection and layout, the stop flag, the Atari character table) is the
// window's own.
//
// Every field starts as 0, empty or closed.
#pragma once

#include "core/files.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace t2000 {

// workbuf regions: samples [0, 1024), index 1024 unused, levels [1025, 2050).
constexpr int kSampleCount = 1024;
constexpr int kLevelsBase = 1025;
constexpr int kLevelsRoom = 1025;
constexpr int kWorkbufSize = kLevelsBase + kLevelsRoom;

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

    std::string bits;
    std::vector<uint8_t> workbuf = std::vector<uint8_t>(kWorkbufSize, 0);
    Positions positions;
    InFile wav;
    int32_t avrlen = 0;

    uint8_t *samples() { return workbuf.data(); }
};

} // namespace t2000
