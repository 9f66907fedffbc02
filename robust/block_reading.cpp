/*
 * Grades a stream's symbols as certain, unsure, slip or end from their flags, and hands that
 * grading to readBlockSymbols, starting behind the sync pattern.
 */
#include "robust/block_reading.h"

#include "decode/header.h"

namespace t2000::robust {

SymbolRead symbolRead(const SymbolStream &s, size_t i)
{
    const size_t size = s.bits.size();
    SymbolRead r;
    if (i >= size || (i > 0 && (s.flags[i - 1] & kGap)))
        return r; // End
    const uint8_t fl = s.flags[i];
    r.symbol = s.bits[i];
    r.start = s.sample[i];
    // Tested before kSuspect and kPilot, so the symbol before a gap is never a slip.
    if (fl & kGap) {
        r.symbol = s.pulse[i];
        r.kind = fl & (kSure | kPulseSure) ? SymbolRead::Certain : SymbolRead::Unsure;
    } else if (fl & (kSuspect | kPilot)) {
        r.kind = SymbolRead::Slip;
    } else if (fl & kSure) {
        r.kind = SymbolRead::Certain;
    } else {
        // In a run of three unsure symbols behind a sure one, the second and third are slips.
        const bool pairedUnsure = i > 0 && !(s.flags[i - 1] & kSure);
        r.kind = pairedUnsure ? SymbolRead::Slip : SymbolRead::Unsure;
    }
    return r;
}

BlockReading blockReading(const SymbolStream &s, size_t address, int count)
{
    return readBlockSymbols(address + kBlockSync.size(), count, s.bits.size(),
                            [&](size_t i) { return symbolRead(s, i); });
}

} // namespace t2000::robust
