#include "session/whole_walk.h"

#include "core/range_control.h"
#include "session/headless.h"
#include "signal/pulses.h"
#include "views/canvas.h"
#include "views/wave_picture.h"

#include <algorithm>

namespace t2000 {

void walkWhole(HeadlessSession &session)
{
    SignalState &st = session.state();
    RangeControl &track = session.track();
    // The step draws nothing with drawing off; the picture only fills its
    // parameter.
    Canvas none(1, 1);
    WavePicture unused(none);

    st.bits.clear();
    track.setPosition(0);
    st.stopreq = 0;
    int64_t n = 0;
    for (;;) {
        if (session.onStep)
            session.onStep(track.position(), track.max());
        const Step step = classifyStep(st.marks, st.winlen, unused, false);
        st.bits.push_back(step.symbol);
        st.positions.set(n++, track.position());
        const int64_t target = static_cast<int64_t>(track.position()) + step.advance;
        track.setPosition(static_cast<int>(std::min<int64_t>(target, track.max())));
        if (track.position() >= track.max() || st.stopreq != 0)
            break;
    }
    st.stopreq = 0;
}

} // namespace t2000
