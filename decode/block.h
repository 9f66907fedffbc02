// Data-block list and block check.
//
// Data block, offsets in symbols from the block's address (the 0-based index
// of its first symbol in bits); bytes are eight symbols, MSB first.
//
//   off              len        field
//   0                2          "10"
//   2                8          flag $FF ("11111111")
//   10               8 * count  data bytes -> the block, bytes 0 .. count-1
//   10 + 8 * count   8          check byte: $FF XOR every data byte
//
// count is the field the header layout names (decode/header.h): BYTES for the
// T2000 layout and STARP for the TurboBasic layout, as the header says. The sync pattern is the
// first ten symbols, "10" and the flag byte.
//
// Candidates are searched in the region of at most 2,048 symbols that begins
// 2,560 symbols after the header pattern's first symbol.
#pragma once

#include "core/state.h"
#include "decode/header.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace t2000 {

// Where the candidate search begins, counted from the header's 1-based
// position, and how far it reaches.
constexpr int kBlockSearchOffset = 2560;
constexpr int kBlockSearchLength = 2048;

// The block list shows this many candidate rows, below its heading row; later
// candidates cannot be chosen.
constexpr int kBlockListRows = 9;

// The notice when a selected block runs past the end of the symbols.
inline constexpr const char *kIncorrectStart = "Incorect start, or data loss";

// The addresses of every non-overlapping occurrence of sync that lies wholly
// inside the search region behind the header at the 1-based hdrpos, in
// order. The region is shorter when bits ends sooner and empty when bits has
// fewer than hdrpos + 2560 symbols. An empty sync matches nothing.
std::vector<int> blockCandidates(std::string_view bits, int hdrpos,
                                 std::string_view sync = kBlockSync);

// The block length the header states: BYTES (T2000) or STARP (TurboBasic).
int blockCount(const Header &h);

// Symbols of the whole block the header states, from its sync pattern to its
// check byte.
int blockSymbols(const Header &h);

// The block at address: the symbols to highlight for it, from address + 10,
// BYTES * 8 (T2000) or (STARP + 1) * 8 (TurboBasic) of them, and whether bits
// holds that many from address on.
struct BlockSelection {
    SymbolRange highlight;
    bool whole;
};
BlockSelection selectData(std::string_view bits, const Header &h, int address);

struct BlockCheck {
    uint8_t stored;
    uint8_t calc;
};

// The block at address as the header states it: its count data bytes
// (symbols past the end of bits count as 0) and its stored and computed
// check byte.
struct Block {
    std::vector<uint8_t> data;
    BlockCheck check;
};
Block readBlock(std::string_view bits, const Header &h, int address);
// The check bytes of that block alone.
BlockCheck checkBlock(std::string_view bits, const Header &h, int address);

// The block at address read into data: its first data.size() bytes (any
// bytes past the count stay as they were), and its check bytes.
BlockCheck readBlockInto(std::string_view bits, const Header &h, int address,
                         std::span<uint8_t> data);

// The block at address as it lies in bits: its count data bytes and its
// stored check byte, as readBlock reads them.
std::vector<uint8_t> blockBytes(std::string_view bits, const Header &h, int address);

// A check byte as a grid cell: "$FF (255)".
std::string checkByteCell(uint8_t b);

} // namespace t2000
