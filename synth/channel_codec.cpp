/*
 * Runs samples through a lossy codec in memory and hands them back lined up with the input.
 * codecPass first asks decoderDelay how late the codec's output comes, then sends the samples
 * through encodeDecode and shifts the result by that lag. decoderDelay gets its answer by sending
 * a noise burst through the same encodeDecode, and keeps it in a map under a mutex, so later calls
 * with the same rate, codec and bit rate skip the measurement.
 */
#include "synth/channel_codec.h"

#include "synth/memory_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

namespace t2000::synth {

namespace {

// libsndfile's compression level for a constant bit rate: for MPEG layer III
// the level runs linearly over the bit rates of the rate's MPEG version.
double compressionFor(Codec codec, int kbps, int rate)
{
    // The ends depend on the sample rate: 32 to 320 kb/s from 32 kHz up, 8 to 160 from 16 kHz, 8
    // to 64 below. At 44.1 kHz, 128 kb/s gives (320 - 128) / 288 = 0.67; a bit rate outside the
    // range is clamped to its nearer end.
    if (codec == Codec::Mp3) {
        const double lo = rate >= 32000 ? 32 : 8, hi = rate >= 32000   ? 320
                                                       : rate >= 16000 ? 160
                                                                       : 64;
        return std::clamp((hi - kbps) / (hi - lo), 0.0, 1.0);
    }
    // Opus: the level runs linearly from 256 kb/s down to 6 kb/s a channel.
    return std::clamp((256.0 - kbps) / (256.0 - 6.0), 0.0, 1.0);
}

// The samples encoded and decoded again, as they come out of the decoder.
std::vector<float> encodeDecode(const std::vector<float> &in, int rate, Codec codec, int kbps)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = codec == Codec::Mp3 ? SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III
                                      : SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (!sf_format_check(&info))
        throw std::invalid_argument("libsndfile cannot write this codec at this rate");
    MemoryFile mem;
    SF_VIRTUAL_IO io = MemoryFile::io();
    SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
    if (!f)
        throw std::invalid_argument(std::string("libsndfile cannot write the codec: ") +
                                    sf_strerror(nullptr));
    // Both settings must reach libsndfile before the first write, because the encoder is set up
    // with them when audio starts to arrive.
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    double level = compressionFor(codec, kbps, rate);
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    const sf_count_t n = static_cast<sf_count_t>(in.size());
    const bool ok = sf_writef_float(f, in.data(), n) == n;
    // Closing flushes the encoder's last frames into mem, so it has to come before the reading; it
    // also comes before the throw, so that a failed write does not leak the handle.
    sf_close(f);
    if (!ok)
        throw std::invalid_argument("libsndfile failed to encode the codec");

    // Reading starts over in the same buffer, so the position left by the writer goes back to the
    // start.
    mem.pos = 0;
    SF_INFO rinfo{};
    SNDFILE *r = sf_open_virtual(&io, SFM_READ, &rinfo, &mem);
    if (!r)
        throw std::invalid_argument(std::string("libsndfile cannot read the codec back: ") +
                                    sf_strerror(nullptr));
    std::vector<float> out;
    constexpr sf_count_t kBlock = 65536;
    std::vector<float> buf(static_cast<size_t>(kBlock) *
                           static_cast<size_t>(std::max(1, rinfo.channels)));
    for (;;) {
        const sf_count_t got = sf_readf_float(r, buf.data(), kBlock);
        if (got <= 0)
            break;
        // One value is kept for each frame, that of the first channel, so the result is mono
        // however many channels the decoder reports.
        for (sf_count_t k = 0; k < got; ++k)
            out.push_back(buf[static_cast<size_t>(k * rinfo.channels)]);
    }
    sf_close(r);
    return out;
}

// How many samples late the decoder gives back what went in: measured once
// for each codec setting on a burst of noise, whose match has one peak.
long decoderDelay(int rate, Codec codec, int kbps)
{
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, long> known;
    const auto key = std::make_tuple(rate, static_cast<int>(codec), kbps);
    {
        // The lock covers the lookup alone and is not held through the slow measurement. Two
        // threads asking for the same new setting may therefore both measure it, and the later one
        // overwrites the entry.
        const std::lock_guard<std::mutex> hold(lock);
        const auto it = known.find(key);
        if (it != known.end())
            return it->second;
    }
    constexpr long kBurst = 16384, kMaxLag = 2400;
    // Silence of kMaxLag on both sides keeps each tried shift inside the probe's own length: the
    // burst's last sample, 18783, moved by 2400 lands on 21183, the last of 21184.
    std::vector<float> probe(static_cast<size_t>(kBurst + 2 * kMaxLag), 0.0f);
    uint32_t x = 12345;
    for (long k = 0; k < kBurst; ++k) {
        // Unsigned overflow wraps, which the generator relies on. The top 24 bits give values from
        // -0.5 up to just under 0.5, and the fixed start makes the burst the same in each run.
        x = x * 1664525u + 1013904223u;
        probe[static_cast<size_t>(kMaxLag + k)] = static_cast<float>((x >> 8) / 16777216.0 - 0.5);
    }
    const std::vector<float> out = encodeDecode(probe, rate, codec, kbps);
    long best = 0;
    double bestSum = -1e300;
    // Cross-correlation: the lag with the largest sum of products wins, positive when the output
    // is late. With 4801 lags over 16384 samples this is some 79 million products, hence the map.
    for (long lag = -kMaxLag; lag <= kMaxLag; ++lag) {
        double sum = 0;
        for (long k = kMaxLag; k < kMaxLag + kBurst; ++k)
            if (k + lag >= 0 && k + lag < static_cast<long>(out.size()))
                sum += static_cast<double>(probe[static_cast<size_t>(k)]) *
                       out[static_cast<size_t>(k + lag)];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    const std::lock_guard<std::mutex> hold(lock);
    known[key] = best;
    return best;
}

} // namespace

std::vector<float> codecPass(const std::vector<float> &in, int rate, Codec codec, int kbps)
{
    const long delay = decoderDelay(rate, codec, kbps);
    const std::vector<float> out = encodeDecode(in, rate, codec, kbps);
    std::vector<float> aligned(in.size(), 0.0f);
    const long n = static_cast<long>(out.size());
    // With a delay of 1000, aligned[0] is out[1000]. Places that fall outside the decoded samples
    // stay zero, so the length is the input's even if the decoder returns more or fewer.
    for (size_t k = 0; k < in.size(); ++k) {
        const long at = static_cast<long>(k) + delay;
        if (at >= 0 && at < n)
            aligned[k] = out[static_cast<size_t>(at)];
    }
    return aligned;
}

} // namespace t2000::synth
