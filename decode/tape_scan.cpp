#include "decode/tape_scan.h"

#include <algorithm>
#include <string_view>

namespace t2000 {

namespace {

// "10" and the flag byte $00: the start of every variant's pattern.
constexpr std::string_view kPatternStart = "1000000000";
constexpr int kVariantCount = 4;

int patternLength(int item)
{
    return static_cast<int>(std::string_view(headerVariant(item).pattern).size());
}

bool pilotBefore(std::string_view bits, size_t at)
{
    if (at < static_cast<size_t>(kPilotSymbols))
        return false;
    for (size_t k = at - kPilotSymbols; k < at; ++k)
        if (bits[k] != '1')
            return false;
    return true;
}

// The items whose pattern begins at `at`, in item order.
struct Allowed {
    int items[kVariantCount];
    int count = 0;
};

// The next pattern at or after `from` that a pilot tone comes before, with
// the items it allows; npos when there is none.
size_t nextPattern(std::string_view bits, size_t from, int variant, Allowed &allowed)
{
    for (;;) {
        const size_t at = bits.find(kPatternStart, from);
        if (at == std::string_view::npos)
            return at;
        if (pilotBefore(bits, at)) {
            allowed.count = 0;
            for (int item = 0; item < kVariantCount; ++item) {
                const std::string_view pattern = headerVariant(item).pattern;
                if ((variant == kAnyVariant || variant == item) &&
                    bits.substr(at, pattern.size()) == pattern)
                    allowed.items[allowed.count++] = item;
            }
            if (allowed.count > 0)
                return at;
        }
        from = at + 1;
    }
}

// Looks for the block of the entry's header from `from` up to `bound`: the
// first candidate whose check bytes agree.
void findBlock(std::string_view bits, size_t from, size_t bound, TapeEntry &e)
{
    e.blockAddress = -1;
    e.blockCheck.reset();
    e.status = EntryStatus::NoBlock;
    bound = std::min({bound, bits.size(), from + kBlockReach});
    const Header &h = e.header.header;
    for (size_t at = bits.find(kBlockSync, from); at < bound;
         at = bits.find(kBlockSync, at + kBlockSync.size())) {
        const int address = static_cast<int>(at);
        if (!selectData(bits, h, address).whole)
            continue; // runs past the end of the symbols
        const BlockCheck check = checkBlock(bits, h, address);
        const bool agrees = check.stored == check.calc;
        if (e.blockAddress < 0 || agrees) {
            e.blockAddress = address;
            e.blockCheck = check;
            e.status = agrees ? EntryStatus::Ok : EntryStatus::BadBlock;
        }
        if (agrees)
            return;
    }
}

// Reads the header at `at` over the bytes the last read left in `last`.
TapeEntry readEntry(std::string_view bits, int item, size_t at, Header &last)
{
    TapeEntry e;
    e.variant = item;
    e.hdrpos = static_cast<int>(SymbolIndex::at(static_cast<int64_t>(at)).position());
    e.header = readHeaderAt(bits, item, at, last);
    last = e.header.header;
    e.headerCrc = storedHeaderCrc(e.header.header);
    return e;
}

} // namespace

void scanTape(std::string_view bits, int variant,
              const std::function<void(const TapeEntry &)> &found)
{
    size_t from = 0;
    Header last;
    Allowed allowed;
    for (size_t at; (at = nextPattern(bits, from, variant, allowed)) != std::string_view::npos;) {
        Allowed agreeing;
        for (int k = 0; k < allowed.count; ++k) {
            const TapeEntry e = readEntry(bits, allowed.items[k], at, last);
            if (e.header.calc == e.headerCrc)
                agreeing.items[agreeing.count++] = e.variant;
        }
        if (agreeing.count == 0) {
            TapeEntry e = readEntry(bits, allowed.items[0], at, last);
            e.status = EntryStatus::BadHeader;
            found(e);
            from = at + static_cast<size_t>(patternLength(e.variant));
            continue;
        }

        // The first layout whose block is found; else the first that agrees.
        TapeEntry e;
        size_t headerEnd = 0;
        for (int k = 0; k < agreeing.count; ++k) {
            e = readEntry(bits, agreeing.items[k], at, last);
            headerEnd = at + static_cast<size_t>(headerSymbols(headerVariant(e.variant)));
            Allowed next;
            const size_t bound = nextPattern(bits, headerEnd, variant, next);
            findBlock(bits, headerEnd, bound, e);
            if (e.status == EntryStatus::Ok || k + 1 == agreeing.count)
                break;
        }
        if (e.status != EntryStatus::Ok && agreeing.count > 1) {
            e = readEntry(bits, agreeing.items[0], at, last);
            headerEnd = at + static_cast<size_t>(headerSymbols(headerVariant(e.variant)));
            Allowed next;
            findBlock(bits, headerEnd, nextPattern(bits, headerEnd, variant, next), e);
        }
        // The search goes on behind the block: its check byte is the last.
        from = e.status == EntryStatus::Ok
                   ? static_cast<size_t>(e.blockAddress) + kBlockSync.size() +
                         8 * (static_cast<size_t>(blockCount(e.header.header)) + 1)
                   : headerEnd;
        found(e);
    }
}

std::optional<int> chooseVariant(std::string_view bits)
{
    std::optional<int> best;
    size_t bestAt = 0;
    bool bestAgrees = false;
    Header last;
    for (int item = 0; item < kVariantCount; ++item) {
        const size_t at = bits.find(headerVariant(item).pattern);
        if (at == std::string_view::npos)
            continue;
        const TapeEntry e = readEntry(bits, item, at, last);
        const bool agrees = e.header.calc == e.headerCrc;
        if (!best || (agrees && !bestAgrees) || (agrees == bestAgrees && at < bestAt)) {
            best = item;
            bestAt = at;
            bestAgrees = agrees;
        }
    }
    return best;
}

const char *statusText(EntryStatus status)
{
    switch (status) {
    case EntryStatus::Ok: return "ok";
    case EntryStatus::BadBlock: return "bad block";
    case EntryStatus::NoBlock: return "no block";
    case EntryStatus::BadHeader: return "bad header";
    }
    return "?";
}

} // namespace t2000
