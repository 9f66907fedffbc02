// The steps of a conversion, on samples in memory: how loud each channel is
// in the tape's band, the level that fills the 8-bit range, and the
// resampling into 8-bit samples at 44,100 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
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

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
    };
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

} // namespace t2000::audio
