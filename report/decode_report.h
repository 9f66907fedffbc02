// The reports of one decoded recording: the plain text for people and one
// JSON object for scripts. Both show what the window would: the header's
// memo lines, the block list's rows and the file written.
#pragma once

#include "report/text.h"
#include "session/decode_recording.h"

#include <iosfwd>

namespace t2000::report {

void plainDecodeReport(std::ostream &out, const DecodeRequest &request, const DecodeResult &r);

// The JSON report, its keys in a fixed order.
Json decodeJson(const DecodeRequest &request, const DecodeResult &r);
// The JSON report on one line.
void jsonDecodeReport(std::ostream &out, const DecodeRequest &request, const DecodeResult &r);

} // namespace t2000::report
