// Whether a reading of a file is ok: the rules recover() decides by, and
// every threshold they use.
//
// The check bytes are one XOR, which a garbled header or block passes once
// in 256, so a passing check alone does not make a file ok:
//
//   - a reading that may have gained or lost a symbol (a "5", a pilot-length
//     or lopsided pulse, a gap inside it, a symbol read where the signal has
//     all but gone, or a sequence reading whose other readings are too
//     likely) never passes;
//   - one passing reading decides alone only when at most kAloneUnsure of its
//     symbols were uncertain, no two of them in the same bit position of
//     their bytes nor side by side (any of them read wrongly then fails the
//     check), and the odds of its other readings sum to kAloneOdds at most;
//   - a reading of a capture's own samples (robust/sampled.h) decides alone
//     only where it ends exactly where its pulses end, at a gap or before
//     pilot tone: a "0" gained or lost in a long run of them moves no
//     sample, but the count the header states then leaves a pulse outside
//     the reading or takes in the gap or pilot pulse behind it;
//   - otherwise readers of two families (robust/robust.h) must read the same
//     bytes with a passing check, and any passing reading with other bytes
//     spoils the file;
//   - when no reading passes, the streams that read the block without a
//     slipped reading hold its symbols at the same offsets: streams of two
//     families or more vote symbol by symbol, and the vote must pass the
//     same rules as a single reading.
//   - when neither decides, a reading whose check fails only in the bit of
//     the block's last symbol, read uncertainly by its pulse alone before
//     the gap, takes that symbol as the check makes it; such a reading
//     counts only beside a reader of another family reading the same bytes
//     (the check then checks the other seven bit positions).
//
// A header must also follow pilot tone, and the header decided first: its
// block is then read with the accepted header's count.
#pragma once

#include "decode/block.h"
#include "decode/header.h"
#include "robust/recover.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace t2000::robust {

inline constexpr size_t kPatternLength = kHeaderPatternSymbols;
inline constexpr size_t kSyncLength = kBlockSync.size();

// Uncertain readings one reader alone may leave in a header or block it
// decides: few enough that the stretch's noise leaves the certain ones right.
inline constexpr int kAloneUnsure = 2;
// The odds of a sequence reader's other readings, summed over a header or
// block: each of them holds a symbol more or less and garbles the rest, so
// that its check passes once in 256. Up to kPassOdds the reading may be
// confirmed by another family; up to kAloneOdds it decides alone, the chance
// of a wrong file that passes then being below kAloneOdds / 256.
inline constexpr double kPassOdds = 0.5;
inline constexpr double kAloneOdds = 1.0 / 64;
// A local level below this share of the stream's level (about -32 dB) is a
// dropout too deep to read through: the readers' thresholds follow the level
// down to the hiss, whose crossings then read as pulses. An oxide dropout of
// 20 dB that also lost the highs leaves about twice this.
inline constexpr double kFaint = 0.025;

// A header follows pilot tone: of the kLeadCheck symbols before it at least
// kLeadPilots are pilot pulses of one kind read without doubt, and as many
// lie within kPilotSpread of their median period, as a tone's do and the
// crossings of hiss do not (wow, flutter and noise move crossings a little,
// hiss scatters them). Noise, hum or a data block does not make such a run.
inline constexpr size_t kLeadCheck = 32;
inline constexpr size_t kLeadPilots = 24;
inline constexpr double kPilotSpread = 0.2;

// Header reads of different streams within this many pilot periods of each
// other are one header, as are two files read at one place (variants 0 and
// 3 share a pattern; a stretch read twice).
inline constexpr double kSameHeaderPilots = 16;
// Streams whose block starts lie this many "0" periods apart at most hold
// its symbols at the same offsets and may vote.
inline constexpr double kVoteOffset = 0.5;

// What a failed reading reports: its first kUnfitShown symbols that did not
// fit, or when every symbol fitted but the check failed, its kWeakestShown
// least certain ones.
inline constexpr size_t kUnfitShown = 8;
inline constexpr size_t kWeakestShown = 4;
// A file's pulse lengths and level are described over its header and block
// and this many symbols before the header.
inline constexpr size_t kDescribedBefore = 64;

// How a stretch of symbols reads: certain enough for its check to decide.
struct Fit {
    bool clean = true; // no two uncertain readings share a bit position or lie side by side
    int unsure = 0;
    // The odds, summed, of the other readings of symbols flagged kOdds.
    double odds = 0;
    int slips = 0;             // readings that may have gained or lost a symbol, or missing ones
    std::vector<size_t> unfit; // indices, in order
};

// Symbols [from, to) of the stream; those from laneBase on count in an XOR
// check, lane = (index - laneBase) mod 8. With pulseAtEnd the last symbol is
// read by its pulse alone (what follows it may be a gap, an echo or the next
// recording), so there a gap or a lopsided reading is only uncertain.
Fit fitOf(const SymbolStream &s, size_t from, size_t to, size_t laneBase, bool pulseAtEnd = false);

struct HeaderRead {
    int pass = 0; // the stream, an index into the streams read
    int variant = 0;
    size_t at = 0; // first symbol of the pattern
    double sample = 0;
    std::string name;
    std::array<uint8_t, 25> hdr{};
    uint8_t stored = 0, calc = 0;
    size_t end = 0; // one past the stored check byte
    Fit fit;
    // The check passes and no reading may have gained or lost a symbol.
    bool passes() const { return fit.slips == 0 && stored == calc; }
    // ... and one reader alone decides.
    bool certain() const
    {
        return passes() && fit.clean && fit.unsure <= kAloneUnsure && fit.odds <= kAloneOdds;
    }
};

struct BlockRead {
    size_t address = 0; // in the stream
    bool complete = false;
    std::vector<uint8_t> bytes;
    uint8_t stored = 0, calc = 0;
    Fit fit;
    // The block's last symbol, uncertain, was taken as the check makes it
    // (endByCheck()): the check no longer checks that bit position, so such
    // a reading is never certain alone.
    bool lastByCheck = false;
    bool passes() const { return complete && fit.slips == 0 && stored == calc; }
    bool certain() const
    {
        return passes() && !lastByCheck && fit.clean && fit.unsure <= kAloneUnsure &&
               fit.odds <= kAloneOdds;
    }
};

// A block read in one stream.
struct Read {
    int pass;
    BlockRead b;
};

// The pilot tone is a run of long pulses of one length, the writing
// program's choice: longer than a data "1" (read as pilot-length pulses) or
// as long as one (read as certain "1"s). Which of the two a symbol is.
enum class PilotKind { None, Long, One };
PilotKind pilotKind(const SymbolStream &s, size_t i);
// Whether the header whose pattern starts at symbol `at` follows pilot tone.
bool followsPilot(const SymbolStream &s, size_t at);

// The header reads of one file (one per stream that found it): the one
// taken, or nullptr when none is: no reader read it with certainty and no
// two families agree, or two passing reads differ.
const HeaderRead *acceptedHeader(const std::vector<SymbolStream> &passes,
                                 const std::vector<HeaderRead> &group);
// The file of a header that was not taken, described by its closest read.
RecoveredFile headerFailed(const std::vector<SymbolStream> &passes,
                           const std::vector<HeaderRead> &group);
// The file of the accepted header `header` of group, with the reads of its
// block in every stream of the group.
RecoveredFile blockDecided(const std::vector<SymbolStream> &passes,
                           const std::vector<HeaderRead> &group, const HeaderRead &header,
                           const std::vector<Read> &reads);

// How well a file was read: the lower, the better.
int rankOf(const RecoveredFile &f);

} // namespace t2000::robust
