#include "cli/cli.h"

#include "core/errors.h"
#include "decode/block.h"
#include "decode/header.h"
#include "report/decode_report.h"
#include "report/text.h"
#include "session/decode_recording.h"
#include "session/headless.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <stdexcept>

#ifndef T2000_VERSION
#define T2000_VERSION "unknown"
#endif

namespace t2000 {

static_assert(kCliWritten == static_cast<int>(DecodeStatus::Written) &&
              kCliFailed == static_cast<int>(DecodeStatus::Failed) &&
              kCliNoHeader == static_cast<int>(DecodeStatus::NoHeader) &&
              kCliNoBlock == static_cast<int>(DecodeStatus::NoBlock));

namespace {

constexpr const char *kProgram = "t2000-cli";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool help = false;
    bool version = false;
    bool json = false;
    DecodeRequest decode;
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

// The arguments CLI11 left over: an unknown option or a surplus argument.
void refuseExtras(const std::vector<std::string> &extras, bool command)
{
    if (extras.empty())
        return;
    const std::string &arg = extras.front();
    if (arg.size() > 1 && arg[0] == '-')
        throw UsageError("unknown option '" + arg.substr(0, arg.find('=')) + "'");
    throw UsageError((command ? "unexpected argument '" : "unknown command '") + arg + "'");
}

// CLI11's refusal of an option's value in the words of the other refusals;
// any other refusal as CLI11 words it.
std::string parseMessage(const std::string &what)
{
    const std::string override = " was given a disallowed flag override";
    if (size_t at = what.find(override); at != std::string::npos)
        return "--" + what.substr(0, at) + " takes no value";
    const size_t colon = what.find(':');
    if (what.rfind("-", 0) == 0 && colon != std::string::npos &&
        what.find(" missing", colon) != std::string::npos)
        return what.substr(0, colon) + " needs a value";
    return what;
}

// The options that take a value; CLI11 reads them as texts, converted and
// checked after the parse so that each refusal names the range it allows.
struct ValueTexts {
    std::string variant, avrlen, block;
    bool output = false, symbols = false;
};

Options parseArgs(const std::vector<std::string> &args)
{
    Options o;
    ValueTexts texts;
    CLI::App app{"", kProgram};
    app.set_help_flag();
    app.allow_extras();
    auto commonFlags = [&](CLI::App &a) {
        a.add_flag("-h,--help", o.help)->disable_flag_override();
        a.add_flag("--version", o.version)->disable_flag_override();
    };
    commonFlags(app);

    DecodeRequest &d = o.decode;
    CLI::App *decode = app.add_subcommand("decode");
    decode->set_help_flag();
    decode->allow_extras();
    commonFlags(*decode);
    decode->add_option("RECORDING", d.recording);
    auto valued = [&](const char *names, std::string &target) {
        return decode->add_option(names, target)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    valued("--variant", texts.variant);
    valued("--avrlen", texts.avrlen);
    valued("--block", texts.block);
    CLI::Option *output = valued("-o,--output", d.output);
    CLI::Option *symbols = valued("--symbols", d.symbols);
    decode->add_flag("--force", d.force)->disable_flag_override();
    decode->add_flag("--json", o.json)->disable_flag_override();

    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        throw UsageError(parseMessage(e.what()));
    }
    refuseExtras(app.remaining(), false);
    refuseExtras(decode->remaining(), true);
    if (o.help || o.version)
        return o;
    if (!decode->parsed())
        throw UsageError("no command given");
    if (d.recording.empty())
        throw UsageError("decode needs a recording");

    if (decode->count("--variant"))
        d.variant = numberOption("--variant", texts.variant, 0, 3);
    if (decode->count("--avrlen"))
        d.avrlen = numberOption("--avrlen", texts.avrlen, 0, 100);
    if (decode->count("--block"))
        d.block =
            texts.block == "auto" ? 0 : numberOption("--block", texts.block, 1, kBlockListRows);
    if (output->count() && d.output.empty())
        throw UsageError("--output needs a file name");
    if (symbols->count() && d.symbols.empty())
        throw UsageError("--symbols needs a file name");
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

// The progress line while make runs: rewritten in place, at most ten times a
// second, and cleared when the run ends, also by an error.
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
        err_ << '\r' << report::padded(line, shown_) << std::flush;
        shown_ = std::max(shown_, line.size());
    }

    HeadlessSession &s_;
    std::ostream &err_;
    std::chrono::steady_clock::time_point next_{};
    size_t shown_ = 0;
};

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

    try {
        HeadlessSession session;
        DecodeResult r;
        {
            Progress line(session, err, progress);
            r = decodeRecording(o.decode, session);
        }
        if (r.status != DecodeStatus::Failed) {
            if (o.json)
                report::jsonDecodeReport(out, o.decode, r);
            else
                report::plainDecodeReport(out, o.decode, r);
            out.flush();
        }
        if (r.status != DecodeStatus::Written)
            err << kProgram << ": " << r.message << '\n';
        return static_cast<int>(r.status);
    } catch (const std::exception &e) {
        err << kProgram << ": " << e.what() << '\n';
        return kCliFailed;
    }
}

} // namespace t2000
