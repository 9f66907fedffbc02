#include "signal/pulses.h"

#include "core/range_control.h"
#include "signal/signal_state.h"
#include "signal/levels.h"
#include "views/wave_picture.h"
#include "views/canvas.h"

namespace t2000 {

namespace {

constexpr int kLongGap = 150;

void label(WavePicture &image, int end, int length, char ch)
{
    image.label(end - length / 2 - 3, kLabelY, ch);
}

} // namespace

char symbolFor(int runLength)
{
    if (runLength < 3)
        return '5';
    return runLength > 8 ? '1' : '0';
}

void recognize(LevelMarker &levels, WavePicture &image, bool draw)
{
    image.canvas().font = colour::white;
    if (draw)
        image.runLabels(levels);
}

Step classifyStep(LevelMarker &levels, int winlen, WavePicture &image, bool draw)
{
    int i = 0;
    int e1 = scanLow(levels, winlen, i);
    if (e1 < 3 && draw)
        label(image, e1, e1, '5');
    skipHigh(levels, winlen, i);

    int s = i;
    int e2 = scanLow(levels, winlen, i);
    int length = e2 - s;
    if (length < 3 && draw)
        label(image, e2, length, '5');
    return Step{symbolFor(length), s + 1};
}

void walk(SignalState &st, RangeControl &track, WalkHost &host)
{
    st.bits.clear();
    track.setPosition(0);
    st.stopreq = 0;
    int64_t n = 0;
    for (;;) {
        host.pumpEvents();
        Step step = classifyStep(st.marks, st.winlen, host.waveform(), host.drawing());
        st.bits.push_back(step.symbol);
        st.positions.set(n++, track.position());
        int64_t target = static_cast<int64_t>(track.position()) + step.advance;
        track.setPosition(static_cast<int>(std::min<int64_t>(target, track.max())));
        if (step.advance > kLongGap)
            break;
        if (track.position() >= track.max())
            break;
        if (st.stopreq != 0)
            break;
    }
}

} // namespace t2000
