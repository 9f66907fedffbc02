// The HTML page of a scan or of one decode: what the session found and
// gathered for the pictures (session/pictures.h), put into the page's
// structs (report/html.h).
#pragma once

#include "report/html.h"
#include "session/decode_recording.h"
#include "session/scan.h"

#include <vector>

namespace t2000::report {

HtmlBatch htmlBatchOf(const std::vector<ScanRecording> &results);
HtmlBatch htmlBatchOf(const DecodeRequest &request, const DecodeResult &result);

} // namespace t2000::report
