/*
 * Records, for every step a session takes, where the step's second run starts in its window and
 * how long it is, and afterwards turns these records into the pictures of a recording. The
 * callback fills two arrays in step order, so index k in them goes with bit k and window k of the
 * signal state; that holds only if the recorder is attached before the first step. Spans, strips
 * and the histogram come from these arrays. Strips and the envelope also read samples through the
 * session's own file, and seek before they read, which leaves its read position moved.
 */
#include "session/pictures.h"

#include "decode/block.h"
#include "session/session.h"

#include <algorithm>
#include <climits>

namespace t2000 {

namespace {

// Runs of this many samples or more share the histogram's last bin.
constexpr size_t kBins = 64;
// A strip holds about 20 ms at 44,100 Hz.
constexpr int64_t kStripSamples = 882;
// A strip of damage shows about 5 ms on either side of it, and 100 ms at most.
constexpr int64_t kStripMargin = 220;
constexpr int64_t kWidestStrip = 4410;

} // namespace

// The callback captures this object, so the recorder must stay at its address while it is
// attached, and the session must outlive it.
RunRecorder::RunRecorder(Session &session) : session_(session)
{
    session_.onStepped = [this](const Step &step) {
        start_.push_back(static_cast<uint16_t>(step.secondStart));
        // Capped before narrowing: a run of 70,000 samples is kept as 65,535, where a bare cast
        // would wrap it to 4,464.
        length_.push_back(static_cast<uint16_t>(std::min(step.secondLength(), 0xFFFF)));
    };
}

RunRecorder::~RunRecorder()
{
    session_.onStepped = nullptr;
}

// A k beyond either the records or the bits gives a default-constructed run, so callers may ask
// past the end.
SymbolRun RunRecorder::run(const SignalState &st, size_t k) const
{
    SymbolRun r;
    if (k >= start_.size() || k >= st.bits.size())
        return r;
    r.sample = windowSample(st, static_cast<int64_t>(k)) + start_[k];
    r.length = length_[k];
    r.symbol = st.bits[k];
    r.misfit = r.symbol == '5';
    return r;
}

// The index is the run length itself: 63 counts at 63, while 64 and 500 both count at 64, the last
// of the 65 elements.
std::vector<uint64_t> RunRecorder::runCounts() const
{
    std::vector<uint64_t> counts(kBins + 1, 0);
    for (uint16_t l : length_)
        ++counts[std::min<size_t>(l, kBins)];
    return counts;
}

// Ends are exclusive sample positions, the last symbol's start plus its length. A negative address
// means no block was found and leaves the block's bounds at their defaults.
FileSpan RunRecorder::span(const SignalState &st, int hdrpos, int symbols, int address,
                           int blockLength) const
{
    auto at = [&](int64_t k) { return run(st, static_cast<size_t>(std::max<int64_t>(k, 0))); };
    auto end = [&](int64_t k) {
        const SymbolRun r = at(k);
        return r.sample + r.length;
    };
    FileSpan s;
    const int64_t header = SymbolIndex::ordinal(hdrpos).index();
    s.headerStart = at(header).sample;
    s.headerEnd = end(header + symbols - 1);
    if (address >= 0) {
        s.blockStart = at(address).sample;
        s.blockEnd = end(static_cast<int64_t>(address) + blockLength - 1);
    }
    return s;
}

// Here from and to are symbol indexes, to exclusive. The strip centres on the first misfit ('5')
// among them, or on from when there is none: a focus at sample 10,000 starts the strip at 9,559.
StripData RunRecorder::strip(Session &session, int file, int64_t from, int64_t to,
                             const std::string &caption) const
{
    const SignalState &st = session.state();
    const int64_t n = static_cast<int64_t>(std::min(st.bits.size(), start_.size()));
    // The inner max keeps the clamp's bounds in order when nothing was recorded (n is 0).
    from = std::clamp<int64_t>(from, 0, std::max<int64_t>(n - 1, 0));
    to = std::clamp<int64_t>(to, from, n);
    int64_t k = from;
    while (k < to && st.bits[static_cast<size_t>(k)] != '5')
        ++k;
    if (k >= to)
        k = from;

    StripData d;
    d.file = file;
    d.caption = caption;
    d.focus = run(st, static_cast<size_t>(k)).sample;
    d.first = std::max<int64_t>(0, d.focus - kStripSamples / 2);
    fill(session, d, k, kStripSamples);
    return d;
}

// Unlike in strip(), from and to are sample positions.
StripData RunRecorder::damageStrip(Session &session, int file, int64_t from, int64_t to,
                                   const std::string &caption) const
{
    const SignalState &st = session.state();
    StripData d;
    d.file = file;
    d.caption = caption;
    d.focus = from;
    to = std::max(to, from);
    const int64_t wanted = to - from + 2 * kStripMargin;
    const int64_t length = std::clamp(wanted, kStripSamples, kWidestStrip);
    // Damage from 10,000 to 10,100 wants 540 samples, is widened to 882 and centred, starting at
    // 9,609. Damage of 5,000 samples wants 5,440, more than the widest strip, so the strip starts
    // at 9,780 and shows the beginning of the damage, not its middle.
    d.first = std::max<int64_t>(0, wanted <= kWidestStrip ? (from + to) / 2 - length / 2
                                                          : from - kStripMargin);
    // The first symbol whose window starts at or behind the strip's start.
    const auto w = std::lower_bound(st.windows.begin(), st.windows.end(),
                                    static_cast<int32_t>(std::min<int64_t>(d.first, INT32_MAX)));
    const int64_t n = static_cast<int64_t>(std::min(st.bits.size(), start_.size()));
    // The search may end behind the last window, or past the recorded symbols; the clamp brings it
    // back to the last usable one.
    const int64_t k = std::clamp<int64_t>(w - st.windows.begin(), 0, std::max<int64_t>(n - 1, 0));
    fill(session, d, k, length);
    return d;
}

void RunRecorder::fill(Session &session, StripData &d, int64_t k, int64_t length) const
{
    const SignalState &st = session.state();
    const int64_t n = static_cast<int64_t>(std::min(st.bits.size(), start_.size()));
    d.samples.resize(static_cast<size_t>(length));
    InFile &wav = session.state().wav;
    wav.seek(timing::kWavDataOffset + d.first);
    // Near the end of the recording fewer samples arrive, and the strip shrinks to those read.
    d.samples.resize(static_cast<size_t>(wav.read(d.samples.data(), static_cast<int>(length))));
    const int64_t last = d.first + static_cast<int64_t>(d.samples.size());
    // The symbols whose runs start inside the strip, found from the focus
    // outwards (positions grow with k).
    int64_t lo = k;
    // A run starts some way into its window, so a symbol whose window begins before the strip can
    // still have its run inside it.
    while (lo > 0 && run(st, static_cast<size_t>(lo - 1)).sample >= d.first)
        --lo;
    for (int64_t j = lo; j < n; ++j) {
        const SymbolRun r = run(st, static_cast<size_t>(j));
        if (r.sample >= last)
            break;
        if (r.sample >= d.first)
            d.symbols.push_back(r);
    }
}

// A span is added whatever the status, a strip only for a file that failed.
void RunRecorder::addFile(Session &session, const SignalState &st, int file, EntryStatus status,
                          int hdrpos, int symbols, int address, int block, Pictures &p) const
{
    p.spans.push_back(span(st, hdrpos, symbols, address, block));
    const int64_t hdr = SymbolIndex::ordinal(hdrpos).index();
    switch (status) {
    case EntryStatus::Ok: break;
    case EntryStatus::BadHeader:
        p.strips.push_back(strip(session, file, hdr, hdr + symbols, "header"));
        break;
    case EntryStatus::BadBlock:
        p.strips.push_back(strip(session, file, address, int64_t{address} + block, "data block"));
        break;
    case EntryStatus::NoBlock:
        p.strips.push_back(strip(session, file, hdr + symbols,
                                 hdr + kBlockSearchOffset + kBlockSearchLength,
                                 "where the data block should begin"));
        break;
    }
}

void RunRecorder::envelope(Session &session, Pictures &p, int columns) const
{
    InFile &wav = session.state().wav;
    const int64_t total = std::max<int64_t>(0, wav.size() - timing::kWavDataOffset);
    p.samples = total;
    // Both bounds start at 128, the midline of 8-bit samples, so a column that gets no sample
    // stays a flat line.
    p.envelopeLow.assign(static_cast<size_t>(columns), 128);
    p.envelopeHigh.assign(static_cast<size_t>(columns), 128);
    if (total == 0)
        return;
    std::vector<uint8_t> buf(1 << 16);
    int64_t at = 0;
    wav.seek(timing::kWavDataOffset);
    while (at < total) {
        const int got = wav.read(buf.data(), static_cast<int>(buf.size()));
        if (got <= 0)
            break;
        for (int i = 0; i < got; ++i) {
            // With 1,000 samples and 10 columns, sample 250 falls in column 2 and sample 999 in
            // column 9; a position below total can't reach past the last column.
            const size_t c = static_cast<size_t>((at + i) * columns / total);
            p.envelopeLow[c] = std::min(p.envelopeLow[c], buf[static_cast<size_t>(i)]);
            p.envelopeHigh[c] = std::max(p.envelopeHigh[c], buf[static_cast<size_t>(i)]);
        }
        at += got;
    }
}

} // namespace t2000
