// Steps 1 and 2 of a pass: the band-limited signal's crossings of a Schmitt
// trigger that follows the local level, and the level itself.
#pragma once

#include "robust/robust.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace t2000::robust {

// Crossing times, held in blocks of a fixed size, so that a long
// recording's millions of them grow without being copied into a larger
// store, and the blocks already read can be let go while the rest are read.
// Each block is mapped from the system on its own, so that letting it go
// gives its memory back at once, whatever the allocator keeps.
class CrossingTimes {
    struct Unmap {
        void operator()(double *block) const;
    };
    using Block = std::unique_ptr<double[], Unmap>;
    static Block newBlock();

public:
    static constexpr size_t kShift = 16; // 65,536 times (512 KiB) a block
    static constexpr size_t kBlock = size_t{1} << kShift;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double &operator[](size_t i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }
    double operator[](size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
    void push_back(double t)
    {
        if ((size_ & (kBlock - 1)) == 0)
            blocks_.push_back(newBlock());
        blocks_.back()[size_ & (kBlock - 1)] = t;
        ++size_;
    }
    // Lets go of the blocks that hold only times before i; those are not
    // read again.
    void releaseBefore(size_t i)
    {
        for (size_t b = released_; b < (i >> kShift) && b < blocks_.size(); ++b)
            blocks_[b].reset();
        released_ = std::max(released_, i >> kShift);
    }
    void clear()
    {
        blocks_.clear();
        size_ = 0;
        released_ = 0;
    }

private:
    std::vector<Block> blocks_;
    size_t size_ = 0, released_ = 0;
};

// Crossing times of the band-limited signal, spikes merged (step 3): a
// half-wave shorter than the pass's spike length inside another loses both
// of its crossings, and the one it lay in is marked. Half-wave i lies
// between times[i] and times[i + 1] and is low when (i even) == firstLow.
struct Crossings {
    CrossingTimes times;
    std::vector<bool> merged; // per crossing: a spike was merged into the half-wave it starts
    bool firstLow = true;
    std::vector<float> levelLog; // the trigger's level every SymbolStream::kLevelStep samples
};

// The crossings of one pass over the samples, its filters sized for a "0"
// pulse of zeroPulse samples, spikes merged as they come so that those of a
// noisy stretch are never held. progress, when given, is told the samples
// passed of all and asked whether to stop (it then throws Stopped).
Crossings findCrossings(std::span<const float> x, double rate, const PassSettings &ps,
                        double zeroPulse, Progress *progress = nullptr);

// The same over the `size` samples of a recording read through `read`: a
// stretch at a time where the settings read the samples only in order
// (readsInOrder()), else all at once.
Crossings findCrossings(const SampleReader &read, int64_t size, double rate, const PassSettings &ps,
                        double zeroPulse, Progress *progress = nullptr);

// Whether a pass with these settings reads the samples only in order: no
// level that looks ahead over the whole recording, no AC restoration.
bool readsInOrder(const PassSettings &ps);

} // namespace t2000::robust
