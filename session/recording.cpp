#include "session/recording.h"

#include "session/session.h"

namespace t2000 {

RecordingResult readRecording(const std::string &path, ScanOptions options, Session &session)
{
    options.keepSymbols = true;
    options.write = false;
    return scanRecording(path, options, session);
}

void symbolsOf(const RecordingResult &r, size_t index, std::string &bits,
               std::vector<int32_t> &windows)
{
    const FileResult &f = r.files.at(index);
    if (!f.recovered) {
        bits = r.bits;
        windows = r.windows;
        return;
    }
    const robust::SymbolStream &s = r.streams.at(static_cast<size_t>(f.recovered->pass));
    bits = s.bits;
    windows.clear();
    for (int64_t sample : s.windowSample)
        windows.push_back(static_cast<int32_t>(sample));
}

} // namespace t2000
