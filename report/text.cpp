/*
 * Builds the strings and JSON values the plain and JSON reports are made of. Byte handling rests
 * on decodeUtf8: jsonText and wellFormedUtf8 walk a text with it, and addPathBytes adds a path's
 * raw bytes only where that walk fails. The audio input, the robust decoder's pulse lengths and
 * the unfit symbols each have a JSON form and a plain line made from the same values. No function
 * keeps state between calls.
 */
#include "report/text.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#ifndef T2000_VERSION
#define T2000_VERSION "unknown"
#endif

namespace t2000::report {

namespace {

// A code point below U+0100 in UTF-8.
void appendLatin1(std::string &out, unsigned char c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // Two bytes hold the eight bits: 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

size_t decodeUtf8(std::string_view s, size_t i, uint32_t &cp)
{
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. 0xC0 and 0xC1 could only start overlong forms, and 0xF5
    // upwards lies past U+10FFFF. ASCII gives 0 too, so callers must handle bytes below 0x80
    // themselves; i must lie inside s.
    const size_t n = c >= 0xF0 && c <= 0xF4  ? 4
                     : c >= 0xE0 && c < 0xF0 ? 3
                     : c >= 0xC2 && c < 0xE0 ? 2
                                             : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    // The lead byte keeps 5, 4 or 3 payload bits and each later byte adds 6: E2 82 AC goes 0x2,
    // 0x82, 0x20AC. cp may be overwritten even when the result is 0.
    cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not
    // well-formed.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

std::string jsonText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        const size_t n = c >= 0x80 ? decodeUtf8(s, i, cp) : 0;
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            appendLatin1(out, c);
            // Only one byte is consumed after a failed sequence, since the next may start a good
            // one: C3 41 gives U+00C3 and "A". ASCII takes this branch as well and passes
            // unchanged.
            ++i;
        }
    }
    return out;
}

bool wellFormedUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        // ASCII counts as length 1 here because decodeUtf8 returns 0 for it.
        const size_t n = static_cast<unsigned char>(s[i]) >= 0x80 ? decodeUtf8(s, i, cp) : 1;
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void addPathBytes(Json &j, const std::string &key, std::string_view path)
{
    if (wellFormedUtf8(path))
        return;
    Json bytes = Json::array();
    // Without the cast, bytes from 0x80 up would come out negative where char is signed.
    for (char c : path)
        bytes.push_back(static_cast<unsigned char>(c));
    j[key + "Bytes"] = std::move(bytes);
}

std::string jsonBytes(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // Nothing is decoded, unlike in jsonText: C3 A9 stays two code points, U+00C3 and U+00A9.
    for (char c : s)
        appendLatin1(out, static_cast<unsigned char>(c));
    return out;
}

std::string jsonLine(const Json &j)
{
    // Indent -1 keeps the dump on one line. dump throws on a string that is not valid UTF-8, so
    // raw bytes must go through jsonText or jsonBytes first.
    return j.dump(-1, ' ', true);
}

std::string_view trimmedName(std::string_view name)
{
    size_t n = name.size();
    while (n > 0 && (name[n - 1] == '\0' || name[n - 1] == ' '))
        --n;
    return name.substr(0, n);
}

std::string plainName(std::string_view name)
{
    std::string out = "\"";
    for (char ch : trimmedName(name)) {
        const auto c = static_cast<unsigned char>(ch);
        // The backslash is escaped too, so that a name holding the characters \x41 differs from an
        // escaped byte.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

Json inputJson(const audio::InputInfo &info)
{
    Json j;
    j["container"] = info.container;
    j["sampleFormat"] = info.sampleFormat;
    j["sampleRate"] = info.sampleRate;
    j["channels"] = info.channels;
    j["channel"] = audio::channelName(info);
    j["converted"] = info.converted;
    j["seconds"] = info.seconds;
    return j;
}

std::string inputLine(const audio::InputInfo &info)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", info.seconds);
    std::string line = info.container + " " + info.sampleFormat + ", " +
                       std::to_string(info.channels) +
                       (info.channels == 1 ? " channel" : " channels") + ", " +
                       std::to_string(info.sampleRate) + " Hz";
    if (info.channels > 1)
        line += ", " + audio::channelName(info) + " used";
    line += info.converted ? ", converted" : ", read byte by byte";
    return line + ", " + seconds;
}

Json robustJson(const robust::PulseLengths &lengths, double level)
{
    Json j;
    j["pilot"] = lengths.pilot;
    j["zero"] = lengths.zero;
    j["one"] = lengths.one;
    j["level"] = level;
    return j;
}

std::string robustLine(const robust::PulseLengths &lengths, double level)
{
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "pulses pilot %.1f, \"0\" %.1f, \"1\" %.1f samples; signal level %.3f",
                  lengths.pilot, lengths.zero, lengths.one, level);
    return buf;
}

Json unfitJson(const std::vector<robust::SymbolSpot> &unfit)
{
    Json a = Json::array();
    for (const robust::SymbolSpot &s : unfit) {
        Json j;
        j["symbol"] = std::string(1, s.symbol);
        j["sample"] = std::llround(s.sample);
        j["seconds"] = s.seconds;
        a.push_back(std::move(j));
    }
    return a;
}

std::string unfitLine(const std::vector<robust::SymbolSpot> &unfit)
{
    std::string line;
    // Lists at most four times, while unfitJson lists every spot; a fifth shows only as ", ...".
    for (size_t k = 0; k < unfit.size() && k < 4; ++k) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s%.4f s", k > 0 ? ", " : "", unfit[k].seconds);
        line += buf;
    }
    if (unfit.size() > 4)
        line += ", ...";
    return line;
}

std::string padded(std::string s, size_t width)
{
    // A text already at or past width comes back uncut; width counts bytes.
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

// The date is the moment of this call. Command line, folder and options stay unset, which
// addRunJson writes as null.
RunInfo currentRun()
{
    RunInfo run;
    run.version = T2000_VERSION;
    run.date = isoDate(std::time(nullptr));
    return run;
}

void addRunJson(Json &j, const RunInfo &run)
{
    Json line = Json::array();
    for (const std::string &arg : run.commandLine)
        line.push_back(jsonText(arg));
    j["commandLine"] = run.commandLine.empty() ? Json(nullptr) : std::move(line);
    j["workingDirectory"] =
        run.workingDirectory.empty() ? Json(nullptr) : Json(jsonText(run.workingDirectory));
    j["options"] = run.options;
    addPathBytes(j, "workingDirectory", run.workingDirectory);
}

std::string absolutePath(const std::string &path)
{
    // With the error code, a filesystem failure returns the path as given instead of throwing.
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

std::string isoDate(std::time_t t)
{
    std::tm utc{};
    // Starts empty so that a time gmtime_r cannot convert gives an empty string.
    char buf[32] = "";
    if (gmtime_r(&t, &utc))
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

std::string digestLine(const Digest &d, bool crc)
{
    std::string line = "SHA-256 " + d.sha256;
    if (crc)
        line += ", CRC-32 " + crc32Hex(d.crc32);
    return line + ", " + std::to_string(d.size) + (d.size == 1 ? " byte" : " bytes");
}

} // namespace t2000::report
