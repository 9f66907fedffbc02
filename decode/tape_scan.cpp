#include "decode/tape_scan.h"

#include <algorithm>
#include <string_view>

namespace t2000 {

namespace {

// "10" and the flag byte $00: the start of every variant's pattern.
constexpr std::string_view kPatternStart = "1000000000";
constexpr int kVariantCount = 4;

// How far behind its header a data block may begin, in symbols: more than
// ten seconds of pilot tone.
constexpr size_t kBlockReach = 32768;

int patternLength(int item)
{
    return static_cast<int>(std::string_view(headerVariant(item).pattern).size());
}

bool pilotBefore(const std::string &bits, size_t at)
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
size_t nextPattern(const std::string &bits, size_t from, int variant, Allowed &allowed)
{
    for (;;) {
        const size_t at = bits.find(kPatternStart, from);
        if (at == std::string::npos)
            return at;
        if (pilotBefore(bits, at)) {
            allowed.count = 0;
            for (int item = 0; item < kVariantCount; ++item) {
                const std::string_view pattern = headerVariant(item).pattern;
                if ((variant == kAnyVariant || variant == item) &&
                    std::string_view(bits).substr(at, pattern.size()) == pattern)
                    allowed.items[allowed.count++] = item;
            }
            if (allowed.count > 0)
                return at;
        }
        from = at + 1;
    }
}

// Looks for the block of the header in st from `from` up to `bound`: the
// first candidate whose check bytes agree is left in blockdata.
void findBlock(TapeState &st, size_t from, size_t bound, TapeEntry &e)
{
    e.blockAddress = -1;
    e.blockCheck.reset();
    e.status = EntryStatus::NoBlock;
    bound = std::min({bound, st.bits.size(), from + kBlockReach});
    const std::string_view bits(st.bits);
    for (size_t at = bits.find(kBlockSync, from); at < bound;
         at = bits.find(kBlockSync, at + kBlockSync.size())) {
        const int address = static_cast<int>(at);
        selectData(st, address);
        const std::optional<BlockCheck> check = crcTest(st, address);
        if (!check)
            continue; // runs past the end of the symbols
        const bool agrees = check->stored == check->calc;
        if (e.blockAddress < 0 || agrees) {
            e.blockAddress = address;
            e.blockCheck = check;
            e.status = agrees ? EntryStatus::Ok : EntryStatus::BadBlock;
        }
        if (agrees)
            return;
    }
}

TapeEntry readEntry(TapeState &st, int item, size_t at)
{
    TapeEntry e;
    e.variant = item;
    e.hdrpos = static_cast<int>(at) + 1;
    e.header = readHeaderAt(st, item, at);
    e.headerCrc = storedHeaderCrc(st);
    return e;
}

} // namespace

void scanTape(TapeState &st, int variant,
              const std::function<void(TapeState &, const TapeEntry &)> &found)
{
    st.blocksync = kBlockSync;
    const std::string &bits = st.bits;
    size_t from = 0;
    Allowed allowed;
    for (size_t at; (at = nextPattern(bits, from, variant, allowed)) != std::string::npos;) {
        Allowed agreeing;
        for (int k = 0; k < allowed.count; ++k) {
            const TapeEntry e = readEntry(st, allowed.items[k], at);
            if (e.header.calc == e.headerCrc)
                agreeing.items[agreeing.count++] = e.variant;
        }
        if (agreeing.count == 0) {
            TapeEntry e = readEntry(st, allowed.items[0], at);
            e.status = EntryStatus::BadHeader;
            found(st, e);
            from = at + static_cast<size_t>(patternLength(e.variant));
            continue;
        }

        // The first layout whose block is found; else the first that agrees.
        TapeEntry e;
        size_t headerEnd = 0;
        for (int k = 0; k < agreeing.count; ++k) {
            e = readEntry(st, agreeing.items[k], at);
            headerEnd = at + static_cast<size_t>(headerSymbols(headerVariant(e.variant)));
            Allowed next;
            const size_t bound = nextPattern(bits, headerEnd, variant, next);
            findBlock(st, headerEnd, bound, e);
            if (e.status == EntryStatus::Ok || k + 1 == agreeing.count)
                break;
        }
        if (e.status != EntryStatus::Ok && agreeing.count > 1) {
            e = readEntry(st, agreeing.items[0], at);
            headerEnd = at + static_cast<size_t>(headerSymbols(headerVariant(e.variant)));
            Allowed next;
            findBlock(st, headerEnd, nextPattern(bits, headerEnd, variant, next), e);
        }
        // The search goes on behind the block: its check byte is the last.
        from = e.status == EntryStatus::Ok
                   ? static_cast<size_t>(e.blockAddress) + kBlockSync.size() +
                         8 * (static_cast<size_t>(blockCount(st)) + 1)
                   : headerEnd;
        found(st, e);
    }
}

std::optional<int> chooseVariant(TapeState &st)
{
    std::optional<int> best;
    size_t bestAt = 0;
    bool bestAgrees = false;
    for (int item = 0; item < kVariantCount; ++item) {
        const size_t at = st.bits.find(headerVariant(item).pattern);
        if (at == std::string::npos)
            continue;
        const TapeEntry e = readEntry(st, item, at);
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
