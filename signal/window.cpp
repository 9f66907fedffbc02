#include "signal/window.h"

#include "app/range_control.h"
#include "app/state.h"
#include "signal/pulses.h"
#include "views/canvas.h"

#include <climits>

namespace t2000 {

void showWindow(TapeState &st, Canvas &image, bool draw)
{
    if (draw) {
        image.brush = colour::black;
        image.fillRect(0, 0, st.winlen, kWaveHeight);
    }
    uint8_t *samples = st.samples();
    st.wav.read(samples, kSampleCount);
    if (draw)
        for (int i = 0; i < st.winlen; ++i)
            image.setPixel(i, samples[i] / 2, colour::aqua);
}

void averageWindow(TapeState &st, Canvas &image, bool draw)
{
    st.marks.begin(st.samples(), st.winlen, st.avrlen, st.workbuf.data() + kLevelsBase);
    if (draw)
        st.marks.finish(&image);
}

void recognizeWindow(TapeState &st, Canvas &image, bool draw)
{
    recognize(st.marks, st.winlen, image, draw);
}

void refreshWindow(TapeState &st, int position, Canvas &image, bool draw)
{
    st.wav.seek(static_cast<int64_t>(position) + kRecordingOffset);
    showWindow(st, image, draw);
    averageWindow(st, image, draw);
    recognizeWindow(st, image, draw);
}

void openRecording(TapeState &st, RangeControl &track, const std::string &path, Canvas &image,
                   bool draw, const std::function<void()> &opened)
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
    showWindow(st, image, draw);
}

} // namespace t2000
