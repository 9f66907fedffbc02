// The waveform window's picture: the window's samples on black, the level
// marks with the threshold, and the pulse labels, drawn from what the signal
// stages found (signal/levels.h, signal/pulses.h).
//
//   window   black background, sample i at (i, samples[i] div 2) in aqua
//   marks    each sample a fuchsia pixel on row 32 (marked 1) or 96 (marked
//            0), then a lime pixel on row threshold shr 1 of its pair
//   labels   white on the brush colour at y 18: "0"/"1" on every low run
//            (recognize), "5" on a walk step's runs shorter than 3
//
// While the picture starts with a fill of the whole image, as every window
// refresh with drawing on does, the drawing is kept as a short list of what
// to draw (each with a copy of the samples it shows) and its pixels are made
// only when something looks at the canvas: a repaint of the screen, a test,
// anything drawing on it directly. A walk with drawing on thus costs a few
// copies per step, while the canvas, whenever read, holds exactly the pixels
// that drawing each step at once would have left.
#pragma once

#include "signal/levels.h"
#include "signal/pulses.h"
#include "views/canvas.h"

#include <array>
#include <cstdint>
#include <vector>

namespace t2000 {

constexpr int kWaveHeight = 129;

// Plots the marks and the threshold of every sample of the marker's window,
// sample by sample, completing the marking first.
void drawLevelMarks(Canvas &c, LevelMarker &m);

class WavePicture : private Canvas::Deferred {
public:
    explicit WavePicture(Canvas &canvas);
    ~WavePicture() override;
    WavePicture(const WavePicture &) = delete;
    WavePicture &operator=(const WavePicture &) = delete;

    Canvas &canvas() { return c_; }

    // The window: the brush set to black, columns 0 .. winlen - 1 and rows
    // 0 .. 128 filled black, sample i in aqua at (i, samples[i] div 2).
    // Without samples, only the fill.
    void window(const uint8_t *samples, int winlen);
    // The level marks and the threshold of each pair, as average plots them.
    void marks(const uint8_t *samples, int winlen, int avrlen);
    // A "0" or "1" label on every low run of the marks, in the canvas's
    // current font and brush colours.
    void runLabels(const LevelMarker &marks);
    // One label character at (x, y), in the canvas's current colours.
    void label(int x, int y, char ch);

private:
    struct Op {
        enum Kind { Window, Marks, RunLabels, Label } kind;
        int winlen = 0;
        int avrlen = 0;
        int x = 0, y = 0;
        char ch = 0;
        Rgb fg = 0, bg = 0;
        size_t snap = 0;
    };
    using Snapshot = std::array<uint8_t, 1025>;

    size_t snapshot(const uint8_t *samples, int count);
    void replay(Canvas &c) override;
    void overdrawn() override;
    void drawMarks(Canvas &c, const uint8_t *samples, int winlen, int avrlen);
    void drawRunLabels(Canvas &c, const uint8_t *samples, int winlen, int avrlen);

    Canvas &c_;
    bool recording_ = false; // ops_ describe the whole picture
    std::vector<Op> ops_;
    std::vector<Snapshot> snaps_;
    size_t snapsUsed_ = 0;
    std::array<uint8_t, 1025> scratch_{};
};

// Labels every low run of the window "1" (L > timing::kLongestZero) or "0". Sets the canvas's
// font colour to white in any case; draws only when draw is set.
void recognize(LevelMarker &levels, WavePicture &image, bool draw);

// A "5" on each of a walk step's two runs that the walk reads as one: shorter
// than timing::kShortestZero samples.
void labelShortRuns(WavePicture &image, const Step &step);

} // namespace t2000
