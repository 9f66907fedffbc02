// One recording read whole, for either front end: what scan finds on it (the
// import's facts, every file, the robust decoder's symbol streams) and the
// symbols and positions of its literal walk, so that any file can be taken
// up again with the symbols of the decoder that read it.
#pragma once

#include "core/state.h"
#include "session/scan.h"

#include <string>

namespace t2000 {

class HeadlessSession;

struct Recording {
    ScanRecording scan;
    std::string bits;    // the literal walk's symbols, across the whole recording
    Positions positions; // the track position at which each was read
};

// Reads the recording on the session (fresh, as created) as scan does, with
// the symbols kept (keepSymbols) and nothing written (write false). Never
// throws: a failure is the scan's status and message.
Recording readRecording(const std::string &path, ScanOptions options, HeadlessSession &session);

// The symbols of the decoder that read file `index` of the recording, with
// the track position of each: the literal walk's, or the robust decoder's
// stream that file came from.
void symbolsOf(const Recording &r, size_t index, std::string &bits, Positions &positions);

} // namespace t2000
