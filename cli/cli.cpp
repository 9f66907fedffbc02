#include "cli/cli.h"

#include "core/errors.h"
#include "decode/block.h"
#include "decode/header.h"
#include "output/writers.h"
#include "session/headless.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

#ifndef T2000_VERSION
#define T2000_VERSION "unknown"
#endif

namespace t2000 {

namespace {

namespace fs = std::filesystem;

constexpr const char *kProgram = "t2000-cli";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool help = false;
    bool version = false;
    bool command = false; // "decode" was given
    std::string recording;
    int variant = 0;
    int avrlen = kDefaultAvrlen;
    int block = 0; // 0: auto, else the row
    std::string output;
    std::string symbols;
    bool force = false;
    bool json = false;
};

int numberOption(const std::string &name, const std::string &text, int lo, int hi)
{
    int value = 0;
    bool ok = true;
    try {
        value = strToInt(text);
    } catch (const ConvertError &) {
        ok = false;
    }
    if (!ok || value < lo || value > hi)
        throw UsageError(name + " takes a number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + text + "'");
    return value;
}

Options parseArgs(const std::vector<std::string> &args)
{
    Options o;
    bool positionalOnly = false;
    bool recordingSet = false;
    auto positional = [&](const std::string &arg) {
        if (!o.command) {
            if (arg != "decode")
                throw UsageError("unknown command '" + arg + "'");
            o.command = true;
        } else if (!recordingSet) {
            o.recording = arg;
            recordingSet = true;
        } else {
            throw UsageError("unexpected argument '" + arg + "'");
        }
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (positionalOnly || arg.size() < 2 || arg[0] != '-') {
            positional(arg);
            continue;
        }
        if (arg == "--") {
            positionalOnly = true;
            continue;
        }
        // "--name=value" or "--name value"; "-o" takes the next argument.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        auto flag = [&](bool &target) {
            if (inlineValue)
                throw UsageError(name + " takes no value");
            target = true;
        };
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw UsageError(name + " needs a value");
            return args[++i];
        };

        if (name == "--help" || name == "-h") {
            flag(o.help);
        } else if (name == "--version") {
            flag(o.version);
        } else if (name == "--force") {
            flag(o.force);
        } else if (name == "--json") {
            flag(o.json);
        } else if (name == "--variant") {
            o.variant = numberOption(name, value(), 0, 3);
        } else if (name == "--avrlen") {
            o.avrlen = numberOption(name, value(), 0, 100);
        } else if (name == "--block") {
            std::string v = value();
            o.block = v == "auto" ? 0 : numberOption(name, v, 1, kBlockListRows);
        } else if (name == "-o" || name == "--output") {
            o.output = value();
            if (o.output.empty())
                throw UsageError(name + " needs a file name");
        } else if (name == "--symbols") {
            o.symbols = value();
            if (o.symbols.empty())
                throw UsageError(name + " needs a file name");
        } else {
            throw UsageError("unknown option '" + name + "'");
        }
    }
    if (o.help || o.version)
        return o;
    if (!o.command)
        throw UsageError("no command given");
    if (!recordingSet || o.recording.empty())
        throw UsageError("decode needs a recording");
    return o;
}

void printHelp(std::ostream &out)
{
    out << "Usage: " << kProgram << " decode RECORDING [options]\n"
        << "       " << kProgram << " --help | --version\n"
        << "\n"
        << "Recovers the program saved on a T2000 turbo tape from its WAV recording\n"
        << "(unsigned 8-bit mono, 44 kHz) and writes it as an Atari binary load file\n"
        << "(.xex) or, for TurboBasic tapes, as a TurboBasic file (.tba).\n"
        << "\n"
        << "Options:\n"
        << "  --variant N        header variant (default 0):\n";
    for (int item = 0; item < 4; ++item)
        out << "                       " << item << "  " << headerVariant(item).text << '\n';
    out << "  --avrlen N         averaging length in samples, 0 to 100 (default 64)\n"
        << "  --block auto|N     block to write: auto takes the first listed block whose\n"
        << "                     check bytes agree; N takes row N (1 to 9) of the list\n"
        << "  -o, --output FILE  output file (default: the recording's path with .xex or\n"
        << "                     .tba as its extension)\n"
        << "  --force            replace existing output and symbol files\n"
        << "  --symbols FILE     also write the symbol string to FILE\n"
        << "  --json             print the report as one JSON object\n"
        << "  --help             show this text\n"
        << "  --version          show the version\n"
        << "\n"
        << "Exit status: 0 written; 2 usage or input/output error; 3 header not found;\n"
        << "4 no block whose check bytes agree (or the row asked for holds no block).\n";
}

// ---- report helpers

void jsonEscapeChar(std::string &out, unsigned char c)
{
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (c < 0x20 || c >= 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
        out += buf;
    } else {
        out += static_cast<char>(c);
    }
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

// A text (a path or a message) as a JSON string: UTF-8 passes through, and
// any byte outside a well-formed sequence stands for itself (U+0080 to U+00FF).
std::string jsonText(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c >= 0x80 ? utf8Length(s, i) : 0;
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            jsonEscapeChar(out, c);
            ++i;
        }
    }
    return out + "\"";
}

// Raw bytes as a JSON string, each byte one code point (U+0000 to U+00FF).
std::string jsonBytesText(std::string_view s)
{
    std::string out = "\"";
    for (char c : s)
        jsonEscapeChar(out, static_cast<unsigned char>(c));
    return out + "\"";
}

// The name without its zero padding.
std::string_view trimmedName(std::string_view name)
{
    size_t n = name.size();
    while (n > 0 && name[n - 1] == '\0')
        --n;
    return name.substr(0, n);
}

// The name for the plain report, quoted; bytes outside printable ASCII as \xNN.
std::string plainName(std::string_view name)
{
    std::string out = "\"";
    for (char ch : trimmedName(name)) {
        const auto c = static_cast<unsigned char>(ch);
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

std::string padded(std::string s, size_t width)
{
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

// ---- the run

struct Candidate {
    int address;
    std::optional<BlockCheck> check; // none: the block runs past the symbols
    bool agrees() const { return check && check->stored == check->calc; }
};

struct Result {
    int status = kCliWritten;
    std::string message; // why nothing was written
    size_t symbolCount = 0;
    std::optional<HeaderFound> header;
    std::vector<std::string> memo;
    std::vector<Candidate> candidates;
    int chosenRow = 0; // 0: none
    std::string output;
    int64_t outputSize = -1; // -1: nothing written
};

// The progress line while make runs: rewritten in place, at most ten times a
// second, and cleared when make ends, also by an error.
class Progress {
public:
    Progress(HeadlessSession &s, std::ostream &err, bool on) : s_(s), err_(err)
    {
        if (on)
            s_.onStep = [this](int position, int max) { step(position, max); };
    }
    ~Progress()
    {
        s_.onStep = nullptr;
        if (shown_ > 0)
            err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    }

private:
    void step(int position, int max)
    {
        auto now = std::chrono::steady_clock::now();
        if (now < next_)
            return;
        next_ = now + std::chrono::milliseconds(100);
        int percent = max > 0 ? static_cast<int>(static_cast<int64_t>(position) * 100 / max) : 0;
        std::string line = "make: " + std::to_string(percent) + "%, " +
                           std::to_string(s_.state().bits.size()) + " symbols";
        err_ << '\r' << padded(line, shown_) << std::flush;
        shown_ = std::max(shown_, line.size());
    }

    HeadlessSession &s_;
    std::ostream &err_;
    std::chrono::steady_clock::time_point next_{};
    size_t shown_ = 0;
};

bool exists(const std::string &path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool sameFile(const std::string &a, const std::string &b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

// Where a file goes: refuses to replace the recording or, without force, any
// existing file.
void checkTarget(const Options &o, const std::string &path, const char *what)
{
    if (sameFile(path, o.recording))
        throw UsageError(std::string(what) + " '" + path + "' is the recording itself");
    if (!o.force && exists(path))
        throw UsageError(std::string(what) + " '" + path + "' exists; --force replaces it");
}

void writeSymbols(const std::string &bits, const std::string &path)
{
    OutFile f;
    f.create(path);
    f.write(reinterpret_cast<const uint8_t *>(bits.data()), bits.size());
    f.close();
}

// The run's stages, as the window runs them: Open, average, make, Find
// header, the block list, the selection of each listed row (so that every
// row shows its check bytes), the selection of the chosen row once more
// (its block is the one left in blockdata), and to XEX or to TBA.
// IOErrors reach the caller with `where` naming the file concerned.
Result decode(const Options &o, HeadlessSession &session, std::ostream &err, bool progress,
              std::string &where)
{
    Result r;
    const HeaderVariant &variant = headerVariant(o.variant);
    r.output = !o.output.empty()
                   ? o.output
                   : fs::path(o.recording).replace_extension(variant.layout().extension).string();

    TapeState &st = session.state();
    where = o.recording;
    session.open(o.recording);
    // Checked before the walk, so that a refusal costs no time.
    checkTarget(o, r.output, "output file");
    if (!o.symbols.empty()) {
        checkTarget(o, o.symbols, "symbol file");
        if (sameFile(o.symbols, r.output))
            throw UsageError("the symbol file and the output file are the same");
    }
    st.avrlen = o.avrlen;
    session.average();
    {
        Progress line(session, err, progress);
        session.make();
    }
    r.symbolCount = st.bits.size();

    if (!o.symbols.empty()) {
        where = o.symbols;
        writeSymbols(st.bits, o.symbols);
    }

    r.header = findHeader(st, o.variant);
    if (!r.header) {
        r.status = kCliNoHeader;
        r.message = kHeaderNotFound;
        return r;
    }
    r.memo = headerMemoLines(st, r.header->calc);

    for (int address : blockCandidates(st, r.header->hdrpos)) {
        selectData(st, address);
        r.candidates.push_back({address, crcTest(st, address)});
    }
    const int rows = std::min<int>(kBlockListRows, static_cast<int>(r.candidates.size()));

    if (o.block == 0) {
        for (int row = 1; row <= rows && r.chosenRow == 0; ++row)
            if (r.candidates[static_cast<size_t>(row - 1)].agrees())
                r.chosenRow = row;
        if (r.chosenRow == 0) {
            r.status = kCliNoBlock;
            r.message = "no listed block whose check bytes agree; --block N writes row N anyway";
            return r;
        }
    } else {
        if (o.block > rows) {
            r.status = kCliNoBlock;
            r.message = "row " + std::to_string(o.block) + " of the block list is empty";
            return r;
        }
        if (!r.candidates[static_cast<size_t>(o.block - 1)].check) {
            r.status = kCliNoBlock;
            r.message = kIncorrectStart;
            return r;
        }
        r.chosenRow = o.block;
    }

    const size_t chosen = static_cast<size_t>(r.chosenRow - 1);
    if (chosen + 1 != r.candidates.size()) {
        const int address = r.candidates[chosen].address;
        selectData(st, address);
        crcTest(st, address);
    }

    where = r.output;
    if (variant.basic)
        writeTba(st, r.output);
    else
        writeXex(st, r.output);
    r.outputSize = outputSize(st);
    return r;
}

void plainReport(std::ostream &out, const Options &o, const Result &r)
{
    out << "Recording: " << o.recording << '\n';
    out << "Symbols:   " << r.symbolCount << '\n';
    out << "Variant:   " << headerVariant(o.variant).text << '\n';
    if (!r.header) {
        out << "Header:    not found\n";
        out << "Output:    nothing written\n";
        return;
    }
    out << "Header:    at symbol " << r.header->hdrpos - 1 << '\n';
    out << "Name:      " << plainName(r.header->name) << '\n';
    for (const std::string &line : r.memo)
        out << line << '\n';

    out << '\n' << "Row  " << padded("Address", 9) << padded("Crc", 11) << "Calc\n";
    const size_t rows = std::min<size_t>(kBlockListRows, r.candidates.size());
    if (rows == 0)
        out << "1    " << padded("---", 9) << padded("---", 11) << "---\n";
    for (size_t k = 0; k < rows; ++k) {
        const Candidate &c = r.candidates[k];
        std::string crc = c.check ? checkByteCell(c.check->stored) : "";
        std::string calc = c.check ? checkByteCell(c.check->calc) : "";
        std::string line = padded(std::to_string(k + 1), 5) + padded(std::to_string(c.address), 9) +
                           padded(crc, 11) + padded(calc, 11);
        if (!c.check)
            line += "runs past the end of the symbols";
        else if (static_cast<int>(k) + 1 == r.chosenRow)
            line += "written";
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
    if (r.candidates.size() > rows)
        out << "(" << r.candidates.size() - rows << " further candidates lie beyond row "
            << kBlockListRows << ")\n";
    out << '\n';
    if (r.outputSize >= 0)
        out << "Output:    " << r.output << " (" << r.outputSize << " bytes, row " << r.chosenRow
            << ")\n";
    else
        out << "Output:    nothing written\n";
}

void jsonReport(std::ostream &out, const Options &o, const Result &r, const TapeState &st)
{
    const HeaderVariant &variant = headerVariant(o.variant);
    std::string j = "{";
    j += "\"recording\":" + jsonText(o.recording);
    j += ",\"avrlen\":" + std::to_string(o.avrlen);
    j += ",\"symbols\":" + std::to_string(r.symbolCount);
    j += ",\"variant\":" + std::to_string(o.variant);
    j += ",\"variantText\":" + jsonText(variant.text);
    j += ",\"layout\":" + jsonText(variant.layout().name);
    if (r.header) {
        j += ",\"header\":{\"index\":" + std::to_string(r.header->hdrpos - 1);
        j += ",\"name\":" + jsonBytesText(trimmedName(r.header->name));
        j += ",\"nameBytes\":[";
        for (size_t k = 0; k < r.header->name.size(); ++k) {
            if (k > 0)
                j += ',';
            j += std::to_string(static_cast<unsigned char>(r.header->name[k]));
        }
        j += "],\"fields\":{";
        bool first = true;
        for (const HeaderField &f : variant.layout().words) {
            j += std::string(first ? "" : ",") + "\"" + f.name +
                 "\":" + std::to_string(fieldValue(st, f));
            first = false;
        }
        j += "},\"memo\":[";
        for (size_t k = 0; k < r.memo.size(); ++k)
            j += (k > 0 ? "," : "") + jsonText(r.memo[k]);
        j += "],\"crc\":" + std::to_string(storedHeaderCrc(st));
        j += ",\"calc\":" + std::to_string(r.header->calc) + "}";
    } else {
        j += ",\"header\":null";
    }
    j += ",\"candidates\":[";
    for (size_t k = 0; k < r.candidates.size(); ++k) {
        const Candidate &c = r.candidates[k];
        if (k > 0)
            j += ',';
        j += "{\"row\":" + (k < kBlockListRows ? std::to_string(k + 1) : std::string("null"));
        j += ",\"address\":" + std::to_string(c.address);
        if (c.check) {
            j += ",\"crc\":" + std::to_string(c.check->stored);
            j += ",\"calc\":" + std::to_string(c.check->calc);
            j += ",\"pastEnd\":false";
        } else {
            j += ",\"crc\":null,\"calc\":null,\"pastEnd\":true";
        }
        j += '}';
    }
    j += "]";
    j += ",\"chosenRow\":" + (r.chosenRow > 0 ? std::to_string(r.chosenRow) : std::string("null"));
    if (r.outputSize >= 0) {
        j += ",\"output\":" + jsonText(r.output);
        j += ",\"outputSize\":" + std::to_string(r.outputSize);
    } else {
        j += ",\"output\":null,\"outputSize\":null";
    }
    j += ",\"status\":" + std::to_string(r.status);
    j += ",\"message\":" + (r.message.empty() ? std::string("null") : jsonText(r.message));
    j += "}";
    out << j << '\n';
}

} // namespace

int runCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
           bool progress)
{
    Options o;
    try {
        o = parseArgs(args);
    } catch (const UsageError &e) {
        err << kProgram << ": " << e.what() << " (see " << kProgram << " --help)\n";
        return kCliFailed;
    }
    if (o.help) {
        printHelp(out);
        return kCliWritten;
    }
    if (o.version) {
        out << kProgram << ' ' << T2000_VERSION << '\n';
        return kCliWritten;
    }

    std::string where;
    try {
        HeadlessSession session;
        const Result r = decode(o, session, err, progress, where);
        if (o.json)
            jsonReport(out, o, r, session.state());
        else
            plainReport(out, o, r);
        out.flush();
        if (r.status != kCliWritten)
            err << kProgram << ": " << r.message << '\n';
        return r.status;
    } catch (const UsageError &e) {
        err << kProgram << ": " << e.what() << '\n';
        return kCliFailed;
    } catch (const IOError &e) {
        err << kProgram << ": " << where << ": " << e.what() << '\n';
        return kCliFailed;
    } catch (const std::exception &e) {
        err << kProgram << ": " << e.what() << '\n';
        return kCliFailed;
    }
}

} // namespace t2000
