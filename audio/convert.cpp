#include "audio/convert.h"

#include "audio/import.h"
#include "core/cores.h"
#include "core/errors.h"

#include <soxr.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <numbers>
#include <numeric>
#include <string>

namespace t2000::audio {

namespace {

constexpr double kHighPassHz = 500.0;
constexpr double kLowPassHz = 10000.0;
// The level only a few samples exceed lands this many steps from 128.
constexpr double kTargetSteps = 114.0;
constexpr size_t kHistogramBins = 4096;

} // namespace

BandMeter::BandMeter(int channels, int sampleRate) : channels_(channels)
{
    // A second-order section of the bilinear transform.
    auto section = [&](double hz, double q, bool high) {
        const double w = 2.0 * std::numbers::pi * hz / sampleRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad b{};
        if (high) {
            b.b0 = (1.0 + c) / 2.0 / a0;
            b.b1 = -(1.0 + c) / a0;
        } else {
            b.b0 = (1.0 - c) / 2.0 / a0;
            b.b1 = (1.0 - c) / a0;
        }
        b.b2 = b.b0;
        b.a1 = -2.0 * c / a0;
        b.a2 = (1.0 - alpha) / a0;
        stages_.push_back(b);
    };
    // Fourth order: two second-order sections with the Butterworth Qs.
    section(kHighPassHz, 0.54119610, true);
    section(kHighPassHz, 1.30656296, true);
    if (kLowPassHz < 0.45 * sampleRate)
        section(kLowPassHz, std::numbers::sqrt2 / 2.0, false);
    state_.assign(stages_.size() * 2 * static_cast<size_t>(channels), 0.0);
    energy_.assign(static_cast<size_t>(channels), 0.0);
}

void BandMeter::add(const float *frames, size_t count)
{
    for (int ch = 0; ch < channels_; ++ch)
        addChannel(frames, count, ch);
}

namespace {

struct Section {
    double b0, b1, b2, a1, a2;
};

// Runs the sections over one channel of interleaved frames, from the state z
// (two values per section) and leaves the state there; returns the energy of
// the outputs from `skip` on. The state stays in registers.
double filterEnergy(const Section (&f)[3], double (&z)[6], const float *frames, size_t count,
                    size_t stride, size_t skip)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        double x = frames[i * stride];
        for (int k = 0; k < 3; ++k) {
            // Transposed direct form II.
            const double y = f[k].b0 * x + z[2 * k];
            z[2 * k] = f[k].b1 * x - f[k].a1 * y + z[2 * k + 1];
            z[2 * k + 1] = f[k].b2 * x - f[k].a2 * y;
            x = y;
        }
        if (i >= skip)
            sum += x * x;
    }
    return sum;
}

} // namespace

void BandMeter::addChannel(const float *frames, size_t count, int channel)
{
    const size_t ch = static_cast<size_t>(channel);
    // A missing low-pass is a pass-through section.
    Section f[3] = {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    double z[6] = {};
    double *state = state_.data() + ch * stages_.size() * 2;
    for (size_t k = 0; k < stages_.size(); ++k) {
        const Biquad &b = stages_[k];
        f[k] = {b.b0, b.b1, b.b2, b.a1, b.a2};
        z[2 * k] = state[2 * k];
        z[2 * k + 1] = state[2 * k + 1];
    }
    energy_[ch] += filterEnergy(f, z, frames + ch, count, static_cast<size_t>(channels_), 0);
    for (size_t k = 0; k < stages_.size() * 2; ++k)
        state[k] = z[k];
}

double BandMeter::blockEnergy(const float *frames, size_t count, int channel) const
{
    Section f[3] = {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
    for (size_t k = 0; k < stages_.size(); ++k) {
        const Biquad &b = stages_[k];
        f[k] = {b.b0, b.b1, b.b2, b.a1, b.a2};
    }
    double z[6] = {};
    return filterEnergy(f, z, frames + channel, count, static_cast<size_t>(channels_), kSettle);
}

namespace {

// filterEnergy's loop over L channels of interleaved frames side by side, so
// that their filters' chains of dependent steps overlap; each channel's
// arithmetic is filterEnergy's own. Count: the outputs are summed.
template <size_t L, bool Count>
void filterLanes(const BandMeter::Biquad (&f)[3], double *z, double *sum, const float *frames,
                 size_t count, size_t stride)
{
    double zz[L][6];
    double ss[L];
    for (size_t l = 0; l < L; ++l) {
        for (size_t j = 0; j < 6; ++j)
            zz[l][j] = z[l * 6 + j];
        ss[l] = sum[l];
    }
    for (size_t i = 0; i < count; ++i) {
        double x[L];
        for (size_t l = 0; l < L; ++l)
            x[l] = frames[i * stride + l];
        for (int k = 0; k < 3; ++k) {
            for (size_t l = 0; l < L; ++l) {
                // Transposed direct form II.
                const double y = f[k].b0 * x[l] + zz[l][2 * k];
                zz[l][2 * k] = f[k].b1 * x[l] - f[k].a1 * y + zz[l][2 * k + 1];
                zz[l][2 * k + 1] = f[k].b2 * x[l] - f[k].a2 * y;
                x[l] = y;
            }
        }
        if constexpr (Count)
            for (size_t l = 0; l < L; ++l)
                ss[l] += x[l] * x[l];
    }
    for (size_t l = 0; l < L; ++l) {
        for (size_t j = 0; j < 6; ++j)
            z[l * 6 + j] = zz[l][j];
        sum[l] = ss[l];
    }
}

#ifdef __SSE2__
// Two channels side by side in the two halves of SSE2 registers, each half's
// arithmetic the scalar one's, so that the state stays in registers.
template <bool Count>
void filterPair(const BandMeter::Biquad (&f)[3], double *z, double *sum, const float *frames,
                size_t count, size_t stride)
{
    __m128d b0[3], b1[3], b2[3], a1[3], a2[3], z0[3], z1[3];
    for (int k = 0; k < 3; ++k) {
        b0[k] = _mm_set1_pd(f[k].b0);
        b1[k] = _mm_set1_pd(f[k].b1);
        b2[k] = _mm_set1_pd(f[k].b2);
        a1[k] = _mm_set1_pd(f[k].a1);
        a2[k] = _mm_set1_pd(f[k].a2);
        z0[k] = _mm_set_pd(z[6 + 2 * k], z[2 * k]);
        z1[k] = _mm_set_pd(z[6 + 2 * k + 1], z[2 * k + 1]);
    }
    __m128d ss = _mm_set_pd(sum[1], sum[0]);
    for (size_t i = 0; i < count; ++i) {
        const float *p = frames + i * stride;
        __m128d x = _mm_set_pd(p[1], p[0]);
        for (int k = 0; k < 3; ++k) {
            const __m128d y = _mm_add_pd(_mm_mul_pd(b0[k], x), z0[k]);
            z0[k] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1[k], x), _mm_mul_pd(a1[k], y)), z1[k]);
            z1[k] = _mm_sub_pd(_mm_mul_pd(b2[k], x), _mm_mul_pd(a2[k], y));
            x = y;
        }
        if constexpr (Count)
            ss = _mm_add_pd(ss, _mm_mul_pd(x, x));
    }
    double lo[2], hi[2];
    for (int k = 0; k < 3; ++k) {
        _mm_storeu_pd(lo, z0[k]);
        _mm_storeu_pd(hi, z1[k]);
        z[2 * k] = lo[0];
        z[6 + 2 * k] = lo[1];
        z[2 * k + 1] = hi[0];
        z[6 + 2 * k + 1] = hi[1];
    }
    _mm_storeu_pd(lo, ss);
    sum[0] = lo[0];
    sum[1] = lo[1];
}
#endif

template <size_t L>
void filterGroup(const BandMeter::Biquad (&f)[3], double *z, double *sum, const float *frames,
                 size_t count, size_t stride, size_t settle)
{
#ifdef __SSE2__
    if constexpr (L == 2) {
        filterPair<false>(f, z, sum, frames, settle, stride);
        filterPair<true>(f, z, sum, frames + settle * stride, count - settle, stride);
        return;
    }
#endif
    filterLanes<L, false>(f, z, sum, frames, settle, stride);
    filterLanes<L, true>(f, z, sum, frames + settle * stride, count - settle, stride);
}

} // namespace

BandMeter::Block::Block(const BandMeter &meter)
    : channels_(meter.channels_), z_(6 * static_cast<size_t>(meter.channels_), 0.0),
      sum_(static_cast<size_t>(meter.channels_), 0.0)
{
    // A missing low-pass is a pass-through section.
    for (Biquad &b : f_)
        b = {1, 0, 0, 0, 0};
    for (size_t k = 0; k < meter.stages_.size(); ++k)
        f_[k] = meter.stages_[k];
}

void BandMeter::Block::add(const float *frames, size_t count)
{
    const size_t settle = done_ < kSettle ? std::min(count, kSettle - done_) : 0;
    const size_t stride = static_cast<size_t>(channels_);
    size_t c = 0;
    for (; c + 2 <= stride; c += 2)
        filterGroup<2>(f_, z_.data() + 6 * c, sum_.data() + c, frames + c, count, stride, settle);
    for (; c < stride; ++c)
        filterGroup<1>(f_, z_.data() + 6 * c, sum_.data() + c, frames + c, count, stride, settle);
    done_ += count;
}

int BandMeter::loudest() const
{
    int best = 0;
    for (int ch = 1; ch < channels_; ++ch)
        if (energy_[static_cast<size_t>(ch)] > energy_[static_cast<size_t>(best)])
            best = ch;
    return best;
}

namespace {

// Runs fn(begin, end, part) over `parts` parts of [0, count) (fewer for a
// short count), on this thread and on as many more as there are idle cores;
// the parts depend on nothing else, and how they are cut does not depend on
// the threads.
template <class F> void inParts(size_t count, size_t parts, F &&fn)
{
    parts = std::max<size_t>(1, std::min(parts, count / 65536 + 1));
    std::vector<std::exception_ptr> errors(parts);
    std::atomic<size_t> next{0};
    cores::Helpers *helpers = nullptr;
    auto run = [&] {
        for (size_t k; (k = next.fetch_add(1)) < parts;) {
            try {
                fn(count * k / parts, count * (k + 1) / parts, k);
            } catch (...) {
                errors[k] = std::current_exception();
            }
            if (helpers)
                helpers->recruit();
        }
    };
    cores::Helpers pool(static_cast<int>(parts) - 1, run);
    helpers = &pool;
    pool.recruit();
    run();
    pool.join();
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace

Level levelFor(const float *samples, size_t count)
{
    Level level;
    if (count == 0)
        return level;
    const size_t parts = 8;
    // Sums in blocks, so that float sums stay exact enough and the loop
    // vectorises.
    std::vector<double> sums(parts, 0.0);
    std::vector<float> los(parts, samples[0]), his(parts, samples[0]);
    inParts(count, parts, [&](size_t begin, size_t end, size_t k) {
        double sum = 0;
        float lo = samples[begin], hi = samples[begin];
        for (size_t at = begin; at < end; at += 4096) {
            const size_t stop = std::min(end, at + 4096);
            float part = 0;
            for (size_t i = at; i < stop; ++i) {
                part += samples[i];
                lo = std::min(lo, samples[i]);
                hi = std::max(hi, samples[i]);
            }
            sum += part;
        }
        sums[k] = sum;
        los[k] = lo;
        his[k] = hi;
    });
    double sum = 0;
    float lo = samples[0], hi = samples[0];
    for (size_t k = 0; k < parts; ++k) {
        sum += sums[k];
        lo = std::min(lo, los[k]);
        hi = std::max(hi, his[k]);
    }
    level.dc = sum / static_cast<double>(count);
    const float dc = static_cast<float>(level.dc);
    const float peak = std::max(hi - dc, dc - lo);
    if (!(peak > 1e-9f))
        return level;

    // The level that at most `allowed` samples exceed, to a bin's width. Each
    // part counts into four histograms in turn, so that a run of equal
    // samples does not wait on one counter; they are added up afterwards.
    constexpr size_t kRow = kHistogramBins + 1;
    const float scale = static_cast<float>(kHistogramBins) / peak;
    std::vector<uint32_t> counts(parts * 4 * kRow, 0);
    inParts(count, parts, [&](size_t begin, size_t end, size_t k) {
        uint32_t *quad = counts.data() + k * 4 * kRow;
        auto binOf = [&](float x) {
            return std::min(kHistogramBins, static_cast<size_t>(std::fabs(x - dc) * scale));
        };
        size_t i = begin;
        for (; i + 4 <= end; i += 4)
            for (size_t j = 0; j < 4; ++j)
                ++quad[j * kRow + binOf(samples[i + j])];
        for (; i < end; ++i)
            ++quad[binOf(samples[i])];
    });
    std::vector<size_t> bins(kRow, 0);
    for (size_t r = 0; r < parts * 4; ++r)
        for (size_t b = 0; b < kRow; ++b)
            bins[b] += counts[r * kRow + b];
    const size_t allowed = std::max<size_t>(8, count / 100000);
    size_t above = 0;
    size_t bin = kRow;
    while (bin > 1 && above + bins[bin - 1] <= allowed)
        above += bins[--bin];
    const double robust = static_cast<double>(bin) / scale;
    level.gain = kTargetSteps / robust;
    return level;
}

BlockFigures blockFigures(const float *samples, size_t n)
{
    float part = 0, lo = samples[0], hi = samples[0];
    for (size_t i = 0; i < n; ++i) {
        part += samples[i];
        lo = std::min(lo, samples[i]);
        hi = std::max(hi, samples[i]);
    }
    return {part, lo, hi};
}

void blockFigures4(const float *samples, BlockFigures *out)
{
    float part[4] = {}, lo[4], hi[4];
    for (size_t j = 0; j < 4; ++j)
        lo[j] = hi[j] = samples[j * kLevelBlock];
    for (size_t i = 0; i < kLevelBlock; ++i)
        for (size_t j = 0; j < 4; ++j) {
            const float v = samples[j * kLevelBlock + i];
            part[j] += v;
            lo[j] = std::min(lo[j], v);
            hi[j] = std::max(hi[j], v);
        }
    for (size_t j = 0; j < 4; ++j)
        out[j] = {part[j], lo[j], hi[j]};
}

LevelLayout::LevelLayout(size_t count) : count_(count)
{
    // levelFor's parts (as inParts cuts them) and blocks.
    const size_t parts =
        count == 0 ? 0 : std::max<size_t>(1, std::min<size_t>(8, count / 65536 + 1));
    for (size_t k = 0; k < parts; ++k) {
        const size_t begin = count * k / parts, end = count * (k + 1) / parts;
        partBlocks_.push_back(starts_.size());
        for (size_t at = begin; at < end; at += kLevelBlock)
            starts_.push_back(at);
    }
    partBlocks_.push_back(starts_.size());
    starts_.push_back(count);
}

size_t LevelLayout::blockAt(size_t sample) const
{
    if (sample >= count_)
        return blocks();
    // The last part that starts at or before the sample.
    size_t k = 0;
    while (k + 2 < partBlocks_.size() && starts_[partBlocks_[k + 1]] <= sample)
        ++k;
    const size_t first = partBlocks_[k];
    return first + (sample - starts_[first]) / kLevelBlock;
}

size_t LevelLayout::extremes() const
{
    return std::max<size_t>(8, count_ / 100000) + 1;
}

void Extremes::add(const float *samples, size_t n, float lo, float hi)
{
    if (hi > hiFloor_)
        for (size_t i = 0; i < n; ++i)
            if (samples[i] > hiFloor_)
                hi_.push_back(samples[i]);
    if (lo < loCeil_)
        for (size_t i = 0; i < n; ++i)
            if (samples[i] < loCeil_)
                lo_.push_back(samples[i]);
    const size_t room = std::max<size_t>(4 * k_, 4096);
    if (hi_.size() >= room || lo_.size() >= room)
        trim();
}

void Extremes::merge(Extremes &&other)
{
    hi_.insert(hi_.end(), other.hi_.begin(), other.hi_.end());
    lo_.insert(lo_.end(), other.lo_.begin(), other.lo_.end());
    other.hi_ = {};
    other.lo_ = {};
    trim();
}

void Extremes::trim()
{
    if (hi_.size() >= k_ && k_ > 0) {
        std::nth_element(hi_.begin(), hi_.begin() + static_cast<std::ptrdiff_t>(k_ - 1), hi_.end(),
                         std::greater<float>());
        hi_.resize(k_);
        hiFloor_ = *std::min_element(hi_.begin(), hi_.end());
    }
    if (lo_.size() >= k_ && k_ > 0) {
        std::nth_element(lo_.begin(), lo_.begin() + static_cast<std::ptrdiff_t>(k_ - 1), lo_.end());
        lo_.resize(k_);
        loCeil_ = *std::max_element(lo_.begin(), lo_.end());
    }
}

const std::vector<float> &Extremes::high()
{
    trim();
    return hi_;
}

const std::vector<float> &Extremes::low()
{
    trim();
    return lo_;
}

std::optional<Level> levelFrom(const LevelLayout &layout, const BlockFigures *figures,
                               Extremes &extremes)
{
    Level level;
    const size_t count = layout.count();
    if (count == 0)
        return level;
    // levelFor's sums: a double per part of the blocks' float sums, in order,
    // and the parts' sums in order; its extremes are those of all blocks.
    double sums[8] = {};
    size_t part = 0;
    float lo = figures[0].lo, hi = figures[0].hi;
    for (size_t b = 0; b < layout.blocks(); ++b) {
        const BlockFigures &f = figures[b];
        if (!std::isfinite(f.sum) || !std::isfinite(f.lo) || !std::isfinite(f.hi))
            return std::nullopt;
        while (part + 1 < layout.parts() && b >= layout.partFirst(part + 1))
            ++part;
        sums[part] += f.sum;
        lo = std::min(lo, f.lo);
        hi = std::max(hi, f.hi);
    }
    double sum = 0;
    for (double s : sums)
        sum += s;
    level.dc = sum / static_cast<double>(count);
    const float dc = static_cast<float>(level.dc);
    const float peak = std::max(hi - dc, dc - lo);
    if (!std::isfinite(level.dc) || !std::isfinite(peak))
        return std::nullopt;
    if (!(peak > 1e-9f))
        return level;

    // The level that at most `allowed` samples exceed, to a bin's width: the
    // bin above the one of the (allowed + 1)th farthest sample from dc. The
    // farthest samples on either side of dc are among the extremes kept.
    const float scale = static_cast<float>(kHistogramBins) / peak;
    auto binOf = [&](float x) {
        return std::min(kHistogramBins, static_cast<size_t>(std::fabs(x - dc) * scale));
    };
    std::vector<size_t> far;
    for (float x : extremes.high())
        if (x >= dc)
            far.push_back(binOf(x));
    for (float x : extremes.low())
        if (x < dc)
            far.push_back(binOf(x));
    const size_t allowed = std::max<size_t>(8, count / 100000);
    size_t bin = 1;
    if (far.size() > allowed) {
        std::nth_element(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(allowed), far.end(),
                         std::greater<size_t>());
        bin = far[allowed] + 1;
    }
    const double robust = static_cast<double>(bin) / scale;
    level.gain = kTargetSteps / robust;
    return level;
}

namespace {

// Rounds and clamps onto the 8-bit range.
void quantizeTo(const float *y, size_t n, uint8_t *dst)
{
    for (size_t i = 0; i < n; ++i) {
        const float v = std::clamp(y[i] + 128.5f, 0.0f, 255.0f);
        dst[i] = static_cast<uint8_t>(v);
    }
}

void quantize(const float *y, size_t n, std::vector<uint8_t> &out)
{
    const size_t at = out.size();
    out.resize(at + n);
    quantizeTo(y, n, out.data() + at);
}

} // namespace

void preferHugePages(const void *data, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1), to = (at + bytes) & ~(kHuge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

namespace {

[[noreturn]] void resampleFailed(soxr_error_t err)
{
    throw IOError(IOError::Reason::Other,
                  std::string("Cannot resample: ") + (err ? err : "libsoxr failed"));
}

// The input of the resampling in memory.
class MemoryFeed final : public SampleFeed {
public:
    explicit MemoryFeed(const float *samples) : samples_(samples) {}
    const float *fetch(size_t at, size_t) override { return samples_ + at; }

private:
    const float *samples_;
};

// Runs fn(feed, k) for pieces k of [0, pieces) on this thread and on up to
// seven more, as many as there are idle cores (now, or as they become idle
// while the work lasts), each thread with a feed of its own; the first
// error, of the lowest piece, is raised once all have ended.
constexpr size_t kMaxThreads = 8;
template <class F> void eachPiece(size_t pieces, const FeedMaker &feeds, F &&fn)
{
    std::vector<std::exception_ptr> errors(pieces + 1);
    std::mutex feedError;
    std::atomic<size_t> next{0};
    cores::Helpers *helpers = nullptr;
    auto work = [&] {
        std::unique_ptr<SampleFeed> feed;
        try {
            feed = feeds();
        } catch (...) {
            std::lock_guard<std::mutex> hold(feedError);
            errors[pieces] = std::current_exception();
            return;
        }
        for (size_t k; (k = next.fetch_add(1)) < pieces;) {
            try {
                fn(*feed, k);
            } catch (...) {
                errors[k] = std::current_exception();
            }
            if (helpers)
                helpers->recruit();
        }
    };
    cores::Helpers pool(static_cast<int>(std::min<size_t>(pieces, kMaxThreads)) - 1, work);
    helpers = &pool;
    pool.recruit();
    work();
    pool.join();
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
}

// Resamples samples [from, to) of the scaled input with a fresh resampler
// and hands the output samples [keepFrom, keepTo) of the whole output (the
// stream's first output sample being output sample outAt) to put(y, n,
// index of y[0] in the whole output).
template <class Put>
void resampleRange(SampleFeed &feed, size_t from, size_t to, int rate, float dc, float gain,
                   size_t outAt, size_t keepFrom, size_t keepTo, Put &&put)
{
    constexpr size_t kChunk = kFeedChunk;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t soxr = soxr_create(rate, timing::kSampleRate, 1, &err, nullptr, &quality, &runtime);
    if (!soxr || err)
        resampleFailed(err);
    std::vector<float> in(kChunk);
    // Room for what one chunk gives and a little more: the filter's delay
    // comes out on the later calls.
    std::vector<float> y(kChunk * static_cast<size_t>((timing::kSampleRate + rate - 1) / rate) +
                         1024);
    size_t made = 0; // output samples of this stream so far
    auto keep = [&](size_t n) {
        const size_t first = outAt + made, last = first + n;
        const size_t a = std::max(first, keepFrom), b = std::min(last, keepTo);
        if (a < b)
            put(y.data() + (a - first), b - a, a);
        made += n;
    };
    try {
        for (size_t at = from; at < to; at += kChunk) {
            const size_t n = std::min(kChunk, to - at);
            const float *samples = feed.fetch(at, n);
            for (size_t i = 0; i < n; ++i)
                in[i] = (samples[i] - dc) * gain;
            size_t used = 0;
            while (used < n) {
                size_t took = 0, got = 0;
                err =
                    soxr_process(soxr, in.data() + used, n - used, &took, y.data(), y.size(), &got);
                if (err)
                    resampleFailed(err);
                used += took;
                keep(got);
            }
        }
        // The end of the input: the filter's tail.
        size_t got = 0;
        do {
            err = soxr_process(soxr, nullptr, 0, nullptr, y.data(), y.size(), &got);
            if (err)
                resampleFailed(err);
            keep(got);
        } while (got > 0);
    } catch (...) {
        soxr_delete(soxr);
        throw;
    }
    soxr_delete(soxr);
}

} // namespace

void toWalkSamples(const float *samples, size_t count, int sampleRate, const Level &level,
                   std::vector<uint8_t> &out, size_t pieceLength)
{
    toWalkSamples(
        count, sampleRate, level, [samples] { return std::make_unique<MemoryFeed>(samples); }, out,
        pieceLength);
}

void toWalkSamples(size_t count, int sampleRate, const Level &level, const FeedMaker &feeds,
                   std::vector<uint8_t> &out, size_t pieceLength)
{
    const float dc = static_cast<float>(level.dc);
    const float gain = static_cast<float>(level.gain);
    out.reserve(out.size() +
                static_cast<size_t>(static_cast<double>(count) * timing::kSampleRate / sampleRate) +
                16);
    preferHugePages(out.data(), out.capacity());
    if (sampleRate == timing::kSampleRate) {
        // Samples already at the walk's rate: scaled and quantized as they
        // are, each on its own, piece by piece in place.
        const size_t piece = std::max<size_t>(pieceLength, 1);
        const size_t pieces = (count + piece - 1) / piece;
        const size_t base = out.size();
        out.resize(base + count);
        uint8_t *dst = out.data() + base;
        eachPiece(pieces, feeds, [&](SampleFeed &feed, size_t k) {
            std::vector<float> y(kFeedChunk);
            const size_t end = std::min(count, (k + 1) * piece);
            for (size_t at = k * piece; at < end; at += kFeedChunk) {
                const size_t n = std::min(kFeedChunk, end - at);
                const float *x = feed.fetch(at, n);
                for (size_t i = 0; i < n; ++i)
                    y[i] = (x[i] - dc) * gain;
                quantizeTo(y.data(), n, dst + at);
            }
        });
        return;
    }

    // Pieces start at whole periods of the two rates (p input samples give
    // q output samples exactly), so that every piece's output lines up with
    // the output of one long stream. Each is resampled from a tenth of a
    // second (4,096 samples at least) before its start to as far after its
    // end, which is more than the filter reaches.
    const size_t g =
        std::gcd(static_cast<size_t>(sampleRate), static_cast<size_t>(timing::kSampleRate));
    const size_t p = static_cast<size_t>(sampleRate) / g,
                 q = static_cast<size_t>(timing::kSampleRate) / g;
    const size_t piece = (std::max<size_t>(pieceLength, 1) + p - 1) / p * p;
    const size_t margin =
        (std::max<size_t>(4096, static_cast<size_t>(sampleRate) / 10) + p - 1) / p * p;
    const size_t pieces = p > pieceLength ? 1 : std::max<size_t>(1, (count + piece - 1) / piece);
    if (pieces == 1) {
        eachPiece(1, feeds, [&](SampleFeed &feed, size_t) {
            resampleRange(feed, 0, count, sampleRate, dc, gain, 0, 0, SIZE_MAX,
                          [&](const float *y, size_t n, size_t) { quantize(y, n, out); });
        });
        return;
    }
    // Every piece but the last gives a known number of samples: they are
    // written in place; the last one's are appended.
    const size_t base = out.size();
    const size_t known = (pieces - 1) * (piece / p * q);
    out.resize(base + known);
    uint8_t *dst = out.data() + base;
    std::vector<uint8_t> last;
    eachPiece(pieces, feeds, [&](SampleFeed &feed, size_t k) {
        const size_t start = k * piece, end = std::min(count, start + piece);
        const size_t from = start > margin ? start - margin : 0;
        const size_t to = std::min(count, end + margin);
        if (k + 1 == pieces)
            resampleRange(feed, from, to, sampleRate, dc, gain, from / p * q, start / p * q,
                          SIZE_MAX,
                          [&](const float *y, size_t n, size_t) { quantize(y, n, last); });
        else
            resampleRange(feed, from, to, sampleRate, dc, gain, from / p * q, start / p * q,
                          end / p * q,
                          [&](const float *y, size_t n, size_t at) { quantizeTo(y, n, dst + at); });
    });
    out.insert(out.end(), last.begin(), last.end());
}

} // namespace t2000::audio
