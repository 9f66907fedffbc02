/*
 * Turns the symbols of the literal walk and the passes of the robust decoder into FileResults,
 * finds data blocks that no header claims, and merges two readings of one file. A literal file is
 * described first, then put to the placement rule, then to the slip check; its damage is looked
 * for last, since that depends on the status those steps leave. Robust positions are converted to
 * walk samples, so that readings of both decoders can be compared by sample. The functions keep no
 * state between calls, but takeRobust counts on the image that literalFile stores even for a block
 * it holds back.
 */
#include "session/readings.h"

#include "decode/header.h"
#include "output/writers.h"
#include "robust/block_reading.h"
#include "session/robust_recovery.h"
#include "signal/window.h"

#include <algorithm>
#include <cstdlib>

namespace t2000 {

namespace {

// The header's bytes as read, for telling copies apart: the type byte, the
// name and the layout's bytes after the name.
std::vector<uint8_t> headerBytesOf(const Header &h, int variant, const std::string &name)
{
    const HeaderLayout &layout = headerLayout(h);
    std::vector<uint8_t> bytes;
    // One type byte, the name, then hdrlen bytes. headerOf takes this apart again by position and
    // gives up unless the size is exactly 1 + namelen + hdrlen, so the two must change together.
    bytes.reserve(1 + name.size() + static_cast<size_t>(layout.hdrlen));
    bytes.push_back(headerVariant(variant).seed);
    for (char c : name)
        bytes.push_back(static_cast<uint8_t>(c));
    for (int k = 0; k < layout.hdrlen; ++k)
        bytes.push_back(h.hdr[static_cast<size_t>(layout.base + k)]);
    return bytes;
}

std::vector<FieldValue> fieldsOf(const Header &h)
{
    std::vector<FieldValue> fields;
    for (const HeaderField &field : headerLayout(h).words)
        fields.push_back({field.name, fieldValue(h, field)});
    return fields;
}

// A literal block held back for a slip, read by the robust decoder with the
// same bytes: ok as the walk read it.
void confirm(FileResult &f)
{
    // The image and block bytes stay as literalFile stored them; only what marked the file as
    // failed is dropped.
    f.entry.status = EntryStatus::Ok;
    f.slip = SlipCheck::Confirmed;
    f.reading.reset();
    f.strip.reset();
    f.damage.reset();
}

} // namespace

void describeLiteral(FileResult &f, const SignalState &s)
{
    const TapeEntry &e = f.entry;
    const Header &h = e.header.header;
    f.fields = fieldsOf(h);
    f.headerSample = symbolSample(s, e.at().index());
    if (e.blockAddress >= 0)
        f.blockSample = symbolSample(s, e.blockAddress);
    // The index one past the header's last symbol, so its sample is where the header stops.
    const int64_t headerEnd = e.at().index() + headerSymbols(headerVariant(e.variant));
    f.headerEndSample = symbolSample(s, headerEnd);
    const bool headerOk = e.status != EntryStatus::BadHeader;
    // The block's length comes from the header's fields, so with a bad header neither its bytes
    // nor a block end worked out from it are taken.
    if (headerOk) {
        f.headerBytes = headerBytesOf(h, e.variant, e.header.name);
        if (e.blockAddress >= 0)
            f.blockBytes = blockBytes(s.bits, h, e.blockAddress);
    }
    // The pilot tone before the header: the run of "1"s it follows.
    int64_t pilot = e.at().index();
    // With "1"s at symbols 4000 to 4999 and the header at 5000, this stops at 4000. Without a "1"
    // just before the header, the file starts at the header itself.
    while (pilot > 0 && s.bits[static_cast<size_t>(pilot - 1)] == '1')
        --pilot;
    f.startSample = symbolSample(s, pilot);
    // Without a block, or with a bad header, the file ends where its header does.
    f.endSample = e.blockAddress >= 0 && headerOk
                      ? symbolSample(s, int64_t{e.blockAddress} + blockSymbols(h))
                      : symbolSample(s, headerEnd);
}

FileResult literalFile(const SignalState &s, const TapeEntry &e, bool ruled)
{
    FileResult f;
    f.entry = e;
    describeLiteral(f, s);
    const Header &h = e.header.header;
    if (f.ok()) {
        // The placement is judged in both modes. Unruled, a refusal is only noted in takenOnCheck
        // and the file stays ok; ruled, it makes the block a bad one.
        const Refusal r =
            literalPlacement(s, e.at().index(), e.variant, e.blockAddress, blockCount(h));
        if (!ruled)
            f.takenOnCheck = r;
        else if ((f.refusal = r) != Refusal::None)
            f.entry.status = EntryStatus::BadBlock;
    }
    // Asked again because the placement may just have turned the file into a bad block, which then
    // gets neither an image nor a slip check.
    if (f.ok()) {
        // Made before the slip check on purpose: a block held back below keeps its image, and
        // takeRobust compares it with the robust decoder's to confirm the block.
        f.image = literalImage(s, h, e.blockAddress);
        BlockReading reading = literalReading(s, e.blockAddress, blockCount(h));
        f.slip = slipCheckOf(reading, ruled);
        if (f.slip == SlipCheck::Unconfirmed) {
            f.entry.status = EntryStatus::BadBlock;
            f.reading = std::move(reading);
        }
    }
    // A refused block carries its refusal as the reason and gets no damage place; a bad header, a
    // failed check or an unconfirmed slip does.
    if (!f.ok() && f.refusal == Refusal::None)
        f.damage = literalDamage(s, f);
    return f;
}

int64_t blockBehind(const SignalState &st, int64_t from, int64_t bound)
{
    const std::string_view bits(st.bits);
    const size_t to = std::min(bits.size(), static_cast<size_t>(std::max<int64_t>(bound, 0)));
    // Counting starts at `from`, so "1"s before it do not add to a tone. A tone still running at
    // the bound does not count either, as no symbol has ended it.
    for (size_t z = static_cast<size_t>(std::max<int64_t>(from, 0)), ones = 0; z < to; ++z) {
        if (bits[z] == '1') {
            ++ones;
            continue;
        }
        // The address is the tone's last "1", not the symbol behind it: "1"s at 100 to 399 are 300
        // in a row, the loop stops at 400 and gives 399. A run of exactly 256 is too short.
        if (ones > kPilotRun)
            return static_cast<int64_t>(z) - 1;
        ones = 0;
    }
    // The pattern has to start before the bound but may run past it. A `from` beyond the symbols
    // finds nothing and gives -1.
    const size_t at = bits.find(kBlockSync, static_cast<size_t>(std::max<int64_t>(from, 0)));
    return at == std::string_view::npos || at >= to ? -1 : static_cast<int64_t>(at);
}

std::vector<HeaderlessBlock> literalHeaderless(const SignalState &st,
                                               const std::vector<FileResult> &files)
{
    constexpr size_t kPilot = kPilotRun;
    const std::string_view bits(st.bits);
    // Where each long pilot tone ends: at a sync pattern, or at damage that
    // may have taken one; not where a header found starts.
    std::vector<int64_t> ends;
    for (size_t z = 0, ones = 0; z < bits.size(); ++z) {
        if (bits[z] == '1') {
            ++ones;
            continue;
        }
        const bool long_ = ones > kPilot;
        ones = 0;
        if (!long_)
            continue;
        const int64_t at = static_cast<int64_t>(z) - 1;
        // A header follows a pilot tone too, so a tone ending within two symbols of a known header
        // is that header's own.
        const bool header = std::any_of(files.begin(), files.end(), [&](const FileResult &f) {
            return std::llabs(f.entry.at().index() - at) <= 2;
        });
        if (!header)
            ends.push_back(at);
    }
    // symbolSample needs a window for the symbol, and the one the walk ends on has none. With 1000
    // symbols and 1000 windows, n becomes 999.
    size_t n = bits.size();
    while (n > 1 && n >= st.windows.size())
        --n;
    // The longest block a 16-bit count allows: 65,535 data bytes and a check byte, 524,288
    // symbols, and the sync pattern before them.
    const size_t most = 8 * (size_t{0xFFFF} + 1) + kBlockSync.size();
    std::vector<HeaderlessBlock> out;
    for (size_t k = 0; k < ends.size(); ++k) {
        const int64_t address = ends[k];
        // The last header before it.
        const FileResult *last = nullptr;
        // The last match wins, so this gives the nearest header only while files are in the order
        // of the tape.
        for (const FileResult &f : files)
            if (f.entry.at().index() < address)
                last = &f;
        if (last && last->entry.status != EntryStatus::BadHeader) {
            const int64_t header = last->entry.at().index();
            // With tones ending at 3000, 9000 and 20000 and a sound header at 5000 whose block was
            // not found, 9000 is taken as that header's block and passed over, while 20000 is
            // reported.
            const bool first = k == 0 || ends[k - 1] < header;
            if (last->entry.blockAddress == address || (last->entry.blockAddress < 0 && first))
                continue;
        }
        // Up to the next pilot tone at most.
        const size_t to = k + 1 < ends.size() ? static_cast<size_t>(ends[k + 1]) : n;
        HeaderlessBlock b;
        b.sample = symbolSample(st, address);
        b.symbols = literalSymbols(
            bits.substr(0, std::min(n, to)), [&](int64_t i) { return symbolSample(st, i); },
            address, most);
        // 512 symbols or fewer are too little to report as a block.
        if (b.symbols.size() > 2 * kPilot)
            out.push_back(std::move(b));
    }
    return out;
}

std::vector<HeaderlessBlock> robustHeaderless(const SignalState &st, const robust::Recovery &rec,
                                              const std::vector<FileResult> &files)
{
    constexpr size_t kPilot = kPilotRun;
    std::vector<HeaderlessBlock> out;
    if (rec.passes.empty())
        return out;
    const robust::SymbolStream &s = rec.passes.front();
    // The three arrays are indexed together, so only the length they share is walked.
    const size_t size = std::min({s.bits.size(), s.flags.size(), s.sample.size()});
    auto sampleOf = [&](size_t i) { return walkSample(st, s.sample[i]); };
    // Where each long pilot tone ends, not where a header found starts.
    constexpr int64_t kNear = 256; // samples
    std::vector<size_t> ends;
    for (size_t i = 0, run = 0; i < size; ++i) {
        if (s.flags[i] & robust::kPilot) {
            ++run;
            continue;
        }
        const bool long_ = run > kPilot;
        run = 0;
        if (!long_)
            continue;
        // run is above 256 here, so i - 1 is a valid index: the tone's last pulse.
        const int64_t at = sampleOf(i - 1);
        if (std::none_of(files.begin(), files.end(), [&](const FileResult &f) {
                return std::llabs(f.headerSample - at) <= kNear;
            }))
            ends.push_back(i - 1);
    }
    const size_t most = 8 * (size_t{0xFFFF} + 1) + kBlockSync.size();
    for (size_t k = 0; k < ends.size(); ++k) {
        const int64_t at = sampleOf(ends[k]);
        const FileResult *last = nullptr;
        for (const FileResult &f : files)
            if (f.headerSample >= 0 && f.headerSample < at)
                last = &f;
        if (last && last->entry.status != EntryStatus::BadHeader) {
            const bool first = k == 0 || sampleOf(ends[k - 1]) < last->headerSample;
            // Blocks are matched by sample here, not by symbol index, since a file may come from
            // another pass with its own numbering. The margin is 1024 samples, about 23 ms.
            if ((last->blockSample >= 0 && std::llabs(last->blockSample - at) <= 4 * kNear) ||
                (last->blockSample < 0 && first))
                continue;
        }
        const size_t to = std::min(k + 1 < ends.size() ? ends[k + 1] : size, ends[k] + most);
        // Also keeps to - 1 at or behind the tone's end for the sample lookup below.
        if (to < ends[k] + 2 * kPilot)
            continue;
        // The passes read the recording each its own way: the block is taken
        // from the one that reads the most of its symbols with certainty.
        const double from = s.sample[ends[k]], until = s.sample[to - 1];
        HeaderlessBlock b;
        b.sample = at;
        size_t best = 0;
        for (const robust::SymbolStream &p : rec.passes) {
            const size_t n = std::min({p.bits.size(), p.flags.size(), p.sample.size()});
            size_t i = static_cast<size_t>(
                std::lower_bound(p.sample.begin(), p.sample.begin() + static_cast<int64_t>(n),
                                 from - 4) -
                p.sample.begin());
            // The pilot tone's last pulse on this pass.
            while (i + 1 < n && (p.flags[i + 1] & robust::kPilot))
                ++i;
            // This pass shows no pilot tone at that place, so it offers no start for the block.
            if (i >= n || !(p.flags[i] & robust::kPilot))
                continue;
            std::vector<SymbolRead> symbols;
            size_t certain = 0;
            for (; i < n && p.sample[i] <= until + 4 && symbols.size() < most; ++i) {
                symbols.push_back(robust::symbolRead(p, i));
                certain += symbols.back().kind == SymbolRead::Certain ? 1 : 0;
            }
            // On a tie the earlier pass stays. A pass without one certain symbol is never taken,
            // and if that holds for all of them, b.symbols stays empty and the block is dropped
            // below.
            if (certain > best) {
                best = certain;
                b.symbols = std::move(symbols);
            }
        }
        if (b.symbols.size() > 2 * kPilot)
            out.push_back(std::move(b));
    }
    return out;
}

std::vector<uint8_t> literalImage(const SignalState &st, const Header &h, int address)
{
    return outputImage(h, readBlock(st.bits, h, address).data);
}

SlipCheck slipCheckOf(const BlockReading &reading, bool ruled)
{
    // A check byte agrees with a damaged block by chance about once in 256.
    if (everyByteHeld(reading))
        return SlipCheck::None;
    return ruled ? SlipCheck::Unconfirmed : SlipCheck::Passed;
}

FileResult robustFile(const SignalState &st, const robust::Recovery &rec,
                      const robust::RecoveredFile &rf, bool keep)
{
    FileResult f;
    TapeEntry &e = f.entry;
    const Header h = rf.header();
    e.variant = rf.variant;
    // headerIndex counts from 0, hdrpos from 1.
    e.hdrpos = rf.headerIndex + 1;
    e.header.hdrpos = e.hdrpos;
    e.header.name = rf.name;
    e.header.calc = rf.headerCalc;
    e.header.header = h;
    e.headerCrc = rf.headerStored;
    e.status = rf.status;
    if (rf.blockFound) {
        e.blockAddress = rf.blockIndex;
        e.blockCheck = BlockCheck{rf.blockStored, rf.blockCalc};
    }
    f.method = rf.method;
    f.reader = Method::Robust;
    f.unfit = rf.unfit;
    f.headerSample = walkSample(st, rf.headerSample);
    if (rf.blockFound)
        f.blockSample = walkSample(st, rf.blockSample);
    if (!f.ok() && rf.blockFound && rf.pass >= 0 &&
        static_cast<size_t>(rf.pass) < rec.passes.size())
        f.reading = robust::blockReading(rec.passes[static_cast<size_t>(rf.pass)],
                                         static_cast<size_t>(rf.blockIndex), rf.count);
    // Where damage took the block's sync pattern, the first one behind the
    // header, within the block's reach, may lie inside its data: its bytes
    // count only where other readings' place them.
    if (!f.ok() && !rf.blockFound && rf.status != EntryStatus::BadHeader && rf.pass >= 0 &&
        static_cast<size_t>(rf.pass) < rec.passes.size()) {
        const robust::SymbolStream &s = rec.passes[static_cast<size_t>(rf.pass)];
        const size_t from =
            static_cast<size_t>(rf.headerIndex + headerSymbols(headerVariant(rf.variant)));
        // The data and check byte the header promises, plus 8192 symbols for the tone before them:
        // a count of 100 gives 808 + 8192 = 9000.
        const size_t reach = 8 * (static_cast<size_t>(std::max(rf.count, 0)) + 1) + 8192;
        const size_t n = std::min(s.bits.size(), s.flags.size());
        // Behind the pilot tone that follows the header, where it ends.
        size_t at = std::string::npos;
        for (size_t i = from, run = 0; i < n && i < from + reach; ++i) {
            if (s.flags[i] & robust::kPilot) {
                ++run;
                continue;
            }
            if (run > kPilotRun) {
                at = i - 1;
                break;
            }
            run = 0;
        }
        if (at == std::string::npos)
            at = s.bits.find(kBlockSync, from);
        if (at != std::string::npos && at < from + reach) {
            f.reading = robust::blockReading(s, at, rf.count);
            f.reading->claimed = false;
        }
    }
    // Comes after the reading is settled, because the bytes it holds or lost help to place the
    // damage.
    if (!f.ok() && rf.pass >= 0 && static_cast<size_t>(rf.pass) < rec.passes.size())
        f.damage = robustDamage(st, rec.passes[static_cast<size_t>(rf.pass)], rf,
                                f.reading ? &*f.reading : nullptr);
    f.fields = fieldsOf(h);
    if (f.ok())
        f.image = outputImage(h, rf.block);
    if (e.status != EntryStatus::BadHeader) {
        f.headerBytes = headerBytesOf(h, rf.variant, rf.name);
        // rf.block holds the data alone; the stored check byte is put behind it.
        if (rf.blockFound) {
            f.blockBytes = rf.block;
            f.blockBytes.push_back(rf.blockStored);
        }
    }
    // Without a valid pass the span stays at -1, and so do both ends taken from it.
    f.span = recoveredSpan(st, rec, rf);
    f.headerEndSample = f.span.headerEnd;
    f.endSample = f.span.blockEnd >= 0 ? f.span.blockEnd : f.span.headerEnd;
    // symbolsOf picks the robust stream by this copy's pass; a file without the copy is given the
    // walk's symbols instead.
    if (keep)
        f.recovered = rf;
    return f;
}

std::optional<Header> headerOf(const FileResult &f)
{
    const HeaderVariant &v = headerVariant(f.entry.variant);
    const HeaderLayout &layout = v.layout();
    const size_t name = static_cast<size_t>(layout.namelen);
    // A file with a bad header has no headerBytes, so its size of 0 ends here.
    if (f.headerBytes.size() != 1 + name + static_cast<size_t>(layout.hdrlen))
        return std::nullopt;
    Header h;
    h.basic = v.basic;
    // Only the bytes behind the name go back into h.hdr; the name itself is not put there.
    for (int k = 0; k < layout.hdrlen; ++k)
        h.hdr[static_cast<size_t>(layout.base + k)] =
            f.headerBytes[1 + name + static_cast<size_t>(k)];
    return h;
}

bool sameHeader(const FileResult &a, const FileResult &b)
{
    return std::llabs(a.headerSample - b.headerSample) < kSameHeaderReach;
}

void takeRobust(FileResult &literal, FileResult robust)
{
    if (literal.ok())
        return;
    if (!robust.ok()) {
        // Where the robust decoder, too, lost it.
        if (literal.unfit.empty())
            literal.unfit = std::move(robust.unfit);
        // The walk's symbols may all be 0s and 1s over damage that the
        // robust decoder's pulses show: its place then says more.
        const bool placed = literal.damage && literal.damage->located;
        // A located place replaces one that is missing or not located. A robust place that is not
        // located only fills a gap and never overwrites what the walk has.
        if (!placed && robust.damage && (robust.damage->located || !literal.damage))
            literal.damage = robust.damage;
        return;
    }
    if (literal.slip == SlipCheck::Unconfirmed && robust.image == literal.image) {
        confirm(literal);
        return;
    }
    // Has to be marked on the robust file before the move, which overwrites the literal one and
    // its slip state.
    if (literal.slip == SlipCheck::Unconfirmed)
        robust.slip = SlipCheck::Replaced;
    literal = std::move(robust);
}

} // namespace t2000
