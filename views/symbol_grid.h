// The symbol grid: the symbol string drawn as rows of coloured cells, the
// mapping of a press on the grid to a symbol, and the deletion of a symbol.
//
// These work on the shared state and a canvas only; the window binds them to
// its image, scroll bar and delete button.
#pragma once

#include "core/state.h"
#include "views/canvas.h"

#include <string>

namespace t2000 {

// Cell pitch of the grid in pixels; each cell's 8 x 8 frame overlaps its
// neighbours by one pixel.
constexpr int kCellPitch = 7;

// Draws the whole grid so that its top-left cell shows the 0-based symbol
// start, and returns the cells per row: the canvas width div 7. Cells past
// the end of bits are black; cells with highlight.start <= index <=
// highlight.start + highlight.length get a white frame, all others a black
// one. The canvas's brush and pen are left as the last cell set them (its
// fill and frame colour).
int showBits(const std::string &bits, SymbolRange highlight, Canvas &ibits, int start);

// The 1-based number of the symbol under a press at (x, y), for a grid drawn
// from row scrollPos: x div 7 + (y div 7 + scrollPos) * cellsperrow + 1.
int gridClickIndex(int x, int y, int scrollPos, int cellsperrow);

// Whether symbol number idx (1-based) exists and is a "5", a pulse too short to
// count: the only symbols that may be deleted.
bool isDeletable(const std::string &bits, int idx);

// Removes symbol number idx (1-based) from bits, when there is one, and entry
// idx of positions, so that a press on any remaining symbol still finds the
// track position it found before.
void deleteSymbol(TapeState &st, int idx);

} // namespace t2000
