// When a file read off a tape is ok: one rule for every reader and every
// road that calls a file good (auto, the robust decoder alone, combining,
// the tape contents). The literal walk's own road (--method literal, the
// window's block list) shows what its check bytes say and does not use it.
//
// A check byte is one XOR: a garbled reading passes it once in 256, and a
// reading of something that is not a block at all may pass it every time
// (a pilot tone read as "1"s is all $FF bytes, whose check agrees for every
// even count). So a file is ok only when, besides its two check bytes:
//
//   1. its header is a file's: it states a block of at least one byte, and
//      it has a name or an address (a run of zero bytes in data reads as a
//      header of zeros whose check agrees);
//   2. a pilot tone leads into the header (each reader's entry guard: the
//      literal walk's run of "1"s, the robust decoder's regular run of
//      pilot pulses);
//   3. only pilot tone lies between the header's end and the block's sync:
//      long pulses with at most a few glitches, and no gap (no other file's
//      symbols, no silence the tape was stopped in);
//   4. the block is not pilot tone read as a block: not every symbol of it
//      a "1", and where the pilot's pulses are longer than a data "1", its
//      "1"s have the data's period, not the pilot's, and so do the "1"s
//      that run on from its flag byte (a sync read inside the pilot);
//      A sync inside the span of an earlier sync behind the same header is
//      that block's data (a damaged block of $FF bytes reads as pilot tone),
//      unless the earlier one was itself read inside the pilot;
//   5. no other header found on the recording lies between the header and
//      its block (a block is never claimed across another file);
//   6. a header that lies inside another file's block is that file's data
//      when that file is ok, and is reported as nested in it when not;
//   7. its bytes were read with certainty: by one reader within the limits
//      measured safe (the literal walk with every byte in its place, the
//      robust decoder's gate, which also takes nothing read inside a
//      dropout below the hiss), or by readers of two independent families
//      that agree (robust/recover.h).
//
// Combining takes its readings only from blocks these rules let a header
// claim, so a combined file keeps to them too.
//
// Rules 1, 3 and 4 look at one reader's symbols (acceptHeader,
// placeBlock); rules 5 and 6 at every file of a recording (crossCheck).
#pragma once

#include "decode/header.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace t2000 {

// Rule 1: whether the header is a file's.
bool acceptHeader(const Header &h, std::string_view name);

// Why a block was refused by rules 3 to 6; None: it was not.
enum class Refusal : uint8_t {
    None,
    NotPilotBetween, // other symbols than pilot tone, or a gap, between header and block
    PilotBlock,      // the block reads as pilot tone
    AcrossHeader,    // another header lies between the header and the block
    InsideBlock,     // the sync lies inside the span of an earlier block behind the header
};

// What the reports say of a refusal; empty for None.
const char *refusalText(Refusal r);

// Rules 3 and 4 for the block whose sync starts at symbol `block` behind a
// header whose last symbol is `headerEnd` - 1, in one reader's symbols;
// start(k) is where symbol k's pulse starts, in samples of any rate
// (increasing with k; k may reach bits.size()).
Refusal placeBlock(std::string_view bits, const std::function<double(int64_t)> &start,
                   int64_t headerStart, int64_t headerEnd, int64_t block, int count);

// One file of a recording for rules 5 and 6, in samples of one scale.
struct Placed {
    int64_t header = -1, headerEnd = -1; // where the header starts and ends
    int64_t block = -1, blockEnd = -1;   // the block, -1: none
};

struct CrossVerdict {
    bool acrossHeader = false; // rule 5: another header lies between header and block
    int nestedIn = -1;         // rule 6: index of the file whose block holds this header
};

// Rules 5 and 6 for every file of a recording, in the order given.
std::vector<CrossVerdict> crossCheck(const std::vector<Placed> &files);

} // namespace t2000
