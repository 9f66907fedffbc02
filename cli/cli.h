// The command-line tool: decodes one recording with the window's stages and
// writes the chosen data block as the window's "to XEX" or "to TBA" would, or
// scans whole recordings for every file on them. It parses the arguments;
// session/ runs the stages and report/ writes the reports. Each command's
// --help lists its options.
//
//   t2000-cli decode RECORDING [options]
//   t2000-cli scan RECORDING... [options]
//   t2000-cli -h | --help | -V | --version
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace t2000 {

// Exit statuses of the tool (scan's: 0 every file ok and written, 4 a file
// not ok, 3 no header on a recording, 2 an error; the worst wins).
enum CliStatus : int {
    kCliWritten = 0,  // the output file was written
    kCliFailed = 2,   // a usage error or an input/output error
    kCliNoHeader = 3, // "Header not found"
    kCliNoBlock = 4,  // no block to write: none whose check bytes agree, or
                      // the row asked for is empty or runs past the symbols
};

// Runs the tool with args, the arguments after the program's name. The report
// goes to out, messages to err. With progress set, make shows a progress line
// on err, rewritten in place at most ten times a second and cleared at its end
// (meant for a terminal). Returns the exit status; never throws.
int runCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
           bool progress = false);

} // namespace t2000
