#include "session/robust_recovery.h"

#include "decode/block.h"
#include "decode/header.h"
#include "robust/stretches.h"
#include "signal/window.h"

#include <algorithm>
#include <cstring>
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

// The 8-bit samples [from, to) of a file read byte by byte (counted from the
// WAV head on), as floats, into `samples`: fewer where the file ends first.
void byteSamples(SignalState &st, int64_t from, int64_t to, std::vector<float> &samples)
{
    const int64_t size = std::max<int64_t>(0, st.wav.size() - timing::kWavDataOffset);
    to = std::min(to, size);
    if (to <= from) {
        samples.clear();
        return;
    }
    samples.resize(static_cast<size_t>(to - from));
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(to - from, 1 << 16)));
    st.wav.seek(timing::kWavDataOffset + from);
    size_t done = 0;
    while (done < samples.size()) {
        const size_t want = std::min(buf.size(), samples.size() - done);
        const int got = st.wav.read(buf.data(), static_cast<int>(want));
        if (got <= 0)
            break;
        float *out = samples.data() + done;
        for (int i = 0; i < got; ++i)
            out[i] = (buf[static_cast<size_t>(i)] - 128) / 128.0f;
        done += static_cast<size_t>(got);
    }
    samples.resize(done);
}

// What the robust decoder reads of the open recording: its rate, its length
// in samples at that rate, and its samples [from, to) as floats on demand:
// the import's decoded channel at the file's own rate, or the 8-bit samples
// of a file read byte by byte, made for the stretch asked for and held no
// longer than the caller's buffer.
struct Source {
    double rate = timing::kSampleRate;
    int64_t total = 0;
    robust::SampleReader read;
};

// Whether the robust decoder reads the import's decoded channel (a converted
// recording) rather than the file's own 8-bit samples.
bool readsDecoded(const SignalState &st)
{
    return st.input.channel != nullptr;
}

// The import's decoded channel, at the file's own rate, read on demand.
Source decodedSource(const audio::Imported &input)
{
    Source s;
    const std::shared_ptr<const audio::ChannelSamples> channel = input.channel;
    s.rate = input.sampleRate;
    s.total = channel->size();
    s.read = [channel](int64_t a, int64_t b, std::vector<float> &buffer) {
        channel->read(a, b, buffer);
        return std::span<const float>(buffer);
    };
    return s;
}

Source sourceOf(SignalState &st)
{
    if (readsDecoded(st))
        return decodedSource(st.input);
    Source s;
    s.total = std::max<int64_t>(0, st.wav.size() - timing::kWavDataOffset);
    s.read = [&st](int64_t a, int64_t b, std::vector<float> &buffer) {
        byteSamples(st, a, b, buffer);
        return std::span<const float>(buffer);
    };
    return s;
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
    const Source s = sourceOf(st);
    return robust::recoverRead(s.read, s.rate, s.total, optionsFor(variant, progress));
}

robust::Recovery recoverRobust(SignalState &st, int variant,
                               const std::vector<std::pair<int64_t, int64_t>> &stretches,
                               Progress *progress)
{
    // Each stretch is read on its own, a block at a time: the good files
    // between them are never read.
    const Source s = sourceOf(st);
    std::vector<robust::Stretch> native;
    for (auto [from, to] : stretches)
        native.push_back({static_cast<int64_t>(robust::nativeSample(from, s.rate)),
                          static_cast<int64_t>(robust::nativeSample(to, s.rate))});
    return robust::recoverStretches(s.read, s.rate, s.total, native, optionsFor(variant, progress));
}

int64_t walkSample(const SignalState &st, double nativeSample)
{
    const double rate = readsDecoded(st) ? st.input.sampleRate : double{timing::kSampleRate};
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

std::optional<Learned> learnedOf(const robust::Recovery &rec)
{
    if (rec.files.empty() || rec.passes.empty())
        return std::nullopt;
    const robust::SymbolStream &whole = rec.passes.front();
    if (!whole.bits.empty())
        return Learned{whole.lengths, whole.level};
    const robust::RecoveredFile &f = rec.files.front();
    return Learned{f.lengths, f.level};
}

namespace {

// One symbol as the damage is looked for: where its pulse starts (walk
// samples), whether it fits its class, and whether the signal stops behind
// it (a gap: nothing behind it belongs to the part).
struct SymbolLook {
    int64_t start = 0;
    bool fits = true;
    bool gap = false;
};

// The damage in the part whose symbols are [from, to) of a stream of size
// symbols. A part that lost or gained pulses ends elsewhere than at to: the
// last symbol that does not fit is looked for a quarter of the part further
// on, up to the first gap.
template <class Look>
std::optional<DamagePlace> damageIn(bool header, size_t from, size_t to, size_t size,
                                    const Look &look, const BlockReading *reading)
{
    DamagePlace d;
    d.inHeader = header;
    to = std::min(to, size);
    if (from >= to)
        return std::nullopt;
    size_t first = from;
    while (first < to && look(first).fits)
        ++first;
    if (reading && !header) {
        // The bytes not held; where every byte is held, the bytes held
        // without certainty.
        for (ByteHold want : {ByteHold::None, ByteHold::Placed}) {
            for (size_t k = 0; k < reading->hold.size(); ++k)
                if (reading->hold[k] == want) {
                    if (d.firstByte < 0)
                        d.firstByte = static_cast<int>(k);
                    d.lastByte = static_cast<int>(k);
                }
            if (d.firstByte >= 0)
                break;
        }
    }
    if (first >= to) {
        // Every symbol fits: the check bytes disagree all the same.
        d.located = false;
        d.startSample = look(from).start;
        d.endSample = look(std::max(to, from + 1) - 1).start;
        return d;
    }
    // Behind damage that gained or lost pulses the block's end lies
    // elsewhere: where its reading found the bytes behind the damage,
    // counted back from the end, the damage ends where as many sound symbols
    // follow as those bytes hold, at most a quarter of the part beyond it;
    // else it ends with the part.
    const size_t tail = reading && !header && reading->tailFrom < reading->hold.size()
                            ? 8 * (reading->hold.size() - reading->tailFrom)
                            : 0;
    const size_t reach = tail > 0 ? std::min(size, to + std::max<size_t>(16, (to - from) / 4)) : to;
    size_t last = first;
    size_t sound = 0;
    for (size_t i = first; i < reach; ++i) {
        const SymbolLook s = look(i);
        sound = s.fits ? sound + 1 : 0;
        if (!s.fits)
            last = i;
        if ((s.gap && i > first) || (tail > 0 && sound >= tail))
            break;
    }
    d.startSample = look(first).start;
    // A pulse the signal stops behind ends there: the next one lies behind
    // the gap.
    const SymbolLook end = look(last);
    d.endSample = last + 1 < size && !end.gap ? look(last + 1).start : end.start;
    return d;
}

} // namespace

std::optional<DamagePlace> literalDamage(const SignalState &st, const FileResult &f)
{
    const TapeEntry &e = f.entry;
    const bool header = e.status == EntryStatus::BadHeader;
    if (f.ok() || (!header && (e.status != EntryStatus::BadBlock || e.blockAddress < 0)))
        return std::nullopt;
    const std::string_view bits(st.bits);
    size_t size = bits.size();
    while (size > 1 && size >= st.windows.size())
        --size;
    if (size == 0)
        return std::nullopt;
    const size_t from = header ? static_cast<size_t>(e.at().index())
                               : static_cast<size_t>(e.blockAddress) + kBlockSync.size();
    const size_t to = header ? from + static_cast<size_t>(headerSymbols(headerVariant(e.variant)))
                             : static_cast<size_t>(e.blockAddress) +
                                   static_cast<size_t>(blockSymbols(e.header.header));
    // The periods of a "0" and a "1" over the part's first symbols, as the
    // block's reading learns them: a symbol fits when its period lies within
    // the bounds of its kind.
    auto period = [&](size_t i) {
        return static_cast<double>(symbolSample(st, static_cast<int64_t>(i) + 1) -
                                   symbolSample(st, static_cast<int64_t>(i)));
    };
    const PeriodBounds bounds = learnPeriods(bits, from, std::min({size, to, from + 800}), period);
    auto look = [&](size_t i) {
        SymbolLook s;
        s.start = symbolSample(st, static_cast<int64_t>(i));
        const char c = bits[i];
        const double p = i + 1 < size ? period(i) : bounds.zero;
        s.gap = bounds.gap(p);
        s.fits = s.gap ? c == '0' || c == '1' : bounds.certain(c, p);
        return s;
    };
    std::optional<BlockReading> reading;
    if (!header)
        reading = literalReading(st, e.blockAddress, blockCount(e.header.header));
    return damageIn(header, from, to, size, look, reading ? &*reading : nullptr);
}

std::optional<DamagePlace> robustDamage(const SignalState &st, const robust::SymbolStream &s,
                                        const robust::RecoveredFile &rf,
                                        const BlockReading *reading)
{
    const bool header = rf.status == EntryStatus::BadHeader;
    if (rf.status == EntryStatus::Ok || (!header && !rf.blockFound))
        return std::nullopt;
    const size_t size = std::min(s.bits.size(), s.flags.size());
    if (size == 0 || s.sample.size() < size)
        return std::nullopt;
    const size_t from = header ? static_cast<size_t>(rf.headerIndex)
                               : static_cast<size_t>(rf.blockIndex) + kBlockSync.size();
    const size_t to = header ? from + static_cast<size_t>(headerSymbols(headerVariant(rf.variant)))
                             : from + 8 * (static_cast<size_t>(std::max(rf.count, 0)) + 1);
    // As the block's reading takes them: a "5", a pilot-length or lopsided
    // period, or the second of two unsure readings side by side does not
    // fit.
    auto look = [&](size_t i) {
        SymbolLook l;
        const uint8_t fl = s.flags[i];
        l.start = walkSample(st, s.sample[i]);
        l.gap = fl & robust::kGap;
        if (l.gap)
            l.fits = fl & (robust::kSure | robust::kPulseSure);
        else if (fl & (robust::kSuspect | robust::kPilot))
            l.fits = false;
        else
            l.fits = (fl & robust::kSure) || i == 0 || (s.flags[i - 1] & robust::kSure);
        return l;
    };
    return damageIn(header, from, std::min(to, size), size, look, reading);
}

} // namespace t2000
