// The command-line tool's entry: the arguments go to runCli, and make's
// progress line is shown only when standard error is a terminal. The run
// counts as begun when the process began.
#include "cli/cli.h"
#include "session/outputs.h"

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    // Another scan into the same folder may end before this one gets to
    // look at it; what that scan wrote since this process began is its.
    t2000::RunOutputs::beginAtProcessStart();
    std::vector<std::string> args(argv + 1, argv + argc);
    return t2000::runCli(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
