// Every file on a tape: the search for every header in the symbols of a
// whole recording, and the data block of each.
//
// A header pattern counts only where a pilot tone comes before it (at least
// kPilotSymbols "1"s right before its first symbol) and never inside a data
// block already accepted: the patterns also occur inside data, since any run
// of zero bytes holds one. At such a place each layout the pattern allows is
// read (the $03 pattern is both the T2000 and the TurboBasic one); a header
// is accepted in the first layout whose stored and computed check bytes
// agree, and a pattern whose check fails in every layout is a bad header.
//
// An accepted header's data block is the first block candidate (the sync
// pattern of decode/block.h) after the header, before the next header
// pattern, whose stored and computed check bytes agree. The search for
// headers goes on behind that block, or behind the header when none agrees.
#pragma once

#include "core/position.h"
#include "core/state.h"
#include "decode/block.h"
#include "decode/header.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace t2000 {

// "1"s that must come right before a header pattern.
constexpr int kPilotSymbols = 64;

// How far behind its header a data block may begin, in symbols: more than
// ten seconds of pilot tone.
constexpr size_t kBlockReach = 32768;

// Any of the four variants.
constexpr int kAnyVariant = -1;

enum class EntryStatus {
    Ok,        // header and block check bytes agree
    BadBlock,  // the header's check agrees; no candidate's does
    NoBlock,   // the header's check agrees; there is no candidate to check
    BadHeader, // the pattern's check fails in every layout it allows
};

// "ok", "bad block", "no block", "bad header": the status as every report
// and the window name it.
const char *statusText(EntryStatus status);

// One header found on the tape.
struct TapeEntry {
    int variant = 0; // the item whose layout was read (for a bad header, the first allowed)
    int hdrpos = 0;  // 1-based position of the pattern's first symbol
    SymbolIndex at() const { return SymbolIndex::ordinal(hdrpos); }
    HeaderFound header;    // name and computed check byte
    uint8_t headerCrc = 0; // stored check byte
    int blockAddress = -1; // the accepted block, or the first candidate; -1: none
    std::optional<BlockCheck> blockCheck;
    EntryStatus status = EntryStatus::NoBlock;
};

// Walks bits and calls found(entry) for every header, in the order of the
// tape. entry.header holds the header bytes read; an Ok entry's block is the
// one readBlock reads at its blockAddress. variant is an item 0 to 3 or
// kAnyVariant.
void scanTape(std::string_view bits, int variant,
              const std::function<void(const TapeEntry &)> &found);

// The variant the header search takes for the symbols when none is named:
// of the four variants' first patterns (as findHeader finds them), the first
// whose check bytes agree, else the first of all; std::nullopt when no
// pattern is there.
std::optional<int> chooseVariant(std::string_view bits);

} // namespace t2000
