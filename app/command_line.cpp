/*
 * Reduces the program's arguments to one action, an optional recording and an error message,
 * stopping at the first argument that settles the outcome, and builds the help and version texts
 * as strings without printing them.
 */
#include "app/command_line.h"

#include "app/form.h"

namespace t2000 {

WindowArgs parseWindowArgs(const std::vector<std::string> &args)
{
    WindowArgs w;
    bool options = true;
    for (const std::string &a : args) {
        // The first "--" ends the options: with "-- -a.wav" the recording is "-a.wav", and a
        // second "--" would be taken as a recording's name.
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            w.action = WindowArgs::Help;
            return w;
        } else if (options && (a == "--version" || a == "-v")) {
            w.action = WindowArgs::Version;
            return w;
        } else if (options && a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here: its size is 1, so it is taken as the recording.
            w.action = WindowArgs::Error;
            w.message = "unknown option '" + a + "'";
            return w;
        } else if (!w.recording.empty()) {
            w.action = WindowArgs::Error;
            w.message = "only one recording can be opened at start";
            return w;
        } else {
            w.recording = a;
        }
    }
    return w;
}

std::string windowUsage(const std::string &program)
{
    return "Usage: " + program +
           " [RECORDING]\n"
           "Opens the window of the T2000 tape decoder; with RECORDING, opens it at start\n"
           "as Open does.\n"
           "\n"
           "  -h, --help     show this text and exit\n"
           "  -v, --version  show the version and exit\n"
           "\n"
           "The command-line tool t2000-cli decodes and scans recordings without a window.\n";
}

std::string windowVersion()
{
    return std::string(kAppTitle) + " " + T2000_VERSION + "\n";
}

} // namespace t2000
