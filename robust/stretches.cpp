#include "robust/stretches.h"

#include "decode/acceptance.h"
#include "robust/verdict.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace t2000::robust {

namespace {

// Pilot tone that runs this many symbols is where a file may begin.
constexpr size_t kPilotRun = 128;
// Pilot symbols before a header that a stretch read again keeps, for the
// readers to learn the level and the lengths from.
constexpr size_t kPilotKept = 400;
// Symbols behind a pilot tone that a header of any layout fills.
constexpr size_t kHeaderReach = 1100;
// A stretch reaches this many pilot periods before a file's pilot tone and
// after its block, and this many symbols past the block's or header's end.
constexpr double kMarginPilots = 4;
constexpr int64_t kMarginSymbols = 16;
// A pilot run is a file's when its header starts at most this many symbols
// past the run's end.
constexpr size_t kHeaderAfterRun = 64;

// The sample where symbol k of the stream starts; past the stream's end,
// estimated from the mean symbol period.
double sampleAt(const SymbolStream &s, int64_t k, double total)
{
    if (s.sample.empty())
        return 0;
    const int64_t last = static_cast<int64_t>(s.sample.size()) - 1;
    if (k <= 0)
        return s.sample.front();
    if (k <= last)
        return s.sample[static_cast<size_t>(k)];
    const double period = 0.75 * (s.lengths.zeroPeriod + s.lengths.onePeriod);
    return std::min(total, s.sample.back() + static_cast<double>(k - last) * period);
}

// The first symbol of the pilot tone before symbol k, at most kPilotKept back.
size_t pilotStart(const SymbolStream &s, size_t k)
{
    k = std::min(k, s.bits.size());
    size_t a = k;
    while (a > 0 && k - a < kPilotKept && s.bits[a - 1] == '1')
        --a;
    return a;
}

} // namespace

Stretch fileStretch(const SymbolStream &s, const RecoveredFile &f, double total)
{
    const size_t header = static_cast<size_t>(std::max(0, f.headerIndex));
    const double margin = kMarginPilots * std::max(1.0, s.lengths.pilotPeriod);
    const double a = sampleAt(s, static_cast<int64_t>(pilotStart(s, header)), total) - margin;
    int64_t end =
        static_cast<int64_t>(header) + headerSymbols(headerVariant(f.variant)) + kMarginSymbols;
    if (f.status != EntryStatus::BadHeader) {
        const int64_t span = static_cast<int64_t>(kSyncLength) + 8 * int64_t{f.count} + 8;
        // The block follows the pilot tone behind the header, however long
        // the writing program made it: a block found ahead of the pilot's
        // end was read inside it.
        size_t k = header + static_cast<size_t>(headerSymbols(headerVariant(f.variant)));
        const size_t reach = std::min(s.bits.size(), k + kBlockReach);
        while (k + 1 < reach && (s.bits[k] == '1' || s.bits[k + 1] == '1'))
            ++k;
        const int64_t pilotEnd = static_cast<int64_t>(k);
        end = (f.blockFound && f.blockIndex >= 0
                   ? std::max<int64_t>(f.blockIndex, pilotEnd)
                   : std::max<int64_t>(static_cast<int64_t>(header) + kBlockSearchOffset +
                                           kBlockSearchLength,
                                       pilotEnd)) +
              span + kMarginSymbols;
    }
    const double b = sampleAt(s, end, total) + margin;
    return {static_cast<int64_t>(std::max(0.0, a)),
            static_cast<int64_t>(std::min(total, std::ceil(b)))};
}

std::vector<std::pair<size_t, size_t>> pilotRuns(const SymbolStream &s)
{
    constexpr size_t kWindow = 64, kNeeded = 44;
    const size_t n = s.bits.size();
    // The kinds of the symbols in the window [a, b), counted as it moves on:
    // both of its ends only move forwards.
    constexpr auto kLong = static_cast<uint8_t>(PilotKind::Long);
    constexpr auto kOne = static_cast<uint8_t>(PilotKind::One);
    std::vector<uint8_t> kinds(n);
    for (size_t i = 0; i < n; ++i)
        kinds[i] = static_cast<uint8_t>(pilotKind(s, i));
    size_t windowA = 0, windowB = 0, longs = 0, ones = 0;
    auto countIn = [&](size_t a, size_t b) {
        for (; windowB < b; ++windowB) {
            longs += kinds[windowB] == kLong;
            ones += kinds[windowB] == kOne;
        }
        for (; windowA < a; ++windowA) {
            longs -= kinds[windowA] == kLong;
            ones -= kinds[windowA] == kOne;
        }
        return std::max(longs, ones);
    };
    std::vector<std::pair<size_t, size_t>> runs;
    bool in = false;
    size_t start = 0;
    auto close = [&](size_t last) {
        if (in && last + 1 - start >= kPilotRun)
            runs.push_back({start, last});
        in = false;
    };
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i >= kWindow / 2 ? i - kWindow / 2 : 0;
        const size_t b = std::min(n, a + kWindow);
        const bool pilot = b - a == kWindow && countIn(a, b) >= kNeeded;
        if (pilot && !in) {
            in = true;
            start = i;
        } else if (!pilot && in) {
            close(i - 1);
        }
    }
    if (in)
        close(n - 1);
    return runs;
}

std::vector<Stretch> failedStretches(const SymbolStream &s, const std::vector<RecoveredFile> &files,
                                     double total)
{
    std::vector<Stretch> out;
    for (const RecoveredFile &f : files)
        if (f.status != EntryStatus::Ok)
            out.push_back(fileStretch(s, f, total));
    for (const auto &run : pilotRuns(s)) {
        const size_t first = run.first, last = run.second;
        // A run is a file's when a header follows it, or when it lies between
        // a recovered file's header and block.
        const bool owned = std::any_of(files.begin(), files.end(), [&](const RecoveredFile &f) {
            const size_t h = static_cast<size_t>(std::max(0, f.headerIndex));
            if (h >= first && h <= last + kHeaderAfterRun)
                return true;
            const size_t block = static_cast<size_t>(std::max(0, f.blockIndex));
            return f.blockFound && h < first && block > last;
        });
        if (owned)
            continue;
        // The header may follow the run, or lie before it when the run is
        // the pilot between a header and its block.
        const size_t a = first > kHeaderReach ? first - kHeaderReach : 0;
        out.push_back(
            {static_cast<int64_t>(sampleAt(s, static_cast<int64_t>(a), total)),
             static_cast<int64_t>(sampleAt(s, static_cast<int64_t>(last + kHeaderReach), total))});
    }
    std::sort(out.begin(), out.end());
    std::vector<Stretch> merged;
    for (const Stretch &x : out) {
        if (!merged.empty() && x.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, x.second);
        else
            merged.push_back(x);
    }
    return merged;
}

SymbolStream slice(const SymbolStream &s, int64_t a, int64_t b)
{
    SymbolStream out = withoutSymbols(s);
    const auto lo = std::lower_bound(s.sample.begin(), s.sample.end(), static_cast<double>(a));
    const auto hi = std::lower_bound(lo, s.sample.end(), static_cast<double>(b));
    const size_t i = static_cast<size_t>(lo - s.sample.begin());
    const size_t j = static_cast<size_t>(hi - s.sample.begin());
    out.bits = s.bits.substr(i, j - i);
    out.pulse = s.pulse.substr(i, j - i);
    for (size_t k = i; k < j; ++k)
        out.sample.push_back(s.sample[k] - static_cast<double>(a));
    out.windowSample.assign(s.windowSample.begin() + static_cast<std::ptrdiff_t>(i),
                            s.windowSample.begin() + static_cast<std::ptrdiff_t>(j));
    out.flags.assign(s.flags.begin() + static_cast<std::ptrdiff_t>(i),
                     s.flags.begin() + static_cast<std::ptrdiff_t>(j));
    out.margin.assign(s.margin.begin() + static_cast<std::ptrdiff_t>(i),
                      s.margin.begin() + static_cast<std::ptrdiff_t>(j));
    if (!s.slipOdds.empty())
        out.slipOdds.assign(s.slipOdds.begin() + static_cast<std::ptrdiff_t>(i),
                            s.slipOdds.begin() + static_cast<std::ptrdiff_t>(j));
    const size_t la = static_cast<size_t>(a / SymbolStream::kLevelStep);
    const size_t lb =
        std::min(s.levelLog.size(), static_cast<size_t>((b + SymbolStream::kLevelStep - 1) /
                                                        SymbolStream::kLevelStep));
    if (la < lb)
        out.levelLog.assign(s.levelLog.begin() + static_cast<std::ptrdiff_t>(la),
                            s.levelLog.begin() + static_cast<std::ptrdiff_t>(lb));
    return out;
}

void moveStream(SymbolStream &s, double first)
{
    for (double &x : s.sample)
        x += first;
    // The walk's window for each symbol, from the moved start of the one
    // before it; the first keeps its window moved by as much.
    if (s.windowSample.empty() || first == 0)
        return;
    const int64_t before = s.windowSample.front();
    s.windowSample.front() = static_cast<int32_t>(
        std::clamp<int64_t>(before + static_cast<int64_t>(std::lround(imageSample(first, s.rate))),
                            timing::kFirstWalkSample, kMostWindowSample));
    for (size_t k = 1; k < s.windowSample.size(); ++k)
        s.windowSample[k] = static_cast<int32_t>(windowSampleAfter(s.sample[k - 1], s.rate));
}

void moveFile(RecoveredFile &f, double first, double rate)
{
    f.headerSample += first;
    f.blockSample += first;
    for (SymbolSpot &x : f.unfit) {
        x.sample += first;
        x.seconds = x.sample / rate;
    }
}

int KeptStreams::keep(int pass)
{
    int &k = index_[static_cast<size_t>(pass)];
    if (k < 0) {
        k = static_cast<int>(into_.size());
        SymbolStream &s = from_[static_cast<size_t>(pass)];
        moveStream(s, first_);
        into_.push_back(std::move(s));
    }
    return k;
}

namespace {

// Tells the progress of each stretch's recover() as samples of all the
// stretches read.
class StretchProgress : public Progress {
public:
    StretchProgress(Progress *outer, int64_t total) : outer_(outer), total_(total) {}
    void start(int64_t length) { length_ = length; }
    void finish()
    {
        done_ += length_;
        length_ = 0;
    }
    void progress(int64_t done, int64_t total) override
    {
        if (total > 0)
            outer_->progress(done_ + static_cast<int64_t>(static_cast<double>(length_) *
                                                          static_cast<double>(done) /
                                                          static_cast<double>(total)),
                             total_);
    }
    bool cancelled() const override { return outer_->cancelled(); }

private:
    Progress *outer_;
    int64_t total_, done_ = 0, length_ = 0;
};

} // namespace

Recovery recoverStretches(const SampleReader &read, double rate, int64_t total,
                          const std::vector<Stretch> &stretches, const RecoverOptions &options)
{
    std::vector<Stretch> read_;
    int64_t length = 0;
    for (auto [from, to] : stretches) {
        const int64_t a = std::clamp<int64_t>(from, 0, total);
        const int64_t b = std::clamp<int64_t>(to, a, total);
        if (b - a < static_cast<int64_t>(rate / 4))
            continue;
        read_.push_back({a, b});
        length += b - a;
    }
    std::optional<StretchProgress> progress;
    RecoverOptions each = options;
    if (options.progress) {
        progress.emplace(options.progress, length);
        each.progress = &*progress;
    }
    Recovery all;
    // Index 0 holds what the first stretch's first pass learned (lengths and
    // level, no symbols); of every stretch only the streams a file came from
    // are kept: the stretches between good files are mostly gaps.
    all.passes.emplace_back();
    bool learned = false;
    for (auto [a, b] : read_) {
        // The stretch's samples through the recording's reader, counted from
        // its start: its first pass reads them a block at a time, and only
        // the parts of it read again are made whole.
        const int64_t from = a, size = b - a;
        const SampleReader part = [&read, from, size](int64_t x, int64_t y,
                                                      std::vector<float> &buffer) {
            x = std::clamp<int64_t>(x, 0, size);
            y = std::clamp<int64_t>(y, x, size);
            return read(from + x, from + y, buffer);
        };
        if (progress)
            progress->start(size);
        Recovery rec = recoverRead(part, rate, size, each);
        if (progress)
            progress->finish();
        if (!learned && !rec.passes.empty()) {
            SymbolStream &front = all.passes.front();
            const SymbolStream &first = rec.passes.front();
            front.lengths = first.lengths;
            front.level = first.level;
            front.rate = first.rate;
            front.method = first.method;
            learned = true;
        }
        KeptStreams kept(all.passes, rec.passes, static_cast<double>(a));
        const double first = static_cast<double>(a);
        for (RecoveredFile &f : rec.files) {
            f.headerSample += first;
            f.blockSample += first;
            for (SymbolSpot &x : f.unfit) {
                x.sample += first;
                x.seconds += first / rate;
            }
            if (f.pass >= 0 && static_cast<size_t>(f.pass) < rec.passes.size())
                f.pass = kept.keep(f.pass);
            all.files.push_back(std::move(f));
        }
    }
    if (!learned)
        all.passes.clear();
    return all;
}

} // namespace t2000::robust
