#include "session/combine.h"

#include "decode/header.h"
#include "output/writers.h"
#include "session/readings.h"
#include "session/scan.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

namespace t2000 {

namespace {

// Certain symbols a stretch must share with another reading's, all agreeing,
// to be put where its anchor says (the sync pattern, the block's end).
constexpr int kAnchorConfirming = 32;
// Certain symbols a stretch must share with the bytes placed so, all
// agreeing, to be put where its content alone says.
constexpr int kContentConfirming = 64;
// Symbols of the windows that content is looked up by.
constexpr int64_t kWindow = 32;
// Places tried for one stretch: more means its content repeats, and no
// place is sure.
constexpr size_t kMostPlaces = 64;

// A stretch of one reading's symbols held without a break, in the symbols
// of the block (0 the first data symbol).
struct Stretch {
    size_t part = 0;
    std::vector<uint8_t> bits;    // 0 or 1
    std::vector<uint8_t> certain; // per symbol
    // Where the reading says it lies: counted from the sync pattern or from
    // the block's end (anchors), and, for one without, where the time the
    // damage took says (nominal).
    std::vector<int64_t> anchors;
    std::optional<int64_t> at; // where it was put
    bool fromSync = false;     // counted from the sync pattern
    int64_t size() const { return static_cast<int64_t>(bits.size()); }
};

struct Part {
    RecordingResult *recording;
    FileResult *file;
    const BlockReading *reading;
    // The bytes as placed, and how each is held.
    std::vector<uint8_t> bytes;
    std::vector<ByteHold> hold;
    // A block found without its header: nothing but its content places it.
    const HeaderlessBlock *headerless = nullptr;
    bool placed = false; // a stretch of it was put in place
    ReadingId id() const { return {recording->path, file->index}; }
};

// Whether two files are readings of one program: equal headers (type
// byte, name and every header byte) whose check bytes agree.
bool sameProgram(const FileResult &a, const FileResult &b)
{
    return !a.headerBytes.empty() && a.headerBytes == b.headerBytes;
}

bool headerSound(const FileResult &f)
{
    return f.entry.status != EntryStatus::BadHeader && f.entry.header.calc == f.entry.headerCrc;
}

// The stretches of one reading: its bytes held in a row counted from the
// sync pattern or from the end, and its loose runs.
void stretchesOf(size_t part, const BlockReading &r, std::vector<Stretch> &out)
{
    Stretch cur;
    auto close = [&] {
        if (!cur.bits.empty())
            out.push_back(std::move(cur));
        cur = Stretch{};
    };
    for (size_t k = 0; k < r.bytes.size(); ++k) {
        const bool fromSync = k < r.tailFrom;
        if (r.hold[k] == ByteHold::None || (!cur.bits.empty() && cur.fromSync != fromSync)) {
            close();
            if (r.hold[k] == ByteHold::None)
                continue;
        }
        if (cur.bits.empty()) {
            cur.part = part;
            cur.fromSync = fromSync;
            cur.anchors = {8 * static_cast<int64_t>(k)};
            // Bytes counted from a sync pattern the signal stops behind
            // early may lie that much further on.
            if (fromSync && r.endShort > 0)
                cur.anchors.push_back(8 * static_cast<int64_t>(k) + r.endShort);
        }
        for (int b = 7; b >= 0; --b) {
            cur.bits.push_back(static_cast<uint8_t>((r.bytes[k] >> b) & 1));
            cur.certain.push_back(r.hold[k] == ByteHold::Certain ? 1 : 0);
        }
    }
    close();
    auto loose = [&](const LooseRun &l, std::vector<int64_t> anchors) {
        if (l.symbols.empty())
            return;
        Stretch s;
        s.part = part;
        for (char c : l.symbols)
            s.bits.push_back(c == '1' ? 1 : 0);
        s.certain = l.certain;
        s.anchors = std::move(anchors);
        out.push_back(std::move(s));
    };
    for (const LooseRun &l : r.loose)
        loose(l, {});
    // The symbols before the pattern lie right before the bytes counted
    // from it, wherever those lie.
    const int64_t lead = static_cast<int64_t>(r.lead.symbols.size());
    loose(r.lead, r.endShort > 0 && r.endShort - lead >= 0 ? std::vector<int64_t>{r.endShort - lead}
                                                           : std::vector<int64_t>{});
}

// The block's symbols as the stretches put so far give them, leaving out one
// reading: 0 or 1 where a certain symbol gives it, -1 where none does, 2
// where two disagree.
std::vector<int8_t> knownBits(const std::vector<Stretch> &all, int64_t symbols,
                              std::optional<size_t> without, const Stretch *only = nullptr,
                              std::optional<int64_t> onlyAt = {})
{
    std::vector<int8_t> known(static_cast<size_t>(symbols), -1);
    auto add = [&](const Stretch &s, int64_t at) {
        for (int64_t j = 0; j < s.size(); ++j) {
            const int64_t pos = at + j;
            if (!s.certain[static_cast<size_t>(j)] || pos < 0 || pos >= symbols)
                continue;
            int8_t &k = known[static_cast<size_t>(pos)];
            const int8_t bit = static_cast<int8_t>(s.bits[static_cast<size_t>(j)]);
            k = k < 0 || k == bit ? bit : 2;
        }
    };
    if (only) {
        add(*only, *onlyAt);
        return known;
    }
    for (const Stretch &s : all)
        if (s.at && s.part != without)
            add(s, *s.at);
    return known;
}

// Symbols a stretch without a count of its own may reach before the block:
// the first ones of a reading that started its count inside the damage.
constexpr int64_t kBefore = 64;

// The first place where s may start: a stretch counted from the sync pattern
// or the end lies inside the block; one without may begin a little before it.
int64_t lowest(const Stretch &s)
{
    return s.anchors.empty() ? -kBefore : 0;
}

// How many certain symbols of s put at `at` meet known ones, all agreeing; -1
// when one disagrees or s does not lie inside the block there.
int meets(const Stretch &s, int64_t at, const std::vector<int8_t> &known)
{
    if (at < lowest(s) || at + s.size() > static_cast<int64_t>(known.size()))
        return -1;
    int met = 0;
    for (int64_t j = std::max<int64_t>(0, -at); j < s.size(); ++j) {
        if (!s.certain[static_cast<size_t>(j)])
            continue;
        const int8_t k = known[static_cast<size_t>(at + j)];
        if (k < 0 || k > 1)
            continue;
        if (k != s.bits[static_cast<size_t>(j)])
            return -1;
        ++met;
    }
    return met;
}

// The places where windows of s's certain symbols meet the same known
// symbols, and its anchors; empty when they are too many to tell.
std::vector<int64_t> placesToTry(const Stretch &s, const std::vector<int8_t> &known)
{
    std::vector<int64_t> places = s.anchors;
    const int64_t n = static_cast<int64_t>(known.size());
    if (n < kWindow || s.size() < kWindow)
        return places;
    std::vector<std::pair<uint32_t, int64_t>> windows;
    uint32_t key = 0;
    int64_t sure = 0;
    for (int64_t pos = 0; pos < n; ++pos) {
        const int8_t k = known[static_cast<size_t>(pos)];
        key = key << 1 | (k == 1 ? 1u : 0u);
        sure = k == 0 || k == 1 ? sure + 1 : 0;
        if (sure >= kWindow)
            windows.push_back({key, pos + 1 - kWindow});
    }
    std::sort(windows.begin(), windows.end());
    std::vector<int64_t> found;
    key = 0;
    sure = 0;
    for (int64_t j = 0; j < s.size(); ++j) {
        key = key << 1 | s.bits[static_cast<size_t>(j)];
        sure = s.certain[static_cast<size_t>(j)] ? sure + 1 : 0;
        if (sure < kWindow || (j + 1) % 8 != 0)
            continue;
        const int64_t from = j + 1 - kWindow;
        auto range =
            std::equal_range(windows.begin(), windows.end(), std::pair<uint32_t, int64_t>{key, 0},
                             [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it) {
            const int64_t at = it->second - from;
            if (std::find(found.begin(), found.end(), at) == found.end())
                found.push_back(at);
            if (found.size() > kMostPlaces)
                return places;
        }
    }
    places.insert(places.end(), found.begin(), found.end());
    return places;
}

// Where s fits the known symbols: the one place (or the one anchor, where
// several places fit) where it meets `needed` of them or more, all agreeing.
std::optional<int64_t> fit(const Stretch &s, const std::vector<int8_t> &known, int needed,
                           int *met = nullptr)
{
    std::vector<int64_t> fits;
    std::optional<int64_t> anchored;
    int best = 0;
    for (int64_t at : placesToTry(s, known)) {
        if (std::find(fits.begin(), fits.end(), at) != fits.end())
            continue;
        const int m = meets(s, at, known);
        if (m < needed)
            continue;
        fits.push_back(at);
        best = std::max(best, m);
        if (std::find(s.anchors.begin(), s.anchors.end(), at) != s.anchors.end())
            anchored = anchored ? std::optional<int64_t>{} : std::optional<int64_t>{at};
    }
    if (met)
        *met = best;
    if (fits.size() == 1)
        return fits.front();
    return fits.size() > 1 ? anchored : std::nullopt;
}

// Whether s may be put at `at`: inside the block, agreeing with every
// certain symbol other readings' stretches put there, and beside, not over,
// the stretches of its own reading.
bool mayPut(const Stretch &s, int64_t at, const std::vector<Stretch> &all, int64_t symbols)
{
    if (at < lowest(s) || at + s.size() > symbols)
        return false;
    for (const Stretch &o : all) {
        if (!o.at || &o == &s || o.part != s.part)
            continue;
        if (at < *o.at + o.size() && *o.at < at + s.size())
            return false;
    }
    return meets(s, at, knownBits(all, symbols, s.part)) >= 0;
}

// Puts the readings' stretches in place: first pairs of stretches of two
// readings that agree where their anchors put them both (or where one's
// content puts it against the other's anchor), then every stretch where its
// content fits what is placed, then the bytes counted from a sync pattern
// that nothing placed contradicts, and again by content.
void placeStretches(std::vector<Stretch> &all, int64_t symbols)
{
    struct Pair {
        size_t moved, fixed;
        int64_t movedAt, fixedAt;
        bool bothAnchored;
        int met;
    };
    std::vector<Pair> pairs;
    for (size_t f = 0; f < all.size(); ++f)
        for (int64_t fixedAt : all[f].anchors)
            for (size_t m = 0; m < all.size(); ++m) {
                if (all[m].part == all[f].part)
                    continue;
                const std::vector<int8_t> known =
                    knownBits(all, symbols, std::nullopt, &all[f], fixedAt);
                int met = 0;
                const std::optional<int64_t> at =
                    fit(all[m], known,
                        all[m].anchors.empty() ? kContentConfirming : kAnchorConfirming, &met);
                if (!at)
                    continue;
                const auto &a = all[m].anchors;
                pairs.push_back(
                    {m, f, *at, fixedAt, std::find(a.begin(), a.end(), *at) != a.end(), met});
            }
    // Two stretches that agree at two places of their anchors tell neither.
    auto where = [](const Pair &p, size_t stretch) {
        return p.moved == stretch ? p.movedAt : p.fixedAt;
    };
    for (Pair &p : pairs)
        for (const Pair &q : pairs) {
            const bool same = (p.moved == q.moved && p.fixed == q.fixed) ||
                              (p.moved == q.fixed && p.fixed == q.moved);
            if (p.bothAnchored && q.bothAnchored && same &&
                (where(p, p.moved) != where(q, p.moved) || where(p, p.fixed) != where(q, p.fixed)))
                p.met = -1;
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        return a.bothAnchored != b.bothAnchored ? a.bothAnchored : a.met > b.met;
    });
    for (const Pair &p : pairs) {
        if (p.met < 0)
            continue;
        Stretch &m = all[p.moved], &f = all[p.fixed];
        if ((m.at && *m.at != p.movedAt) || (f.at && *f.at != p.fixedAt))
            continue;
        if (!f.at && !mayPut(f, p.fixedAt, all, symbols))
            continue;
        const std::optional<int64_t> had = f.at;
        f.at = p.fixedAt;
        if (!m.at && !mayPut(m, p.movedAt, all, symbols)) {
            f.at = had;
            continue;
        }
        m.at = p.movedAt;
    }
    auto byContent = [&] {
        for (bool changed = true; changed;) {
            changed = false;
            for (Stretch &s : all) {
                if (s.at)
                    continue;
                const std::optional<int64_t> at =
                    fit(s, knownBits(all, symbols, s.part), kContentConfirming);
                if (at && mayPut(s, *at, all, symbols)) {
                    s.at = at;
                    changed = true;
                }
            }
        }
    };
    byContent();
    for (Stretch &s : all)
        if (!s.at && s.fromSync && mayPut(s, s.anchors.front(), all, symbols))
            s.at = s.anchors.front();
    byContent();
}

// The bytes each reading gives where its stretches were put.
void placeBytes(std::vector<Part> &parts, const std::vector<Stretch> &all, size_t bytes)
{
    // Per symbol of the block: -1 not held, else the symbol, 2 added where
    // it was read without certainty. A byte may lie across two stretches
    // of a reading side by side.
    std::vector<std::vector<int8_t>> held(parts.size(), std::vector<int8_t>(8 * bytes, -1));
    for (const Stretch &s : all) {
        if (!s.at)
            continue;
        std::vector<int8_t> &h = held[s.part];
        for (int64_t j = std::max<int64_t>(0, -*s.at); j < s.size(); ++j)
            h[static_cast<size_t>(*s.at + j)] = static_cast<int8_t>(
                s.bits[static_cast<size_t>(j)] + (s.certain[static_cast<size_t>(j)] ? 0 : 2));
    }
    for (size_t q = 0; q < parts.size(); ++q) {
        Part &p = parts[q];
        p.bytes.assign(bytes, 0);
        p.hold.assign(bytes, ByteHold::None);
        for (size_t k = 0; k < bytes; ++k) {
            uint8_t v = 0;
            ByteHold h = ByteHold::Certain;
            for (size_t b = 0; b < 8 && h != ByteHold::None; ++b) {
                const int8_t sym = held[q][8 * k + b];
                if (sym < 0)
                    h = ByteHold::None;
                else if (sym >= 2)
                    h = ByteHold::Placed;
                v = static_cast<uint8_t>(v << 1 | (sym & 1));
            }
            if (h != ByteHold::None) {
                p.bytes[k] = v;
                p.hold[k] = h;
            }
        }
    }
}

std::optional<ByteHold> usable(const Part &p, size_t k)
{
    if (p.hold[k] == ByteHold::None)
        return std::nullopt;
    return p.hold[k];
}

// The value most parts give among those with the hold asked for, when it is
// the only one or two or more give it and more than any other.
struct Pick {
    bool any = false;     // a part gives a value
    bool decided = false; // a value wins
    uint8_t value = 0;
};

Pick pick(const std::vector<Part> &parts, size_t k, ByteHold hold, int needed)
{
    std::map<uint8_t, int> votes;
    for (const Part &p : parts)
        if (usable(p, k) == hold)
            ++votes[p.bytes[k]];
    Pick out;
    out.any = !votes.empty();
    int best = 0, second = 0;
    for (auto [value, n] : votes) {
        if (n > best) {
            second = best;
            best = n;
            out.value = value;
        } else if (n > second) {
            second = n;
        }
    }
    out.decided = out.any && (votes.size() == 1 ? best >= needed : best >= 2 && best > second);
    return out;
}

// Consecutive byte indices as spans.
void addTo(std::vector<ByteSpan> &spans, int k)
{
    if (!spans.empty() && spans.back().last + 1 == k)
        spans.back().last = k;
    else
        spans.push_back({k, k});
}

struct Outcome {
    bool ok = false;
    std::vector<uint8_t> bytes; // data bytes and the check byte
    std::vector<ByteSource> sources;
    std::vector<ByteSpan> unheld, unconfirmed, contradicted;
    bool checkFails = false;
};

Outcome combine(std::vector<Part> &parts)
{
    const size_t bytes = parts.front().reading->bytes.size();
    const int64_t symbols = 8 * static_cast<int64_t>(bytes);
    std::vector<Stretch> all;
    for (size_t p = 0; p < parts.size(); ++p) {
        const size_t from = all.size();
        stretchesOf(p, *parts[p].reading, all);
        for (size_t s = from; s < all.size(); ++s) {
            if (!parts[p].reading->claimed)
                all[s].anchors.clear();
            if (!parts[p].reading->claimed || parts[p].headerless)
                all[s].fromSync = false;
        }
    }
    placeStretches(all, symbols);
    placeBytes(parts, all, bytes);
    for (const Stretch &s : all)
        parts[s.part].placed = parts[s.part].placed || s.at.has_value();
    // Where the readings, each as it counted, read certain bytes that differ.
    std::vector<uint8_t> differ(bytes, 0);
    for (size_t k = 0; k < bytes; ++k) {
        std::optional<uint8_t> seen;
        for (const Part &p : parts) {
            const BlockReading &r = *p.reading;
            if (r.hold[k] != ByteHold::Certain || p.headerless || !r.claimed)
                continue;
            if (seen && *seen != r.bytes[k])
                differ[k] = 1;
            seen = r.bytes[k];
        }
    }
    Outcome o;
    o.bytes.assign(bytes, 0);
    for (size_t k = 0; k < bytes; ++k) {
        const int at = static_cast<int>(k);
        const Pick certain = pick(parts, k, ByteHold::Certain, 1);
        Pick chosen = certain;
        if (!certain.any)
            // The check byte is what the data bytes taken are checked
            // against: one reading that holds it without certainty, and no
            // other that reads it otherwise, is enough, since a value that
            // differs from theirs fails the check.
            chosen = pick(parts, k, ByteHold::Placed, k + 1 == bytes ? 1 : 2);
        if ((certain.any && !certain.decided) || (!chosen.decided && differ[k])) {
            addTo(o.contradicted, at);
            continue;
        }
        if (!chosen.decided) {
            const bool somewhere = std::any_of(parts.begin(), parts.end(), [&](const Part &p) {
                return (!p.headerless && p.reading->hold[k] != ByteHold::None) ||
                       p.hold[k] != ByteHold::None;
            });
            addTo(somewhere ? o.unconfirmed : o.unheld, at);
            continue;
        }
        o.bytes[k] = chosen.value;
        const ByteHold hold = certain.any ? ByteHold::Certain : ByteHold::Placed;
        // The first reading that gives the byte so.
        const auto source = std::find_if(parts.begin(), parts.end(), [&](const Part &p) {
            return usable(p, k) == hold && p.bytes[k] == chosen.value;
        });
        const ReadingId id = source->id();
        if (!o.sources.empty() && o.sources.back().reading == id &&
            o.sources.back().bytes.last + 1 == at)
            o.sources.back().bytes.last = at;
        else
            o.sources.push_back({{at, at}, id});
    }
    if (!o.unheld.empty() || !o.unconfirmed.empty() || !o.contradicted.empty())
        return o;
    uint8_t calc = 0xFF;
    for (size_t k = 0; k + 1 < bytes; ++k)
        calc ^= o.bytes[k];
    o.checkFails = calc != o.bytes.back();
    o.ok = !o.checkFails;
    return o;
}

// The combined file in place of the first reading: its block, its check
// bytes and the bytes of the file to write.
void becomeCombined(Part &first, const Outcome &o, const std::vector<Part> &parts)
{
    FileResult &f = *first.file;
    const Header h = headerOf(f).value_or(Header{});
    const std::span<const uint8_t> block(o.bytes.data(), o.bytes.size() - 1);
    CombineNote &note = f.combination;
    for (const Part &p : parts)
        note.readings.push_back({p.id(), p.file->entry.status, p.file->method});
    note.sources = o.sources;
    f.entry.status = EntryStatus::Ok;
    f.entry.blockCheck = BlockCheck{o.bytes.back(), o.bytes.back()};
    f.method = "combined";
    f.slip = SlipCheck::None;
    f.unfit.clear();
    // Its strip showed where this reading alone failed.
    f.strip.reset();
    if (Pictures *p = first.recording->pictures ? &*first.recording->pictures : nullptr)
        std::erase_if(p->strips,
                      [&](const StripData &s) { return s.file == static_cast<int>(f.index) - 1; });
    f.image = outputImage(h, block);
    f.blockBytes = o.bytes;
}

} // namespace

// The file whose header, damaged, the headerless block follows: the last
// file before the block, when its header is bad and nothing lies between.
FileResult *damagedHeaderOf(RecordingResult &r, const HeaderlessBlock &b)
{
    FileResult *last = nullptr;
    for (FileResult &f : r.files)
        if (f.headerSample >= 0 && f.headerSample < b.sample &&
            (!last || f.headerSample > last->headerSample))
            last = &f;
    if (!last || last->entry.status != EntryStatus::BadHeader || last->combinedInto() ||
        (last->blockSample >= 0 && last->blockSample < b.sample - kSameHeaderReach))
        return nullptr;
    return last;
}

void combineReadings(std::vector<RecordingResult> &results, const ScanOptions &o,
                     RunOutputs &outputs)
{
    // Every sound header, in the order of the run: the recordings as given,
    // each in the order of its tape.
    std::vector<std::pair<RecordingResult *, FileResult *>> all;
    // The blocks found without a header, each to join one file at most.
    struct Headerless {
        RecordingResult *recording;
        const HeaderlessBlock *block;
        bool joined = false;
    };
    std::vector<Headerless> headerless;
    for (RecordingResult &r : results) {
        for (FileResult &f : r.files)
            if (headerSound(f))
                all.push_back({&r, &f});
        for (const HeaderlessBlock &b : r.headerless)
            headerless.push_back({&r, &b});
    }
    std::vector<bool> grouped(all.size(), false);
    std::vector<RecordingResult *> touched;
    std::vector<std::pair<RecordingResult *, FileResult>> joined;
    for (size_t i = 0; i < all.size(); ++i) {
        if (grouped[i])
            continue;
        std::vector<size_t> group;
        for (size_t j = i; j < all.size(); ++j)
            if (!grouped[j] && sameProgram(*all[i].second, *all[j].second)) {
                grouped[j] = true;
                group.push_back(j);
            }
        // One reading that passes alone is the file; the others stay as
        // they read.
        if (std::any_of(group.begin(), group.end(), [&](size_t j) { return all[j].second->ok(); }))
            continue;
        std::vector<Part> parts;
        for (size_t j : group) {
            FileResult &f = *all[j].second;
            // Equal headers state one length; a reading of another is not laid
            // beside the first.
            if (!f.reading ||
                (!parts.empty() && f.reading->bytes.size() != parts.front().reading->bytes.size()))
                continue;
            parts.push_back({all[j].first, &f, &*f.reading, {}, {}});
        }
        if (parts.empty())
            continue;
        // Blocks without a header are read at the length this header states
        // and join where their content fits the readings'; each as a file
        // of its recording, behind its others, when it goes into the
        // combined file.
        const int count = static_cast<int>(parts.front().reading->bytes.size()) - 1;
        std::deque<BlockReading> readings;
        std::deque<FileResult> staged;
        std::vector<size_t> from; // the headerless block of each part added
        for (size_t h = 0; h < headerless.size(); ++h) {
            if (headerless[h].joined)
                continue;
            readings.push_back(headerlessReading(*headerless[h].block, count));
            FileResult *f = damagedHeaderOf(*headerless[h].recording, *headerless[h].block);
            if (!f) {
                f = &staged.emplace_back();
                f->entry.status = EntryStatus::BadHeader;
                f->blockSample = headerless[h].block->sample;
                f->index = static_cast<int>(headerless[h].recording->files.size()) + 1;
                for (size_t e : from)
                    if (headerless[e].recording == headerless[h].recording &&
                        !damagedHeaderOf(*headerless[e].recording, *headerless[e].block))
                        ++f->index;
            }
            Part p{headerless[h].recording, f, &readings.back(), {}, {}};
            p.headerless = headerless[h].block;
            parts.push_back(std::move(p));
            from.push_back(h);
        }
        Outcome out = combine(parts);
        if (!from.empty()) {
            // Only those whose content fits take part.
            std::vector<Part> kept;
            std::vector<size_t> keptFrom;
            for (size_t p = 0; p < parts.size(); ++p) {
                const size_t real = parts.size() - from.size();
                if (p < real || parts[p].placed) {
                    kept.push_back(parts[p]);
                    if (p >= real)
                        keptFrom.push_back(from[p - real]);
                }
            }
            if (kept.size() != parts.size()) {
                parts = std::move(kept);
                for (Part &p : parts)
                    p.placed = false;
                if (parts.size() >= 2)
                    out = combine(parts);
            }
            from = std::move(keptFrom);
        }
        if (parts.size() < 2)
            continue;
        const size_t real = parts.size() - from.size();
        if (!out.ok) {
            std::vector<ReadingId> tried;
            for (size_t p = 0; p < real; ++p)
                tried.push_back(parts[p].id());
            for (size_t p = 0; p < real; ++p) {
                CombineNote &note = parts[p].file->combination;
                note.tried = tried;
                note.unheld = out.unheld;
                note.unconfirmed = out.unconfirmed;
                note.contradicted = out.contradicted;
                note.checkFails = out.checkFails;
            }
            continue;
        }
        Part &first = parts.front();
        for (size_t p = 1; p < parts.size(); ++p) {
            parts[p].file->combination.into = first.id();
            touched.push_back(parts[p].recording);
        }
        becomeCombined(first, out, parts);
        // A run that only reads (the window's) writes its good files later,
        // the combined one with them.
        if (o.write)
            writeScanFile(*first.file, outputs, *first.recording);
        touched.push_back(first.recording);
        for (size_t p = real; p < parts.size(); ++p) {
            const Headerless &h = headerless[from[p - real]];
            headerless[from[p - real]].joined = true;
            if (!damagedHeaderOf(*h.recording, *h.block))
                joined.push_back({parts[p].recording, std::move(*parts[p].file)});
        }
    }
    // Behind the others, once no file is pointed at any more.
    for (auto &[r, f] : joined)
        r->files.push_back(std::move(f));
    for (RecordingResult *r : touched)
        setStatusFromFiles(*r);
}

} // namespace t2000
