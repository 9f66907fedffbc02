#include "session/headless.h"

#include "signal/window.h"

namespace t2000 {

HeadlessSession::HeadlessSession()
{
    st_.avrlen = 64;
    st_.winlen = image_.width();
    track_.onChange = [this] { refreshWindow(st_, track_.position(), picture_, false); };
}

void HeadlessSession::open(const std::string &path)
{
    openRecording(st_, track_, path, picture_, false, nullptr);
}

void HeadlessSession::open(const std::string &path, audio::ChannelChoice channel)
{
    openRecording(st_, track_, path, picture_, false, nullptr, channel);
}

void HeadlessSession::average()
{
    averageWindow(st_, picture_, false);
}

void HeadlessSession::make()
{
    walk(st_, track_, host_);
    st_.stopreq = 0;
}

} // namespace t2000
