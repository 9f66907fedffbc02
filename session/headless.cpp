/*
 * The stages are free functions run on one shared signal state and track; open fills both, so it
 * comes before average, make and makeWhole.
 */
#include "session/headless.h"

#include "signal/window.h"

namespace t2000 {

HeadlessSession::HeadlessSession()
{
    st_.avrlen = kDefaultAvrlen;
    st_.winlen = kWindowLength;
    // The callback captures this, so the session must stay at its address; the header deletes
    // copying.
    track_.onChange = [this] { refreshWindow(st_, track_.position()); };
}

int64_t HeadlessSession::open(const std::string &path, audio::ChannelChoice channel,
                              int64_t maxWalkSamples)
{
    const int64_t beyond = openRecording(st_, track_, path, nullptr, channel, maxWalkSamples);
    readWindow(st_);
    return beyond;
}

void HeadlessSession::average()
{
    markWindow(st_);
}

void HeadlessSession::make()
{
    walk(st_, track_, host_);
}

void HeadlessSession::makeWhole()
{
    walk(st_, track_, host_, WalkEnd::RecordingEnd);
}

} // namespace t2000
