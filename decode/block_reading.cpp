#include "decode/block_reading.h"

#include "core/median.h"
#include "decode/header.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace t2000 {

namespace {

// Sound symbols that must close the block before the place where the signal
// stops counts as its end.
constexpr size_t kTailRun = 64;
// Symbols beside a slip that count as read without certainty.
constexpr size_t kGuard = 8;

// The last symbol a reading of a block of `symbols` symbols from `data` on
// looks at when it seeks the block's end behind damage.
size_t lookLimit(size_t data, size_t symbols, size_t size)
{
    return std::min(size, data + 2 * symbols + 4096);
}
// Sound symbols before the first slip that the mean period is taken over.
constexpr size_t kPeriodRun = 16;
// Symbols of the sync pattern before the first data symbol.
constexpr int64_t kSyncSymbols = static_cast<int64_t>(kBlockSync.size());

bool sound(SymbolRead::Kind k)
{
    return k == SymbolRead::Certain || k == SymbolRead::Unsure;
}

} // namespace

bool everyByteHeld(const BlockReading &r)
{
    return std::none_of(r.hold.begin(), r.hold.end(),
                        [](ByteHold h) { return h == ByteHold::None; });
}

namespace {

// The runs of sound symbols from `from` on, up to the first symbol behind
// one that ends the block (or `limit`): the last, when the signal stops
// behind it, counted back from there as the block's end, the others loose.
// For a reading whose count from the sync pattern is lost from the start;
// bytes before `firstByte` are not taken from the end.
template <class At>
void readRuns(const At &at, size_t from, size_t limit, size_t firstByte, size_t bytes,
              BlockReading &r)
{
    std::vector<std::pair<size_t, size_t>> runs;
    bool ends = false;
    for (size_t i = from; i < limit;) {
        const SymbolRead::Kind kind = at(i).kind;
        if (!sound(kind)) {
            if (kind == SymbolRead::End && !runs.empty())
                break;
            ++i;
            continue;
        }
        size_t j = i;
        while (j < limit && sound(at(j).kind))
            ++j;
        // From behind the last stretch of pilot tone in it.
        size_t lo = i > from ? i + kGuard : i;
        for (size_t k = i, ones = 0; k < j; ++k) {
            ones = at(k).symbol == '1' ? ones + 1 : 0;
            if (ones >= kTailRun)
                lo = k + 1;
        }
        if (lo + kTailRun <= j) {
            runs.push_back({lo, j});
            ends = j == limit || at(j).kind == SymbolRead::End;
        }
        i = j;
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        const auto [lo, hi] = runs[k];
        if (k + 1 == runs.size() && ends && hi >= 8 * bytes) {
            const size_t base = hi - 8 * bytes;
            const size_t first = std::max(firstByte, lo > base ? (lo - base + 7) / 8 : 0);
            for (size_t byte = first; byte < bytes; ++byte) {
                uint8_t v = 0;
                ByteHold h = ByteHold::Certain;
                for (size_t bit = 0; bit < 8; ++bit) {
                    const SymbolRead s = at(base + 8 * byte + bit);
                    v = static_cast<uint8_t>(v << 1 | (s.symbol == '1' ? 1 : 0));
                    if (s.kind != SymbolRead::Certain)
                        h = ByteHold::Placed;
                }
                r.bytes[byte] = v;
                r.hold[byte] = h;
            }
            r.tailFrom = std::min(first, bytes);
            continue;
        }
        LooseRun l;
        const size_t to = hi - (k + 1 < runs.size() || !ends ? kGuard : 0);
        for (size_t j = lo; j < to; ++j) {
            const SymbolRead s = at(j);
            l.symbols += s.symbol == '1' ? '1' : '0';
            l.certain.push_back(s.kind == SymbolRead::Certain ? 1 : 0);
        }
        r.loose.push_back(std::move(l));
    }
}

// readBlockSymbols for any callable `read`: the literal walk's reading calls
// it directly, without a std::function between, since it reads every symbol
// of a block several times. The reading goes in three steps: the bytes from
// the block's start up to the first symbol that does not count (readHead),
// then the block's end, looked for behind the damage (findEnd), and the bytes
// counted back from that end (readTail).
template <class Read> class SymbolsReader {
public:
    SymbolsReader(size_t data, int count, size_t size, const Read &read)
        : data_(data), bytes_(static_cast<size_t>(std::max(count, 0)) + 1), symbols_(8 * bytes_),
          size_(size), read_(read)
    {
        r_.bytes.assign(bytes_, 0);
        r_.hold.assign(bytes_, ByteHold::None);
        r_.tailFrom = bytes_;
    }

    BlockReading read()
    {
        readLead();
        const size_t head = readHead();
        if (head == bytes_)
            return std::move(r_);
        r_.bytes[head] = 0;
        // Behind the first slip the count is lost.
        size_t firstSlip = data_ + 8 * head;
        while (firstSlip < size_ && counts(firstSlip, lastSymbol()))
            ++firstSlip;
        if (firstSlip < size_ && sound(at(firstSlip).kind) &&
            at(firstSlip + 1).kind == SymbolRead::End)
            r_.endShort =
                static_cast<int64_t>(data_ + symbols_) - static_cast<int64_t>(firstSlip + 1);
        // The pulses right beside damage may be distorted by it and still
        // look sound: the bytes they fall in are placed, not certain.
        for (size_t k = 0; k < head; ++k)
            if (data_ + 8 * k + 8 + kGuard > firstSlip && r_.hold[k] == ByteHold::Certain)
                r_.hold[k] = ByteHold::Placed;
        // Too few symbols before the damage to time it by: the runs behind
        // it, the last counted back from where the signal stops.
        if (firstSlip < data_ + kTailRun) {
            readRuns([&](size_t i) { return at(i); }, firstSlip, lookLimit(data_, symbols_, size_),
                     head + 1, bytes_, r_);
            return std::move(r_);
        }
        if (firstSlip >= size_ || firstSlip < data_ + kPeriodRun)
            return std::move(r_);
        const double period =
            (at(firstSlip).start - at(data_).start) / static_cast<double>(firstSlip - data_);
        if (!(period > 0))
            return std::move(r_);
        size_t lastSlip = firstSlip;
        const size_t end = findEnd(firstSlip, period, lastSlip);
        if (end != 0)
            readTail(head, end, lastSlip);
        return std::move(r_);
    }

private:
    SymbolRead at(size_t i) const { return i < size_ ? read_(i) : SymbolRead{}; }
    size_t lastSymbol() const { return data_ + symbols_ - 1; }
    // Whether symbol i counts, as a symbol of a block whose last symbol is
    // `last`: a pulse the signal stops behind ends the block, and anywhere
    // else its low run may have been cut short.
    bool counts(size_t i, size_t last) const
    {
        return sound(at(i).kind) && (i == last || at(i + 1).kind != SymbolRead::End);
    }
    // The byte whose first symbol has the index `first`; None when one of
    // its symbols does not count.
    ByteHold byteAt(size_t first, size_t last, uint8_t &value) const
    {
        ByteHold h = ByteHold::Certain;
        value = 0;
        for (size_t b = 0; b < 8; ++b) {
            if (!counts(first + b, last))
                return ByteHold::None;
            const SymbolRead s = at(first + b);
            if (s.kind == SymbolRead::Unsure)
                h = ByteHold::Placed;
            value = static_cast<uint8_t>(value << 1 | (s.symbol == '1' ? 1 : 0));
        }
        return h;
    }

    // The sound symbols before the sync pattern back to the damage before
    // them, as far back as the block is long, from behind the last stretch
    // of pilot tone among them; kept when enough are left.
    void readLead()
    {
        const size_t sync = static_cast<size_t>(kSyncSymbols);
        if (data_ < sync + kTailRun)
            return;
        const size_t reach = data_ > symbols_ ? data_ - symbols_ : 0;
        size_t from = data_;
        while (from > reach && sound(at(from - 1).kind) && at(from).kind != SymbolRead::End)
            --from;
        size_t lo = from > 0 && !sound(at(from - 1).kind) ? from + kGuard : from;
        for (size_t j = from, ones = 0; j < data_; ++j) {
            ones = at(j).symbol == '1' ? ones + 1 : 0;
            if (ones >= kTailRun)
                lo = j + 1;
        }
        while (lo < data_ && at(lo).symbol == '1')
            ++lo;
        if (lo + kTailRun > data_)
            return;
        LooseRun l;
        for (size_t j = lo; j < data_; ++j) {
            const SymbolRead s = at(j);
            l.symbols += s.symbol == '1' ? '1' : '0';
            l.certain.push_back(s.kind == SymbolRead::Certain ? 1 : 0);
        }
        l.nominal = static_cast<int64_t>(lo) - static_cast<int64_t>(data_);
        r_.lead = std::move(l);
    }

    // The bytes read at their places from the block's start; returns how
    // many.
    size_t readHead()
    {
        size_t head = 0;
        for (; head < bytes_; ++head) {
            const ByteHold h = byteAt(data_ + 8 * head, lastSymbol(), r_.bytes[head]);
            if (h == ByteHold::None)
                break;
            r_.hold[head] = h;
        }
        return head;
    }

    // The time the damaged stretch takes, at the mean period of the sound
    // symbols before it, says how many symbols it should hold; the block's
    // end must lie about as far behind its nominal place as the stretch
    // holds symbols more than that. Returns the index one past the block's
    // last symbol (0: not found) and leaves lastSlip at the last symbol that
    // does not count before it; the runs of sound symbols passed on the way
    // are kept as loose runs.
    size_t findEnd(size_t firstSlip, double period, size_t &lastSlip)
    {
        const size_t limit = lookLimit(data_, symbols_, size_);
        size_t run = 0;
        for (size_t i = firstSlip + 1; i <= limit; ++i) {
            const SymbolRead s = at(i);
            if (sound(s.kind) && i < size_) {
                ++run;
                continue;
            }
            if (run >= kTailRun) {
                const double took = at(lastSlip + 1).start - at(firstSlip).start;
                const double expected = took / period;
                const double held = static_cast<double>(lastSlip + 1 - firstSlip);
                const double predicted = static_cast<double>(data_ + symbols_) + held - expected;
                const double tolerance = std::max(16.0, expected / 4);
                if (std::abs(static_cast<double>(i) - predicted) <= tolerance)
                    return i;
                addLoose(i - run, i, held - expected);
                if (static_cast<double>(i) > predicted + tolerance)
                    return 0;
            }
            lastSlip = i;
            run = 0;
        }
        return 0;
    }

    // A run of sound symbols [from, to) that is not the block's end, behind
    // damage that gained `gained` symbols more than its time holds; its ends
    // lie beside damage.
    void addLoose(size_t from, size_t to, double gained)
    {
        from += kGuard;
        to -= kGuard;
        if (to < from + kTailRun / 2)
            return;
        LooseRun l;
        for (size_t j = from; j < to; ++j) {
            const SymbolRead s = at(j);
            l.symbols += s.symbol == '1' ? '1' : '0';
            l.certain.push_back(s.kind == SymbolRead::Certain ? 1 : 0);
        }
        l.nominal = static_cast<int64_t>(from) - static_cast<int64_t>(data_) -
                    static_cast<int64_t>(std::lround(gained));
        r_.loose.push_back(std::move(l));
    }

    // The bytes behind the damage, counted back from the block's end.
    void readTail(size_t head, size_t end, size_t lastSlip)
    {
        // Where the block's first data symbol would lie, counted back from
        // its end.
        const int64_t base = static_cast<int64_t>(end) - static_cast<int64_t>(symbols_);
        const int64_t behind = static_cast<int64_t>(lastSlip) - base;
        size_t first = behind >= 0 ? static_cast<size_t>(behind / 8 + 1) : 0;
        first = std::max(first, head + 1);
        for (size_t k = first; k < bytes_; ++k) {
            uint8_t v = 0;
            const ByteHold h =
                byteAt(static_cast<size_t>(base + static_cast<int64_t>(8 * k)), end - 1, v);
            if (h == ByteHold::None)
                continue;
            r_.bytes[k] = v;
            const bool beside =
                base + static_cast<int64_t>(8 * k) <= static_cast<int64_t>(lastSlip + kGuard);
            r_.hold[k] = beside && h == ByteHold::Certain ? ByteHold::Placed : h;
        }
        r_.tailFrom = std::min(first, bytes_);
    }

    const size_t data_, bytes_, symbols_, size_;
    const Read &read_;
    BlockReading r_;
};

// How the literal walk read symbol i: certain when its period lies within
// the bounds of its kind, a slip otherwise, and the end of the block behind a
// gap.
template <class Start, class Period>
SymbolRead literalRead(std::string_view bits, const PeriodBounds &bounds, size_t i,
                       const Start &startOf, const Period &periodOf)
{
    const size_t size = bits.size();
    SymbolRead s;
    s.symbol = bits[i];
    s.start = static_cast<double>(startOf(i));
    const bool data01 = s.symbol == '0' || s.symbol == '1';
    // A pulse the signal stops behind (a gap closes its period) is read
    // by its low run alone, as the walk reads every pulse; nothing
    // behind the gap belongs to the block. The walk's last symbol has
    // nothing to close its period.
    if (i > 0 && bounds.gap(periodOf(i - 1))) {
        s.kind = SymbolRead::End;
        return s;
    }
    const double p = i + 1 < size ? periodOf(i) : 0;
    if (i + 1 >= size || bounds.gap(p))
        s.kind = data01 ? SymbolRead::Certain : SymbolRead::Slip;
    else
        s.kind = bounds.certain(s.symbol, p) ? SymbolRead::Certain : SymbolRead::Slip;
    return s;
}

template <class Read>
BlockReading readSymbolsWith(size_t data, int count, size_t size, const Read &read)
{
    return SymbolsReader<Read>(data, count, size, read).read();
}

} // namespace

namespace {

// Where the periods are learnt up to: over the block's first symbols, or,
// where damage fills them (a tenth of them or more are too short to count),
// over as many as the block may hold, so that its sound symbols outweigh the
// damage's.
size_t learnReach(std::string_view bits, size_t from, size_t to, size_t most)
{
    const size_t n = to > from ? to - from : 0;
    const auto fives = std::count(bits.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                                  bits.begin() + static_cast<std::ptrdiff_t>(to), '5');
    return static_cast<size_t>(fives) * 10 >= n && n > 0 ? std::max(to, most) : to;
}

} // namespace

PeriodBounds learnPeriods(std::string_view bits, size_t from, size_t to,
                          const std::function<double(size_t)> &period)
{
    std::vector<double> zeros, ones;
    for (size_t i = from; i + 1 < to; ++i) {
        if (bits[i] == '0')
            zeros.push_back(period(i));
        else if (bits[i] == '1')
            ones.push_back(period(i));
    }
    PeriodBounds b;
    b.one = median(ones, 22.0);
    b.zero = median(zeros, b.one / 2);
    return b;
}

BlockReading readBlockSymbols(size_t data, int count, size_t size,
                              const std::function<SymbolRead(size_t)> &read)
{
    return readSymbolsWith(data, count, size, read);
}

BlockReading literalBlockReading(std::string_view bits,
                                 const std::function<int64_t(int64_t)> &start, int64_t address,
                                 int count)
{
    const size_t size = bits.size();
    const size_t data = static_cast<size_t>(std::max<int64_t>(0, address + kSyncSymbols));
    // Each symbol's start is asked for several times: it is kept, asked of
    // start() once, in order, as far as it is asked for (a clean block is
    // read to its end only; behind damage the reading looks on up to
    // lookLimit).
    const size_t from = static_cast<size_t>(std::max<int64_t>(0, address));
    const size_t symbols = 8 * (static_cast<size_t>(std::max(count, 0)) + 1);
    const size_t reach = lookLimit(data, symbols, size) + 2;
    std::vector<int64_t> starts;
    starts.reserve(std::min(reach, data + symbols + 2) - std::min(from, reach));
    auto startOf = [&](size_t i) {
        if (i < from || i >= reach)
            return start(static_cast<int64_t>(i));
        while (starts.size() <= i - from)
            starts.push_back(start(static_cast<int64_t>(from + starts.size())));
        return starts[i - from];
    };
    auto periodOf = [&](size_t i) { return static_cast<double>(startOf(i + 1) - startOf(i)); };
    // The periods of a "0" and a "1" over the block's first symbols.
    const size_t learn =
        learnReach(bits, from, std::min(size, data + std::min<size_t>(800, 8 * (count + 1))),
                   std::min(size, data + 8 * (static_cast<size_t>(std::max(count, 0)) + 1)));
    const PeriodBounds bounds = learnPeriods(bits, from, learn, periodOf);
    // Most blocks are read without a slip: one pass over their symbols
    // finds that at the cost of one start() each, and gives the reading the
    // general path below would give (every byte certain, at its place).
    if (const size_t last = data + symbols - 1; last < size && count >= 0) {
        BlockReading r;
        r.bytes.assign(symbols / 8, 0);
        r.hold.assign(symbols / 8, ByteHold::Certain);
        r.tailFrom = symbols / 8;
        bool clean =
            data == 0 || !bounds.gap(static_cast<double>(startOf(data) - startOf(data - 1)));
        int64_t cur = startOf(data);
        for (size_t i = data; clean && i <= last; ++i) {
            const char c = bits[i];
            bool sure = c == '0' || c == '1';
            if (i + 1 < size) {
                const int64_t next = start(static_cast<int64_t>(i) + 1);
                const double p = static_cast<double>(next - cur);
                if (bounds.gap(p))
                    clean = i == last; // a gap inside the block ends it early
                else
                    sure = bounds.certain(c, p);
                cur = next;
            }
            clean = clean && sure;
            uint8_t &b = r.bytes[(i - data) / 8];
            b = static_cast<uint8_t>(b << 1 | (c == '1' ? 1 : 0));
        }
        if (clean)
            return r;
    }
    auto read = [&](size_t i) { return literalRead(bits, bounds, i, startOf, periodOf); };
    return readSymbolsWith(data, count, size, read);
}

std::vector<SymbolRead> literalSymbols(std::string_view bits,
                                       const std::function<int64_t(int64_t)> &start,
                                       int64_t address, size_t most)
{
    std::vector<SymbolRead> out;
    const size_t size = bits.size();
    if (address < 0 || static_cast<size_t>(address) >= size)
        return out;
    const size_t from = static_cast<size_t>(address);
    auto startOf = [&](size_t i) { return start(static_cast<int64_t>(i)); };
    auto periodOf = [&](size_t i) { return static_cast<double>(startOf(i + 1) - startOf(i)); };
    const size_t learn =
        learnReach(bits, from, std::min(size, from + kSyncSymbols + std::min<size_t>(800, most)),
                   std::min(size, from + most));
    const PeriodBounds bounds = learnPeriods(bits, from, learn, periodOf);
    for (size_t i = from; i < size && out.size() < most; ++i)
        out.push_back(literalRead(bits, bounds, i, startOf, periodOf));
    return out;
}

BlockReading headerlessReading(const HeaderlessBlock &b, int count)
{
    const std::vector<SymbolRead> &s = b.symbols;
    const size_t sync = static_cast<size_t>(kSyncSymbols);
    // The pattern's first pulse is the pilot tone's last.
    const bool synced =
        s.size() > sync &&
        std::equal(kBlockSync.begin() + 1, kBlockSync.end(), s.begin() + 1,
                   [](char c, const SymbolRead &r) { return sound(r.kind) && r.symbol == c; });
    if (synced)
        return readSymbolsWith(sync, count, s.size(), [&](size_t i) { return s[i]; });
    // Damage took the pattern too: the runs of sound symbols behind it.
    const size_t bytes = static_cast<size_t>(std::max(count, 0)) + 1;
    BlockReading r;
    r.bytes.assign(bytes, 0);
    r.hold.assign(bytes, ByteHold::None);
    r.tailFrom = bytes;
    readRuns([&](size_t i) { return i < s.size() ? s[i] : SymbolRead{}; }, 0, s.size(), 0, bytes,
             r);
    return r;
}

} // namespace t2000
