// Texts as the reports carry them. The JSON reports are built with
// nlohmann::json, whose strings are UTF-8; these turn the recording's bytes
// into such strings without losing any of them.
#pragma once

#include "audio/import.h"
#include "core/digest.h"
#include "robust/recover.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace t2000::report {

// Objects keep their keys in the order they were added.
using Json = nlohmann::ordered_json;

// The length of the well-formed UTF-8 sequence at s[i] (not overlong, no
// surrogate, at most U+10FFFF), with its code point in cp; 0 when there is
// none.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t &cp);

// A text (a path or a message) as a JSON string: well-formed UTF-8 passes
// through, and any byte outside a well-formed sequence stands for itself
// (U+0080 to U+00FF).
std::string jsonText(std::string_view s);

// Whether s is well-formed UTF-8 throughout.
bool wellFormedUtf8(std::string_view s);

// For a path that is not well-formed UTF-8, whose jsonText has lost which
// bytes it held, adds them to j as key + "Bytes", an array of byte values;
// a path in UTF-8 adds nothing. Called after j's other keys, so that their
// order stays as scripts know it.
void addPathBytes(Json &j, const std::string &key, std::string_view path);

// Raw bytes (an Atari name) as a JSON string, each byte one code point
// (U+0000 to U+00FF).
std::string jsonBytes(std::string_view s);

// A report as one line of JSON. Every character outside ASCII is written as
// a \u escape, so that a byte of a name reads back as one code point.
std::string jsonLine(const Json &j);

// The name without its padding: trailing zeros and spaces dropped.
std::string_view trimmedName(std::string_view name);

// The name for the plain report, quoted and without its padding; bytes
// outside printable ASCII as \xNN.
std::string plainName(std::string_view name);

// What the audio import found in the recording, for the reports: the JSON
// "input" section, and its plain line ("WAV 16-bit stereo 48,000 Hz, right
// channel, converted, 180.0 s").
Json inputJson(const audio::InputInfo &info);
std::string inputLine(const audio::InputInfo &info);

// What the robust decoder learned of a recording, for the reports: the
// pulse lengths (pilot, "0", "1", in samples at the recording's rate) and the
// signal level; and where a file's first symbols that did not fit lie.
Json robustJson(const robust::PulseLengths &lengths, double level);
std::string robustLine(const robust::PulseLengths &lengths, double level);
Json unfitJson(const std::vector<robust::SymbolSpot> &unfit);
std::string unfitLine(const std::vector<robust::SymbolSpot> &unfit);

// Who wrote a report and when, so that an archive can tell: the tool's
// version and the start of the run, ISO 8601 in UTC ("2026-12-24T18:25:18Z").
// A run that a signal ended early: the signal's name ("SIGINT", "SIGTERM"),
// the exit status it gives (130, 143) and the recordings scanned of those given.
struct Interruption {
    std::string signal;
    int exitStatus = 0;
    size_t scanned = 0;
    size_t total = 0;
};
struct RunInfo {
    std::string version;
    std::string date;
    std::optional<Interruption> interrupted; // none: the run went to its end
    // The command line as given, the program's name first; empty: not said.
    std::vector<std::string> commandLine;
    // The run's options as the JSON report records them (the values in
    // force, defaults included); null: not said.
    Json options;
    // The folder the run's relative paths start from; empty: not said.
    std::string workingDirectory;
};
// The keys commandLine, workingDirectory and options of run, added to j (the
// top level of a JSON report).
void addRunJson(Json &j, const RunInfo &run);
// The path made absolute against the working folder, lexically (a
// symbolic link is not followed); the path itself when that fails.
std::string absolutePath(const std::string &path);
// This build's version and the time now.
RunInfo currentRun();
std::string isoDate(std::time_t t);

// A digest in the plain report: "SHA-256 <64 digits>, CRC-32 <8 digits>,
// 1234 bytes"; without the CRC-32 for a recording.
std::string digestLine(const Digest &d, bool crc = true);

// s padded with spaces to width.
std::string padded(std::string s, size_t width);

} // namespace t2000::report
