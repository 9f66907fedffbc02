#include "session/combine.h"

#include "decode/header.h"
#include "output/writers.h"
#include "session/readings.h"
#include "session/scan.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace t2000 {

namespace {

// Certain bytes a stretch placed from the block's end must share with bytes
// placed surely, all agreeing, before it counts.
constexpr int kConfirming = 4;

// Symbols a loose run is looked for on either side of its nominal place.
constexpr int64_t kLooseReach = 512;
// Certain symbols a loose run must share with bytes placed surely, all
// agreeing, at the one place it is put.
constexpr int kLooseConfirming = 64;

struct Part {
    RecordingResult *recording;
    FileResult *file;
    BlockReading reading;       // loose runs that found their place are filled in
    std::vector<uint8_t> sure;  // per byte: its place is known for sure
    std::vector<uint8_t> found; // per loose run: its place was found
    bool tailConfirmed = false;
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

// The byte k of the part, when it may be used: held, and at a place known
// for sure.
std::optional<ByteHold> usable(const Part &p, size_t k)
{
    const BlockReading &r = p.reading;
    if (r.hold[k] == ByteHold::None || !p.sure[k])
        return std::nullopt;
    return r.hold[k];
}

// Confirms the stretch the part placed from the block's end when it agrees
// with bytes other parts placed surely.
bool confirmTail(Part &p, const std::vector<Part> &parts)
{
    const BlockReading &r = p.reading;
    const size_t bytes = r.bytes.size();
    if (p.tailConfirmed || r.tailFrom >= bytes)
        return false;
    int agree = 0;
    for (size_t k = r.tailFrom; k < bytes; ++k) {
        if (r.hold[k] != ByteHold::Certain)
            continue;
        for (const Part &q : parts) {
            if (&q == &p || usable(q, k) != ByteHold::Certain)
                continue;
            if (q.reading.bytes[k] != r.bytes[k])
                return false;
            ++agree;
        }
    }
    if (agree < kConfirming)
        return false;
    p.tailConfirmed = true;
    for (size_t k = r.tailFrom; k < bytes; ++k)
        p.sure[k] = 1;
    return true;
}

// The bits the other parts placed surely and read with certainty: 0 or 1,
// -1 where none did, 2 where two disagree.
std::vector<int8_t> knownBits(const Part &p, const std::vector<Part> &parts)
{
    std::vector<int8_t> known(8 * p.reading.bytes.size(), -1);
    for (const Part &q : parts) {
        if (&q == &p)
            continue;
        for (size_t k = 0; k < q.reading.bytes.size(); ++k) {
            if (usable(q, k) != ByteHold::Certain)
                continue;
            for (size_t b = 0; b < 8; ++b) {
                const int8_t bit = static_cast<int8_t>((q.reading.bytes[k] >> (7 - b)) & 1);
                int8_t &at = known[8 * k + b];
                at = at < 0 || at == bit ? bit : 2;
            }
        }
    }
    return known;
}

// Puts a loose run of the part where it fits the bytes of the others (every
// known bit it meets agrees, and it meets enough of them), when it fits at
// one place only near its nominal one, and fills in the bytes it holds there
// that the part did not hold.
bool placeLoose(Part &p, size_t run, const std::vector<Part> &parts)
{
    const LooseRun &l = p.reading.loose[run];
    const std::vector<int8_t> known = knownBits(p, parts);
    const int64_t bits = static_cast<int64_t>(known.size());
    std::vector<int> before(known.size() + 1, 0); // known bits before each index
    for (size_t i = 0; i < known.size(); ++i)
        before[i + 1] = before[i] + (known[i] >= 0 ? 1 : 0);
    const int64_t len = static_cast<int64_t>(l.symbols.size());
    auto fits = [&](int64_t at) {
        const int64_t lo = std::max<int64_t>(at, 0), hi = std::min(at + len, bits);
        if (hi - lo < kLooseConfirming ||
            before[static_cast<size_t>(hi)] - before[static_cast<size_t>(lo)] < kLooseConfirming)
            return false;
        int met = 0;
        for (int64_t pos = lo; pos < hi; ++pos) {
            const size_t j = static_cast<size_t>(pos - at);
            const int8_t bit = known[static_cast<size_t>(pos)];
            if (!l.certain[j] || bit < 0)
                continue;
            if (bit != (l.symbols[j] == '1' ? 1 : 0))
                return false;
            ++met;
        }
        return met >= kLooseConfirming;
    };
    std::optional<int64_t> place;
    for (int64_t at = l.nominal - kLooseReach; at <= l.nominal + kLooseReach; ++at) {
        if (!fits(at))
            continue;
        if (place)
            return false; // more than one place: none is sure
        place = at;
    }
    if (!place)
        return false;
    p.found[run] = 1;
    BlockReading &r = p.reading;
    for (int64_t pos = (std::max<int64_t>(*place, 0) + 7) / 8 * 8;
         pos + 8 <= std::min(*place + len, bits); pos += 8) {
        const size_t k = static_cast<size_t>(pos / 8);
        if (r.hold[k] != ByteHold::None)
            continue;
        uint8_t v = 0;
        ByteHold h = ByteHold::Certain;
        for (int64_t b = 0; b < 8; ++b) {
            const size_t j = static_cast<size_t>(pos + b - *place);
            v = static_cast<uint8_t>(v << 1 | (l.symbols[j] == '1' ? 1 : 0));
            if (!l.certain[j])
                h = ByteHold::Placed;
        }
        r.bytes[k] = v;
        r.hold[k] = h;
        p.sure[k] = 1;
    }
    return true;
}

// Confirms stretches placed from the block's end and puts loose runs in
// place, one after the other, each on what the others placed surely.
void settlePlaces(std::vector<Part> &parts)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (Part &p : parts) {
            changed |= confirmTail(p, parts);
            for (size_t run = 0; run < p.reading.loose.size(); ++run)
                if (!p.found[run])
                    changed |= placeLoose(p, run, parts);
        }
    }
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
            ++votes[p.reading.bytes[k]];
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
    const size_t bytes = parts.front().reading.bytes.size();
    settlePlaces(parts);
    Outcome o;
    o.bytes.assign(bytes, 0);
    for (size_t k = 0; k < bytes; ++k) {
        const int at = static_cast<int>(k);
        const Pick certain = pick(parts, k, ByteHold::Certain, 1);
        Pick chosen = certain;
        if (!certain.any)
            chosen = pick(parts, k, ByteHold::Placed, 2);
        if (certain.any && !certain.decided) {
            addTo(o.contradicted, at);
            continue;
        }
        if (!chosen.decided) {
            const bool somewhere = std::any_of(parts.begin(), parts.end(), [&](const Part &p) {
                return p.reading.hold[k] != ByteHold::None;
            });
            addTo(somewhere ? o.unconfirmed : o.unheld, at);
            continue;
        }
        o.bytes[k] = chosen.value;
        const ByteHold hold = certain.any ? ByteHold::Certain : ByteHold::Placed;
        // The first reading that gives the byte so.
        const auto source = std::find_if(parts.begin(), parts.end(), [&](const Part &p) {
            return usable(p, k) == hold && p.reading.bytes[k] == chosen.value;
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

void combineReadings(std::vector<RecordingResult> &results, const ScanOptions &,
                     RunOutputs &outputs)
{
    // Every sound header, in the order of the run: the recordings as given,
    // each in the order of its tape.
    std::vector<std::pair<RecordingResult *, FileResult *>> all;
    for (RecordingResult &r : results)
        for (FileResult &f : r.files)
            if (headerSound(f))
                all.push_back({&r, &f});
    std::vector<bool> grouped(all.size(), false);
    std::vector<RecordingResult *> touched;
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
                (!parts.empty() && f.reading->bytes.size() != parts.front().reading.bytes.size()))
                continue;
            Part p{all[j].first, &f, *f.reading, {}, {}};
            for (size_t k = 0; k < p.reading.bytes.size(); ++k)
                p.sure.push_back(k < p.reading.tailFrom ? 1 : 0);
            p.found.assign(p.reading.loose.size(), 0);
            parts.push_back(std::move(p));
        }
        if (parts.size() < 2)
            continue;
        const Outcome out = combine(parts);
        if (!out.ok) {
            std::vector<ReadingId> tried;
            for (const Part &p : parts)
                tried.push_back(p.id());
            for (Part &p : parts) {
                CombineNote &note = p.file->combination;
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
        writeScanFile(*first.file, outputs, *first.recording);
        touched.push_back(first.recording);
    }
    for (RecordingResult *r : touched)
        setStatusFromFiles(*r);
}

} // namespace t2000
