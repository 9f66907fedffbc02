#include "signal/pulses.h"

#include "signal/levels.h"
#include "signal/signal_state.h"

#include <algorithm>

namespace t2000 {

char symbolFor(int runLength)
{
    return timing::symbolOfRun(runLength);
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

void walk(SignalState &st, WalkHost &host, WalkEnd end)
{
    st.bits.clear();
    st.windows.clear();
    host.moveWindow(timing::kFirstWalkSample);
    host.started();
    for (;;) {
        host.progress(host.windowStart() - timing::kFirstWalkSample,
                      host.lastWindow() - timing::kFirstWalkSample);
        const Step step = classifyStep(st.marks, st.winlen);
        host.stepped(step);
        // Read after the step's events: a window moved meanwhile is where
        // the walk goes on from.
        const int64_t at = host.windowStart();
        st.bits.push_back(step.symbol);
        st.windows.push_back(static_cast<int32_t>(at));
        host.moveWindow(std::min<int64_t>(at + step.advance, host.lastWindow()));
        if (step.advance > timing::kLongGap && end == WalkEnd::FirstGap)
            break;
        if (host.windowStart() >= host.lastWindow())
            break;
        if (host.cancelled())
            break;
    }
}

} // namespace t2000
