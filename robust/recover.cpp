#include "robust/recover.h"

#include "core/state.h"
#include "decode/block.h"
#include "decode/header.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace t2000::robust {

namespace {

constexpr size_t kPatternLength = kHeaderPatternSymbols;
constexpr size_t kSyncLength = kBlockSync.size();
// Symbols before a header that must be mostly "1" (pilot tone).
constexpr size_t kLeadCheck = 12;
constexpr size_t kLeadOnes = 10;
constexpr size_t kUnfitShown = 8;

// How a stretch of symbols reads: certain enough for its check to decide.
struct Fit {
    bool clean = true;
    int unsure = 0;
    int slips = 0;             // readings that may have gained or lost a symbol, or missing ones
    std::vector<size_t> unfit; // indices, in order
};

// Symbols [from, to) of the stream; those from laneBase on count in an XOR
// check, lane = (index - laneBase) mod 8. The last symbol of a block is read
// by its pulse alone (what follows it may be a gap, an echo or the next
// recording), so there a gap or a lopsided reading is only uncertain.
Fit fitOf(const SymbolStream &s, size_t from, size_t to, size_t laneBase, bool pulseAtEnd = false)
{
    Fit f;
    unsigned lanes = 0;
    for (size_t i = from; i < to; ++i) {
        if (i >= s.bits.size()) {
            f.clean = false;
            ++f.slips;
            if (f.unfit.size() < kUnfitShown && !s.bits.empty())
                f.unfit.push_back(s.bits.size() - 1);
            break;
        }
        uint8_t fl = s.flags[i];
        if (pulseAtEnd && i + 1 == to) {
            if (!(fl & kSure))
                fl = (fl & kPulseSure) ? kSure : 0;
        } else if (fl & kGap) {
            fl |= kSuspect;
        }
        // Nothing after a gap belongs to the same block.
        if (i > from && (s.flags[i - 1] & kGap))
            fl |= kSuspect;
        if (fl & (kSuspect | kPilot)) {
            f.clean = false;
            ++f.slips;
            if (f.unfit.size() < kUnfitShown)
                f.unfit.push_back(i);
        } else if (!(fl & kSure)) {
            ++f.unsure;
            // Two uncertain readings side by side may be one pulse split in
            // two.
            if (i > from && !(s.flags[i - 1] & kSure) && !(pulseAtEnd && i + 1 == to)) {
                f.clean = false;
                if (f.unfit.size() < kUnfitShown)
                    f.unfit.push_back(i);
            }
            if (i < laneBase)
                continue;
            const unsigned bit = 1u << ((i - laneBase) % 8);
            if (lanes & bit) {
                f.clean = false;
                if (f.unfit.size() < kUnfitShown)
                    f.unfit.push_back(i);
            }
            lanes |= bit;
        }
    }
    return f;
}

// The least certain symbols of a stretch, in order, when none was unfit.
std::vector<size_t> weakest(const SymbolStream &s, size_t from, size_t to)
{
    std::vector<size_t> idx;
    for (size_t i = from; i < to && i < s.bits.size(); ++i)
        idx.push_back(i);
    const size_t k = std::min<size_t>(4, idx.size());
    std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end(),
                      [&](size_t a, size_t b) { return s.margin[a] < s.margin[b]; });
    idx.resize(k);
    std::sort(idx.begin(), idx.end());
    return idx;
}

struct BlockRead {
    size_t address = 0; // in the stream
    bool complete = false;
    std::vector<uint8_t> bytes;
    uint8_t stored = 0, calc = 0;
    Fit fit;
    bool accepted() const { return complete && fit.clean && stored == calc; }
};

struct HeaderRead {
    int pass = 0;
    int variant = 0;
    size_t at = 0; // first symbol of the pattern
    double sample = 0;
    std::string name;
    std::array<uint8_t, 25> hdr{};
    uint8_t stored = 0, calc = 0;
    size_t end = 0; // one past the stored check byte
    Fit fit;
    bool accepted() const { return fit.clean && stored == calc; }
};

std::optional<HeaderRead> readHeader(const SymbolStream &s, int pass, int variant, size_t at)
{
    const HeaderVariant &v = headerVariant(variant);
    const size_t symbols = static_cast<size_t>(headerSymbols(v));
    TapeState st;
    st.bits = s.bits.substr(at, symbols);
    const std::optional<HeaderFound> found = findHeader(st, variant);
    if (!found || found->hdrpos != 1)
        return std::nullopt;
    HeaderRead h;
    h.pass = pass;
    h.variant = variant;
    h.at = at;
    h.sample = s.sample[at];
    h.name = found->name;
    h.hdr = st.hdr;
    h.calc = found->calc;
    h.stored = storedHeaderCrc(st);
    h.end = at + symbols;
    h.fit = fitOf(s, at + 1, h.end, at + kPatternLength);
    return h;
}

// Every block candidate behind the header in the stream, read with the
// header's count.
std::vector<BlockRead> readBlocks(const SymbolStream &s, const HeaderRead &h,
                                  const std::array<uint8_t, 25> &hdr)
{
    const HeaderVariant &v = headerVariant(h.variant);
    TapeState st;
    st.hdr = hdr;
    st.isbasic = v.basic ? 1 : 0;
    st.blocksync = std::string(kBlockSync);
    const int count = blockCount(st);
    const size_t span = kSyncLength + 8 * static_cast<size_t>(count) + 8;
    st.bits = s.bits.substr(h.at, kBlockSearchOffset + kBlockSearchLength + span + 16);
    std::vector<BlockRead> out;
    for (int address : blockCandidates(st, 1)) {
        BlockRead b;
        b.address = h.at + static_cast<size_t>(address);
        b.complete = selectData(st, address);
        // The block's last symbol as its pulse alone reads, when its period
        // is uncertain.
        const size_t last = b.address + span - 1;
        const size_t lastHere = static_cast<size_t>(address) + span - 1;
        char kept = 0;
        if (last < s.bits.size() && lastHere < st.bits.size() && !(s.flags[last] & kSure) &&
            (s.flags[last] & kPulseSure)) {
            kept = st.bits[lastHere];
            st.bits[lastHere] = s.pulse[last];
        }
        const std::optional<BlockCheck> check = crcTest(st, address);
        if (kept)
            st.bits[lastHere] = kept;
        if (check) {
            b.stored = check->stored;
            b.calc = check->calc;
            b.bytes.assign(st.blockdata(), st.blockdata() + count);
        }
        // The flag byte must read as data, not pilot; the XOR covers the data
        // and the check byte.
        b.fit = fitOf(s, b.address + 2, b.address + span, b.address + kSyncLength, true);
        out.push_back(std::move(b));
    }
    return out;
}

bool followsPilot(const SymbolStream &s, size_t at)
{
    if (at < kLeadCheck)
        return false;
    size_t ones = 0;
    for (size_t i = at - kLeadCheck; i < at; ++i)
        ones += s.bits[i] == '1';
    return ones >= kLeadOnes;
}

SymbolSpot spot(const SymbolStream &s, size_t i)
{
    return {s.bits[i], s.sample[i], s.sample[i] / s.rate};
}

// Pulse lengths and level over the stream's symbols [from, to).
void describe(const SymbolStream &s, size_t from, size_t to, RecoveredFile &f)
{
    f.lengths = s.lengths;
    f.level = s.level;
    double per[3] = {0, 0, 0};
    int n[3] = {0, 0, 0};
    to = std::min(to, s.bits.size());
    for (size_t i = from; i + 1 < to; ++i) {
        if (!(s.flags[i] & kSure))
            continue;
        const int k = s.flags[i] & kPilot ? 2 : (s.bits[i] == '1' ? 1 : 0);
        // The next symbol's start closes this one's period.
        per[k] += s.sample[i + 1] - s.sample[i];
        ++n[k];
    }
    if (n[0])
        f.lengths.zeroPeriod = per[0] / n[0];
    if (n[1])
        f.lengths.onePeriod = per[1] / n[1];
    if (n[2])
        f.lengths.pilotPeriod = per[2] / n[2];
    // The low half-waves scale with the periods as the stream learned them.
    auto scaleLow = [](double lowAll, double perAll, double perHere) {
        return perAll > 0 ? lowAll * perHere / perAll : lowAll;
    };
    f.lengths.zero = scaleLow(s.lengths.zero, s.lengths.zeroPeriod, f.lengths.zeroPeriod);
    f.lengths.one = scaleLow(s.lengths.one, s.lengths.onePeriod, f.lengths.onePeriod);
    f.lengths.pilot = scaleLow(s.lengths.pilot, s.lengths.pilotPeriod, f.lengths.pilotPeriod);
    if (!s.levelLog.empty() && from < to) {
        const size_t a = static_cast<size_t>(s.sample[from]) / SymbolStream::kLevelStep;
        const size_t b = static_cast<size_t>(s.sample[to - 1]) / SymbolStream::kLevelStep;
        std::vector<float> lv(
            s.levelLog.begin() + static_cast<std::ptrdiff_t>(std::min(a, s.levelLog.size() - 1)),
            s.levelLog.begin() + static_cast<std::ptrdiff_t>(std::min(b + 1, s.levelLog.size())));
        if (!lv.empty()) {
            std::nth_element(lv.begin(), lv.begin() + static_cast<std::ptrdiff_t>(lv.size() / 2),
                             lv.end());
            f.level = lv[lv.size() / 2];
        }
    }
}

std::string methodOf(const SymbolStream &s, int pass)
{
    return "robust pass " + std::to_string(pass + 1) + " (" + s.method + ")";
}

bool sameHeader(const HeaderRead &a, const HeaderRead &b)
{
    return a.name == b.name && a.hdr == b.hdr && a.stored == b.stored;
}

struct Read {
    int pass;
    BlockRead b;
};

struct Vote {
    const Read *anchor = nullptr;
    int voters = 0;
    std::vector<uint8_t> bytes;
    uint8_t stored = 0, calc = 0;
    std::string method;
};

// Block reads of several streams that all reach the block's end without a
// reading that may have slipped hold the same symbols at the same offsets, so
// they can vote symbol by symbol: a certain reading wins over uncertain ones,
// certain readings that disagree spoil the block, and the uncertain that
// remain must keep to separate bit positions as for a single read.
std::optional<Vote> voteOn(const std::vector<SymbolStream> &passes, const std::vector<Read> &reads,
                           size_t span, const RecoveredFile &f)
{
    std::vector<const Read *> sound;
    for (const Read &r : reads)
        if (r.b.complete && r.b.fit.slips == 0)
            sound.push_back(&r);
    if (sound.size() < 2)
        return std::nullopt;
    const Read *anchor = sound.front();
    for (const Read *r : sound)
        if (r->b.fit.unsure < anchor->b.fit.unsure)
            anchor = r;
    const SymbolStream &as = passes[static_cast<size_t>(anchor->pass)];
    const double t0 = as.sample[anchor->b.address];
    const double tol = 0.5 * std::max(1.0, as.lengths.zeroPeriod);
    std::vector<const Read *> voters;
    for (const Read *r : sound) {
        const SymbolStream &s = passes[static_cast<size_t>(r->pass)];
        if (std::abs(s.sample[r->b.address] - t0) <= tol)
            voters.push_back(r);
    }
    if (voters.size() < 2)
        return std::nullopt;

    std::string bits(span, '0');
    unsigned lanes = 0;
    bool prevUnsure = false;
    for (size_t i = kSyncLength; i < span; ++i) {
        char sure = 0, any = 0;
        int ones = 0, zeros = 0;
        for (const Read *r : voters) {
            const SymbolStream &s = passes[static_cast<size_t>(r->pass)];
            const size_t k = r->b.address + i;
            uint8_t fl = s.flags[k];
            char c = s.bits[k];
            if (i + 1 == span && !(fl & kSure) && (fl & kPulseSure)) {
                fl |= kSure;
                c = s.pulse[k];
            }
            if (fl & kSure) {
                if (sure && sure != c)
                    return std::nullopt;
                sure = c;
            }
            ones += c == '1';
            zeros += c != '1';
            if (r == anchor)
                any = c;
        }
        const bool unsure = !sure;
        bits[i] = sure ? sure : (ones > zeros ? '1' : (zeros > ones ? '0' : any));
        if (unsure) {
            const unsigned bit = 1u << ((i - kSyncLength) % 8);
            if ((lanes & bit) || (prevUnsure && i + 1 != span))
                return std::nullopt;
            lanes |= bit;
        }
        prevUnsure = unsure;
    }
    Vote v;
    v.anchor = anchor;
    v.voters = static_cast<int>(voters.size());
    // The voted symbols checked as the block decoding checks a block.
    TapeState st;
    st.hdr = f.hdr;
    st.isbasic = headerVariant(f.variant).basic ? 1 : 0;
    st.bits = bits;
    const std::optional<BlockCheck> check = crcTest(st, 0);
    v.bytes.assign(st.blockdata(), st.blockdata() + f.count);
    v.stored = check->stored;
    v.calc = check->calc;
    if (v.stored != v.calc)
        return std::nullopt;
    v.method = "robust vote of passes";
    for (const Read *r : voters)
        v.method += " " + std::to_string(r->pass + 1);
    return v;
}

// One file: the header reads of every pass that found it.
RecoveredFile decide(const std::vector<SymbolStream> &passes, const std::vector<HeaderRead> &group)
{
    RecoveredFile f;
    f.variant = group.front().variant;
    const HeaderRead *acc = nullptr;
    bool conflict = false;
    for (const HeaderRead &h : group) {
        if (!h.accepted())
            continue;
        if (acc && !sameHeader(*acc, h))
            conflict = true;
        if (!acc || h.fit.unsure < acc->fit.unsure)
            acc = &h;
    }
    auto fillHeader = [&](const HeaderRead &h) {
        f.variant = h.variant;
        f.name = h.name;
        f.hdr = h.hdr;
        f.headerStored = h.stored;
        f.headerCalc = h.calc;
        f.pass = h.pass;
        f.method = methodOf(passes[static_cast<size_t>(h.pass)], h.pass);
        f.headerIndex = static_cast<int>(h.at);
        f.headerSample = h.sample;
        TapeState st;
        st.hdr = h.hdr;
        st.isbasic = headerVariant(h.variant).basic ? 1 : 0;
        f.count = blockCount(st);
    };
    if (!acc || conflict) {
        // The read that came closest: a passing check first, then the fewest
        // unfit symbols.
        const HeaderRead *best = &group.front();
        for (const HeaderRead &h : group) {
            auto key = [](const HeaderRead &r) {
                return std::make_pair(r.stored == r.calc ? 0 : 1,
                                      r.fit.unfit.size() + r.fit.unsure);
            };
            if (key(h) < key(*best))
                best = &h;
        }
        fillHeader(*best);
        f.status = FileStatus::BadHeader;
        const SymbolStream &s = passes[static_cast<size_t>(best->pass)];
        std::vector<size_t> bad = best->fit.unfit;
        if (bad.empty())
            bad = weakest(s, best->at + kPatternLength, best->end);
        for (size_t i : bad)
            f.unfit.push_back(spot(s, i));
        describe(s, best->at >= 64 ? best->at - 64 : 0, best->end, f);
        return f;
    }
    fillHeader(*acc);

    // The block in every pass that found this header, read with the
    // accepted header's count.
    std::vector<Read> reads;
    for (const HeaderRead &h : group)
        for (BlockRead &b : readBlocks(passes[static_cast<size_t>(h.pass)], h, acc->hdr))
            reads.push_back({h.pass, std::move(b)});
    const SymbolStream *hs = &passes[static_cast<size_t>(acc->pass)];
    if (reads.empty()) {
        f.status = FileStatus::NoBlock;
        describe(*hs, acc->at >= 64 ? acc->at - 64 : 0, acc->end, f);
        return f;
    }
    const Read *best = nullptr;
    conflict = false;
    for (const Read &r : reads) {
        if (!r.b.accepted())
            continue;
        if (best && best->b.bytes != r.b.bytes)
            conflict = true;
        if (!best || r.b.fit.unsure < best->b.fit.unsure)
            best = &r;
    }
    const size_t span = kSyncLength + 8 * static_cast<size_t>(f.count) + 8;
    std::optional<Vote> vote;
    if (!best && !conflict)
        vote = voteOn(passes, reads, span, f);
    if (vote) {
        f.status = FileStatus::Ok;
        const SymbolStream &s = passes[static_cast<size_t>(vote->anchor->pass)];
        f.pass = vote->anchor->pass;
        f.method = vote->method;
        f.agreeing = vote->voters;
        f.blockFound = true;
        f.block = vote->bytes;
        f.blockStored = vote->stored;
        f.blockCalc = vote->calc;
        f.blockIndex = static_cast<int>(vote->anchor->b.address);
        f.blockSample = s.sample[vote->anchor->b.address];
        describe(s, static_cast<size_t>(std::max(0, f.headerIndex - 64)),
                 vote->anchor->b.address + span, f);
        return f;
    }
    if (best && !conflict) {
        f.status = FileStatus::Ok;
        for (const Read &r : reads)
            f.agreeing += r.b.accepted() && r.b.bytes == best->b.bytes;
    } else {
        f.status = FileStatus::BadBlock;
        best = &reads.front();
        for (const Read &r : reads) {
            auto key = [](const BlockRead &b) {
                return std::make_tuple(b.complete ? 0 : 1, b.stored == b.calc ? 0 : 1,
                                       b.fit.unfit.size() + static_cast<size_t>(b.fit.unsure));
            };
            if (key(r.b) < key(best->b))
                best = &r;
        }
    }
    const SymbolStream &s = passes[static_cast<size_t>(best->pass)];
    f.pass = best->pass;
    f.method = methodOf(s, best->pass);
    f.blockFound = true;
    f.block = best->b.bytes;
    f.blockStored = best->b.stored;
    f.blockCalc = best->b.calc;
    f.blockIndex = static_cast<int>(best->b.address);
    f.blockSample = s.sample[best->b.address];
    if (f.status != FileStatus::Ok) {
        std::vector<size_t> bad = best->b.fit.unfit;
        if (bad.empty())
            bad = weakest(s, best->b.address + kSyncLength, best->b.address + span);
        for (size_t i : bad)
            f.unfit.push_back(spot(s, i));
    }
    if (best->pass != acc->pass) {
        // Report the header's position in the stream the block came from.
        for (const HeaderRead &h : group)
            if (h.pass == best->pass) {
                f.headerIndex = static_cast<int>(h.at);
                f.headerSample = h.sample;
            }
    }
    describe(s, static_cast<size_t>(std::max(0, f.headerIndex - 64)), best->b.address + span, f);
    return f;
}

} // namespace

const char *statusText(FileStatus s)
{
    switch (s) {
    case FileStatus::Ok: return "ok";
    case FileStatus::BadBlock: return "bad block";
    case FileStatus::NoBlock: return "no block";
    case FileStatus::BadHeader: return "bad header";
    }
    return "?";
}

std::vector<RecoveredFile> recoverFiles(const std::vector<SymbolStream> &passes, int variant)
{
    std::vector<int> variants;
    if (variant >= 0)
        variants.push_back(variant);
    else
        variants = {0, 1, 2, 3};

    // Every header read, grouped by layout and time: reads of different
    // passes within a few pilot periods of each other are the same header.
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
    std::vector<std::vector<HeaderRead>> groups;
    for (const HeaderRead &h : reads) {
        const SymbolStream &s = passes[static_cast<size_t>(h.pass)];
        const double tolerance = 16 * std::max(1.0, s.lengths.pilotPeriod);
        bool placed = false;
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            const HeaderRead &g = it->front();
            if (h.sample - g.sample > 4 * tolerance)
                break;
            if (g.variant == h.variant && std::abs(g.sample - h.sample) <= tolerance) {
                // One read per pass in a group.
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

    std::vector<RecoveredFile> files;
    for (const auto &g : groups)
        files.push_back(decide(passes, g));

    // Variants 0 and 3 share a pattern: at one place keep the layout that
    // read best, and a bad header only once.
    auto rank = [](const RecoveredFile &f) {
        switch (f.status) {
        case FileStatus::Ok: return 0;
        case FileStatus::BadBlock: return 1;
        case FileStatus::NoBlock: return 2;
        case FileStatus::BadHeader: return 3;
        }
        return 4;
    };
    std::vector<RecoveredFile> kept;
    for (RecoveredFile &f : files) {
        bool drop = false;
        for (RecoveredFile &k : kept) {
            const double tol = 16 * std::max(1.0, f.lengths.pilotPeriod);
            if (std::abs(k.headerSample - f.headerSample) > tol)
                continue;
            if (rank(f) < rank(k))
                k = std::move(f);
            drop = true;
            break;
        }
        if (!drop)
            kept.push_back(std::move(f));
    }
    return kept;
}

Recovery recover(std::span<const float> samples, double rate, const RecoverOptions &options)
{
    Recovery r;
    if (options.passes.empty())
        return r;
    r.passes.push_back(decodeSymbols(samples, rate, options.passes.front()));
    r.files = recoverFiles(r.passes, options.variant);
    const bool allOk = !r.files.empty() && std::all_of(r.files.begin(), r.files.end(), [](auto &f) {
        return f.status == FileStatus::Ok;
    });
    if (allOk && !options.allPasses)
        return r;
    // The later passes start from the pulse length the first one learned.
    const double zero = r.passes.front().lengths.zeroPeriod / 2;
    for (size_t p = 1; p < options.passes.size(); ++p)
        r.passes.push_back(decodeSymbols(samples, rate, options.passes[p], zero));
    r.passes.push_back(integrateStream(r.passes.front(), samples));
    // Every stream once more with its uncertain readings settled.
    const size_t read = r.passes.size();
    for (size_t p = 0; p < read; ++p)
        r.passes.push_back(settle(r.passes[p], samples));
    r.files = recoverFiles(r.passes, options.variant);
    return r;
}

} // namespace t2000::robust
