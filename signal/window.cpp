#include "signal/window.h"

#include "core/range_control.h"
#include "signal/pulses.h"
#include "signal/signal_state.h"
#include "views/canvas.h"
#include "views/wave_picture.h"

#include <climits>

namespace t2000 {

void showWindow(SignalState &st, WavePicture &image, bool draw)
{
    uint8_t *samples = st.samples();
    try {
        st.wav.read(samples, kSampleCount);
    } catch (...) {
        // The background was filled before the read failed.
        if (draw)
            image.window(nullptr, st.winlen);
        throw;
    }
    if (draw)
        image.window(samples, st.winlen);
}

void averageWindow(SignalState &st, WavePicture &image, bool draw)
{
    st.marks.begin(st.samples(), st.winlen, st.avrlen, st.workbuf.data() + kLevelsBase);
    if (draw)
        image.marks(st.samples(), st.winlen, st.avrlen);
}

void recognizeWindow(SignalState &st, WavePicture &image, bool draw)
{
    recognize(st.marks, image, draw);
}

void refreshWindow(SignalState &st, int position, WavePicture &image, bool draw)
{
    st.wav.seek(static_cast<int64_t>(position) + kRecordingOffset);
    showWindow(st, image, draw);
    averageWindow(st, image, draw);
    recognizeWindow(st, image, draw);
}

void openRecording(SignalState &st, RangeControl &track, const std::string &path,
                   WavePicture &image, bool draw, const std::function<void()> &opened,
                   audio::ChannelChoice channel)
{
    audio::Imported in;
    try {
        in = audio::importRecording(path, channel);
    } catch (...) {
        // As a failed open of the file itself: nothing is left open.
        try {
            if (st.wav.isOpen())
                st.wav.close();
        } catch (...) {
        }
        st.input = {};
        throw;
    }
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
    // Positions are 32-bit; a recording too long for them is browsed as far
    // as they reach.
    track.setMax(static_cast<int>(std::min<int64_t>(last, INT_MAX - 2 * kSampleCount)));
    showWindow(st, image, draw);
}

} // namespace t2000
