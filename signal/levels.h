// Level marking: every sample of the window gets a mark, 1 when it lies below
// the threshold of its pair of runs, 0 at or above it.
//
//   i := 0
//   pair:  threshold := (samples[i] + ... + samples[i + avrlen - 1]) div avrlen
//          low run:  while samples[i] <  threshold and i < winlen: mark 1, i++
//          high run: while samples[i] >= threshold and i < winlen: mark 0, i++
//          if i < winlen: next pair from i
//
// The threshold looks forward from the pair's first sample (it may read past
// the window's end), is held for the whole pair, and the comparisons are
// between unsigned bytes. The sample at i is compared before the bound is
// tested, so a run reaching the window's end reads samples[winlen].
//
// The marking returns the marks and the threshold of every pair (where each
// pair starts), so that a view can draw them.
//
// An averaging length of 0 is taken as 1: each pair's threshold is then the
// sample it starts at and every sample is marked 0.
//
// LevelMarker can mark on demand: a walk that draws nothing needs the marks
// only up to the end of its second pulse, and the rest is marked the moment
// anything reads further. It keeps its own copy of the samples it reads, so
// the marks do not depend on when they are completed.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace t2000 {

// A pair of runs: its first sample and the threshold held for it.
struct MarkPair {
    int start;
    uint8_t threshold;
};

class LevelMarker {
public:
    // Starts marking a window of winlen samples into levels (room for winlen
    // marks). Marks nothing yet.
    void begin(const uint8_t *samples, int winlen, int avrlen, uint8_t *levels);
    // Marks every sample not yet marked.
    void finish() { markUpTo(winlen_); }
    // The mark of sample i, marking up to it if needed; past the window begun
    // last, the marks as they are held.
    uint8_t at(int i)
    {
        if (i >= done_ && done_ < winlen_)
            markUpTo(i + kChunk);
        return out_[i];
    }
    bool complete() const { return done_ >= winlen_; }
    // The marks written so far (all of them once complete()).
    const uint8_t *marks() const { return out_; }
    // The pairs begun so far, in order; pair k covers the samples from its
    // start up to the next pair's start, the last one up to the window's end.
    std::span<const MarkPair> pairs() const
    {
        return {pairs_.data(), static_cast<size_t>(pairCount_)};
    }

    // What the marking reads: its own copy of the samples, and its lengths.
    const uint8_t *source() const { return src_.data(); }
    int windowLength() const { return winlen_; }
    int averagingLength() const { return avrlen_; }
    // How many samples, from index 0, marking a window reads: up to index
    // winlen + avrlen - 2, and index winlen in any case.
    static int samplesRead(int winlen, int avrlen);

private:
    void markUpTo(int end);

    static constexpr int kRoom = 1025;
    // Marks made ahead of a read on demand: a walk's step reads a few dozen.
    static constexpr int kChunk = 32;
    std::array<uint8_t, kRoom> src_{};
    uint8_t *out_ = nullptr;
    int winlen_ = 0;
    int avrlen_ = 1;
    int done_ = 0;          // marks 0 .. done_-1 are written
    bool inPair_ = false;   // a pair is under way at done_
    bool lowPhase_ = false; // ... in its low run
    uint8_t threshold_ = 0;
    std::array<MarkPair, kRoom> pairs_; // the first pairCount_ are set
    int pairCount_ = 0;
};

// Marks all of a window at once (the average button).
void markLevels(const uint8_t *samples, int winlen, int avrlen, uint8_t *levels);

} // namespace t2000
