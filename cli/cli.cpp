/*
 * Turns a command line into one of three runs, a decode of one recording, a scan of many or a
 * merge of scan reports, and returns the process's exit status. The arguments first become one
 * options record, with bad values refused before work starts; that record then steers the run and
 * is copied into the report. A run does its work, writes the optional HTML page, prints the report
 * on one stream and then its messages on standard error. The page comes before the report because
 * a failed page changes the status that a scan or merge report states. Progress lines and signal
 * handlers live in scopes that close before the report is printed.
 */
#include "cli/cli.h"

#include "core/errors.h"
#include "decode/block.h"
#include "decode/header.h"
#include "report/decode_report.h"
#include "report/html_batch.h"
#include "report/merge.h"
#include "report/scan_report.h"
#include "report/text.h"
#include "session/decode_recording.h"
#include "session/scan.h"
#include "session/session.h"
#include "session/targets.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#ifndef T2000_VERSION
// The build may define the version; without it --version prints "unknown" and the code still
// compiles.
#define T2000_VERSION "unknown"
#endif

namespace t2000 {

namespace {

// This name starts the tool's messages, fills the help texts and stands first in the command line
// that the report records.
constexpr const char *kProgram = "t2000-cli";

// One message of the tool on standard error: "t2000-cli: FILE: what". The
// file is named once, also when what names it first; what starts in lower
// case, except the stages' own notices, which keep their words, and a word in
// capitals.
void tell(std::ostream &err, const std::string &file, std::string what)
{
    // Both ways a message may name its file are tried and cut off, since the name is put in front
    // again below. For file a.wav, "a.wav: Cannot open" becomes "Cannot open" here and ends as
    // "t2000-cli: a.wav: cannot open". An empty file name skips the cutting, as its leads would be
    // bare punctuation.
    for (const std::string &lead : {file + ": ", "'" + file + "' "})
        if (!file.empty() && what.rfind(lead, 0) == 0)
            what.erase(0, lead.size());
    // The notices are looked for after the file's name is cut off, since they are recognised by
    // how the text starts.
    const bool notice = what.rfind(kHeaderNotFound, 0) == 0 || what.rfind(kIncorrectStart, 0) == 0;
    // The second letter must be lower case, so "Cannot" is changed and "WAV" is kept. The casts
    // are needed because the character functions are undefined for negative char values.
    if (!notice && what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
        std::islower(static_cast<unsigned char>(what[1])))
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    err << kProgram << ": " << (file.empty() ? "" : file + ": ") << what << '\n';
}

// Marks a fault of the command line as opposed to one of the run: runCli catches it around
// parseArgs alone and adds the pointer to --help. Helpers may also catch it to reword a message,
// as variantOption does.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Converts an option's text to a number in lo to hi, both ends allowed. With lo 0 and hi 100,
// "100" passes, while "101" and "abc" are refused with the same words.
int numberOption(const std::string &name, const std::string &text, int lo, int hi)
{
    int value = 0;
    bool ok = true;
    try {
        value = strToInt(text);
    } catch (const ConvertError &) {
        // The failure is noted rather than thrown here, so that text that is no number and a
        // number out of range share the one refusal below.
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
    // Called once for each level of the parser; with nothing left over it returns, otherwise it
    // throws for the first leftover and does not mention the others.
    if (extras.empty())
        return;
    const std::string &arg = extras.front();
    // A lone "-" counts as an argument, hence the length test. The value is cut from the name, so
    // "--foo=3" is reported as '--foo'; without "=" the search gives npos and the whole text
    // stays.
    if (arg.size() > 1 && arg[0] == '-')
        throw UsageError("unknown option '" + arg.substr(0, arg.find('=')) + "'");
    throw UsageError((command ? "unexpected argument '" : "unknown command '") + arg + "'");
}

// CLI11's refusal of an option's value in the words of the other refusals;
// any other refusal as CLI11 words it.
std::string parseMessage(const std::string &what)
{
    // The match depends on the parser library's own wording. If that wording changes, the text
    // falls through to the last return and is shown as it came. The part before the match is the
    // flag's name without dashes, so "force was given a disallowed flag override" becomes "--force
    // takes no value".
    const std::string override = " was given a disallowed flag override";
    if (size_t at = what.find(override); at != std::string::npos)
        return "--" + what.substr(0, at) + " takes no value";
    const size_t colon = what.find(':');
    // Three things must hold: the text starts with a dash, has a colon, and says " missing" after
    // that colon. Then "--jobs: 1 required TEXT missing" becomes "--jobs needs a value".
    if (what.rfind("-", 0) == 0 && colon != std::string::npos &&
        what.find(" missing", colon) != std::string::npos)
        return what.substr(0, colon) + " needs a value";
    return what;
}

// Which text --help shows: the tool's, or a command's own.
enum class HelpTopic { Tool, Decode, Scan, Report };

// How much the tool says on standard error besides its errors.
enum class Talk { Quiet, Normal, Verbose };

// Filled by parseArgs and read as const by the runs. The scan and report flags are not both set;
// with neither, the command is decode and the decode request is the part in force. After --help or
// --version the values are left unchecked.
struct Options {
    bool help = false;
    HelpTopic helpTopic = HelpTopic::Tool;
    bool version = false;
    bool json = false;
    bool scan = false;               // the command is scan, not decode
    bool report = false;             // the command is report: merge shard reports
    std::vector<std::string> shards; // report's JSON files
    bool reportForce = false;        // report --force: replace an existing page
    Talk talk = Talk::Normal;
    bool toStdout = false; // decode -o -: the program goes to standard output
    // The texts of the options given, for the JSON report's record of them.
    std::string channelText = "auto";
    std::string html; // the HTML page to write, or empty
    DecodeRequest decode;
    std::vector<std::string> recordings; // scan's
    ScanOptions scanOptions;
    // This default holds for decode and report; checkScan replaces it for a scan, by the number
    // given or by the hardware threads.
    int jobs = 1;
};

// Gives kAnyVariant for "auto", else a number from 0 to 3. The number's own refusal is caught and
// replaced, because it would not mention that auto is allowed too.
int variantOption(const std::string &text)
{
    if (text == "auto")
        return kAnyVariant;
    try {
        return numberOption("--variant", text, 0, 3);
    } catch (const UsageError &) {
        throw UsageError("--variant takes auto or a number from 0 to 3, not '" + text + "'");
    }
}

// The return value of parseMethod tells whether the name is known; the starting value of m is not
// returned for an unknown name, as that throws.
Method methodOption(const std::string &text)
{
    Method m = Method::Auto;
    if (!parseMethod(text, m))
        throw UsageError("--method takes literal, robust or auto, not '" + text + "'");
    return m;
}

// The parser of channel names reports a bad name with the program's general Error, which is turned
// into a UsageError here so that runCli treats it as a fault of the command line.
audio::ChannelChoice channelOption(const std::string &text)
{
    try {
        return audio::parseChannel(text);
    } catch (const Error &) {
        throw UsageError("--channel takes auto, left, right, mix or a channel number from 1, "
                         "not '" +
                         text + "'");
    }
}

// An empty string is also what an option that was not given leaves behind, so the count tells the
// two apart: no --html is fine, while --html "" is refused.
void requireFileName(const CLI::Option *option, const std::string &value)
{
    if (option->count() && value.empty())
        throw UsageError(option->get_name() + " needs a file name");
}

// The options that take a value are read as texts, converted and checked
// after the parse, so that each refusal names what the option allows.
struct ValueTexts {
    // Decode and scan each fill a set of their own. A text means something only if its option was
    // given, which the checks find out by the option's count and not by the text being empty.
    std::string variant, avrlen, block, jobs, channel, method;
};

// The values of the options decode and scan share, checked and converted.
void sharedValues(const CLI::App &a, const ValueTexts &t, int &variant, Method &method,
                  audio::ChannelChoice &channel, int &avrlen)
{
    // The references are fields of the scan's or the decode's request. Each is written only if its
    // option was given, so the defaults of that request stay in force otherwise, and these may
    // differ between the two commands.
    if (a.count("--variant"))
        variant = variantOption(t.variant);
    if (a.count("--method"))
        method = methodOption(t.method);
    if (a.count("--channel"))
        channel = channelOption(t.channel);
    if (a.count("--avrlen"))
        avrlen = numberOption("--avrlen", t.avrlen, 0, 100);
}

// Why --out-dir cannot be made, or empty: a missing folder is made, but only
// inside a folder that is there, so that a mistyped path is not made level
// by level. Other faults (a file in the way, a read-only disk) are each
// file's error in the report.
std::string outDirProblem(const std::string &dir)
{
    namespace fs = std::filesystem;
    // Normalising keeps a trailing slash as an empty last name, and the step after it drops that:
    // "tapes/out/" becomes "tapes/out". Without this, the parent looked up below would be the
    // folder itself.
    fs::path path = fs::path(dir).lexically_normal();
    if (path.filename().empty())
        path = path.parent_path();
    // The error code picks the overloads that do not throw; it is not read, since a path that
    // cannot be looked at counts as not there.
    std::error_code ec;
    // The status of the link itself is taken, so a link that points nowhere also counts as there.
    // A bare name such as "out" has no parent path; it goes in the current folder and is accepted.
    if (fs::exists(fs::symlink_status(path, ec)) || !path.has_parent_path())
        return {};
    const fs::path up = path.parent_path();
    // For "box/a/b", b may be missing but box/a must be there. If it is not, the message names
    // box/a, the level to make first.
    if (!fs::exists(fs::symlink_status(up, ec)))
        return "the folder it goes in, '" + up.string() + "', does not exist (make it first)";
    return {};
}

// scan's arguments, checked and converted; outDir: --out-dir was given.
void checkScan(Options &o, const CLI::App &scan, const ValueTexts &t, bool outDir,
               const CLI::Option *html)
{
    // Runs after the arguments behind "--" were added to the recordings, so the emptiness test
    // below sees the full list.
    ScanOptions &so = o.scanOptions;
    // One empty name is enough to refuse the run, even among good ones, so nothing is scanned or
    // written on a half-valid list.
    if (o.recordings.empty() || std::any_of(o.recordings.begin(), o.recordings.end(),
                                            [](const std::string &r) { return r.empty(); }))
        throw UsageError("scan needs one or more recordings");
    sharedValues(scan, t, so.variant, so.method, so.channel, so.avrlen);
    const unsigned threads = std::thread::hardware_concurrency();
    // The library may return 0 when it cannot tell the number of hardware threads, so the default
    // is raised to at least 1. The limit of 1024 is checked for a number given by the user, not
    // for the default.
    o.jobs = scan.count("--jobs") ? numberOption("--jobs", t.jobs, 1, 1024)
                                  : static_cast<int>(std::max(1u, threads));
    // An empty folder name stands for "beside each recording", so --out-dir "" has to be refused
    // here; otherwise it would silently mean the default.
    if (outDir && so.outDir.empty())
        throw UsageError("--out-dir needs a folder name");
    if (outDir)
        if (const std::string why = outDirProblem(so.outDir); !why.empty())
            throw UsageError("--out-dir '" + so.outDir + "': " + why);
    requireFileName(html, o.html);
    // Pictures are asked of the scan only when there is a page to show them on.
    so.pictures = !o.html.empty();
}

// decode's options that name a file.
struct DecodeFiles {
    // These point at options owned by the parser object in parseArgs and are valid only while that
    // object lives.
    const CLI::Option *output, *symbols, *html;
};

// decode's arguments, checked and converted.
void checkDecode(Options &o, const CLI::App &decode, const ValueTexts &t, const DecodeFiles &files)
{
    // Must run after parseArgs has settled the recording, which may come from the plain arguments
    // or from behind "--".
    DecodeRequest &d = o.decode;
    if (d.recording.empty())
        throw UsageError("decode needs a recording");
    sharedValues(decode, t, d.variant, d.method, d.channel, d.avrlen);
    // Rows count from 1, which leaves 0 free to mean auto; optionsJson reads 0 back in the same
    // way. An option that was not given leaves the request's default.
    if (decode.count("--block"))
        d.block = t.block == "auto" ? 0 : numberOption("--block", t.block, 1, kBlockListRows);
    requireFileName(files.output, d.output);
    requireFileName(files.symbols, d.symbols);
    requireFileName(files.html, o.html);
    d.pictures = !o.html.empty();
}

// Declares the options, parses what stands before "--", refuses leftovers, then checks the values
// of the one command given. The order decides which fault is named when there are several: unknown
// options come before --help, and --help before missing recordings and bad values.
Options parseArgs(const std::vector<std::string> &args)
{
    Options o;
    // The parser keeps references to these texts, to the options record and to the local flags, so
    // they are declared before it and must stay in place until the parse is done.
    ValueTexts dt, st;
    CLI::App app{"", kProgram};
    // Removes the library's built-in help flag, so that --help is a plain flag which printHelp
    // answers with the tool's own text.
    app.set_help_flag();
    // Leftover arguments are collected instead of refused by the library, so that refuseExtras can
    // word the refusal.
    app.allow_extras();
    // One command; a second command's name is an argument of the first.
    app.require_subcommand(0, 1);
    // The tool and its commands set the same two fields, so --help and --version work before or
    // after the command's name. Disabling the override makes "--help=no" an error instead of a way
    // to switch the flag off.
    auto commonFlags = [&](CLI::App &a) {
        a.add_flag("-h,--help", o.help)->disable_flag_override();
        a.add_flag("-V,--version", o.version)->disable_flag_override();
    };
    // When an option is repeated the last value wins: "--avrlen 10 --avrlen 20" gives 20. By
    // default the library would refuse the repeat.
    auto valued = [](CLI::App *a, const char *names, std::string &target) {
        return a->add_option(names, target)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    commonFlags(app);
    // Shared by decode and scan. The contradiction between the two flags is checked after the
    // parse, so their order on the command line does not matter.
    bool quiet = false, verbose = false;
    // A command with the options decode and scan share; returns its --html.
    auto command = [&](const char *name, ValueTexts &t, bool &force) {
        // The parser owns the command it returns; the pointer kept here and the pointers to its
        // options stay valid as long as the parser does.
        CLI::App *a = app.add_subcommand(name);
        a->set_help_flag();
        a->allow_extras();
        commonFlags(*a);
        a->add_flag("-q,--quiet", quiet)->disable_flag_override();
        a->add_flag("-v,--verbose", verbose)->disable_flag_override();
        valued(a, "--variant", t.variant);
        valued(a, "--avrlen", t.avrlen);
        valued(a, "--channel", t.channel);
        valued(a, "--method", t.method);
        a->add_flag("--force", force)->disable_flag_override();
        a->add_flag("--json", o.json)->disable_flag_override();
        // Each command has an --html option of its own, all bound to the same field. The option
        // itself is returned because the check for an empty name needs its count.
        return std::pair{a, valued(a, "--html", o.html)};
    };

    DecodeRequest &d = o.decode;
    auto [decode, decodeHtml] = command("decode", dt, d.force);
    // A name without dashes makes a positional argument. It takes a single value, so a second
    // recording ends among the leftovers and is refused as an unexpected argument.
    decode->add_option("RECORDING", d.recording);
    valued(decode, "--block", dt.block);
    CLI::Option *output = valued(decode, "-o,--output", d.output);
    CLI::Option *symbols = valued(decode, "--symbols", d.symbols);

    ScanOptions &so = o.scanOptions;
    auto [scan, scanHtml] = command("scan", st, so.force);
    // Bound to a list, this positional argument takes as many recordings as are given, in their
    // order.
    scan->add_option("RECORDING", o.recordings);
    valued(scan, "--jobs", st.jobs);
    CLI::Option *outDir = valued(scan, "--out-dir", so.outDir);
    bool noCombine = false;
    scan->add_flag("--no-combine", noCombine)->disable_flag_override();
    scan->add_flag("--keep-bad", so.keepBad)->disable_flag_override();

    // Built without the shared helper, since a merge decodes nothing: options such as --variant or
    // --quiet are unknown to it and are refused.
    CLI::App *merge = app.add_subcommand("report");
    merge->set_help_flag();
    merge->allow_extras();
    commonFlags(*merge);
    merge->add_option("REPORT", o.shards);
    merge->add_flag("--json", o.json)->disable_flag_override();
    merge->add_flag("--force", o.reportForce)->disable_flag_override();
    CLI::Option *mergeHtml = valued(merge, "--html", o.html);

    // "--" ends the options: every argument after it is a recording, also
    // one whose name starts with "-".
    const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
    // Without "--" this is the empty range from end to end. For "scan a.wav -- -b.wav" it holds
    // "-b.wav", while the list below holds "a.wav" and then "scan"; the "--" itself is in neither.
    const std::vector<std::string> named(dashes == args.end() ? dashes : dashes + 1, args.end());
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(std::make_reverse_iterator(dashes), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        // The library's exceptions end here, so that callers of parseArgs have a single type for a
        // bad command line.
        throw UsageError(parseMessage(e.what()));
    }
    // The leftovers of the tool itself stand before a command, so they are called unknown
    // commands; those of a command are unexpected arguments of it.
    refuseExtras(app.remaining(), false);
    refuseExtras(decode->remaining(), true);
    refuseExtras(scan->remaining(), true);
    refuseExtras(merge->remaining(), true);
    // The place of --help picks the text: "scan --help" shows the scan's options, while "--help
    // scan" sets the same flag on the tool and keeps the tool's text.
    if (decode->parsed() && decode->count("--help"))
        o.helpTopic = HelpTopic::Decode;
    else if (scan->parsed() && scan->count("--help"))
        o.helpTopic = HelpTopic::Scan;
    else if (merge->parsed() && merge->count("--help"))
        o.helpTopic = HelpTopic::Report;
    // Leaves before the checks of values, so "decode --help" works without a recording and does
    // not complain about a bad --avrlen.
    if (o.help || o.version)
        return o;
    if (quiet && verbose)
        throw UsageError("--quiet and --verbose do not go together");
    o.talk = quiet ? Talk::Quiet : verbose ? Talk::Verbose : Talk::Normal;

    if (merge->parsed()) {
        // Arguments behind "--" follow those before it, so the order on the command line is kept.
        o.shards.insert(o.shards.end(), named.begin(), named.end());
        o.report = true;
        if (o.shards.empty() || std::any_of(o.shards.begin(), o.shards.end(),
                                            [](const std::string &r) { return r.empty(); }))
            throw UsageError("report needs one or more JSON reports of scan");
        requireFileName(mergeHtml, o.html);
        return o;
    }

    if (scan->parsed()) {
        o.recordings.insert(o.recordings.end(), named.begin(), named.end());
        o.scan = true;
        // The options' own counts are passed along because an empty text does not show whether the
        // option was given.
        checkScan(o, *scan, st, outDir->count() > 0, scanHtml);
        // The text is recorded after the check accepted it; if it was not given the record keeps
        // "auto".
        if (scan->count("--channel"))
            o.channelText = st.channel;
        // The flag is stated the other way round on the command line, so without --no-combine the
        // combining is on.
        so.combine = !noCombine;
        return o;
    }
    // With no command, what stands behind "--" is all that is left: "-- a.wav" is refused as the
    // unknown command 'a.wav', an empty line as no command given.
    if (!decode->parsed())
        throw UsageError(named.empty() ? "no command given"
                                       : "unknown command '" + named.front() + "'");
    // Decode takes one recording, whether before or behind "--". For "decode a.wav -- b.wav" the
    // field is already filled, so b.wav is refused by name.
    for (const std::string &recording : named) {
        if (!d.recording.empty())
            throw UsageError("unexpected argument '" + recording + "'");
        d.recording = recording;
    }
    checkDecode(o, *decode, dt, {output, symbols, decodeHtml});
    if (decode->count("--channel"))
        o.channelText = dt.channel;
    // The request keeps "-" as its output, which the reports show; runDecode uses this flag to put
    // a real file in its place.
    o.toStdout = d.output == "-";
    return o;
}

// The default is passed in because the commands differ: decode starts from variant 0, scan from
// auto. The four descriptions come from the header variants' own table, so the help follows it.
void printVariants(std::ostream &out, const char *dflt)
{
    out << "  --variant V        header variant (default " << dflt << "):\n";
    for (int item = 0; item < 4; ++item)
        out << "                       " << item << "     " << headerVariant(item).text << '\n';
    out << "                       auto  the variant whose header check bytes agree\n";
}

// The options decode and scan share, after --variant.
void printShared(std::ostream &out)
{
    out << "  --avrlen N         averaging length in samples, 0 to 100 (default 64)\n"
        << "  --method M         literal (the window's walk), robust (the decoder for worn\n"
        << "                     tapes) or auto (default: literal first, robust for what\n"
        << "                     it does not recover)\n"
        << "  --channel C        the channel that carries the tape: auto (default: the\n"
        << "                     louder one in the tape's band), left, right, mix or N\n";
}

// Shared by decode and scan. The merge prints its own lines, as it has neither --quiet nor
// --verbose and its page holds no pictures.
void printReports(std::ostream &out)
{
    out << "  --json             print the report as one JSON object\n"
        << "  --html FILE        also write the report as a page with pictures to FILE\n"
        << "                     (never a file the run writes; one that exists only with\n"
        << "                     --force)\n"
        << "  -q, --quiet        errors only: no plain report, no notices or warnings\n"
        << "  -v, --verbose      also say on standard error what each stage found\n"
        << "  -h, --help         show this text\n";
}

// Written to the normal output, since the text was asked for. A new topic needs a case of its own,
// because there is no default and an unmatched one prints nothing.
void printHelp(std::ostream &out, HelpTopic topic)
{
    switch (topic) {
    case HelpTopic::Tool:
        out << "Usage: " << kProgram << " decode RECORDING [options]\n"
            << "       " << kProgram << " scan RECORDING... [options]\n"
            << "       " << kProgram << " report REPORT.json... [options]\n"
            << "       " << kProgram << " -h | --help | -V | --version\n"
            << "\n"
            << "Recovers the programs saved on Atari 8-bit cassettes in the T2000 turbo\n"
            << "format from recordings of the tapes, and writes each as an Atari binary load\n"
            << "file (.xex) or, for TurboBasic tapes, as a TurboBasic file (.tba). It reads\n"
            << "WAV (8, 16, 24 and 32 bits, float), AIFF, FLAC, Ogg Vorbis, Opus and MP3,\n"
            << "mono or with any number of channels, at any sample rate.\n"
            << "\n"
            << "Commands:\n"
            << "  decode   one recording, read as the window reads it: its first file\n"
            << "  scan     every file on every recording of a box of tapes\n"
            << "  report   one report of a box scanned in parts (the parts' JSON reports)\n"
            << "\n"
            << "Options:\n"
            << "  -h, --help         show this text\n"
            << "  -V, --version      show the version\n"
            << "\n"
            << "'" << kProgram << " decode --help', '" << kProgram << " scan --help' and '"
            << kProgram << " report --help'\n"
            << "show the options of each command.\n";
        return;
    case HelpTopic::Decode:
        out << "Usage: " << kProgram << " decode RECORDING [options]\n"
            << "\n"
            << "Reads one recording as the window does (average, make, Find header, the\n"
            << "block list) and writes the first listed block whose check bytes agree as\n"
            << "RECORDING.xex, or RECORDING.tba for a TurboBasic header. make's walk ends at\n"
            << "the first long gap: a tape with several files needs scan.\n"
            << "\n"
            << "Options:\n";
        printVariants(out, "0");
        printShared(out);
        out << "  --block auto|N     block to write: auto (default) takes the first listed\n"
            << "                     block whose check bytes agree; N takes row N (1 to 9)\n"
            << "                     of the list, also when its check bytes disagree\n"
            << "  -o, --output FILE  output file (default: the recording's path with .xex or\n"
            << "                     .tba as its extension); - writes it to standard output\n"
            << "                     and the report to standard error\n"
            << "  --force            replace existing output and symbol files\n"
            << "  --symbols FILE     also write the symbol string to FILE\n";
        printReports(out);
        out << "\n"
            << "Exit status: 0 written; 2 usage or input/output error; 3 header not found;\n"
            << "4 no block whose check bytes agree (or the row asked for holds no block).\n";
        return;
    case HelpTopic::Scan:
        out << "Usage: " << kProgram << " scan RECORDING... [options]\n"
            << "\n"
            << "Reads every file on each recording, across silence, noise and the gaps\n"
            << "between files, of any header variant, and writes each good one (header and\n"
            << "block check bytes agree) as NN-NAME.xex or NN-NAME.tba, NN its place on the\n"
            << "tape. A name that holds other bytes is kept and the file takes the next one\n"
            << "(NN-NAME.2.xex, ...). Two files with the same header and block bytes are\n"
            << "reported as copies of each other. Where no reading of a file is ok alone, the\n"
            << "readings with its header on every recording of the run are combined.\n"
            << "\n"
            << "Options:\n";
        printVariants(out, "auto");
        printShared(out);
        out << "  --out-dir DIR      folder for the files (default: beside each recording,\n"
            << "                     named after it without its extension)\n"
            << "  --force            replace files from before the run whose bytes differ\n"
            << "  --keep-bad         also write each bad block's bytes as read (its data\n"
            << "                     bytes and its check byte) as NN-NAME.bad.bin\n"
            << "  --jobs N           recordings scanned at once (default: the hardware threads)\n"
            << "  --no-combine       leave readings of one program apart\n";
        printReports(out);
        out << "\n"
            << "Exit status: 0 every file found was ok and written (or went into a combined\n"
            << "file); 4 a file found is not ok (the good ones are still written); 3 no\n"
            << "header on a recording; 2 usage or input/output error, or a file that could\n"
            << "not be written. Over several recordings the worst wins: 2, then 4, then 3.\n";
        return;
    case HelpTopic::Report:
        out << "Usage: " << kProgram << " report REPORT.json... [options]\n"
            << "\n"
            << "Puts the JSON reports of scans over parts of one box of tapes (each written\n"
            << "by scan --json) into one report, with the totals, files, statuses and exit\n"
            << "status one scan over the whole box gives. The recordings are listed in the\n"
            << "order of the reports given. Copies are found across the parts; readings of\n"
            << "one program are combined only within a part (the merge names those it finds\n"
            << "in two parts).\n"
            << "\n"
            << "Options:\n"
            << "  --json             print the report as one JSON object\n"
            << "  --html FILE        also write the report as a page to FILE (no pictures:\n"
            << "                     the parts' reports hold none)\n"
            << "  --force            replace an existing page\n"
            << "  -h, --help         show this text\n"
            << "\n"
            << "Exit status: that of one scan over the whole box (0, 2, 3 or 4; a part a\n"
            << "signal ended gives 130 or 143); 2 also when a report cannot be read or is\n"
            << "not the JSON report of a scan of this version.\n";
        return;
    }
}

// A progress line on standard error, rewritten in place at most ten times a
// second (always for a final one) and cleared when it goes, also by an
// error. Lines may come from several threads.
class StatusLine {
public:
    explicit StatusLine(std::ostream &err) : err_(err) {}
    ~StatusLine()
    {
        // A line that was shown is covered with as many blanks as the longest one had, and the
        // cursor goes back to the start, so the next message begins on a clean line. If nothing
        // was shown, nothing is written.
        if (shown_ > 0)
            err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    }
    // Whether a line is due now; a final line always is.
    bool due(bool final = false)
    {
        // Asking has an effect: a yes moves the next due time 100 ms on, so a caller who gets it
        // should show a line. The steady clock keeps the pace when the system's time is changed.
        const auto now = std::chrono::steady_clock::now();
        if (now < next_ && !final)
            return false;
        next_ = now + std::chrono::milliseconds(100);
        return true;
    }
    void show(const std::string &line)
    {
        // The carriage return goes back over the old line, and padding to the longest width so far
        // covers its tail: after "99 of 100", a shorter text would otherwise leave stray
        // characters.
        err_ << '\r' << report::padded(line, shown_) << std::flush;
        shown_ = std::max(shown_, line.size());
    }
    // The methods do not take this lock. A caller with several threads holds it across both due
    // and show, as showScan does, so that two threads cannot both find the same line due.
    std::mutex lock;

private:
    std::ostream &err_;
    std::chrono::steady_clock::time_point next_{};
    // The greatest width shown so far; it grows and does not shrink, so blanks of this length
    // cover whatever is on the line.
    size_t shown_ = 0;
};

// make's progress on the session, while the object lives.
class Progress {
public:
    Progress(Session &s, std::ostream &err, bool on) : s_(s), line_(err)
    {
        // The callback keeps a pointer to this object, which therefore must stay where it was
        // built and must not outlive the session. With progress off no callback is set.
        if (on)
            s_.onStep = [this](int position, int max) {
                if (!line_.due())
                    return;
                // The product is taken in 64 bits: position 30,000,000 times 100 is 3,000,000,000,
                // more than a 32-bit int holds. A maximum of 0 gives 0 percent instead of a
                // division by zero.
                const int percent =
                    max > 0 ? static_cast<int>(static_cast<int64_t>(position) * 100 / max) : 0;
                line_.show("make: " + std::to_string(percent) + "%, " +
                           std::to_string(s_.state().bits.size()) + " symbols");
            };
    }
    // This body runs before the members are destroyed, so the session lets go of the callback
    // before the line it draws on is cleared.
    ~Progress() { s_.onStep = nullptr; }

private:
    Session &s_;
    StatusLine line_;
};

// A scan's progress: recordings done of all, and the share of the first one
// still running.
void showScan(StatusLine &line, const ScanProgress &p)
{
    // Held to the end of the function, so that the pacing and the drawing count as one step when
    // several scan threads report at once.
    std::lock_guard<std::mutex> hold(line.lock);
    // The report in which the last recording is done counts as final and is shown even within the
    // 100 ms pause.
    if (!line.due(p.done == p.total))
        return;
    std::string text =
        "scan: " + std::to_string(p.done) + " of " + std::to_string(p.total) + " recordings done";
    // The index counts from 0 and is negative when no recording is running. With current 2 and
    // permille 437 the text says "recording 3 at 43%", as the division cuts the rest off.
    if (p.current >= 0)
        text += "; recording " + std::to_string(p.current + 1) + " at " +
                std::to_string(p.permille / 10) + "%";
    line.show(text);
}

// Writes the HTML page whole, never over a recording nor over a file the
// run wrote (`written`), and over a file from before the run only with
// force; says why it could not.
bool writePage(const std::string &path, const report::HtmlBatch &batch,
               const std::vector<std::string> &recordings, const std::vector<std::string> &written,
               bool force, std::ostream &err)
{
    try {
        // Checked first and whatever force says: a page named like a program just written would
        // destroy the run's own result. Empty names stand for files that were not written and are
        // skipped.
        for (const std::string &w : written)
            if (!w.empty() && sameFile(path, w))
                throw TargetRefused("HTML report '" + path + "' is a file this run wrote ('" + w +
                                    "'); give the page another name");
        // Each recording is compared with the page's path, since the page could hit one that is
        // not the first on the list.
        for (const std::string &r : recordings)
            checkTarget(path, r, force, "HTML report");
        // The page is built in memory after the checks and before the target is touched, so a
        // refused name or a failure while building leaves the old file alone.
        const std::string page = report::htmlReport(batch);
        writeTarget(path, std::vector<uint8_t>(page.begin(), page.end()));
        return true;
    } catch (const TargetRefused &e) {
        // A refused name and a failed write both become a message and a false result, which the
        // callers turn into a failed status. Other exceptions pass on to runCli.
        tell(err, path, e.what());
    } catch (const IOError &e) {
        tell(err, path, e.what());
    }
    return false;
}

// Says so when a recording is no audio at all: libsndfile does not take it
// and it is not the WAV layout read byte by byte. It is still read, byte by
// byte as 8-bit samples, as a raw dump of a tape would be.
void notAudioNotice(std::ostream &err, const std::string &recording,
                    const std::optional<audio::InputInfo> &input)
{
    // Without input information nothing is said, since the recording's own error message covers
    // that case.
    if (input && !input->audio)
        tell(err, recording,
             "not an audio file (neither a WAV, AIFF, FLAC, Ogg or MP3 file nor any other "
             "format libsndfile reads); its bytes were read as 8-bit samples");
}

// The files a scan wrote or found holding their bytes: its programs and its
// kept bad blocks.
std::vector<std::string> scanOutputs(const std::vector<RecordingResult> &results)
{
    std::vector<std::string> paths;
    for (const RecordingResult &r : results)
        for (const FileResult &f : r.files) {
            // A negative size marks a program that is not on the disk; 0 and more mean it was
            // written or found with the same bytes.
            if (f.outputSize >= 0)
                paths.push_back(f.output);
            // Added without a test, so it may be empty for a file with no bad block kept;
            // writePage passes over empty names.
            paths.push_back(f.kept.path);
        }
    return paths;
}

// The signal that asked a scan to end, 0 while none has.
std::atomic<int> stopSignal{0};
// A signal handler may touch an atomic only if it is lock-free; on a platform where it is not, the
// build stops here.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal)
{
    // The handler does nothing but this store, because most library calls, printing included, are
    // not allowed while a signal is handled. The scan looks at the value from its own threads.
    stopSignal.store(signal);
}

// While it lives, SIGINT and SIGTERM ask the scan to end: it takes no further
// recording, finishes those in hand and reports what is on the disk. The
// handler is taken back after the first, so a second signal ends the process
// at once as it would have without.
class StopOnSignal {
public:
    StopOnSignal()
    {
        // Cleared before the handlers go in, so that a signal from an earlier run in the same
        // process does not stop this one, and one that arrives right after is not wiped.
        stopSignal.store(0);
        struct sigaction act {};
        act.sa_handler = onStopSignal;
        sigemptyset(&act.sa_mask);
        // The reset applies to each signal by itself: after a SIGINT, a first SIGTERM is still
        // caught and replaces the stored number.
        act.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &act, &oldInt_);
        ::sigaction(SIGTERM, &act, &oldTerm_);
    }
    // Puts back the actions found at the start, also when the scan ends by an exception, so a
    // caller that runs the tool in its own process keeps its handlers.
    ~StopOnSignal()
    {
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    // A copy would put the old actions back a second time, possibly over handlers set in between.
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;

private:
    struct sigaction oldInt_ {
    }, oldTerm_{};
};

// The exit status a run ended by the signal gives, as a shell reports a
// process the signal ended: 128 and the signal's number.
report::Interruption interruptionBy(int signal, size_t scanned, size_t total)
{
    // SIGINT is 2 and SIGTERM is 15, so the statuses are 130 and 143. The name relies on these two
    // being the signals that StopOnSignal catches.
    return {signal == SIGINT ? "SIGINT" : "SIGTERM", 128 + signal, scanned, total};
}

// In the JSON an option that names nothing is null rather than an empty string, so a reader can
// tell it apart with one test.
report::Json textOrNull(const std::string &s)
{
    return s.empty() ? report::Json(nullptr) : report::Json(report::jsonText(s));
}

// The options in force for the run, as the JSON report records them.
report::Json optionsJson(const Options &o)
{
    using report::Json;
    Json j;
    // A merge has just these three options, so it leaves before the decoding options, whose
    // defaults would look like choices made for it.
    if (o.report) {
        j["json"] = o.json;
        j["html"] = textOrNull(o.html);
        j["force"] = o.reportForce;
        return j;
    }
    const bool scan = o.scan;
    // The scan and the decode keep their values in separate requests; the one not in use holds
    // defaults and must not be recorded.
    const int variant = scan ? o.scanOptions.variant : o.decode.variant;
    j["variant"] = variant == kAnyVariant ? Json("auto") : Json(variant);
    j["avrlen"] = scan ? o.scanOptions.avrlen : o.decode.avrlen;
    j["channel"] = report::jsonText(o.channelText);
    j["method"] = methodName(scan ? o.scanOptions.method : o.decode.method);
    j["force"] = scan ? o.scanOptions.force : o.decode.force;
    if (scan) {
        const ScanOptions &so = o.scanOptions;
        j["keepBad"] = so.keepBad;
        j["combine"] = so.combine;
        j["jobs"] = o.jobs;
        j["outDir"] = textOrNull(so.outDir);
        // Recorded beside the text as given, because a relative folder means something only
        // together with the working directory.
        j["outDirAbsolute"] = so.outDir.empty()
                                  ? Json(nullptr)
                                  : Json(report::jsonText(report::absolutePath(so.outDir)));
    } else {
        j["block"] = o.decode.block == 0 ? Json("auto") : Json(o.decode.block);
        j["output"] = textOrNull(o.decode.output);
        j["symbols"] = textOrNull(o.decode.symbols);
    }
    j["html"] = textOrNull(o.html);
    j["json"] = o.json;
    j["quiet"] = o.talk == Talk::Quiet;
    j["verbose"] = o.talk == Talk::Verbose;
    return j;
}

// --verbose: what each stage found on one recording of a scan.
void tellScanned(std::ostream &err, const RecordingResult &r)
{
    if (r.input)
        tell(err, r.path, "read: " + report::inputLine(*r.input));
    // With neither input information nor symbols there is no stage to tell about; the recording's
    // error is said by runScan.
    if (!r.input && r.symbolCount == 0)
        return;
    tell(err, r.path, "walk: " + std::to_string(r.symbolCount) + " symbols");
    if (r.lengths)
        tell(err, r.path, "robust decoder: " + report::robustLine(*r.lengths, r.level));
    // These point into the recording's own list, which stays unchanged during the call, and are
    // gathered for the summary line at the end.
    std::vector<const FileResult *> files;
    for (const FileResult &f : r.files) {
        files.push_back(&f);
        std::string line = "file " + std::to_string(f.index) + " " +
                           report::plainName(f.entry.header.name) + ": header at " +
                           report::place(f.headerSample) + ", " + f.method;
        // A negative address means that no block was found; 0 is a valid address, so the test is
        // not for zero.
        line += f.entry.blockAddress >= 0 ? ", block at " + report::place(f.blockSample)
                                          : std::string(", no block");
        line += std::string(", ") + statusText(f.entry.status);
        if (f.outputSize >= 0)
            line += ", written to " + f.output;
        tell(err, r.path, line);
    }
    tell(err, r.path, report::summaryLine(files));
}

// --verbose: what each stage of decode found.
void tellDecoded(std::ostream &err, const std::string &recording, const DecodeResult &r)
{
    if (r.input)
        tell(err, recording, "open: " + report::inputLine(*r.input));
    // Without input information the recording was not opened, so the later stages have nothing to
    // say.
    if (!r.input)
        return;
    tell(err, recording, "make: " + std::to_string(r.symbolCount) + " symbols");
    if (r.lengths)
        tell(err, recording, "robust decoder: " + report::robustLine(*r.lengths, r.level));
    // The block list is searched from the header on, so without one the report of the stages ends
    // here.
    if (!r.hasHeader()) {
        tell(err, recording, "find header: no header");
        return;
    }
    const TapeEntry &e = r.file.entry;
    tell(err, recording,
         "find header: " + report::plainName(e.header.name) + " at symbol " +
             std::to_string(e.at().index()) +
             (r.headerAgrees() ? ", check bytes agree" : ", check bytes disagree"));
    // Counts the rows whose check bytes agree. Five candidates with two that agree and row 2 taken
    // give "5 candidates, 2 with agreeing check bytes, row 2 chosen"; the last part is left out
    // when no row was chosen.
    size_t agree = 0;
    for (const BlockRow &row : r.candidates)
        agree += row.agrees() ? 1 : 0;
    tell(err, recording,
         "block list: " + std::to_string(r.candidates.size()) + " candidates, " +
             std::to_string(agree) + " with agreeing check bytes" +
             (r.chosenRow > 0 ? ", row " + std::to_string(r.chosenRow) + " chosen" : ""));
    if (r.file.outputSize >= 0)
        tell(err, recording,
             "output: " + std::to_string(r.file.outputSize) + " bytes to " + r.file.output);
}

// Takes the run's information by value, since a signal adds the interruption to it. Returns a
// number and not an ExitStatus because an interrupted run gives 128 and more.
int runScan(const Options &o, report::RunInfo run, std::ostream &out, std::ostream &err,
            bool progress)
{
    // Declared outside the block below, whose end clears the progress line and puts the signal
    // handlers back before the reports are written.
    std::vector<RecordingResult> results;
    {
        const StopOnSignal stopping;
        // A copy, because the options are const and the stop flag has to be added for this run.
        ScanOptions so = o.scanOptions;
        so.stop = &stopSignal;
        StatusLine line(err);
        // Stays empty when progress is off. The callback set below refers to the line above, so it
        // may be called only while this block lasts.
        std::function<void(const ScanProgress &)> onProgress;
        if (progress)
            onProgress = [&line](const ScanProgress &p) { showScan(line, p); };
        results = scanRecordings(o.recordings, so, o.jobs, onProgress);
        // Read once, so the test and the record use the same signal. One that comes while the last
        // recordings finish also counts: the run is then interrupted after, say, 5 of 5.
        if (const int signal = stopSignal.load())
            run.interrupted = interruptionBy(signal, results.size(), o.recordings.size());
    }
    ExitStatus status = scanStatus(results);
    // Done before the report is printed, so that a page that could not be written shows in the
    // status the report states.
    if (!o.html.empty() && !writePage(o.html, report::htmlBatchOf(results, run, o.html),
                                      o.recordings, scanOutputs(results), o.scanOptions.force, err))
        status = ExitStatus::Failed;
    // --quiet holds back the plain report only; JSON was asked for and is printed in either case.
    if (o.json)
        report::jsonScanReport(out, results, status, run);
    else if (o.talk != Talk::Quiet)
        report::plainScanReport(out, results, status, run);
    // Sends the report out before the messages that follow on the other stream, which keeps their
    // order when both go to one terminal.
    out.flush();
    // A fault of the folder (one that cannot be made, a file in its way) is
    // every file's message: it is said once.
    std::set<std::string> said;
    // Only the message is remembered, not the file, so a text shared by ten files is printed once,
    // under the first recording that has it.
    auto say = [&](const std::string &file, const std::string &message) {
        if (!message.empty() && said.insert(message).second)
            tell(err, file, message);
    };
    for (const RecordingResult &r : results) {
        if (o.talk == Talk::Verbose)
            tellScanned(err, r);
        if (o.talk != Talk::Quiet)
            notAudioNotice(err, r.path, r.input);
        say(r.path, r.message);
        for (const FileResult &f : r.files) {
            say(r.path, f.message);
            say(r.path, f.kept.message);
        }
    }
    // The interruption outweighs the status of the files: even if the recordings scanned so far
    // were fine, the caller learns that the box was not finished.
    if (run.interrupted) {
        err << kProgram << ": interrupted by " << run.interrupted->signal << " after "
            << results.size() << " of " << o.recordings.size() << " recordings\n";
        return run.interrupted->exitStatus;
    }
    return exitCode(status);
}

// A folder of the temporary files' place that goes with the object, and
// what is in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::error_code ec;
        std::string pattern =
            (std::filesystem::temp_directory_path(ec) / "t2000-cli-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself and makes the folder for this user alone,
        // which is why the string is not const and is kept as the path afterwards.
        if (ec || !::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder for the program: " +
                                     std::string(std::strerror(errno)));
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        // The form with an error code is used because a destructor must not throw; a folder that
        // cannot be removed is left behind without a word.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Two objects with the same path would have the first one to go delete the other's files.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<uint8_t> fileBytes(const std::string &path)
{
    // Binary mode and stream-buffer iterators keep the bytes as they are, blanks and line ends
    // included.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ExitStatus runDecode(const Options &o, const report::RunInfo &run, std::ostream &out,
                     std::ostream &err, bool progress)
{
    // Declared before the progress object, which holds a reference to it and clears its callback
    // on the way out.
    Session session;
    DecodeResult r;
    // With -o -, the program is written whole to a scratch file first, so
    // that standard output gets it only once it is known good, and the
    // reports go to standard error.
    std::optional<ScratchFolder> scratch;
    // The copy's output may be changed to the scratch file, while the original keeps the "-" the
    // user gave and goes to the reports.
    DecodeRequest request = o.decode;
    if (o.toStdout) {
        scratch.emplace();
        request.output = scratch->file("program");
    }
    {
        // Its scope ends with the decoding, so the progress line is gone before the program or a
        // report is written.
        Progress line(session, err, progress);
        r = decodeRecording(request, session);
    }
    if (o.toStdout) {
        if (r.file.outputSize >= 0) {
            const std::vector<uint8_t> bytes = fileBytes(request.output);
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            // Flushed before the stream is tested, because a full disk or a closed pipe may show
            // only when the buffer is written out.
            out.flush();
            if (!out) {
                r.status = ExitStatus::Failed;
                r.message = "standard output: the program could not be written";
                // A negative size is the sign for "not written", so the messages below do not
                // claim an output that did not arrive.
                r.file.outputSize = -1;
            }
        }
        // Replaces the scratch path, which is deleted when this function ends and would mean
        // nothing in a report.
        r.file.output = "-";
    }
    // Standard output carries the program's bytes when -o - was given, so report text must not be
    // mixed into them.
    std::ostream &text = o.toStdout ? err : out;
    if (o.json)
        report::jsonDecodeReport(text, o.decode, r, run);
    else if (o.talk != Talk::Quiet)
        report::plainDecodeReport(text, o.decode, r, run);
    text.flush();
    // Kept apart from the result's own status: a failed page changes the exit status, while the
    // last message below still depends on how the decoding went.
    ExitStatus status = r.status;
    if (!o.html.empty() &&
        !writePage(o.html, report::htmlBatchOf(o.decode, r, run, o.html), {o.decode.recording},
                   {r.file.output, o.decode.symbols}, o.decode.force, err))
        status = ExitStatus::Failed;
    const std::string &recording = o.decode.recording;
    if (o.talk == Talk::Verbose)
        tellDecoded(err, recording, r);
    if (o.talk != Talk::Quiet) {
        // Meant for a row the user asked for by number: it is written although its check bytes
        // disagree, so the run counts as written and the doubt is told here.
        if (r.file.outputSize >= 0 && !r.checked)
            tell(err, recording,
                 "warning: the check bytes of row " + std::to_string(r.chosenRow) +
                     " disagree; its block is written as it is");
        notAudioNotice(err, recording, r.input);
    }
    // Told at each level of talk, --quiet included, since it gives the reason for the failure.
    if (r.status != ExitStatus::Written)
        tell(err, recording, r.message);
    return status;
}

// Reads the shards' reports and writes the merged report as scan writes
// its own: the page first, then the report, then what the merge noticed.
int runReport(const Options &o, const report::RunInfo &run, std::ostream &out, std::ostream &err)
{
    // The reports are read and parsed before anything is written, so one bad part ends the merge
    // without a page or a partial report. Their order here is the order of the recordings in the
    // result.
    std::vector<report::ShardReport> shards;
    for (const std::string &path : o.shards) {
        std::error_code ec;
        // Asked first, because opening a folder as a file can succeed on some systems and fail
        // only on reading, which would lead to a misleading message.
        if (std::filesystem::is_directory(path, ec)) {
            tell(err, path, "is a folder, not a JSON report of scan");
            return exitCode(ExitStatus::Failed);
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            tell(err, path, std::string("cannot be read: ") + std::strerror(errno));
            return exitCode(ExitStatus::Failed);
        }
        const std::string json{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        try {
            shards.push_back({path, report::parseScanReport(json)});
        } catch (const report::MergeRefused &e) {
            tell(err, path, e.what());
            return exitCode(ExitStatus::Failed);
        }
    }
    // Not const, because a page that cannot be written still changes the status before the report
    // is printed.
    report::MergedReport m = report::mergeScanReports(shards, run);
    if (!o.html.empty()) {
        report::HtmlBatch batch = report::htmlBatchOf(m.results, m.run, o.html);
        // The shards' reports hold no pictures; a recording without an error
        // was walked.
        for (size_t k = 0; k < batch.recordings.size() && k < m.results.size(); ++k)
            if (m.results[k].message.empty())
                batch.recordings[k].error.clear();
        // The shard reports are passed in the place of recordings, so the page cannot replace one
        // of its own sources. The list of written files is empty, as a merge writes no programs.
        if (!writePage(o.html, batch, o.shards, {}, o.reportForce, err)) {
            m.status = ExitStatus::Failed;
            // A part ended by a signal keeps its exit status of 130 or 143, even when the page
            // failed too.
            if (!m.run.interrupted)
                m.exitStatus = exitCode(m.status);
            // The JSON was built during the merge, so its status is set again here to agree with
            // the one returned.
            m.json["status"] = m.exitStatus;
        }
    }
    if (o.json)
        out << report::jsonLine(m.json) << '\n';
    else
        report::plainMergedReport(out, m);
    out.flush();
    for (const std::string &warning : m.warnings)
        err << kProgram << ": " << warning << '\n';
    return m.exitStatus;
}

} // namespace

// Runs in the caller's process and writes to the streams it is given, so it can be called several
// times and with string streams. It returns the exit status and does not end the process.
int runCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
           bool progress)
{
    Options o;
    try {
        o = parseArgs(args);
    } catch (const UsageError &e) {
        err << kProgram << ": " << e.what() << " (see " << kProgram << " --help)\n";
        return exitCode(ExitStatus::Failed);
    }
    // Help is looked at before the version, so with both flags given the help is shown.
    if (o.help) {
        printHelp(out, o.helpTopic);
        return exitCode(ExitStatus::Written);
    }
    if (o.version) {
        out << kProgram << ' ' << T2000_VERSION << '\n';
        return exitCode(ExitStatus::Written);
    }
    // The reports name the run's start, its command line and its options.
    report::RunInfo run = report::currentRun();
    // The arguments come without the program's name, so it is put in front to make the record a
    // whole command line.
    run.commandLine.push_back(kProgram);
    run.commandLine.insert(run.commandLine.end(), args.begin(), args.end());
    std::error_code ec;
    // If the working folder cannot be found, as when it was deleted, the error code keeps this
    // from throwing and the record holds an empty text.
    run.workingDirectory = std::filesystem::current_path(ec).string();
    run.options = optionsJson(o);
    try {
        if (o.report)
            return runReport(o, run, out, err);
        // The scan gives a number of its own because of the signal statuses, while decode's status
        // still has to be turned into one.
        return o.scan ? runScan(o, run, out, err, progress)
                      : exitCode(runDecode(o, run, out, err, progress));
    } catch (const std::exception &e) {
        // The last stop for faults that the runs do not handle themselves, such as a scratch
        // folder that cannot be made: they become one line and the failed status instead of ending
        // the process.
        err << kProgram << ": " << e.what() << '\n';
        return exitCode(ExitStatus::Failed);
    }
}

} // namespace t2000
