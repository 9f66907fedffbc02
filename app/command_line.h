// The window program's command line: an optional recording to open at
// start, and --help and --version, which answer without a window.
#pragma once

#include <string>
#include <vector>

namespace t2000 {

struct WindowArgs {
    enum Action { Run, Help, Version, Error } action = Run;
    std::string recording; // opened at start as Open would; empty: none
    std::string message;   // the error, for Error
};

// The arguments after the program's name. Qt's own options (-platform and
// the like) are taken out by the application object before this runs, so
// every other argument that starts with '-' is an error.
WindowArgs parseWindowArgs(const std::vector<std::string> &args);

// The texts of --help and --version.
std::string windowUsage(const std::string &program);
std::string windowVersion();

} // namespace t2000
