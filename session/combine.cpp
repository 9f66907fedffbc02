#include "session/combine.h"

#include "decode/header.h"
#include "output/writers.h"
#include "session/scan.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace t2000 {

namespace {

// Certain bytes a stretch placed from the block's end must share with bytes
// placed surely, all agreeing, before it counts.
constexpr int kConfirming = 4;

struct Part {
    ScanRecording *recording;
    ScanFile *file;
    const BlockReading *reading;
    bool tailConfirmed = false;
    ReadingId id() const { return {recording->recording, file->index}; }
};

// Whether two files are readings of one program: equal headers whose check
// bytes agree.
bool sameProgram(const ScanFile &a, const ScanFile &b)
{
    if (a.entry.variant != b.entry.variant || a.entry.header.name != b.entry.header.name ||
        a.entry.headerCrc != b.entry.headerCrc)
        return false;
    const HeaderLayout &layout = headerLayout(headerVariant(a.entry.variant).basic);
    const auto from = a.hdr.begin() + layout.base;
    return std::equal(from, from + layout.hdrlen, b.hdr.begin() + layout.base);
}

bool headerSound(const ScanFile &f)
{
    return f.entry.status != EntryStatus::BadHeader && f.entry.header.calc == f.entry.headerCrc;
}

// The byte k of the part, when it may be used: held, and at a place known
// for sure.
std::optional<ByteHold> usable(const Part &p, size_t k)
{
    const BlockReading &r = *p.reading;
    if (r.hold[k] == ByteHold::None || (k >= r.tailFrom && !p.tailConfirmed))
        return std::nullopt;
    return r.hold[k];
}

// Confirms, one after the other, the stretches placed from the block's end
// that agree with bytes already placed surely.
void confirmTails(std::vector<Part> &parts, size_t bytes)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (Part &p : parts) {
            const BlockReading &r = *p.reading;
            if (p.tailConfirmed || r.tailFrom >= bytes)
                continue;
            int agree = 0;
            bool differs = false;
            for (size_t k = r.tailFrom; k < bytes && !differs; ++k) {
                if (r.hold[k] != ByteHold::Certain)
                    continue;
                for (const Part &q : parts) {
                    if (&q == &p || usable(q, k) != ByteHold::Certain)
                        continue;
                    if (q.reading->bytes[k] == r.bytes[k])
                        ++agree;
                    else
                        differs = true;
                }
            }
            if (!differs && agree >= kConfirming) {
                p.tailConfirmed = true;
                changed = true;
            }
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
            ++votes[p.reading->bytes[k]];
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
    confirmTails(parts, bytes);
    Outcome o;
    o.bytes.assign(bytes, 0);
    std::vector<int> from(bytes, -1);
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
                return p.reading->hold[k] != ByteHold::None;
            });
            addTo(somewhere ? o.unconfirmed : o.unheld, at);
            continue;
        }
        o.bytes[k] = chosen.value;
        const ByteHold hold = certain.any ? ByteHold::Certain : ByteHold::Placed;
        for (size_t p = 0; p < parts.size(); ++p)
            if (usable(parts[p], k) == hold && parts[p].reading->bytes[k] == chosen.value) {
                from[k] = static_cast<int>(p);
                break;
            }
        const ReadingId id = parts[static_cast<size_t>(from[k])].id();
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
    ScanFile &f = *first.file;
    const HeaderVariant &v = headerVariant(f.entry.variant);
    TapeState t;
    t.hdr = f.hdr;
    t.isbasic = v.basic ? 1 : 0;
    t.namelen = v.namelen;
    t.hdrlen = v.hdrlen;
    const size_t count = o.bytes.size() - 1;
    if (count > 0)
        std::memcpy(t.blockdata(), o.bytes.data(), std::min<size_t>(count, kBlockRoom));
    CombineNote &note = f.combination;
    for (const Part &p : parts)
        note.readings.push_back({p.id(), p.file->entry.status, p.file->method});
    note.sources = o.sources;
    f.entry.status = EntryStatus::Ok;
    f.entry.blockCheck = BlockCheck{o.bytes.back(), o.bytes.back()};
    f.method = "combined";
    f.unfit.clear();
    // Its strip showed where this reading alone failed.
    f.strip.reset();
    if (Pictures *p = first.recording->pictures ? &*first.recording->pictures : nullptr)
        std::erase_if(p->strips,
                      [&](const StripData &s) { return s.file == static_cast<int>(f.index) - 1; });
    f.image = t.isbasic ? tbaImage(t) : xexImage(t);
}

} // namespace

void combineReadings(std::vector<ScanRecording> &results, const ScanOptions &o)
{
    // Every sound header, in the order of the run: the recordings as given,
    // each in the order of its tape.
    std::vector<std::pair<ScanRecording *, ScanFile *>> all;
    for (ScanRecording &r : results)
        for (ScanFile &f : r.files)
            if (headerSound(f))
                all.push_back({&r, &f});
    std::vector<bool> grouped(all.size(), false);
    std::vector<ScanRecording *> touched;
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
        for (size_t j : group)
            if (all[j].second->reading)
                parts.push_back({all[j].first, all[j].second, &*all[j].second->reading});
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
        writeScanFile(*first.file, o, *first.recording);
        touched.push_back(first.recording);
    }
    for (ScanRecording *r : touched)
        settleStatus(*r);
}

} // namespace t2000
