// The steps of a conversion: how loud each channel is in the tape's band, the
// level that fills the 8-bit range, and the resampling into 8-bit samples at
// 44,100 Hz. Each works on samples in memory, or block by block on samples
// decoded as they are needed, with the same results to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace t2000::audio {

// Measures the energy of each channel of interleaved frames in the tape's
// band: a fourth-order high-pass at 500 Hz, which takes out DC and mains hum
// with its first harmonics, and a second-order low-pass at 10 kHz.
class BandMeter {
public:
    BandMeter(int channels, int sampleRate);
    void add(const float *frames, size_t count);
    // The same for one channel only: calls for different channels may run
    // at the same time; those for one channel must come in order.
    void addChannel(const float *frames, size_t count, int channel);
    // The energy of one channel of a block on its own, from a filter at rest
    // whose first kSettle outputs are left out (by then the step of the
    // block's DC level has died away). Changes nothing, so that blocks can be
    // measured at the same time; addEnergy adds the result in.
    static constexpr size_t kSettle = 1024;
    double blockEnergy(const float *frames, size_t count, int channel) const;
    void addEnergy(int channel, double e) { energy_[static_cast<size_t>(channel)] += e; }
    double energy(int channel) const { return energy_[static_cast<size_t>(channel)]; }
    // The 0-based channel with the most energy; the first one on a tie (also
    // when every channel is silent).
    int loudest() const;

    struct Biquad {
        double b0, b1, b2, a1, a2;
    };

    // blockEnergy of every channel of one block, fed in parts in order: the
    // same energies to the bit, the channels filtered side by side.
    class Block {
    public:
        explicit Block(const BandMeter &meter);
        void add(const float *frames, size_t count);
        double energy(int channel) const { return sum_[static_cast<size_t>(channel)]; }

    private:
        Biquad f_[3];
        int channels_;
        size_t done_ = 0;
        std::vector<double> z_;   // six per channel
        std::vector<double> sum_; // one per channel
    };

private:
    int channels_;
    std::vector<Biquad> stages_;
    std::vector<double> state_; // two per stage and channel
    std::vector<double> energy_;
};

// The gain and offset that map a channel's samples onto the 8-bit range:
// (x - dc) * gain + 128. The gain puts the level that only a few outlier
// samples exceed (one in 100,000, at least 8) at 114 steps from the centre,
// which leaves room for the overshoot of resampling at sharp edges. A silent
// channel gets the gain that maps full scale onto the range.
struct Level {
    double dc = 0;
    double gain = 128;
};
Level levelFor(const float *samples, size_t count);

// levelFor's figures gathered block by block, for samples that are never all
// in memory at once. levelFor cuts the samples into parts and each part into
// blocks of kLevelBlock from its start; the blocks tile the samples. Each
// block's figures (its float sum and extremes) are taken in any order, and
// the extremes of every sample are gathered on the side; levelFrom() then gives
// levelFor's result exactly.
inline constexpr size_t kLevelBlock = 4096;
struct BlockFigures {
    float sum = 0, lo = 0, hi = 0;
};
// The figures of n samples (n from 1 to kLevelBlock), summed as levelFor does.
BlockFigures blockFigures(const float *samples, size_t n);
// The figures of four consecutive full blocks, side by side.
void blockFigures4(const float *samples, BlockFigures *out);

class LevelLayout {
public:
    explicit LevelLayout(size_t count);
    size_t count() const { return count_; }
    size_t parts() const { return partBlocks_.size() - 1; }
    // The first block of part k.
    size_t partFirst(size_t k) const { return partBlocks_[k]; }
    size_t blocks() const { return starts_.size() - 1; }
    // Block b covers samples [start(b), start(b + 1)); start(blocks()) is count.
    size_t start(size_t b) const { return starts_[b]; }
    // The block that holds the sample (count for blocks()).
    size_t blockAt(size_t sample) const;
    // The samples at either end that decide the level: kept by Extremes.
    size_t extremes() const;

private:
    size_t count_;
    std::vector<size_t> starts_;
    std::vector<size_t> partBlocks_; // the first block of each part, and blocks()
};

// The k largest and the k smallest samples seen, each as a multiset.
class Extremes {
public:
    explicit Extremes(size_t k) : k_(k) {}
    // Samples whose block figures are lo and hi (only blocks that reach past
    // what is already kept are looked at sample by sample).
    void add(const float *samples, size_t n, float lo, float hi);
    void merge(Extremes &&other);
    const std::vector<float> &high();
    const std::vector<float> &low();

private:
    void trim();
    size_t k_;
    std::vector<float> hi_, lo_;
    float hiFloor_ = -std::numeric_limits<float>::infinity();
    float loCeil_ = std::numeric_limits<float>::infinity();
};

// levelFor's result from the figures of every block of the layout and the
// extremes of all the samples; nothing when a figure is not finite (then
// only levelFor on the samples themselves gives its result).
std::optional<Level> levelFrom(const LevelLayout &layout, const BlockFigures *figures,
                               Extremes &extremes);

// Asks the system to back a large buffer with huge pages where it offers
// them on request, so that filling it costs far fewer page faults.
void preferHugePages(const void *data, size_t bytes);

// Resamples to 44,100 Hz with libsoxr at high quality (unless the rate is
// already that) and appends one 8-bit unsigned sample per output sample to
// out, rounded and clamped to 0..255. A long recording is cut into pieces of
// a fixed length, each resampled on its own from a little before its start
// to a little after its end and on as many threads as the machine has (up to
// eight); the pieces join without a seam, and the result does not depend on
// the number of threads.
inline constexpr size_t kResamplePiece = size_t{1} << 18; // input samples, about
void toWalkSamples(const float *samples, size_t count, int sampleRate, const Level &level,
                   std::vector<uint8_t> &out, size_t piece = kResamplePiece);

// Where the resampling takes its input from, one for each thread that
// resamples: the samples [at, at + n) of the channel, valid until the next
// call. Each piece asks for its samples in rising order, at most
// kFeedChunk at a time.
inline constexpr size_t kFeedChunk = 16384;
class SampleFeed {
public:
    virtual ~SampleFeed() = default;
    virtual const float *fetch(size_t at, size_t n) = 0;
};
// Makes the feed of the thread that calls it.
using FeedMaker = std::function<std::unique_ptr<SampleFeed>()>;

// The same as above, with the count samples read from feeds as they are
// needed: the same output to the bit.
void toWalkSamples(size_t count, int sampleRate, const Level &level, const FeedMaker &feeds,
                   std::vector<uint8_t> &out, size_t piece = kResamplePiece);

} // namespace t2000::audio
