// recover() (robust/recover.h): the readers of robust/readers.h run over the
// recording and its failed stretches, and the files found in their streams
// decided by the rules of robust/verdict.h.
#include "robust/recover.h"

#include "decode/acceptance.h"
#include "robust/readers.h"
#include "robust/stretches.h"
#include "robust/verdict.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace t2000::robust {

namespace {

std::optional<HeaderRead> readHeader(const SymbolStream &s, int pass, int variant, size_t at)
{
    const HeaderVariant &v = headerVariant(variant);
    const size_t symbols = static_cast<size_t>(headerSymbols(v));
    const std::string_view bits = std::string_view(s.bits).substr(at, symbols);
    const std::optional<HeaderFound> found = findHeader(bits, variant);
    if (!found || found->hdrpos != 1)
        return std::nullopt;
    HeaderRead h;
    h.pass = pass;
    h.variant = variant;
    h.at = at;
    h.sample = s.sample[at];
    h.name = found->name;
    h.hdr = found->header.hdr;
    h.calc = found->calc;
    h.stored = storedHeaderCrc(found->header);
    h.end = at + symbols;
    h.fit = fitOf(s, at + 1, h.end, at + kPatternLength);
    // A header of no block, or of neither name nor address, is no file
    // (decode/acceptance.h): a run of zero bytes in data reads as one.
    if (h.passes() && !acceptHeader(found->header, found->name))
        return std::nullopt;
    return h;
}

// Where symbol k of the stream starts; past its end, one "0" period on per
// symbol.
double startOf(const SymbolStream &s, int64_t k)
{
    if (s.sample.empty())
        return 0;
    const int64_t last = static_cast<int64_t>(s.sample.size()) - 1;
    if (k <= last)
        return s.sample[static_cast<size_t>(std::max<int64_t>(0, k))];
    return s.sample.back() + static_cast<double>(k - last) * std::max(1.0, s.lengths.zeroPeriod);
}

// Every block candidate behind the header in the stream that the acceptance
// rule lets it claim (decode/acceptance.h: only pilot tone between, not a
// block of pilot tone), read with the header's count. The search ends where
// something other than pilot tone follows the header.
std::vector<BlockRead> readBlocks(const SymbolStream &s, const HeaderRead &h,
                                  const std::array<uint8_t, 25> &hdr)
{
    const HeaderVariant &v = headerVariant(h.variant);
    const Header header{hdr, v.basic};
    const int count = blockCount(header);
    const size_t span = kSyncLength + 8 * static_cast<size_t>(count) + 8;
    const std::string_view all(s.bits);
    const std::function<double(int64_t)> start = [&](int64_t k) { return startOf(s, k); };
    std::vector<BlockRead> out;
    const size_t reach = std::min(all.size(), h.end + kBlockReach);
    for (size_t at = all.find(kBlockSync, h.end); at != std::string_view::npos && at < reach;
         at = all.find(kBlockSync, at + kSyncLength)) {
        const Refusal refusal =
            placeBlock(all, start, static_cast<int64_t>(h.at), static_cast<int64_t>(h.end),
                       static_cast<int64_t>(at), count);
        if (refusal == Refusal::NotPilotBetween)
            break;
        if (refusal != Refusal::None)
            continue;
        BlockRead b;
        b.address = at;
        b.complete = at + span <= all.size();
        if (b.complete) {
            // The block's last symbol as its pulse alone reads, when its
            // period is uncertain.
            std::string bits(all.substr(at, span));
            const size_t last = at + span - 1;
            if (!(s.flags[last] & kSure) && (s.flags[last] & kPulseSure))
                bits.back() = s.pulse[last];
            Block block = readBlock(bits, header, 0);
            b.stored = block.check.stored;
            b.calc = block.check.calc;
            b.bytes = std::move(block.data);
        }
        // The flag byte must read as data, not pilot; the XOR covers the data
        // and the check byte.
        b.fit = fitOf(s, b.address + 2, b.address + span, b.address + kSyncLength, true);
        out.push_back(std::move(b));
    }
    return out;
}

} // namespace

namespace {

// Every header read in the streams that follows pilot tone, in the order of
// the recording.
std::vector<HeaderRead> headerReads(const std::vector<SymbolStream> &passes, int variant)
{
    std::vector<int> variants;
    if (variant >= 0)
        variants.push_back(variant);
    else
        variants = {0, 1, 2, 3};
    std::vector<HeaderRead> reads;
    for (size_t p = 0; p < passes.size(); ++p) {
        const SymbolStream &s = passes[p];
        for (int v : variants) {
            const std::string pattern = headerVariant(v).pattern;
            for (size_t at = s.bits.find(pattern); at != std::string::npos;
                 at = s.bits.find(pattern, at + 1)) {
                if (!followsPilot(s, at))
                    continue;
                if (std::optional<HeaderRead> h = readHeader(s, static_cast<int>(p), v, at))
                    reads.push_back(std::move(*h));
            }
        }
    }
    std::stable_sort(reads.begin(), reads.end(),
                     [](const HeaderRead &a, const HeaderRead &b) { return a.sample < b.sample; });
    return reads;
}

// The header reads grouped by layout and time: reads of different streams
// within kSameHeaderPilots pilot periods of each other are the same header,
// one read per stream.
std::vector<std::vector<HeaderRead>> groupReads(const std::vector<SymbolStream> &passes,
                                                const std::vector<HeaderRead> &reads)
{
    std::vector<std::vector<HeaderRead>> groups;
    for (const HeaderRead &h : reads) {
        const SymbolStream &s = passes[static_cast<size_t>(h.pass)];
        const double tolerance = kSameHeaderPilots * std::max(1.0, s.lengths.pilotPeriod);
        bool placed = false;
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            const HeaderRead &g = it->front();
            if (h.sample - g.sample > 4 * tolerance)
                break;
            if (g.variant == h.variant && std::abs(g.sample - h.sample) <= tolerance) {
                bool seen = false;
                for (const HeaderRead &o : *it)
                    seen |= o.pass == h.pass;
                if (!seen)
                    it->push_back(h);
                placed = true;
                break;
            }
        }
        if (!placed)
            groups.push_back({h});
    }
    return groups;
}

// One file: the header reads of every stream that found it. The header is
// decided first; its block is then read in every stream of the group with
// the accepted header's count.
RecoveredFile decide(const std::vector<SymbolStream> &passes, const std::vector<HeaderRead> &group)
{
    const HeaderRead *accepted = acceptedHeader(passes, group);
    if (!accepted)
        return headerFailed(passes, group);
    std::vector<Read> reads;
    for (const HeaderRead &h : group)
        for (BlockRead &b : readBlocks(passes[static_cast<size_t>(h.pass)], h, accepted->hdr))
            reads.push_back({h.pass, std::move(b)});
    return blockDecided(passes, group, *accepted, reads);
}

// Whether two files lie at one place of the recording.
bool samePlace(const RecoveredFile &a, const RecoveredFile &b)
{
    return std::abs(a.headerSample - b.headerSample) <=
           kSameHeaderPilots * std::max(1.0, b.lengths.pilotPeriod);
}

} // namespace

std::vector<RecoveredFile> recoverFiles(const std::vector<SymbolStream> &passes, int variant)
{
    std::vector<RecoveredFile> files;
    for (const auto &g : groupReads(passes, headerReads(passes, variant)))
        files.push_back(decide(passes, g));

    // Variants 0 and 3 share a pattern: at one place keep the layout that
    // read best, and a bad header only once.
    std::vector<RecoveredFile> kept;
    for (RecoveredFile &f : files) {
        bool drop = false;
        for (RecoveredFile &k : kept) {
            if (!samePlace(k, f))
                continue;
            if (rankOf(f) < rankOf(k))
                k = std::move(f);
            drop = true;
            break;
        }
        if (!drop)
            kept.push_back(std::move(f));
    }
    return kept;
}

namespace {

bool allOk(const std::vector<RecoveredFile> &files)
{
    return !files.empty() && std::all_of(files.begin(), files.end(), [](const RecoveredFile &f) {
        return f.status == EntryStatus::Ok;
    });
}

// Stretches read again, at most, for each file the first pass found, and
// beyond that: a file whose block lies beyond its stretch is read once more
// to the block's end, but the stretches read again do not grow without end.
constexpr size_t kStretchesPerFile = 4, kStretchesBeyond = 64;
// A stretch shorter than this many samples holds no file.
constexpr int64_t kShortestStretch = 64;
// A file read in a stretch whose block reaches this many samples past the
// stretch's end is read once more to its block's end.
constexpr int64_t kBeyondStretch = 64;

// What the readers of a stretch cost per sample together, against the
// default pass; the copies resolved by integration cost theirs for each
// stream read before them.
double stretchCost()
{
    double cost = 0;
    int streams = 1;
    for (const Reader &r : readers()) {
        if (r.runs == Runs::First || r.runs == Runs::OnlyEdges)
            continue;
        if (r.by == ReadBy::Resolving) {
            cost += r.cost * streams;
            streams *= 2;
        } else {
            cost += r.cost;
            ++streams;
        }
    }
    return cost;
}

// The progress of one recover(): the first pass over the whole recording,
// then each stretch read again, in cost-weighted samples. What is left is
// estimated anew as the stretches become known: before the first pass as
// reading the whole recording with every reader, then as the stretches
// still to read with every reader. A stretch may be followed by a longer
// reading of a file that runs on beyond it (of the recordings at hand, about
// two stretches in five are), so each stretch is counted with kReserve of
// its length more; at each estimate the bar's share still to go is spread
// over the new estimate, so that it neither waits at its end while a
// stretch added late is read nor holds back for stretches that are not
// there. A stretch whose files are recovered before its last reader ends at
// its share's end. The share told never goes back.
class DecodeProgress {
public:
    DecodeProgress(Progress *progress, int64_t samples)
        : progress_(progress), samples_(static_cast<double>(samples))
    {
        plan(samples_ * firstCost() * (1 + kAfterFirst));
    }
    // Throws Stopped when told to stop: asked before each stream is read.
    void check() const
    {
        if (cancelled())
            throw Stopped();
    }
    bool cancelled() const { return progress_ && progress_->cancelled(); }
    // `part` (0 to 1) of the first pass is read.
    void firstReading(double part) { tell(samples_ * firstCost() * std::min(1.0, part)); }
    // The first pass is read, and `left` samples of stretches follow it.
    void firstRead(int64_t left)
    {
        done_ = samples_ * firstCost();
        tell(done_);
        plan(static_cast<double>(left) * (1 + kReserve) * stretchCost());
    }
    // A stretch of `length` samples begins, of `left` samples still to read
    // (itself included).
    void startStretch(int64_t length, int64_t left)
    {
        plan((static_cast<double>(left) + kReserve * static_cast<double>(length)) * stretchCost());
        share_ = static_cast<double>(length) * stretchCost();
        spent_ = 0;
    }
    // A reader of the stretch that costs `cost` per sample has read it.
    void read(double cost)
    {
        spent_ += cost;
        tell(done_ + share_ * std::min(1.0, spent_ / stretchCost()));
    }
    // ... has read `part` (0 to 1) of it, for a reader that tells.
    void reading(double cost, double part)
    {
        tell(done_ + share_ * std::min(1.0, (spent_ + cost * part) / stretchCost()));
    }
    void endStretch()
    {
        done_ += share_;
        share_ = 0;
        tell(done_);
    }
    void finish()
    {
        told_ = 1;
        report();
    }

private:
    static constexpr double kReserve = 0.6;
    // Before the first pass has found the stretches, what follows it is
    // counted as this many first passes. Most recordings have few or no
    // stretches to read again, while a badly worn one may take four first
    // passes or more: one is the middle way, so that a decode whose first
    // pass reads everything ends with a jump of half the share, and one with
    // many stretches, whose share is spread anew once they are known, never
    // waits at its end.
    static constexpr double kAfterFirst = 1.0;
    static constexpr double kUnits = 1e6;
    static double firstCost() { return readers().front().cost; }
    // What is left from here is estimated to cost `left`.
    void plan(double left)
    {
        base_ = told_;
        from_ = done_;
        left_ = left;
    }
    void tell(double done)
    {
        const double part = left_ > 0 ? std::clamp((done - from_) / left_, 0.0, 1.0) : 1.0;
        told_ = std::max(told_, base_ + (1 - base_) * part);
        report();
    }
    void report() const
    {
        if (progress_)
            progress_->progress(std::llround(told_ * kUnits), std::llround(kUnits));
    }

    Progress *progress_;
    double samples_;
    double done_ = 0, share_ = 0, spent_ = 0;
    double base_ = 0, from_ = 0, left_ = 0, told_ = 0;
};

// The first pass's own progress, told on as the decode's.
class FirstProgress final : public Progress {
public:
    explicit FirstProgress(DecodeProgress &decode) : decode_(decode) {}
    void progress(int64_t done, int64_t total) override
    {
        if (total > 0)
            decode_.firstReading(static_cast<double>(done) / static_cast<double>(total));
    }
    bool cancelled() const override { return decode_.cancelled(); }

private:
    DecodeProgress &decode_;
};

// One reader's own progress through a stretch, told on as the stretch's.
class ReaderProgress final : public Progress {
public:
    ReaderProgress(DecodeProgress &stretch, double cost) : stretch_(stretch), cost_(cost) {}
    void progress(int64_t done, int64_t total) override
    {
        if (total > 0)
            stretch_.reading(cost_, static_cast<double>(done) / static_cast<double>(total));
    }
    bool cancelled() const override { return stretch_.cancelled(); }

private:
    DecodeProgress &stretch_;
    double cost_;
};

// The streams a stretch is read with and the files in them, positions
// counted from the stretch's start: the first pass's own reading of it, then
// one further reader at a time until every file in it is recovered.
struct StretchRead {
    std::vector<SymbolStream> streams;
    std::vector<RecoveredFile> files;
};

// The stream the reader r reads of the stretch's samples, or none when it
// resolves the streams read before it instead.
SymbolStream readWith(const Reader &r, std::span<const float> samples, double rate,
                      const SymbolStream &first, DecodeProgress &progress)
{
    ReaderProgress own(progress, r.cost);
    SymbolStream s;
    switch (r.by) {
    case ReadBy::Crossings:
        s = decodeSymbols(samples, rate, r.settings, first.lengths.zeroPeriod / 2);
        break;
    case ReadBy::Integrating: s = integrateStream(first, samples); break;
    case ReadBy::Sequence: s = sequenceStream(first, samples, &own); break;
    case ReadBy::Guided: s = r.read(first, samples, &own); break;
    case ReadBy::Resolving: break;
    }
    s.family = r.family;
    return s;
}

StretchRead readStretch(std::span<const float> samples, double rate, const RecoverOptions &options,
                        SymbolStream first, DecodeProgress &progress)
{
    StretchRead out;
    out.streams.push_back(std::move(first));
    auto done = [&] {
        out.files = recoverFiles(out.streams, options.variant);
        return !options.allPasses && allOk(out.files);
    };
    for (const Reader &r : readers()) {
        if (r.runs == Runs::First || r.runs == Runs::OnlyEdges)
            continue;
        if (r.runs == Runs::WhereHeaderFailed &&
            std::none_of(out.files.begin(), out.files.end(),
                         [](const RecoveredFile &f) { return f.status != EntryStatus::BadHeader; }))
            continue;
        if (r.runs == Runs::WhereHeaderSeen && out.files.empty())
            continue;
        if (r.by == ReadBy::Resolving) {
            // Every stream once more with its uncertain readings resolved.
            const size_t read = out.streams.size();
            for (size_t p = 0; p < read; ++p) {
                progress.check();
                out.streams.push_back(resolveByIntegral(out.streams[p], samples));
                progress.read(r.cost);
                if (done())
                    return out;
            }
            continue;
        }
        progress.check();
        SymbolStream read = readWith(r, samples, rate, out.streams.front(), progress);
        progress.read(r.cost);
        // A reader that read nothing (a capture it does not read) adds no
        // file: the files, once weighed, are not weighed again.
        if (read.bits.empty() && out.streams.size() > 1)
            continue;
        out.streams.push_back(std::move(read));
        if (done())
            return out;
    }
    return out;
}

// The recording's samples for the first pass: a whole span where the caller
// holds one, else read through a reader a stretch at a time as each pass
// needs them (all at once for a pass whose settings need that).
struct WholeRecording {
    std::span<const float> samples; // empty: read through `read`
    const SampleReader *read = nullptr;
    int64_t size = 0;

    SymbolStream decode(double rate, const PassSettings &ps, Progress *progress) const
    {
        if (read == nullptr)
            return decodeSymbols(samples, rate, ps, 0, progress);
        return decodeSymbols(*read, size, rate, ps, 0, progress);
    }
    bool edgesAlone() const
    {
        return read == nullptr ? onlyEdges(samples) : onlyEdges(*read, size);
    }
};

// The files in the stream alone, the stream lent to the search and given
// back rather than copied: a whole recording's stream is large.
std::vector<RecoveredFile> filesIn(SymbolStream &s, int variant)
{
    std::vector<SymbolStream> one;
    one.push_back(std::move(s));
    std::vector<RecoveredFile> files = recoverFiles(one, variant);
    s = std::move(one.front());
    return files;
}

// The first pass over the whole recording and the files in it. A recording
// of edges alone shows it neither a file nor pilot tone: the pass that
// integrates the edges reads it instead.
SymbolStream readWhole(const WholeRecording &whole, double rate, const RecoverOptions &options,
                       std::vector<RecoveredFile> &files, DecodeProgress &progress)
{
    const Reader &firstReader = readers().front();
    FirstProgress own(progress);
    SymbolStream first = whole.decode(rate, firstReader.settings, &own);
    first.family = firstReader.family;
    files = filesIn(first, options.variant);
    if (!files.empty() || !pilotRuns(first).empty() || !whole.edgesAlone())
        return first;
    for (const Reader &r : readers()) {
        if (r.runs != Runs::OnlyEdges)
            continue;
        SymbolStream edges = whole.decode(rate, r.settings, nullptr);
        edges.family = r.family;
        std::vector<RecoveredFile> found = filesIn(edges, options.variant);
        if (!found.empty() || !pilotRuns(edges).empty()) {
            first = std::move(edges);
            files = std::move(found);
        }
    }
    return first;
}

// The files of the recording as recover() builds them: the first pass's that
// no stretch holds, then each stretch's as it is read.
class FilesKept {
public:
    explicit FilesKept(std::vector<RecoveredFile> files) : kept_(std::move(files)) {}
    // A file read in two stretches: the better reading stays.
    void add(RecoveredFile f)
    {
        auto same = std::find_if(kept_.begin(), kept_.end(),
                                 [&](const RecoveredFile &o) { return samePlace(o, f); });
        if (same == kept_.end())
            kept_.push_back(std::move(f));
        else if (rankOf(f) < rankOf(*same))
            *same = std::move(f);
    }
    std::vector<RecoveredFile> sorted()
    {
        std::stable_sort(kept_.begin(), kept_.end(),
                         [](const RecoveredFile &x, const RecoveredFile &y) {
                             return x.headerSample < y.headerSample;
                         });
        return std::move(kept_);
    }

private:
    std::vector<RecoveredFile> kept_;
};

// The first pass's files that no stretch holds.
std::vector<RecoveredFile> outside(std::vector<RecoveredFile> &files,
                                   const std::vector<Stretch> &stretches)
{
    std::vector<RecoveredFile> out;
    for (RecoveredFile &f : files) {
        const bool inside = std::any_of(stretches.begin(), stretches.end(), [&](const Stretch &x) {
            return f.headerSample >= static_cast<double>(x.first) &&
                   f.headerSample < static_cast<double>(x.second);
        });
        if (!inside)
            out.push_back(std::move(f));
    }
    return out;
}

// The samples of stretches [next, end) still to read, for the progress.
int64_t lengthLeft(const std::vector<Stretch> &stretches, size_t next)
{
    int64_t left = 0;
    for (size_t k = next; k < stretches.size(); ++k)
        left += std::max<int64_t>(0, stretches[k].second - stretches[k].first);
    return left;
}

// recover() with the recording's samples read through `read`, or taken from
// `whole` where it holds them all: the first pass reads the recording a
// stretch at a time (whole, for the passes whose settings need it), then
// each stretch the further readers read is asked for on its own and let go
// after.
Recovery recoverFrom(const SampleReader &read, double rate, int64_t samples,
                     const RecoverOptions &options, std::span<const float> whole = {})
{
    DecodeProgress progress(options.progress, samples);
    progress.check();
    std::vector<RecoveredFile> files;
    const WholeRecording recording{whole, whole.empty() ? &read : nullptr, samples};
    SymbolStream first = readWhole(recording, rate, options, files, progress);
    const double total = static_cast<double>(samples);
    std::vector<Stretch> stretches;
    if (options.allPasses)
        stretches.push_back({0, samples});
    else
        stretches = failedStretches(first, files, total);
    progress.firstRead(lengthLeft(stretches, 0));
    const size_t mostStretches = kStretchesPerFile * files.size() + kStretchesBeyond;
    FilesKept kept(outside(files, stretches));
    Recovery r;
    // The first pass's stream is index 0; it joins the others at the end.
    r.passes.emplace_back();

    // Each stretch read with the further readers; a file whose header they
    // read soundly and whose block lies beyond the stretch is read once more
    // to its block's end.
    for (size_t next = 0; next < stretches.size(); ++next) {
        int64_t a = stretches[next].first, b = stretches[next].second;
        a -= a % SymbolStream::kLevelStep;
        if (b - a < kShortestStretch)
            continue;
        progress.startStretch(b - a, lengthLeft(stretches, next));
        std::vector<float> buffer;
        StretchRead got =
            readStretch(read(a, b, buffer), rate, options, slice(first, a, b), progress);
        std::vector<float>().swap(buffer);
        progress.endStretch();
        // A file that reaches past the stretch is read again in a longer one.
        // Which files do is decided first, over the stretch's streams as read:
        // keeping a file moves its stream out.
        std::vector<bool> readAgain(got.files.size(), false);
        for (size_t i = 0; i < got.files.size(); ++i) {
            const RecoveredFile &f = got.files[i];
            if (f.status != EntryStatus::Ok && f.status != EntryStatus::BadHeader &&
                stretches.size() < mostStretches && f.pass >= 0 &&
                static_cast<size_t>(f.pass) < got.streams.size()) {
                const SymbolStream &s = got.streams[static_cast<size_t>(f.pass)];
                Stretch longer = fileStretch(s, f, total - static_cast<double>(a));
                longer.first += a;
                longer.second += a;
                if (longer.second > b + kBeyondStretch && longer.first < b) {
                    stretches.push_back({std::min(a, longer.first), longer.second});
                    readAgain[i] = true;
                }
            }
        }
        KeptStreams streams(r.passes, got.streams, static_cast<double>(a));
        for (size_t i = 0; i < got.files.size(); ++i) {
            if (readAgain[i])
                continue;
            RecoveredFile &f = got.files[i];
            moveFile(f, static_cast<double>(a), rate);
            // Only the streams a file came from are kept.
            if (f.pass >= 0)
                f.pass = streams.keep(f.pass);
            kept.add(std::move(f));
        }
    }
    r.files = kept.sorted();
    r.passes.front() = std::move(first);
    progress.finish();
    return r;
}

} // namespace

Recovery recover(std::span<const float> samples, double rate, const RecoverOptions &options)
{
    const int64_t total = static_cast<int64_t>(samples.size());
    auto read = [&](int64_t a, int64_t b, std::vector<float> &) {
        a = std::clamp<int64_t>(a, 0, total);
        b = std::clamp<int64_t>(b, a, total);
        return samples.subspan(static_cast<size_t>(a), static_cast<size_t>(b - a));
    };
    return recoverFrom(read, rate, total, options, samples);
}

Recovery recoverRead(const SampleReader &read, double rate, int64_t total,
                     const RecoverOptions &options)
{
    return recoverFrom(read, rate, std::max<int64_t>(0, total), options);
}

} // namespace t2000::robust
