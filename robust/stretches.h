// The stretches of a recording the robust decoder reads again: where the
// first pass left a file unrecovered, or pilot tone that no header follows,
// and how the streams and files read in a stretch are moved back to count
// from the recording's start.
#pragma once

#include "core/progress.h"
#include "robust/recover.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace t2000::robust {

using Stretch = std::pair<int64_t, int64_t>; // native samples [first, second)

// Where the file f of stream s lies: from the pilot tone before its header
// to the end of its block (to the end of its header while the header is not
// sound: its count is not known), with a margin of a few pilot periods;
// within [0, total).
Stretch fileStretch(const SymbolStream &s, const RecoveredFile &f, double total);

// Runs of pilot tone in the stream: [first, last] symbol indices. A symbol
// lies in pilot tone when most of the symbols around it are pilot pulses of
// one kind read without doubt: noise, hum or wow may spoil a few.
std::vector<std::pair<size_t, size_t>> pilotRuns(const SymbolStream &s);

// The stretches the further readers read after the stream s of the whole
// recording found `files`: every file it did not recover, and every pilot
// tone that no header it found follows (its header may be too worn for it).
// A gap without pilot tone is never read again. Sorted, overlaps merged.
std::vector<Stretch> failedStretches(const SymbolStream &s, const std::vector<RecoveredFile> &files,
                                     double total);

// The symbols of the stream that start in samples [a, b), their places
// counted from a; a lies on a step of the level log.
SymbolStream slice(const SymbolStream &s, int64_t a, int64_t b);

// The stream and the file, read from native sample `first` on, moved to
// count from the recording's start.
void moveStream(SymbolStream &s, double first);
void moveFile(RecoveredFile &f, double first, double rate);

// Collects the streams that files came from: each stream of a reading is
// moved into `into` once, when the first file that came from it is kept.
class KeptStreams {
public:
    KeptStreams(std::vector<SymbolStream> &into, std::vector<SymbolStream> &from, double first)
        : into_(into), from_(from), first_(first), index_(from.size(), -1)
    {
    }
    // The index in `into` of stream `pass` of the reading.
    int keep(int pass);

private:
    std::vector<SymbolStream> &into_;
    std::vector<SymbolStream> &from_;
    double first_;
    std::vector<int> index_;
};

// recover() over a recording of `total` native samples read through `read`,
// with the same result: the first pass asks for all of them at once, and
// lets its buffer go before each stretch it reads again is asked for on its
// own and let go after. A recording whose samples are made on demand (from
// its 8-bit samples, or decoded again) so never holds two copies, and only
// the stretch being read once the first pass is done.
Recovery recoverRead(const SampleReader &read, double rate, int64_t total,
                     const RecoverOptions &options);

// recover() over each stretch of a recording of `total` native samples on
// its own, with the same result; every place in the result counts from the
// recording's start. Each stretch is read as recoverRead() reads a
// recording: its first pass a block at a time, and only the parts of it read
// again are asked for whole, so a gap of hiss between files costs no more
// than the blocks in flight and the symbols read in it. Stretches shorter
// than a quarter of a second hold no file and are not read. The first stream holds only what the
// first stretch's first pass learned (its lengths, level, rate and method, no symbols), the others
// are the streams the files came from. options.progress is told of the samples of the stretches
// read, of their total.
Recovery recoverStretches(const SampleReader &read, double rate, int64_t total,
                          const std::vector<Stretch> &stretches, const RecoverOptions &options);

} // namespace t2000::robust
