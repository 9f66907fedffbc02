// Writes the recording of the demo tape to the path given as the argument.
//
// Several build folders may write the same file at once, so the recording is
// written to a file of its own first and then renamed into place.
#include "output_arg.h"
#include "synth/synth.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    int status = 0;
    const std::optional<std::string> output =
        t2000::tools::outputArg(argc, argv, "make_demo", "the recording of the demo tape", status);
    if (!output)
        return status;
    const std::string &path = *output;
    const std::string part = path + "." + std::to_string(::getpid()) + ".wav";
    try {
        using namespace t2000::synth;
        writeFile(part, synthesize(demoTape()).wav);
        std::filesystem::rename(part, path);
    } catch (const std::exception &e) {
        std::error_code ec;
        std::filesystem::remove(part, ec);
        std::cerr << "make_demo: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
