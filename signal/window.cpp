#include "signal/window.h"

#include "signal/signal_state.h"

#include <algorithm>

namespace t2000 {

void readWindow(SignalState &st)
{
    st.wav.read(st.samples(), kSampleCount);
}

void markWindow(SignalState &st)
{
    st.marks.begin(st.samples(), st.winlen, st.avrlen, st.workbuf.data() + kLevelsBase);
}

void refreshWindow(SignalState &st, int64_t sample)
{
    st.wav.seek(sample + timing::kWavDataOffset);
    readWindow(st);
    markWindow(st);
}

void abandonOpen(SignalState &st)
{
    // As a failed open of the file itself: nothing is left open.
    try {
        if (st.wav.isOpen())
            st.wav.close();
    } catch (...) {
    }
    st.input = {};
}

WindowRange openImported(SignalState &st, const std::string &path, audio::Imported in,
                         const std::function<void()> &opened)
{
    if (in.image)
        st.wav.openImage(std::move(in.image));
    else
        st.wav.open(path);
    st.input = std::move(in);
    if (opened)
        opened();
    st.wav.seek(timing::kSkippedBytes);
    const int64_t last = st.wav.size() - timing::kSkippedBytes - st.winlen;
    WindowRange r;
    // A recording too long for the walk is read as far as it reaches.
    r.last = timing::kFirstWalkSample + std::min(last, kWindowReach);
    r.beyond = std::max<int64_t>(0, last - kWindowReach);
    return r;
}

} // namespace t2000
