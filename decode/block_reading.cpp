#include "decode/block_reading.h"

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

double median(std::vector<double> v, double otherwise)
{
    if (v.empty())
        return otherwise;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

bool everyByteHeld(const BlockReading &r)
{
    return std::none_of(r.hold.begin(), r.hold.end(),
                        [](ByteHold h) { return h == ByteHold::None; });
}

namespace {

// readBlockSymbols for any callable `read`: the literal walk's reading calls
// it directly, without a std::function between, since it reads every symbol
// of a block several times.
template <class Read>
BlockReading readSymbolsWith(size_t data, int count, size_t size, const Read &read)
{
    const size_t bytes = static_cast<size_t>(std::max(count, 0)) + 1;
    const size_t symbols = 8 * bytes;
    BlockReading r;
    r.bytes.assign(bytes, 0);
    r.hold.assign(bytes, ByteHold::None);
    r.tailFrom = bytes;
    auto at = [&](size_t i) { return i < size ? read(i) : SymbolRead{}; };
    // Whether symbol i counts, as a symbol of a block whose last symbol is
    // `last`: a pulse the signal stops behind ends the block, and anywhere
    // else its low run may have been cut short.
    auto counts = [&](size_t i, size_t last) {
        return sound(at(i).kind) && (i == last || at(i + 1).kind != SymbolRead::End);
    };
    // The byte whose first symbol has the index `first`; None when one of
    // its symbols does not count.
    auto byteAt = [&](size_t first, size_t last, uint8_t &value) {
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
    };

    size_t head = 0;
    for (; head < bytes; ++head) {
        const ByteHold h = byteAt(data + 8 * head, data + symbols - 1, r.bytes[head]);
        if (h == ByteHold::None)
            break;
        r.hold[head] = h;
    }
    if (head == bytes)
        return r;
    r.bytes[head] = 0;

    // Behind the first slip the count is lost. The time the damaged stretch
    // takes, at the mean period of the sound symbols before it, says how
    // many symbols it should hold; the block's end must lie about as far
    // behind its nominal place as the stretch holds symbols more than that.
    size_t firstSlip = data + 8 * head;
    while (firstSlip < size && counts(firstSlip, data + symbols - 1))
        ++firstSlip;
    // The pulses right beside damage may be distorted by it and still look
    // sound: the bytes they fall in are placed, not certain.
    for (size_t k = 0; k < head; ++k)
        if (data + 8 * k + 8 + kGuard > firstSlip && r.hold[k] == ByteHold::Certain)
            r.hold[k] = ByteHold::Placed;
    if (firstSlip >= size || firstSlip < data + kPeriodRun)
        return r;
    const double period =
        (at(firstSlip).start - at(data).start) / static_cast<double>(firstSlip - data);
    if (!(period > 0))
        return r;
    const size_t limit = lookLimit(data, symbols, size);
    size_t lastSlip = firstSlip;
    size_t run = 0;
    size_t end = 0;
    // A run of sound symbols [from, to) that is not the block's end, behind
    // damage that gained `gained` symbols more than its time holds; its ends
    // lie beside damage.
    auto addLoose = [&](size_t from, size_t to, double gained) {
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
        l.nominal = static_cast<int64_t>(from) - static_cast<int64_t>(data) -
                    static_cast<int64_t>(std::lround(gained));
        r.loose.push_back(std::move(l));
    };
    for (size_t i = firstSlip + 1; i <= limit; ++i) {
        const SymbolRead s = at(i);
        if (sound(s.kind) && i < size) {
            ++run;
            continue;
        }
        if (run >= kTailRun) {
            const double took = at(lastSlip + 1).start - at(firstSlip).start;
            const double expected = took / period;
            const double held = static_cast<double>(lastSlip + 1 - firstSlip);
            const double predicted = static_cast<double>(data + symbols) + held - expected;
            const double tolerance = std::max(16.0, expected / 4);
            if (std::abs(static_cast<double>(i) - predicted) <= tolerance) {
                end = i;
                break;
            }
            addLoose(i - run, i, held - expected);
            if (static_cast<double>(i) > predicted + tolerance)
                break;
        }
        lastSlip = i;
        run = 0;
    }
    if (end == 0)
        return r;
    // Where the block's first data symbol would lie, counted back from its end.
    const int64_t base = static_cast<int64_t>(end) - static_cast<int64_t>(symbols);
    const int64_t behind = static_cast<int64_t>(lastSlip) - base;
    size_t first = behind >= 0 ? static_cast<size_t>(behind / 8 + 1) : 0;
    first = std::max(first, head + 1);
    for (size_t k = first; k < bytes; ++k) {
        uint8_t v = 0;
        const ByteHold h =
            byteAt(static_cast<size_t>(base + static_cast<int64_t>(8 * k)), end - 1, v);
        if (h == ByteHold::None)
            continue;
        r.bytes[k] = v;
        const bool beside =
            base + static_cast<int64_t>(8 * k) <= static_cast<int64_t>(lastSlip + kGuard);
        r.hold[k] = beside && h == ByteHold::Certain ? ByteHold::Placed : h;
    }
    r.tailFrom = std::min(first, bytes);
    return r;
}

} // namespace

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
    std::vector<double> zeros, ones;
    const size_t learn = std::min(size, data + std::min<size_t>(800, 8 * (count + 1)));
    for (size_t i = static_cast<size_t>(std::max<int64_t>(0, address)); i + 1 < learn; ++i) {
        if (bits[i] == '0')
            zeros.push_back(periodOf(i));
        else if (bits[i] == '1')
            ones.push_back(periodOf(i));
    }
    const double p1 = median(ones, 22.0);
    const double p0 = median(zeros, p1 / 2);
    const double split = (p0 + p1) / 2;
    auto certain = [&](char c, double p) {
        return (c == '0' && p >= p0 / 2 && p <= split) || (c == '1' && p > split && p <= 1.5 * p1);
    };
    // Most blocks are read without a slip: one pass over their symbols
    // finds that at the cost of one start() each, and gives the reading the
    // general path below would give (every byte certain, at its place).
    if (const size_t last = data + symbols - 1; last < size && count >= 0) {
        BlockReading r;
        r.bytes.assign(symbols / 8, 0);
        r.hold.assign(symbols / 8, ByteHold::Certain);
        r.tailFrom = symbols / 8;
        bool clean = data == 0 || startOf(data) - startOf(data - 1) <= 3 * p1;
        int64_t cur = startOf(data);
        for (size_t i = data; clean && i <= last; ++i) {
            const char c = bits[i];
            bool sure = c == '0' || c == '1';
            if (i + 1 < size) {
                const int64_t next = start(static_cast<int64_t>(i) + 1);
                const double p = static_cast<double>(next - cur);
                if (p > 3 * p1)
                    clean = i == last; // a gap inside the block ends it early
                else
                    sure = certain(c, p);
                cur = next;
            }
            clean = clean && sure;
            uint8_t &b = r.bytes[(i - data) / 8];
            b = static_cast<uint8_t>(b << 1 | (c == '1' ? 1 : 0));
        }
        if (clean)
            return r;
    }
    auto read = [&](size_t i) {
        SymbolRead s;
        s.symbol = bits[i];
        s.start = static_cast<double>(startOf(i));
        const bool data01 = s.symbol == '0' || s.symbol == '1';
        // A pulse the signal stops behind (a gap closes its period) is read
        // by its low run alone, as the walk reads every pulse; nothing
        // behind the gap belongs to the block. The walk's last symbol has
        // nothing to close its period.
        if (i > 0 && periodOf(i - 1) > 3 * p1) {
            s.kind = SymbolRead::End;
            return s;
        }
        const double p = i + 1 < size ? periodOf(i) : 0;
        if (i + 1 >= size || p > 3 * p1)
            s.kind = data01 ? SymbolRead::Certain : SymbolRead::Slip;
        else
            s.kind = certain(s.symbol, p) ? SymbolRead::Certain : SymbolRead::Slip;
        return s;
    };
    return readSymbolsWith(data, count, size, read);
}

} // namespace t2000
