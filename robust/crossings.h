// Steps 1 and 2 of a pass: the band-limited signal's crossings of a Schmitt
// trigger that follows the local level, and the level itself.
#pragma once

#include "robust/robust.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace t2000::robust {

// Crossing times, held in blocks of a fixed size, so that a long
// recording's millions of them grow without being copied into a larger
// store, and the blocks already read can be let go while the rest are read.
// Each crossing carries a mark: a spike was merged into the half-wave it
// starts. Each block is mapped from the system on its own, so that letting
// it go gives its memory back at once, whatever the allocator keeps.
class CrossingTimes {
public:
    static constexpr size_t kShift = 16; // 65,536 crossings (576 KiB) a block
    static constexpr size_t kBlock = size_t{1} << kShift;

private:
    // A block: its times, then a byte of marks for each.
    struct Unmap {
        void operator()(double *block) const;
    };
    using Block = std::unique_ptr<double[], Unmap>;
    static Block newBlock();
    static constexpr size_t kMarksAt = kBlock; // in doubles from the block's start
    static uint8_t *marksOf(double *block) { return reinterpret_cast<uint8_t *>(block + kMarksAt); }
    static const uint8_t *marksOf(const double *block)
    {
        return reinterpret_cast<const uint8_t *>(block + kMarksAt);
    }

public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double operator[](size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
    // The times [i, i + n) where they lie in one block, else nullptr.
    const double *run(size_t i, size_t n) const
    {
        return (i & (kBlock - 1)) + n <= kBlock ? blocks_[i >> kShift].get() + (i & (kBlock - 1))
                                                : nullptr;
    }
    bool marked(size_t i) const
    {
        return marksOf(blocks_[i >> kShift].get())[i & (kBlock - 1)] != 0;
    }
    void push_back(double t)
    {
        if ((size_ & (kBlock - 1)) == 0) {
            blocks_.push_back(newBlock());
            tail_ = blocks_.back().get();
        }
        tail_[size_ & (kBlock - 1)] = t;
        marksOf(tail_)[size_ & (kBlock - 1)] = 0;
        ++size_;
    }
    // Marks the last crossing.
    void markLast() { marksOf(tail_)[(size_ - 1) & (kBlock - 1)] = 1; }
    // Lets go of the blocks that hold only crossings before i; those are not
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
        tail_ = nullptr;
        size_ = 0;
        released_ = 0;
    }

private:
    std::vector<Block> blocks_;
    double *tail_ = nullptr; // the last block
    size_t size_ = 0, released_ = 0;
};

// Crossing times of the band-limited signal, spikes merged (step 3): a
// half-wave shorter than the pass's spike length inside another loses both
// of its crossings, and the one it lay in is marked. Half-wave i lies
// between times[i] and times[i + 1] and is low when (i even) == firstLow.
struct Crossings {
    CrossingTimes times; // marked: a spike was merged into the half-wave it starts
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
