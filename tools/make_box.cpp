// Writes a recording of a small box of tapes for the README's report
// picture: three T2000 files with silence and noise between them, the middle
// one with a dropout across its data block, so that the report shows two
// good files and one bad block.
#include "output_arg.h"
#include "synth/synth.h"
#include "synth/tape_set.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    int status = 0;
    const std::optional<std::string> output = t2000::tools::outputArg(
        argc, argv, "make_box", "a box of three synthesized T2000 files, one damaged", status);
    if (!output)
        return status;
    try {
        using namespace t2000::synth;
        auto tape = [](const std::string &name, size_t bytes, int seed) {
            Tape t = demoTape();
            t.name.assign(name.begin(), name.end());
            t.data.resize(bytes);
            for (size_t i = 0; i < bytes; ++i)
                t.data[i] = static_cast<uint8_t>(i * seed + 11);
            return t;
        };
        Tape damaged = tape("BOULDER", 1500, 13);
        // The dropout: a stretch of the block's symbols read wrong, with a
        // few pulses too short to count among them.
        // The block's first data symbol, behind the lead pilot, the header
        // and the second pilot, and the block's "10" and flag byte.
        const Signal layout;
        const size_t blockAt = static_cast<size_t>(layout.leadPilot + layout.blockOffset) + 10;
        for (size_t k = blockAt + 2000; k < blockAt + 2600; k += 3)
            damaged.flipSymbols.push_back(k);
        damaged.glitchAfter = {blockAt + 2300, blockAt + 2301, blockAt + 2310};
        std::vector<TapeSetPiece> pieces(3);
        pieces[0].before = {kSampleRate, 0.0, 3};
        pieces[0].tape = tape("RIVER RAID", 2400, 7);
        pieces[1].before = {kSampleRate * 3 / 2, 10.0, 5};
        pieces[1].tape = damaged;
        pieces[2].before = {kSampleRate, 0.0, 9};
        pieces[2].tape = tape("ZAXXON", 900, 29);
        writeFile(*output, synthesizeSet(pieces, {kSampleRate, 6.0, 11}).wav);
    } catch (const std::exception &e) {
        std::cerr << "make_box: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
