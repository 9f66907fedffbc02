#include "session/recording.h"

#include "session/headless.h"

namespace t2000 {

RecordingResult readRecording(const std::string &path, ScanOptions options,
                              HeadlessSession &session)
{
    options.keepSymbols = true;
    options.write = false;
    return scanRecording(path, options, session);
}

void symbolsOf(const RecordingResult &r, size_t index, std::string &bits, Positions &positions)
{
    const FileResult &f = r.files.at(index);
    if (!f.recovered) {
        bits = r.bits;
        positions = r.positions;
        return;
    }
    const robust::SymbolStream &s = r.streams.at(static_cast<size_t>(f.recovered->pass));
    bits = s.bits;
    positions = Positions();
    for (size_t k = 0; k < s.track.size(); ++k)
        positions.set(static_cast<int64_t>(k), s.track[k]);
}

} // namespace t2000
