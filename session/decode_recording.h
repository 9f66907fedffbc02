// Decoding one recording on the window's road, without a window: Open,
// average, make, Find header, the block list, the selection of every listed
// row (so that each row shows its check bytes), the selection of the chosen
// row once more (its block is the one written), and to XEX or to TBA. Its
// one file is read by the same stages as each file of a scan
// (session/readings.h), the robust decoder's reading put together with the
// walk's by the same rule. The command-line tool's decode runs it; the
// reports read its result.
#pragma once

#include "audio/import.h"
#include "core/digest.h"
#include "core/state.h"
#include "decode/block.h"
#include "decode/tape_scan.h"
#include "session/exit_status.h"
#include "session/file_result.h"
#include "session/method.h"
#include "session/pictures.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace t2000 {

class Session;

// What to decode and where its files go.
struct DecodeRequest {
    std::string recording;
    int variant = 0; // header variant, 0 to 3, or kAnyVariant: the one chooseVariant takes
    int avrlen = kDefaultAvrlen;
    int block = 0;                // 0: the first listed row whose check bytes agree; else that row
    std::string output;           // empty: the recording's path with the layout's extension
    std::string symbols;          // empty: no symbol file
    bool force = false;           // replace existing output and symbol files
    audio::ChannelChoice channel; // the channel that carries the tape
    bool pictures = false;        // gather what the report's pictures need
    Method method = Method::Auto; // which decoder reads the recording
};

// One candidate of the block list.
struct BlockRow {
    int address;                     // 0-based index of the block's first symbol
    std::optional<BlockCheck> check; // none: the block runs past the symbols
    bool agrees() const { return check && check->stored == check->calc; }
};

// What decode read of the recording: the recording's part, the road's block
// list, and the one file it reports, in the form scan reports each of its
// files. Written: the output file was written; Failed: a refused target or
// an input/output error (message says which); NoHeader: the variant's
// pattern is not in the symbols; NotOk: no listed block whose check bytes
// agree, or the row asked for holds none.
struct DecodeResult {
    ExitStatus status = ExitStatus::Written;
    std::string message; // why nothing was written, or the failure
    size_t symbolCount = 0;
    std::optional<audio::InputInfo> input; // what the recording held; none when it did not open
    Digest digest;                         // the recording file's size and SHA-256, once it opened
    std::optional<Pictures> pictures;      // when asked for and the recording was walked
    // Where make's walk ended and where the recording ends, as track
    // positions (samples from the first window); equal when the walk reached
    // the end, less when it ended at a long gap and left the rest unread.
    int64_t walkEnd = 0, recordingEnd = 0;
    int variant = -1; // the variant read; -1: none (a variant left to choose found no header)
    // When the robust decoder read the recording: what it learned (pulse
    // lengths at the recording's rate, the signal level).
    std::optional<robust::PulseLengths> lengths;
    double level = 0;
    // The block list behind the header (the robust decoder's file: its one
    // block), the 1-based row written (0: none) and whether the written
    // block's check bytes agree.
    std::vector<BlockRow> candidates;
    int chosenRow = 0;
    bool checked = false;
    // The file of the header reported: its header (entry.hdrpos 0: none was
    // found), the decoder and method that read it, its slip check, its unfit
    // places, its output file and its digest. Its status is the one a scan
    // gives it: ok only when the header's and the written block's check
    // bytes agree.
    FileResult file;
    bool hasHeader() const { return file.entry.hdrpos > 0; }
    // The header's stored check byte, as its bytes hold it, and whether the
    // computed one agrees.
    uint8_t headerCrc() const;
    bool headerAgrees() const { return headerCrc() == file.entry.header.calc; }
};

// Runs the stages on the session's state. Never throws: a failure ends the
// run with status ExitStatus::Failed and a message naming the file concerned. Targets
// are checked before the walk, so that a refusal costs no time: the output
// and the symbol file never replace the recording, nor, without force, any
// existing file.
DecodeResult decodeRecording(const DecodeRequest &request, Session &session);

} // namespace t2000
