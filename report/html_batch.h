// The HTML page of a scan or of one decode: what the session found and
// gathered for the pictures (session/pictures.h), put into the page's
// structs (report/html.h).
#pragma once

#include "report/html.h"
#include "report/text.h"
#include "session/decode_recording.h"
#include "session/scan.h"

#include <vector>

namespace t2000::report {

// page is where the page is to be written: the files it names are linked
// relative to its folder (relative to the working folder when page is
// empty). The page names the run's version and date.
HtmlBatch htmlBatchOf(const std::vector<RecordingResult> &results,
                      const RunInfo &run = currentRun(), const std::string &page = {});
HtmlBatch htmlBatchOf(const DecodeRequest &request, const DecodeResult &result,
                      const RunInfo &run = currentRun(), const std::string &page = {});

// The path of file relative to the folder of page, lexically (as a browser
// resolves a link).
std::string pathFromPage(const std::string &file, const std::string &page);

} // namespace t2000::report
