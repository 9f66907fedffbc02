// A pixel canvas for the window's images, independent of any widget toolkit.
//
// The canvas starts without a bitmap; the first drawing operation gives it one
// of exactly its own size, filled white. Drawing outside the bitmap has no
// effect. Like the toolkit canvas it stands for, it keeps a brush colour (used
// by fillRect, rectangle's inside and the box behind text), a pen colour
// (rectangle's outline) and a font colour (text).
//
// Pixels are stored as 8-bit indices into a small palette, which keeps a fill
// of the whole 561 x 129 waveform image at 72 KB, cheap enough to do once per
// step of a walk over the recording.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace t2000 {

using Rgb = uint32_t; // 0xRRGGBB

namespace colour {
constexpr Rgb black = 0x000000;
constexpr Rgb white = 0xFFFFFF;
constexpr Rgb aqua = 0x00FFFF;
constexpr Rgb fuchsia = 0xFF00FF;
constexpr Rgb lime = 0x00FF00;
constexpr Rgb green = 0x008000;
constexpr Rgb red = 0xFF0000;
// The window colour (the system's button face) used for I_bits at start.
constexpr Rgb buttonFace = 0xF0F0F0;
} // namespace colour

class Canvas {
public:
    // A drawing whose pixels the canvas makes only when they are needed: when
    // anything reads the canvas, and before anything else draws on it.
    class Deferred {
    public:
        virtual ~Deferred() = default;
        // Draws everything owed onto the canvas.
        virtual void replay(Canvas &c) = 0;
        // Something else is about to draw directly: what is owed has been
        // made, and the deferred drawing no longer describes the picture.
        virtual void overdrawn() = 0;
    };

    Canvas(int width, int height);
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    bool hasBitmap() const { return !pixels_.empty() || owed_; }

    void setDeferred(Deferred *d) { deferred_ = d; }
    // The deferred drawing has changed what the canvas shows.
    void owe()
    {
        owed_ = true;
        ++version_;
    }

    Rgb brush = colour::white;
    Rgb pen = colour::black;
    Rgb font = colour::black;

    // Fills x0 <= x < x1, y0 <= y < y1 with the brush colour.
    void fillRect(int x0, int y0, int x1, int y1);
    void setPixel(int x, int y, Rgb c);
    // Outline on the border of x0 <= x < x1, y0 <= y < y1 in the pen colour,
    // inside filled with the brush colour.
    void rectangle(int x0, int y0, int x1, int y1);
    // Writes text with its top-left corner at (x, y): each character's box
    // (labelWidth x labelHeight) in the brush colour, its glyph in the font
    // colour.
    void textOut(int x, int y, std::string_view text);

    // The pixel's colour; without a bitmap, the colour the image would get.
    Rgb pixel(int x, int y) const;

    // For views: palette indices row by row (stride() bytes a row) and the
    // palette. Valid only while hasBitmap().
    const uint8_t *indices() const
    {
        settle();
        return pixels_.data();
    }
    int stride() const { return stride_; }
    const std::vector<Rgb> &palette() const
    {
        settle();
        return palette_;
    }
    // Grows with every drawing operation; a view repaints when it changed.
    uint64_t version() const { return version_; }

    static constexpr int labelWidth = 6;
    static constexpr int labelHeight = 13;

private:
    // Makes the pixels a deferred drawing owes (reads).
    void settle() const
    {
        if (owed_ && !replaying_)
            const_cast<Canvas *>(this)->replayOwed();
    }
    void replayOwed();
    // Before a direct drawing operation.
    void beginDraw();
    void ensureBitmap();
    uint8_t index(Rgb c);

    int width_;
    int height_;
    int stride_;
    std::vector<uint8_t> pixels_;
    std::vector<Rgb> palette_;
    Rgb lastColour_ = colour::white;
    uint8_t lastIndex_ = 0;
    uint64_t version_ = 0;
    Deferred *deferred_ = nullptr;
    bool owed_ = false;
    bool replaying_ = false;
};

} // namespace t2000
