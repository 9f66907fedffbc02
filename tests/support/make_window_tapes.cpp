// Writes the recordings the window is driven through under an X server, and
// the bytes to XEX must write for each: multi_three.wav (three programs) with
// multi_three.3.xex (the third), and worn.wav (read only by the robust
// decoder) with worn.xex.
#include "support/tapes.h"
#include "support/test_support.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_window_tapes FOLDER\n";
        return 2;
    }
    try {
        using namespace t2000::test;
        const std::string dir = argv[1];
        const ThreeOnATape three = threeOnATape();
        writeBytes(dir + "/multi_three.wav", three.wav);
        writeBytes(dir + "/multi_three.3.xex", expectedOutput(three.tapes[2]));
        writeBytes(dir + "/worn.wav", wornRecording());
        writeBytes(dir + "/worn.xex", expectedOutput(wornTape()));
    } catch (const std::exception &e) {
        std::cerr << "make_window_tapes: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
