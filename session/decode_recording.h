// Decoding one recording on the window's road, without a window: Open,
// average, make, Find header, the block list, the selection of every listed
// row (so that each row shows its check bytes), the selection of the chosen
// row once more (its block is the one written), and to XEX or to TBA. The command-line tool's
// decode runs it; the reports read its result.
#pragma once

#include "audio/import.h"
#include "core/digest.h"
#include "core/state.h"
#include "decode/block.h"
#include "decode/tape_scan.h"
#include "session/pictures.h"
#include "session/robust_recovery.h"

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

// How a decode ended; the values are the command-line tool's exit statuses.
enum class DecodeStatus : int {
    Written = 0,  // the output file was written
    Failed = 2,   // a refused target or an input/output error; message says which
    NoHeader = 3, // the variant's pattern is not in the symbols
    NoBlock = 4,  // no listed block whose check bytes agree, or the row asked for holds none
};

// One candidate of the block list.
struct BlockRow {
    int address;                     // 0-based index of the block's first symbol
    std::optional<BlockCheck> check; // none: the block runs past the symbols
    bool agrees() const { return check && check->stored == check->calc; }
};

// A 16-bit header field and its value.
struct FieldValue {
    const char *name;
    int value;
};

struct HeaderReport {
    int index;                      // 0-based symbol index of the pattern's first symbol
    std::string name;               // the layout's name bytes, raw, zero padding included
    std::vector<FieldValue> fields; // the layout's 16-bit fields, in the order of the tape
    std::vector<std::string> memo;  // the memo's lines: the fields, CRC and CALC
    uint8_t crc = 0;                // stored check byte
    uint8_t calc = 0;               // computed check byte
    Header header;                  // the header bytes as read
    bool agrees() const { return crc == calc; }
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::Written;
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
    std::optional<HeaderReport> header;
    std::vector<BlockRow> candidates;
    int chosenRow = 0;               // 1-based row written; 0: none
    std::string output;              // the output file's path
    int64_t outputSize = -1;         // -1: nothing written
    Digest written;                  // size, SHA-256 and CRC-32 of the bytes written to output
    bool checked = false;            // the written block's check bytes agree
    std::string method = "literal";  // what read the header and block reported, for the reports
    Method reader = Method::Literal; // the decoder that read them: Literal or Robust
    // For a literal block whose check bytes agree over a slip: what became
    // of it. An unconfirmed one is not written.
    SlipCheck slip = SlipCheck::None;
    // When the robust decoder read the recording: what it learned (pulse
    // lengths at the recording's rate, the signal level) and, for a file it
    // could not recover, where its first symbols that did not fit lie.
    std::optional<robust::PulseLengths> lengths;
    double level = 0;
    std::vector<robust::SymbolSpot> unfit;
    FileSpan robustSpan; // where the robust decoder's file lies, when it read the file reported

    // The header's file as a scan would call it: ok only when the header's
    // and the written block's check bytes agree. Only with a header.
    EntryStatus fileStatus() const
    {
        if (!header->agrees())
            return EntryStatus::BadHeader;
        if (outputSize >= 0 && checked)
            return EntryStatus::Ok;
        return candidates.empty() ? EntryStatus::NoBlock : EntryStatus::BadBlock;
    }
};

// Runs the stages on the session's state. Never throws: a failure ends the
// run with status Failed and a message naming the file concerned. Targets
// are checked before the walk, so that a refusal costs no time: the output
// and the symbol file never replace the recording, nor, without force, any
// existing file.
DecodeResult decodeRecording(const DecodeRequest &request, Session &session);

} // namespace t2000
