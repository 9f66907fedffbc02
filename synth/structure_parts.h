// What the drawing of structured tapes and their rendering share: the
// window's block search region and a file's header length in symbols.
#pragma once

#include "synth/synth.h"

#include <cstdint>
#include <vector>

namespace t2000::synth::parts {

// The first symbol of the window's block search region and the last one at
// which a block's sync pattern still lies wholly inside it, counted from the
// header's first symbol.
inline constexpr int kWindowFirst = 2560;
inline constexpr int kWindowLast = 4598;

// The header block's symbols, its "10" through its check byte.
inline int headerSymbols(const Tape &tape)
{
    return 2 + 8 * static_cast<int>(headerBytes(tape).size());
}

// A 16-bit word, low byte first.
inline void putWord(std::vector<uint8_t> &out, int word)
{
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>((word / 256) & 0xFF));
}

} // namespace t2000::synth::parts
