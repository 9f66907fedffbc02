// The HTML report: one self-contained page (inline SVG and CSS, no scripts,
// fonts or images from elsewhere) for a batch of recordings. Per recording it
// shows a timeline of the whole recording with every header and data block
// where it lies, the histogram of the pulses' low-run lengths with the bounds
// that sort them into symbols, the numbers of every file, and for each file
// that did not come back whole a waveform strip of the place where it failed.
//
// The page is built from the plain structs below, which the caller fills from
// whatever found the files; the writer knows nothing of how they were found.
// Every text in them (paths, Atari names, field values) is written escaped.
#pragma once

#include "core/timing.h"
#include "decode/tape_scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace t2000::report {

// One header or data block on the timeline, in seconds from the recording's
// start.
struct TimelineItem {
    enum class Kind { Header, Block };
    Kind kind = Kind::Header;
    double start_s = 0;
    double end_s = 0;
    EntryStatus status = EntryStatus::Ok; // the status the item is coloured by
    std::string label; // the file's Atari name, raw bytes (padding dropped when shown)
    int file = -1;     // index into HtmlRecording::files, or -1
};

// The recording's level along the timeline: per column the lowest and the
// highest sample, from -1 to 1.
struct Envelope {
    std::vector<float> low, high;
};

// Low-run lengths counted per length in samples at 44,100 Hz.
struct PulseHistogram {
    std::vector<uint64_t> counts; // counts[L]: the runs of L samples
    uint64_t longer = 0;          // the runs of counts.size() samples or more
    uint64_t total() const;
};

// The run lengths, in samples at 44,100 Hz, that make a "0": shortMin to
// shortMax, both taken in. Shorter runs are "5", longer ones "1". The
// literal walk's bounds are 3 and 8. The histogram draws them at the edges of
// those bins, at shortMin - 1/2 and shortMax + 1/2; a learned cut "longer than
// c is a 1" is therefore shortMax = c - 1/2.
struct PulseBounds {
    double shortMin = timing::kShortestZero;
    double shortMax = timing::kLongestZero;
};

// One file of a recording with the numbers of the plain report.
struct HtmlFile {
    int index = 0;    // its place on the tape, from 1
    std::string name; // the Atari name, raw bytes (zero padding is dropped when shown)
    EntryStatus status = EntryStatus::Ok;
    // The plain report's fields in their order, label and value (for example
    // {"variant", "0"}, {"FROM", "$3000"}, {"header at", "12345 (0.280 s)"},
    // {"output", "01-GAME.xex"}). Files may have different fields; the table
    // has a column for every label any file has.
    std::vector<std::pair<std::string, std::string>> fields;
    // Fields whose value names a file beside the page: label and the file's
    // path relative to the page's folder, written as a link.
    std::vector<std::pair<std::string, std::string>> links = {};
    // Good, but its bytes could not be put on the disk: shown as "not
    // written" and not counted as ok.
    bool notWritten = false;
};

// A symbol under a waveform strip.
struct StripSymbol {
    int64_t offset = 0; // the first sample of its low run, from the strip's first sample
    int length = 0;     // the low run's length in samples
    char symbol = '0';
    bool misfit = false; // drawn marked: a symbol that did not fit
};

// 20 to 100 ms of the recording around the place where a file failed.
struct WaveStrip {
    int file = -1;            // index into HtmlRecording::files, or -1
    int64_t first_sample = 0; // the sample number of samples[0] in the recording
    int64_t focus_sample = 0; // the place the strip is cut around (marked)
    int sample_rate = timing::kSampleRate;
    // The rate the page numbers the recording's samples at: its own.
    double number_rate = timing::kSampleRate;
    std::vector<float> samples; // -1 to 1
    std::vector<StripSymbol> symbols;
    std::string caption;   // what the strip shows, e.g. "first symbols that did not fit"
    double time_s() const; // the focus's time in the recording
    // The focus as a sample of the recording at number_rate.
    int64_t focus_number() const;
};

struct HtmlRecording {
    std::string path; // as given; bytes that are not UTF-8 are shown as Latin-1
    double duration_s = 0;
    std::string input_format; // e.g. "WAV, 8-bit unsigned mono"
    std::string method;       // e.g. "literal walk"
    int sample_rate = timing::kSampleRate;
    std::string error;  // the recording could not be read: the message, and nothing else is drawn
    int64_t size = -1;  // the recording file's size in bytes; -1: unknown
    std::string sha256; // and its SHA-256, or empty
    std::vector<TimelineItem> timeline;
    std::optional<Envelope> envelope;
    PulseHistogram histogram;
    PulseBounds literal;
    std::optional<PulseBounds> learned;
    std::vector<HtmlFile> files;
    std::vector<WaveStrip> strips;
};

struct HtmlBatch {
    std::string title = "T2000 tape report";
    std::string generator; // what wrote the page, e.g. "t2000-cli 1.0.0"; empty: not said
    std::string date;      // when, ISO 8601 UTC
    // Why the run ended early, e.g. "Interrupted by SIGTERM after 2 of 5
    // recordings."; empty: it went to its end.
    std::string interrupted;
    std::vector<HtmlRecording> recordings;
};

// The whole page, UTF-8.
std::string htmlReport(const HtmlBatch &batch);

// Text for the page with & < > " ' escaped. htmlText takes a path or a
// message: well-formed UTF-8 passes through, any other byte stands for its
// Latin-1 code point. htmlBytes takes raw bytes (an Atari name): each byte is
// its Latin-1 code point. Control characters are written visibly as \xNN.
std::string htmlText(std::string_view s);
std::string htmlBytes(std::string_view s);

// A relative path as a link target: every byte outside the letters, digits,
// "-", ".", "_", "~" and "/" percent-encoded, so that any file name reads back
// as its own bytes; a first segment with a ":" gets "./" before it, so that it
// never reads as a scheme.
std::string hrefOf(std::string_view path);

} // namespace t2000::report
