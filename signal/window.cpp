#include "signal/window.h"

#include "core/range_control.h"
#include "signal/signal_state.h"

#include <algorithm>

namespace t2000 {

int64_t symbolSample(const TapeState &st, int64_t k)
{
    return st.positions.get(k + 1) - 1 + kRecordingOffset - kWavDataOffset;
}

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

int64_t openRecording(SignalState &st, RangeControl &track, const std::string &path,
                      const std::function<void()> &opened, audio::ChannelChoice channel,
                      int64_t maxWalkSamples)
{
    audio::Imported in;
    try {
        in = audio::importRecording(path, channel, maxWalkSamples);
    } catch (...) {
        abandonOpen(st);
        throw;
    }
    return openImported(st, track, path, std::move(in), opened);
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

int64_t openImported(SignalState &st, RangeControl &track, const std::string &path,
                     audio::Imported in, const std::function<void()> &opened)
{
    if (in.image)
        st.wav.openImage(std::move(in.image));
    else
        st.wav.open(path);
    st.input = std::move(in);
    if (opened)
        opened();
    st.wav.seek(kRecordingOffset);
    track.setMin(0);
    int64_t last = st.wav.size() - kRecordingOffset - st.winlen;
    // A recording too long for the track is browsed as far as it reaches.
    track.setMax(static_cast<int>(std::min<int64_t>(last, kTrackLimit)));
    return std::max<int64_t>(0, last - kTrackLimit);
}

} // namespace t2000
