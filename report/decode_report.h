// The reports of one decoded recording: the plain text for people and one
// JSON object for scripts. Both show what the window would: the header's
// memo lines, the block list's rows and the file written.
#pragma once

#include "report/text.h"
#include "session/decode_recording.h"

#include <iosfwd>

namespace t2000::report {

// Each report names the run: the tool's version and the run's date.
void plainDecodeReport(std::ostream &out, const DecodeRequest &request, const DecodeResult &r,
                       const RunInfo &run = currentRun());

// The JSON report, its keys in a fixed order.
Json decodeJson(const DecodeRequest &request, const DecodeResult &r,
                const RunInfo &run = currentRun());
// The JSON report on one line.
void jsonDecodeReport(std::ostream &out, const DecodeRequest &request, const DecodeResult &r,
                      const RunInfo &run = currentRun());

} // namespace t2000::report
