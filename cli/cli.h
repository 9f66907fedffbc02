// The command-line tool: decodes one recording with the window's stages and
// writes the chosen data block as the window's "to XEX" or "to TBA" would, or
// scans whole recordings for every file on them, or merges the JSON reports
// of a box scanned in parts. It parses the arguments; session/ runs the
// stages and report/ writes the reports. Each command's --help lists its
// options.
//
//   t2000-cli decode RECORDING [options]
//   t2000-cli scan RECORDING... [options]
//   t2000-cli report REPORT.json... [options]
//   t2000-cli -h | --help | -V | --version
#pragma once

#include "session/exit_status.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace t2000 {

// Runs the tool with args, the arguments after the program's name. The report
// goes to out, messages to err. With progress set, make shows a progress line
// on err, rewritten in place at most ten times a second and cleared at its end
// (meant for a terminal). decode -o - writes the program to out and the
// report to err. Returns the exit status (exitCode of an ExitStatus: 0
// written, 2 a usage or input/output error, 3 no header, 4 a file not ok;
// over a batch the worst); never throws.
int runCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
           bool progress = false);

} // namespace t2000
