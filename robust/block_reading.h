// How sure the robust decoder is of each byte of a block it read, for putting
// several readings of one program together (decode/block_reading.h).
#pragma once

#include "decode/block_reading.h"
#include "robust/robust.h"

#include <cstddef>

namespace t2000::robust {

// The block whose sync pattern starts at the index `address` of the stream,
// with `count` data bytes. A symbol the stream read with certainty counts as
// certain and one read without as unsure; one that may have gained or lost a
// pulse (a "5", a pilot-length or lopsided period, a gap inside the block, or
// the second of two unsure readings side by side, which may be one pulse
// split in two) as a slip. The block ends at a gap: its last symbol is read
// by its pulse alone, and nothing behind it belongs to the block.
BlockReading blockReading(const SymbolStream &s, size_t address, int count);

// How blockReading reads the symbol of index i of the stream.
SymbolRead symbolRead(const SymbolStream &s, size_t i);

} // namespace t2000::robust
