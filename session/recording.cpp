#include "session/recording.h"

#include "core/timing.h"
#include "session/headless.h"

namespace t2000 {

Recording readRecording(const std::string &path, ScanOptions options, HeadlessSession &session)
{
    options.keepSymbols = true;
    options.write = false;
    return scanRecording(path, options, session);
}

void symbolsOf(const Recording &r, size_t index, std::string &bits, Positions &positions)
{
    const ScanFile &f = r.files.at(index);
    if (!f.recovered) {
        bits = r.bits;
        positions = r.positions;
        return;
    }
    const robust::SymbolStream &s = r.streams.at(static_cast<size_t>(f.recovered->pass));
    bits = s.bits;
    positions = Positions();
    for (size_t k = 0; k < s.windowSample.size(); ++k)
        positions.set(static_cast<int64_t>(k),
                      static_cast<int32_t>(timing::trackOfSample(s.windowSample[k])));
}

} // namespace t2000
