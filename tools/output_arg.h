// The one argument of the sample writers: the path of the recording to
// write. "-h" or "--help" shows the usage and writes nothing; any other
// argument that starts with "-", or another number of arguments, is refused,
// so that a mistyped option never becomes a file named after it.
#pragma once

#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace t2000::tools {

// The output path, or the exit status to end with: 0 after the usage, 2
// after a refusal.
inline std::optional<std::string> outputArg(int argc, char **argv, const char *program,
                                            const char *what, int &status)
{
    const std::string usage = std::string("usage: ") + program + " OUTPUT.wav\n";
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::cout << usage << "Writes " << what << " to OUTPUT.wav.\n";
        status = 0;
        return std::nullopt;
    }
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        std::cerr << program << ": unknown option '" << argv[1] << "'\n" << usage;
        status = 2;
        return std::nullopt;
    }
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << usage;
        status = 2;
        return std::nullopt;
    }
    return std::string(argv[1]);
}

} // namespace t2000::tools
