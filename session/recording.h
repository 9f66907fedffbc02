// One recording read whole for the window's tape contents: the RecordingResult
// scan gives (session/scan.h) with the symbols of every decoder kept, so
// that any file can be taken up again with the symbols of the decoder that
// read it.
#pragma once

#include "core/state.h"
#include "session/scan.h"

#include <string>

namespace t2000 {

class Session;

// Reads the recording on the session (fresh, as created) as scan does, with
// the symbols kept (keepSymbols) and nothing written (write false). Never
// throws: a failure is the scan's status and message.
RecordingResult readRecording(const std::string &path, ScanOptions options, Session &session);

// The symbols of the decoder that read file `index` of the recording, with
// the sample at which the walk's window for each starts: the literal walk's,
// or the robust decoder's stream that file came from, its block's symbols
// as that decoder read the block (a vote of several streams, or its last
// symbol by its pulse alone), so that a block check on them agrees with the
// scan.
void symbolsOf(const RecordingResult &r, size_t index, std::string &bits,
               std::vector<int32_t> &windows);

} // namespace t2000
