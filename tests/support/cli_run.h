// The command-line tool run in-process, as the tests that read its reports
// run it.
#pragma once

#include "cli/cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace t2000::test {

struct CliRun {
    int status;
    std::string out, err;
};

inline CliRun cli(const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

} // namespace t2000::test
