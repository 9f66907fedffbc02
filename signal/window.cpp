#include "signal/window.h"

#include "core/range_control.h"
#include "signal/signal_state.h"

#include <climits>

namespace t2000 {

void readWindow(SignalState &st)
{
    st.wav.read(st.samples(), kSampleCount);
}

void markWindow(SignalState &st)
{
    st.marks.begin(st.samples(), st.winlen, st.avrlen, st.workbuf.data() + kLevelsBase);
}

void refreshWindow(SignalState &st, int position)
{
    st.wav.seek(static_cast<int64_t>(position) + kRecordingOffset);
    readWindow(st);
    markWindow(st);
}

void openRecording(SignalState &st, RangeControl &track, const std::string &path,
                   const std::function<void()> &opened)
{
    st.wav.open(path);
    if (opened)
        opened();
    st.wav.seek(kRecordingOffset);
    track.setMin(0);
    int64_t last = st.wav.size() - kRecordingOffset - st.winlen;
    // Positions are 32-bit; a recording too long for them is browsed as far
    // as they reach.
    track.setMax(static_cast<int>(std::min<int64_t>(last, INT_MAX - 2 * kSampleCount)));
}

} // namespace t2000
