// The symbol grid: the symbol string drawn as rows of coloured cells, the
// mapping of a press on the grid to a symbol and its click table, and which
// symbols may be deleted.
//
// These work on the symbols and a canvas only; the window binds them to its
// image, scroll bar and delete button.
#pragma once

#include "core/position.h"
#include "views/canvas.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace t2000 {

// positions: the grid's click table, one track position per symbol of the
// string the grid shows: a press on symbol number n (1-based) brings back
// the window at entry n, the one that begins just past that symbol's pulse.
// The window program fills it as make walks. It grows with the symbol
// string; an entry that nothing wrote reads 0.
class Positions {
public:
    int32_t get(int64_t k) const
    {
        return k >= 0 && static_cast<size_t>(k) < v_.size() ? v_[static_cast<size_t>(k)] : 0;
    }
    void set(int64_t k, int32_t value)
    {
        if (k < 0)
            return;
        if (static_cast<size_t>(k) >= v_.size()) {
            size_t grown = std::max(static_cast<size_t>(k) + 1, v_.size() * 2);
            // Within the table's first kTableSize entries, never grow past it:
            // remove() treats a longer table as the table.
            if (static_cast<size_t>(k) < kTableSize)
                grown = std::min(grown, kTableSize);
            v_.resize(grown, 0);
        }
        v_[static_cast<size_t>(k)] = value;
    }
    // Removes entry k as from a zero-filled table of max(kTableSize, stored)
    // entries: every entry after k moves down one place, the table's last
    // entry stays as it was, and nothing moves when k is its last or beyond.
    void remove(int64_t k)
    {
        size_t n = std::max(kTableSize, v_.size());
        if (k < 0 || static_cast<size_t>(k) + 1 >= n || static_cast<size_t>(k) >= v_.size())
            return;
        for (size_t j = static_cast<size_t>(k); j + 1 < v_.size(); ++j)
            v_[j] = v_[j + 1];
        if (v_.size() < n)
            v_.back() = 0;
    }
    static constexpr size_t kTableSize = 524281;
    size_t stored() const { return v_.size(); }

private:
    std::vector<int32_t> v_;
};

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

} // namespace t2000
