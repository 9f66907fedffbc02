/*
 * Draws the waveform picture either at once or by recording it for later. A window fill that
 * covers the whole canvas starts a fresh list of operations, and marks and labels then append to
 * it and tell the canvas that pixels are owed. Replaying the list runs the same drawing helpers on
 * the copied samples, so both routes yield the same pixels. Once the list is dropped, drawing goes
 * straight to the canvas until the next full fill.
 */
#include "views/wave_picture.h"

#include "core/timing.h"

#include <algorithm>
#include <cstring>

namespace t2000 {

void drawLevelMarks(Canvas &c, LevelMarker &m)
{
    // Finishing comes first because the loops below read the marks and pairs it completes.
    m.finish();
    const uint8_t *marks = m.marks();
    const std::span<const MarkPair> pairs = m.pairs();
    for (size_t k = 0; k < pairs.size(); ++k) {
        // A pair holds until the next one starts, the last until the window ends: starts 0 and 300
        // give the first columns 0 to 299.
        const int end = k + 1 < pairs.size() ? pairs[k + 1].start : m.windowLength();
        const int row = pairs[k].threshold >> 1;
        for (int i = pairs[k].start; i < end; ++i) {
            c.setPixel(i, marks[i] ? 32 : 96, colour::fuchsia);
            // Drawn second, so lime wins where the threshold row is also 32 or 96.
            c.setPixel(i, row, colour::lime);
        }
    }
}

void recognize(LevelMarker &levels, WavePicture &image, bool draw)
{
    // Must precede runLabels, which takes the canvas's font colour as it stands at the call.
    image.canvas().font = colour::white;
    if (draw)
        image.runLabels(levels);
}

void labelShortRuns(WavePicture &image, const Step &step)
{
    // The two runs are tested separately, so a step can get no label, one or two.
    if (timing::symbolOfRun(step.firstLength()) == '5')
        image.label(labelX(step.firstEnd, step.firstLength()), kLabelY, '5');
    if (timing::symbolOfRun(step.secondLength()) == '5')
        image.label(labelX(step.secondEnd, step.secondLength()), kLabelY, '5');
}

WavePicture::WavePicture(Canvas &canvas) : c_(canvas)
{
    c_.setDeferred(this);
}

WavePicture::~WavePicture()
{
    // Unregisters, so the canvas keeps no pointer to a destroyed object.
    c_.setDeferred(nullptr);
}

size_t WavePicture::snapshot(const uint8_t *samples, int count)
{
    // Slots are reused after snapsUsed_ returns to 0; the vector grows only when a picture needs
    // more copies than any before it.
    if (snapsUsed_ == snaps_.size())
        snaps_.emplace_back();
    Snapshot &s = snaps_[snapsUsed_];
    // Bytes past count keep what an earlier use of the slot left, so a replay must not read beyond
    // the count copied here.
    std::memcpy(s.data(), samples, static_cast<size_t>(std::clamp(count, 0, 1025)));
    return snapsUsed_++;
}

void WavePicture::overdrawn()
{
    recording_ = false;
    ops_.clear();
    snapsUsed_ = 0;
}

void WavePicture::window(const uint8_t *samples, int winlen)
{
    c_.brush = colour::black;
    if (winlen >= c_.width() && kWaveHeight >= c_.height()) {
        // The fill covers the whole image: nothing drawn before shows.
        ops_.clear();
        snapsUsed_ = 0;
        recording_ = true;
        Op op{Op::Window};
        op.winlen = winlen;
        op.x = samples != nullptr; // whether the waveform is drawn
        op.snap = samples ? snapshot(samples, winlen) : 0;
        ops_.push_back(op);
        c_.owe();
        return;
    }
    c_.fillRect(0, 0, winlen, kWaveHeight);
    // Halving keeps the trace inside the filled rows: sample 255 lands on row 127.
    for (int i = 0; samples && i < winlen; ++i)
        c_.setPixel(i, samples[i] / 2, colour::aqua);
}

void WavePicture::marks(const uint8_t *samples, int winlen, int avrlen)
{
    if (!recording_) {
        drawMarks(c_, samples, winlen, avrlen);
        return;
    }
    Op op{Op::Marks};
    op.winlen = winlen;
    op.avrlen = avrlen;
    // Copies as many samples as the marking reads for these lengths, since the replay marks them
    // afresh.
    op.snap = snapshot(samples, LevelMarker::samplesRead(winlen, avrlen));
    ops_.push_back(op);
    c_.owe();
}

void WavePicture::runLabels(const LevelMarker &m)
{
    if (!recording_) {
        drawRunLabels(c_, m.source(), m.windowLength(), m.averagingLength());
        return;
    }
    Op op{Op::RunLabels};
    op.winlen = m.windowLength();
    op.avrlen = m.averagingLength();
    // Colours are stored per operation because the canvas's may change before the replay.
    op.fg = c_.font;
    op.bg = c_.brush;
    op.snap = snapshot(m.source(), LevelMarker::samplesRead(op.winlen, op.avrlen));
    ops_.push_back(op);
    c_.owe();
}

void WavePicture::label(int x, int y, char ch)
{
    const char text[2] = {ch, 0};
    if (!recording_) {
        c_.textOut(x, y, text);
        return;
    }
    Op op{Op::Label};
    op.x = x;
    op.y = y;
    op.ch = ch;
    op.fg = c_.font;
    op.bg = c_.brush;
    ops_.push_back(op);
    c_.owe();
}

void WavePicture::drawMarks(Canvas &c, const uint8_t *samples, int winlen, int avrlen)
{
    LevelMarker m;
    m.begin(samples, winlen, avrlen, scratch_.data());
    drawLevelMarks(c, m);
}

void WavePicture::drawRunLabels(Canvas &c, const uint8_t *samples, int winlen, int avrlen)
{
    LevelMarker m;
    m.begin(samples, winlen, avrlen, scratch_.data());
    forEachRunLabel(m, winlen, [&](int x, int y, char ch) {
        const char text[2] = {ch, 0};
        c.textOut(x, y, text);
    });
}

void WavePicture::replay(Canvas &c)
{
    const Rgb brush = c.brush, font = c.font;
    for (const Op &op : ops_) {
        // A fill without samples takes no slot and may get null here; its x of 0 keeps the loop
        // from reading s.
        const uint8_t *s = op.snap < snapsUsed_ ? snaps_[op.snap].data() : nullptr;
        switch (op.kind) {
        case Op::Window:
            c.brush = colour::black;
            c.fillRect(0, 0, op.winlen, kWaveHeight);
            for (int i = 0; op.x && i < op.winlen; ++i)
                c.setPixel(i, s[i] / 2, colour::aqua);
            break;
        case Op::Marks: drawMarks(c, s, op.winlen, op.avrlen); break;
        case Op::RunLabels:
            c.font = op.fg;
            c.brush = op.bg;
            drawRunLabels(c, s, op.winlen, op.avrlen);
            break;
        case Op::Label: {
            c.font = op.fg;
            c.brush = op.bg;
            const char text[2] = {op.ch, 0};
            c.textOut(op.x, op.y, text);
            break;
        }
        }
    }
    // Restores the caller's colours, which later labels pick up; the list itself stays, so more
    // operations can follow.
    c.brush = brush;
    c.font = font;
}

} // namespace t2000
