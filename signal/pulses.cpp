#include "signal/pulses.h"

#include "core/range_control.h"
#include "signal/levels.h"
#include "signal/signal_state.h"

namespace t2000 {

namespace {

constexpr int kLongGap = 150;

} // namespace

char symbolFor(int runLength)
{
    if (runLength < 3)
        return '5';
    return runLength > 8 ? '1' : '0';
}

Step classifyStep(LevelMarker &levels, int winlen)
{
    int i = 0;
    int e1 = scanLow(levels, winlen, i);
    skipHigh(levels, winlen, i);

    int s = i;
    int e2 = scanLow(levels, winlen, i);
    return Step{symbolFor(e2 - s), s + 1, e1, s, e2};
}

void walk(SignalState &st, RangeControl &track, WalkHost &host, WalkEnd end)
{
    st.bits.clear();
    track.setPosition(0);
    host.started();
    int64_t n = 0;
    for (;;) {
        host.progress(track.position(), track.max());
        const Step step = classifyStep(st.marks, st.winlen);
        host.stepped(step);
        st.bits.push_back(step.symbol);
        st.positions.set(n++, track.position());
        int64_t target = static_cast<int64_t>(track.position()) + step.advance;
        track.setPosition(static_cast<int>(std::min<int64_t>(target, track.max())));
        if (step.advance > kLongGap && end == WalkEnd::FirstGap)
            break;
        if (track.position() >= track.max())
            break;
        if (host.cancelled())
            break;
    }
}

} // namespace t2000
