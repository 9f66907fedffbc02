// The command-line tool's entry: the arguments go to runCli, and make's
// progress line is shown only when standard error is a terminal.
#include "cli/cli.h"

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return t2000::runCli(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
