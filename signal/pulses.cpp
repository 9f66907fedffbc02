/*
 * Scans a low run, the marks 0 after it and a second low run with one index that never goes back.
 */
#include "signal/pulses.h"

#include "signal/levels.h"
#include "signal/signal_state.h"

#include <algorithm>

namespace t2000 {

Step classifyStep(LevelMarker &levels, int winlen)
{
    int i = 0;
    int e1 = scanLow(levels, winlen, i);
    skipHigh(levels, winlen, i);

    int s = i;
    int e2 = scanLow(levels, winlen, i);
    return Step{timing::symbolOfRun(e2 - s), s + 1, e1, s, e2};
}

} // namespace t2000
