/*
 * Binds one recording's signal state and decoded fields to the free functions that read and
 * decode. Opening imports the audio, sets how far the window may go and reads the first window.
 * Header searches work on the symbols in the signal state, and block selection and checking depend
 * on the header they store. A flag carries a failed selection over to the next check.
 */
#include "session/session.h"

#include <algorithm>

namespace t2000 {

Session::Session()
{
    st_.avrlen = kDefaultAvrlen;
    st_.winlen = kWindowLength;
}

int64_t Session::open(const std::string &path, audio::ChannelChoice channel, int64_t maxWalkSamples,
                      Progress *importing)
{
    audio::Imported in;
    try {
        in = audio::importRecording(path, channel, maxWalkSamples, importing);
    } catch (...) {
        abandonOpen();
        throw;
    }
    const WindowRange r = openImported(path, std::move(in));
    // Set before the read, because clamping can move the window.
    setWindowRange(r);
    readWindow();
    return r.beyond;
}

WindowRange Session::openImported(const std::string &path, audio::Imported in,
                                  const std::function<void()> &opened)
{
    return t2000::openImported(st_, path, std::move(in), opened);
}

void Session::setWindowRange(const WindowRange &r)
{
    // Keeps std::clamp in moveWindow valid: its upper bound must not lie below its lower one.
    if (r.last < timing::kFirstWalkSample)
        return;
    last_ = r.last;
    moveWindow(at_);
}

void Session::moveWindow(int64_t sample)
{
    const int64_t q = std::clamp(sample, timing::kFirstWalkSample, last_);
    if (q == at_)
        return;
    at_ = q;
    refreshWindow(st_, q);
}

void Session::showWindow(int64_t sample)
{
    // Not clamped, so the place may lie outside the range until the next moveWindow.
    at_ = sample;
    refreshWindow(st_, sample);
}

std::optional<HeaderFound> Session::findHeader(int item)
{
    d_.blocksync = kBlockSync;
    std::optional<HeaderFound> found = t2000::findHeader(st_.bits, item, headerOf(d_));
    if (found)
        storeHeader(d_, item, found->header);
    return found;
}

HeaderFound Session::readHeaderAt(int item, SymbolIndex at)
{
    HeaderFound found = t2000::readHeaderAt(st_.bits, item, at.offset(), headerOf(d_));
    storeHeader(d_, item, found.header);
    return found;
}

std::vector<int> Session::blockCandidates(int hdrpos) const
{
    return t2000::blockCandidates(st_.bits, hdrpos, d_.blocksync);
}

BlockSelection Session::selectData(int address)
{
    const BlockSelection s = t2000::selectData(st_.bits, headerOf(d_), address);
    if (!s.whole)
        d_.badstart = 1;
    return s;
}

std::optional<BlockCheck> Session::crcTest(int address)
{
    if (d_.badstart) {
        // The flag is used up here, so a repeated call reads the block.
        d_.badstart = 0;
        return std::nullopt;
    }
    return readBlockInto(st_.bits, headerOf(d_), address, d_.blockbuf);
}

void Session::forgetDecoded()
{
    d_.hdr.fill(0);
    d_.isbasic = 0;
    d_.namelen = 0;
    d_.hdrlen = 0;
    d_.badstart = 0;
    // Zeroes the bytes but keeps the buffer's size; blocksync also stays.
    std::fill(d_.blockbuf.begin(), d_.blockbuf.end(), uint8_t{0});
}

void Session::deleteSymbol(int idx)
{
    if (idx < 1 || static_cast<size_t>(idx) > st_.bits.size())
        return;
    // For idx 3 this removes bits[2], and below windows[3]; the last symbol may have no window
    // behind it.
    st_.bits.erase(static_cast<size_t>(idx) - 1, 1);
    // The window after the removed pulse goes with it, so that every other
    // symbol's pulse still starts one sample before the window behind it.
    if (static_cast<size_t>(idx) < st_.windows.size())
        st_.windows.erase(static_cast<size_t>(idx));
}

} // namespace t2000
