#include "views/symbol_grid.h"

#include <cstdint>

namespace t2000 {

namespace {

Rgb cellColour(const std::string &bits, int64_t index)
{
    if (index < 0 || index >= static_cast<int64_t>(bits.size()))
        return colour::black;
    switch (bits[static_cast<size_t>(index)]) {
    case '0': return colour::green;
    case '1': return colour::red;
    case '2': return colour::lime;
    default: return colour::aqua;
    }
}

} // namespace

int showBits(const std::string &bits, SymbolRange highlight, Canvas &ibits, int start)
{
    const int cellsperrow = ibits.width() / kCellPitch;
    const int rows = ibits.height() / kCellPitch;
    const int64_t selFirst = highlight.start;
    const int64_t selLast = static_cast<int64_t>(highlight.start) + highlight.length;

    // Row by row, left to right: each cell's frame overdraws the right and
    // bottom lines of the cells drawn before it, so a cell's own frame colour
    // shows on its left and top lines.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cellsperrow; ++c) {
            const int64_t index =
                static_cast<int64_t>(start) + c + static_cast<int64_t>(r) * cellsperrow;
            const int x = kCellPitch * c;
            const int y = kCellPitch * r;
            const Rgb fill = cellColour(bits, index);
            ibits.brush = fill;
            ibits.fillRect(x, y, x + 6, y + 6);
            ibits.pen = selFirst <= index && index <= selLast ? colour::white : colour::black;
            ibits.rectangle(x, y, x + 8, y + 8);
        }
    }
    return cellsperrow;
}

int gridClickIndex(int x, int y, int scrollPos, int cellsperrow)
{
    return x / kCellPitch + (y / kCellPitch + scrollPos) * cellsperrow + 1;
}

bool isDeletable(const std::string &bits, int idx)
{
    return idx >= 1 && static_cast<size_t>(idx) <= bits.size() &&
           bits[static_cast<size_t>(idx) - 1] == '5';
}

} // namespace t2000
