/*
 * Draws into a byte buffer of palette indices that is allocated at the first drawing operation.
 * Each public drawing operation passes through beginDraw, which first has an attached deferred
 * drawing paint what it owes and then tells it that it was overdrawn; reads settle the same debt
 * without that notice. The owed_ and replaying_ flags keep a replay from starting itself again.
 * Colours become indices in index(), which may renumber the whole palette, so an index holds only
 * until its next call.
 */
#include "views/canvas.h"

#include <algorithm>
#include <cstring>

namespace t2000 {

namespace {

// Label glyphs: the digits of the canvas's default font, 5 x 8 pixels with the
// top row at y 3 of a 6 x 13 character box (ascent 11, descent 2).
constexpr int kGlyphTop = 3;
constexpr const char *kDigits[10][8] = {
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
    {"..#..", ".##..", "#.#..", "..#..", "..#..", "..#..", "..#..", "..#.."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#....", "#####"},
    {".###.", "#...#", "....#", "..##.", "....#", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "....#", "#...#", ".###."},
    {".###.", "#...#", "#....", "####.", "#...#", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", "#...#", ".####", "....#", "#...#", ".###."},
};

} // namespace

// Rows are padded to a multiple of four bytes: a width of 561 gives a stride of 564.
Canvas::Canvas(int width, int height) : width_(width), height_(height), stride_((width + 3) & ~3)
{
}

void Canvas::replayOwed()
{
    // Cleared before the replay, so a replay that throws is not tried again at the next read.
    owed_ = false;
    if (!deferred_)
        return;
    // While this is set, the replay's own drawing calls go straight to the pixels; otherwise
    // beginDraw would report them to the deferred drawing as overdrawing.
    replaying_ = true;
    try {
        deferred_->replay(*this);
    } catch (...) {
        replaying_ = false;
        throw;
    }
    replaying_ = false;
}

void Canvas::beginDraw()
{
    if (replaying_ || !deferred_)
        return;
    // The order matters: the owed pixels must lie under the new drawing, and they must be made
    // before the deferred drawing is told to give up its picture.
    settle();
    deferred_->overdrawn();
}

void Canvas::ensureBitmap()
{
    if (!pixels_.empty())
        return;
    // White takes entry 0, so the zero-filled pixels below read as white, and the one-colour cache
    // starts on the same entry.
    palette_.assign(1, colour::white);
    pixels_.assign(static_cast<size_t>(stride_) * height_, 0);
    lastColour_ = colour::white;
    lastIndex_ = 0;
}

uint8_t Canvas::index(Rgb c)
{
    // Repeated use of one colour skips the palette search.
    if (c == lastColour_)
        return lastIndex_;
    auto it = std::find(palette_.begin(), palette_.end(), c);
    size_t i = static_cast<size_t>(it - palette_.begin());
    if (it == palette_.end()) {
        if (palette_.size() == 256) {
            // Out of palette room: fold the colours no pixel uses any more.
            std::vector<bool> used(256, false);
            for (uint8_t p : pixels_)
                used[p] = true;
            std::vector<Rgb> kept;
            std::vector<uint8_t> remap(256, 0);
            for (size_t k = 0; k < 256; ++k)
                if (used[k]) {
                    // Used entries close up in order: if 0, 2 and 5 are in use they become 0, 1
                    // and 2. Pixels and palette change together, so the picture looks the same.
                    remap[k] = static_cast<uint8_t>(kept.size());
                    kept.push_back(palette_[k]);
                }
            for (uint8_t &p : pixels_)
                p = remap[p];
            palette_ = kept;
        }
        palette_.push_back(c);
        i = palette_.size() - 1;
    }
    lastColour_ = c;
    lastIndex_ = static_cast<uint8_t>(i);
    return lastIndex_;
}

void Canvas::fillRect(int x0, int y0, int x1, int y1)
{
    beginDraw();
    ensureBitmap();
    // Counted before clipping, so a fill that lies wholly outside still raises the version.
    ++version_;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_);
    y1 = std::min(y1, height_);
    if (x0 >= x1 || y0 >= y1)
        return;
    uint8_t v = index(brush);
    // Full-width rows adjoin in memory, so one memset covers them, row padding included.
    if (x0 == 0 && x1 == width_) {
        std::memset(pixels_.data() + static_cast<size_t>(y0) * stride_, v,
                    static_cast<size_t>(y1 - y0) * stride_);
        return;
    }
    for (int y = y0; y < y1; ++y)
        std::memset(pixels_.data() + static_cast<size_t>(y) * stride_ + x0, v,
                    static_cast<size_t>(x1 - x0));
}

void Canvas::setPixel(int x, int y, Rgb c)
{
    beginDraw();
    ensureBitmap();
    ++version_;
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    // The colour is looked up only after the bounds check, so a pixel outside adds nothing to the
    // palette.
    pixels_[static_cast<size_t>(y) * stride_ + x] = index(c);
}

void Canvas::rectangle(int x0, int y0, int x1, int y1)
{
    beginDraw();
    if (x0 >= x1 || y0 >= y1) {
        ensureBitmap();
        return;
    }
    // For a 3 x 3 rectangle this fills just the middle pixel; at a width or height of 2 or less
    // the inside is empty and only the outline is drawn.
    fillRect(x0 + 1, y0 + 1, x1 - 1, y1 - 1);
    Rgb b = brush;
    // fillRect paints with the brush, so the pen colour stands in for it while the four edges are
    // drawn.
    brush = pen;
    fillRect(x0, y0, x1, y0 + 1);
    fillRect(x0, y1 - 1, x1, y1);
    fillRect(x0, y0, x0 + 1, y1);
    fillRect(x1 - 1, y0, x1, y1);
    brush = b;
}

void Canvas::textOut(int x, int y, std::string_view text)
{
    beginDraw();
    ensureBitmap();
    ++version_;
    for (char ch : text) {
        Rgb b = brush;
        fillRect(x, y, x + labelWidth, y + labelHeight);
        // Any other character leaves just its box in the brush colour and still advances x.
        if (ch >= '0' && ch <= '9') {
            // Taken after the box is filled, since that fill may renumber the palette.
            uint8_t fg = index(font);
            const auto &glyph = kDigits[ch - '0'];
            for (int r = 0; r < 8; ++r) {
                int py = y + kGlyphTop + r;
                if (py < 0 || py >= height_)
                    continue;
                for (int c = 0; c < 5; ++c) {
                    // Clipping is per pixel: at x = -3 the glyph's columns 3 and 4 still show, at
                    // 0 and 1.
                    int px = x + c;
                    if (glyph[r][c] == '#' && px >= 0 && px < width_)
                        pixels_[static_cast<size_t>(py) * stride_ + px] = fg;
                }
            }
        }
        brush = b;
        x += labelWidth;
    }
}

Rgb Canvas::pixel(int x, int y) const
{
    // Must come before the empty test, as the replay may be what creates the bitmap.
    settle();
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_)
        return colour::white;
    return palette_[pixels_[static_cast<size_t>(y) * stride_ + x]];
}

} // namespace t2000
