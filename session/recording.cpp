#include "session/recording.h"

#include "session/session.h"

#include "decode/header.h"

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
        windows = r.windows.toVector();
        return;
    }
    const robust::RecoveredFile &rf = *f.recovered;
    const robust::SymbolStream &s = r.streams.at(static_cast<size_t>(rf.pass));
    bits = s.bits;
    windows.clear();
    for (int64_t sample : s.windowSample)
        windows.push_back(static_cast<int32_t>(sample));
    // The robust decoder may read the block otherwise than the stream's
    // symbols say: by a vote of several streams, or its last symbol as its
    // pulse alone reads. The block's symbols are the block as it read them
    // (data and check byte), so that a block check on them finds what the
    // scan found.
    if (!rf.blockFound || rf.blockIndex < 0)
        return;
    std::vector<uint8_t> bytes = rf.block;
    bytes.push_back(rf.blockStored);
    const size_t first = static_cast<size_t>(rf.blockIndex) + kBlockSync.size();
    if (first + 8 * bytes.size() > bits.size())
        return;
    for (size_t i = 0; i < bytes.size(); ++i)
        for (size_t b = 0; b < 8; ++b)
            bits[first + 8 * i + b] = (bytes[i] >> (7 - b)) & 1 ? '1' : '0';
}

} // namespace t2000
