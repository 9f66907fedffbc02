// What the pictures of a recording's report need, gathered while it is
// walked: the length of every pulse's low run (for the histogram), where each
// header and block lies (for the timeline), the level along the recording
// (for the timeline's band) and, for each file that did not come back whole,
// the samples and symbols around its first symbols that did not fit (for a
// waveform strip). The report draws them; nothing here draws.
//
// Samples are counted from the first one after the WAV file's 44-byte head,
// at 44,100 Hz (the rate of the form the walk reads).
#pragma once

#include "core/state.h"
#include "decode/tape_scan.h"
#include "signal/signal_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace t2000 {

class Session;

// One symbol of the walk: where its pulse's low run starts and how long it is.
struct SymbolRun {
    int64_t sample = 0;
    int length = 0;
    char symbol = '0';
    bool misfit = false; // a "5": a run too short to be a symbol
};

// Where a file lies, in samples; -1 where a part is missing.
struct FileSpan {
    int64_t headerStart = -1, headerEnd = -1;
    int64_t blockStart = -1, blockEnd = -1;
};

// About 20 ms (up to 100 ms) of the recording around the place where a file
// failed.
struct StripData {
    int file = -1;     // index into the recording's files
    int64_t first = 0; // the sample number of samples[0]
    int64_t focus = 0; // the first symbol that did not fit, or where the part should start
    std::vector<uint8_t> samples; // 8-bit, as the walk reads them
    std::vector<SymbolRun> symbols;
    std::string caption;
};

struct Pictures {
    std::vector<uint64_t>
        runCounts; // runCounts[L]: pulses whose low run has L samples (last: L or more)
    std::vector<FileSpan> spans; // one per file, in the order of the tape
    std::vector<StripData> strips;
    std::vector<uint8_t> envelopeLow, envelopeHigh; // per column of the recording
    int64_t samples = 0;                            // the recording's length in samples
};

// Records the runs of every step of the session's walks from its creation
// on, until it is destroyed.
class RunRecorder {
public:
    explicit RunRecorder(Session &session);
    ~RunRecorder();
    RunRecorder(const RunRecorder &) = delete;
    RunRecorder &operator=(const RunRecorder &) = delete;

    // Symbol k's run, from the walk's positions and the step's runs.
    SymbolRun run(const SignalState &st, size_t k) const;
    // The histogram of every run recorded.
    std::vector<uint64_t> runCounts() const;

    // The span of the header at symbol hdrpos (1-based) of `symbols` symbols,
    // and of the block at address (0-based, -1: none) of `blockSymbols`.
    FileSpan span(const SignalState &st, int hdrpos, int symbols, int address,
                  int blockSymbols) const;
    // A strip for file `file` around its first "5" in symbols [from, to), or
    // around `from` when there is none, read from the session's recording.
    StripData strip(Session &session, int file, int64_t from, int64_t to,
                    const std::string &caption) const;
    // A strip for file `file` around the damage that lies from the sample
    // `from` to `to`: centred on it with about 5 ms of pulses on either side,
    // 20 ms at least and 100 ms at most; damage longer than that is shown
    // from its start. Its focus is the damage's start.
    StripData damageStrip(Session &session, int file, int64_t from, int64_t to,
                          const std::string &caption) const;
    // Adds file `file` to the pictures: its span (the header at the 1-based
    // hdrpos of header `symbols`, the block of `blockSymbols` at address,
    // -1: none) and, unless it is ok, a strip where it failed: in its header,
    // in its data block, or behind its header where a block should begin.
    void addFile(Session &session, const SignalState &st, int file, EntryStatus status, int hdrpos,
                 int symbols, int address, int blockSymbols, Pictures &p) const;
    // The envelope of the session's recording in `columns` columns.
    void envelope(Session &session, Pictures &p, int columns = 1000) const;

private:
    // Fills d (its first sample and length set) with the recording's samples
    // and the symbols whose runs start among them, looked for from symbol k.
    void fill(Session &session, StripData &d, int64_t k, int64_t length) const;
    Session &session_;
    std::vector<uint16_t> start_, length_;
};

} // namespace t2000
