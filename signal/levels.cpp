/*
 * Marks a window in stretches: begin copies the samples and resets the state, and markUpTo goes on
 * from done_, alternating low and high runs. The threshold and the phase live in members, so
 * stopping partway gives the same marks as one pass. markLevels does it all at once with a local
 * marker.
 */
#include "signal/levels.h"

#include <algorithm>
#include <cstring>

namespace t2000 {

namespace {

// The sum of n bytes, eight at a time.
uint32_t sumBytes(const uint8_t *p, int n)
{
    uint64_t acc = 0;
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t x;
        std::memcpy(&x, p + k, 8);
        // Neighbouring bytes, then 16-bit sums, are added side by side: eight bytes of 255 give
        // lanes of 510, then 1020, then 2040.
        x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
        x = (x & 0x0000FFFF0000FFFFull) + ((x >> 16) & 0x0000FFFF0000FFFFull);
        acc += (x & 0xFFFFFFFFull) + (x >> 32);
    }
    for (; k < n; ++k)
        acc += p[k];
    return static_cast<uint32_t>(acc);
}

} // namespace

void LevelMarker::begin(const uint8_t *samples, int winlen, int avrlen, uint8_t *levels)
{
    winlen_ = std::clamp(winlen, 0, kRoom - 1);
    // Keeps winlen_ + avrlen_ within kRoom, so that no forward average leaves src_: a window of
    // 561 allows at most 464.
    avrlen_ = std::clamp(avrlen, 1, kRoom - winlen_);
    std::memcpy(src_.data(), samples, static_cast<size_t>(samplesRead(winlen_, avrlen_)));
    out_ = levels;
    done_ = 0;
    pairCount_ = 0;
    inPair_ = false;
    lowPhase_ = false;
}

int LevelMarker::samplesRead(int winlen, int avrlen)
{
    winlen = std::clamp(winlen, 0, kRoom - 1);
    avrlen = std::clamp(avrlen, 1, kRoom - winlen);
    return std::min(kRoom, std::max(winlen + 1, winlen + avrlen - 1));
}

void LevelMarker::markUpTo(int end)
{
    end = std::min(end, winlen_);
    int i = done_;
    const uint8_t *s = src_.data();
    while (i < end) {
        if (!inPair_) {
            uint32_t sum = sumBytes(s + i, avrlen_);
            threshold_ = static_cast<uint8_t>(sum / static_cast<uint32_t>(avrlen_));
            inPair_ = true;
            lowPhase_ = true;
            pairs_[static_cast<size_t>(pairCount_++)] = MarkPair{i, threshold_};
        }
        const uint8_t t = threshold_;
        if (lowPhase_) {
            while (s[i] < t && i < end)
                out_[i++] = 1;
            // A run that merely met end keeps its phase and threshold for the next call; at
            // winlen_ the pair closes instead.
            if (i >= end && s[i] < t && i < winlen_)
                break; // paused inside the low run
            lowPhase_ = false;
        }
        while (s[i] >= t && i < end)
            out_[i++] = 0;
        if (i >= end && s[i] >= t && i < winlen_)
            break; // paused inside the high run
        inPair_ = false;
    }
    done_ = i;
}

void markLevels(const uint8_t *samples, int winlen, int avrlen, uint8_t *levels)
{
    LevelMarker m;
    m.begin(samples, winlen, avrlen, levels);
    m.finish();
}

} // namespace t2000
