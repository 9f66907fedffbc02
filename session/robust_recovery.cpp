#include "session/robust_recovery.h"

#include "decode/header.h"
#include "robust/stretches.h"
#include "signal/window.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

namespace t2000 {

BlockReading literalReading(const SignalState &st, int64_t address, int count)
{
    // The symbol a walk ends on has no window behind it, so no place of its
    // own: the symbols read end before it.
    size_t n = st.bits.size();
    while (n > 1 && n >= st.windows.size())
        --n;
    return literalBlockReading(
        std::string_view(st.bits).substr(0, n), [&](int64_t i) { return symbolSample(st, i); },
        address, count);
}

Refusal literalPlacement(const SignalState &st, int64_t header, int variant, int64_t address,
                         int count)
{
    return placeBlock(
        st.bits, [&](int64_t k) { return static_cast<double>(symbolSample(st, k)); }, header,
        header + headerSymbols(headerVariant(variant)), address, count);
}

namespace {

// The samples the robust decoder reads and their rate: the import's decoded
// floats, or the 8-bit samples of a file read byte by byte.
struct Samples {
    std::shared_ptr<const std::vector<float>> samples;
    double rate = timing::kSampleRate;
};

// The 8-bit samples [from, to) of a file read byte by byte (counted from the
// WAV head on), as floats.
std::vector<float> byteSamples(SignalState &st, int64_t from, int64_t to)
{
    std::vector<float> samples;
    const int64_t size = std::max<int64_t>(0, st.wav.size() - timing::kWavDataOffset);
    to = std::min(to, size);
    if (to <= from)
        return samples;
    samples.reserve(static_cast<size_t>(to - from));
    std::vector<uint8_t> buf(1 << 16);
    st.wav.seek(timing::kWavDataOffset + from);
    while (static_cast<int64_t>(samples.size()) < to - from) {
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf.size()),
                                               to - from - static_cast<int64_t>(samples.size()));
        const int got = st.wav.read(buf.data(), static_cast<int>(want));
        if (got <= 0)
            break;
        for (int i = 0; i < got; ++i)
            samples.push_back((buf[static_cast<size_t>(i)] - 128) / 128.0f);
    }
    return samples;
}

Samples samplesOf(SignalState &st)
{
    if (st.input.samples)
        return {st.input.samples, static_cast<double>(st.input.sampleRate)};
    // A file read byte by byte: its 8-bit samples from the WAV head on.
    return {std::make_shared<std::vector<float>>(
                byteSamples(st, 0, std::numeric_limits<int64_t>::max())),
            timing::kSampleRate};
}

robust::RecoverOptions optionsFor(int variant, Progress *progress)
{
    robust::RecoverOptions options;
    options.variant = variant == kAnyVariant ? -1 : variant;
    options.progress = progress;
    return options;
}

} // namespace

robust::Recovery recoverRobust(SignalState &st, int variant, Progress *progress)
{
    const Samples s = samplesOf(st);
    return robust::recover(*s.samples, s.rate, optionsFor(variant, progress));
}

robust::Recovery recoverRobust(SignalState &st, int variant,
                               const std::vector<std::pair<int64_t, int64_t>> &stretches,
                               Progress *progress)
{
    // A file read byte by byte is converted one stretch at a time: the good
    // files between them need no floats.
    const bool byBytes = !st.input.samples;
    const Samples s = byBytes ? Samples{nullptr, timing::kSampleRate} : samplesOf(st);
    const int64_t total = byBytes ? std::max<int64_t>(0, st.wav.size() - timing::kWavDataOffset)
                                  : static_cast<int64_t>(s.samples->size());
    std::vector<robust::Stretch> native;
    for (auto [from, to] : stretches)
        native.push_back({static_cast<int64_t>(robust::nativeSample(from, s.rate)),
                          static_cast<int64_t>(robust::nativeSample(to, s.rate))});
    auto read = [&](int64_t a, int64_t b, std::vector<float> &buffer) {
        if (!byBytes)
            return std::span<const float>(s.samples->data() + a, static_cast<size_t>(b - a));
        buffer = byteSamples(st, a, b);
        return std::span<const float>(buffer);
    };
    return robust::recoverStretches(read, s.rate, total, native, optionsFor(variant, progress));
}

int64_t walkSample(const SignalState &st, double nativeSample)
{
    const double rate = st.input.samples ? st.input.sampleRate : double{timing::kSampleRate};
    return static_cast<int64_t>(robust::imageSample(nativeSample, rate) + 0.5);
}

FileSpan recoveredSpan(const SignalState &st, const robust::Recovery &rec,
                       const robust::RecoveredFile &f)
{
    FileSpan span;
    if (f.pass < 0 || static_cast<size_t>(f.pass) >= rec.passes.size())
        return span;
    const robust::SymbolStream &s = rec.passes[static_cast<size_t>(f.pass)];
    if (s.sample.empty())
        return span;
    auto at = [&](int64_t k) {
        k = std::clamp<int64_t>(k, 0, static_cast<int64_t>(s.sample.size()) - 1);
        return walkSample(st, s.sample[static_cast<size_t>(k)]);
    };
    span.headerStart = walkSample(st, f.headerSample);
    span.headerEnd = at(f.headerIndex + headerSymbols(headerVariant(f.variant)));
    if (f.blockFound) {
        span.blockStart = walkSample(st, f.blockSample);
        span.blockEnd =
            at(int64_t{f.blockIndex} + static_cast<int64_t>(kBlockSync.size()) + 8 * (f.count + 1));
    }
    return span;
}

} // namespace t2000
