#include "cli/cli.h"

#include "core/errors.h"
#include "decode/block.h"
#include "decode/header.h"
#include "report/decode_report.h"
#include "report/html_batch.h"
#include "report/scan_report.h"
#include "report/text.h"
#include "session/decode_recording.h"
#include "session/scan.h"
#include "session/session.h"
#include "session/targets.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>

#ifndef T2000_VERSION
#define T2000_VERSION "unknown"
#endif

namespace t2000 {

namespace {

constexpr const char *kProgram = "t2000-cli";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

// Which text --help shows: the tool's, or a command's own.
enum class HelpTopic { Tool, Decode, Scan };

struct Options {
    bool help = false;
    HelpTopic helpTopic = HelpTopic::Tool;
    bool version = false;
    bool json = false;
    bool scan = false; // the command is scan, not decode
    std::string html;  // the HTML page to write, or empty
    DecodeRequest decode;
    std::vector<std::string> recordings; // scan's
    ScanOptions scanOptions;
    int jobs = 1;
};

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

Method methodOption(const std::string &text)
{
    Method m = Method::Auto;
    if (!parseMethod(text, m))
        throw UsageError("--method takes literal, robust or auto, not '" + text + "'");
    return m;
}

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

void requireFileName(const CLI::Option *option, const std::string &value)
{
    if (option->count() && value.empty())
        throw UsageError(option->get_name() + " needs a file name");
}

// The options that take a value are read as texts, converted and checked
// after the parse, so that each refusal names what the option allows.
struct ValueTexts {
    std::string variant, avrlen, block, jobs, channel, method;
};

// The values of the options decode and scan share, checked and converted.
void sharedValues(const CLI::App &a, const ValueTexts &t, int &variant, Method &method,
                  audio::ChannelChoice &channel, int &avrlen)
{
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
    fs::path path = fs::path(dir).lexically_normal();
    if (path.filename().empty())
        path = path.parent_path();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec)) || !path.has_parent_path())
        return {};
    const fs::path up = path.parent_path();
    if (!fs::exists(fs::symlink_status(up, ec)))
        return "the folder it goes in, '" + up.string() + "', does not exist (make it first)";
    return {};
}

// scan's arguments, checked and converted; outDir: --out-dir was given.
void checkScan(Options &o, const CLI::App &scan, const ValueTexts &t, bool outDir,
               const CLI::Option *html)
{
    ScanOptions &so = o.scanOptions;
    if (o.recordings.empty() || std::any_of(o.recordings.begin(), o.recordings.end(),
                                            [](const std::string &r) { return r.empty(); }))
        throw UsageError("scan needs one or more recordings");
    sharedValues(scan, t, so.variant, so.method, so.channel, so.avrlen);
    const unsigned threads = std::thread::hardware_concurrency();
    o.jobs = scan.count("--jobs") ? numberOption("--jobs", t.jobs, 1, 1024)
                                  : static_cast<int>(std::max(1u, threads));
    if (outDir && so.outDir.empty())
        throw UsageError("--out-dir needs a folder name");
    if (outDir)
        if (const std::string why = outDirProblem(so.outDir); !why.empty())
            throw UsageError("--out-dir '" + so.outDir + "': " + why);
    requireFileName(html, o.html);
    so.pictures = !o.html.empty();
}

// decode's options that name a file.
struct DecodeFiles {
    const CLI::Option *output, *symbols, *html;
};

// decode's arguments, checked and converted.
void checkDecode(Options &o, const CLI::App &decode, const ValueTexts &t, const DecodeFiles &files)
{
    DecodeRequest &d = o.decode;
    if (d.recording.empty())
        throw UsageError("decode needs a recording");
    sharedValues(decode, t, d.variant, d.method, d.channel, d.avrlen);
    if (decode.count("--block"))
        d.block = t.block == "auto" ? 0 : numberOption("--block", t.block, 1, kBlockListRows);
    requireFileName(files.output, d.output);
    requireFileName(files.symbols, d.symbols);
    requireFileName(files.html, o.html);
    d.pictures = !o.html.empty();
}

Options parseArgs(const std::vector<std::string> &args)
{
    Options o;
    ValueTexts dt, st;
    CLI::App app{"", kProgram};
    app.set_help_flag();
    app.allow_extras();
    // One command; a second command's name is an argument of the first.
    app.require_subcommand(0, 1);
    auto commonFlags = [&](CLI::App &a) {
        a.add_flag("-h,--help", o.help)->disable_flag_override();
        a.add_flag("-V,--version", o.version)->disable_flag_override();
    };
    auto valued = [](CLI::App *a, const char *names, std::string &target) {
        return a->add_option(names, target)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    commonFlags(app);
    // A command with the options decode and scan share; returns its --html.
    auto command = [&](const char *name, ValueTexts &t, bool &force) {
        CLI::App *a = app.add_subcommand(name);
        a->set_help_flag();
        a->allow_extras();
        commonFlags(*a);
        valued(a, "--variant", t.variant);
        valued(a, "--avrlen", t.avrlen);
        valued(a, "--channel", t.channel);
        valued(a, "--method", t.method);
        a->add_flag("--force", force)->disable_flag_override();
        a->add_flag("--json", o.json)->disable_flag_override();
        return std::pair{a, valued(a, "--html", o.html)};
    };

    DecodeRequest &d = o.decode;
    auto [decode, decodeHtml] = command("decode", dt, d.force);
    decode->add_option("RECORDING", d.recording);
    valued(decode, "--block", dt.block);
    CLI::Option *output = valued(decode, "-o,--output", d.output);
    CLI::Option *symbols = valued(decode, "--symbols", d.symbols);

    ScanOptions &so = o.scanOptions;
    auto [scan, scanHtml] = command("scan", st, so.force);
    scan->add_option("RECORDING", o.recordings);
    valued(scan, "--jobs", st.jobs);
    CLI::Option *outDir = valued(scan, "--out-dir", so.outDir);
    bool noCombine = false;
    scan->add_flag("--no-combine", noCombine)->disable_flag_override();
    scan->add_flag("--keep-bad", so.keepBad)->disable_flag_override();

    // "--" ends the options: every argument after it is a recording, also
    // one whose name starts with "-".
    const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
    const std::vector<std::string> named(dashes == args.end() ? dashes : dashes + 1, args.end());
    // CLI11 takes the arguments last to first.
    std::vector<std::string> reversed(std::make_reverse_iterator(dashes), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        throw UsageError(parseMessage(e.what()));
    }
    refuseExtras(app.remaining(), false);
    refuseExtras(decode->remaining(), true);
    refuseExtras(scan->remaining(), true);
    if (decode->parsed() && decode->count("--help"))
        o.helpTopic = HelpTopic::Decode;
    else if (scan->parsed() && scan->count("--help"))
        o.helpTopic = HelpTopic::Scan;
    if (o.help || o.version)
        return o;

    if (scan->parsed()) {
        o.recordings.insert(o.recordings.end(), named.begin(), named.end());
        o.scan = true;
        checkScan(o, *scan, st, outDir->count() > 0, scanHtml);
        so.combine = !noCombine;
        return o;
    }
    if (!decode->parsed())
        throw UsageError(named.empty() ? "no command given"
                                       : "unknown command '" + named.front() + "'");
    for (const std::string &recording : named) {
        if (!d.recording.empty())
            throw UsageError("unexpected argument '" + recording + "'");
        d.recording = recording;
    }
    checkDecode(o, *decode, dt, {output, symbols, decodeHtml});
    return o;
}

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

void printReports(std::ostream &out)
{
    out << "  --json             print the report as one JSON object\n"
        << "  --html FILE        also write the report as a page with pictures to FILE\n"
        << "                     (never a file the run writes; one that exists only with\n"
        << "                     --force)\n"
        << "  -h, --help         show this text\n";
}

void printHelp(std::ostream &out, HelpTopic topic)
{
    switch (topic) {
    case HelpTopic::Tool:
        out << "Usage: " << kProgram << " decode RECORDING [options]\n"
            << "       " << kProgram << " scan RECORDING... [options]\n"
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
            << "\n"
            << "Options:\n"
            << "  -h, --help         show this text\n"
            << "  -V, --version      show the version\n"
            << "\n"
            << "'" << kProgram << " decode --help' and '" << kProgram
            << " scan --help' show the options\n"
            << "of each command.\n";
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
            << "                     .tba as its extension)\n"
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
        if (shown_ > 0)
            err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    }
    // Whether a line is due now; a final line always is.
    bool due(bool final = false)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_ && !final)
            return false;
        next_ = now + std::chrono::milliseconds(100);
        return true;
    }
    void show(const std::string &line)
    {
        err_ << '\r' << report::padded(line, shown_) << std::flush;
        shown_ = std::max(shown_, line.size());
    }
    std::mutex lock;

private:
    std::ostream &err_;
    std::chrono::steady_clock::time_point next_{};
    size_t shown_ = 0;
};

// make's progress on the session, while the object lives.
class Progress {
public:
    Progress(Session &s, std::ostream &err, bool on) : s_(s), line_(err)
    {
        if (on)
            s_.onStep = [this](int position, int max) {
                if (!line_.due())
                    return;
                const int percent =
                    max > 0 ? static_cast<int>(static_cast<int64_t>(position) * 100 / max) : 0;
                line_.show("make: " + std::to_string(percent) + "%, " +
                           std::to_string(s_.state().bits.size()) + " symbols");
            };
    }
    ~Progress() { s_.onStep = nullptr; }

private:
    Session &s_;
    StatusLine line_;
};

// A scan's progress: recordings done of all, and the share of the first one
// still running.
void showScan(StatusLine &line, const ScanProgress &p)
{
    std::lock_guard<std::mutex> hold(line.lock);
    if (!line.due(p.done == p.total))
        return;
    std::string text =
        "scan: " + std::to_string(p.done) + " of " + std::to_string(p.total) + " recordings done";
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
        for (const std::string &w : written)
            if (!w.empty() && sameFile(path, w))
                throw TargetRefused("HTML report '" + path + "' is a file this run wrote ('" + w +
                                    "'); give the page another name");
        for (const std::string &r : recordings)
            checkTarget(path, r, force, "HTML report");
        const std::string page = report::htmlReport(batch);
        writeTarget(path, std::vector<uint8_t>(page.begin(), page.end()));
        return true;
    } catch (const TargetRefused &e) {
        err << kProgram << ": " << e.what() << '\n';
    } catch (const IOError &e) {
        err << kProgram << ": " << path << ": " << e.what() << '\n';
    }
    return false;
}

// Says so when a recording is no audio at all: libsndfile does not take it
// and it is not the WAV layout read byte by byte. It is still read, byte by
// byte as 8-bit samples, as a raw dump of a tape would be.
void notAudioNotice(std::ostream &err, const std::string &recording,
                    const std::optional<audio::InputInfo> &input)
{
    if (input && !input->audio)
        err << kProgram << ": " << recording
            << ": not an audio file (neither a WAV, AIFF, FLAC, Ogg or MP3 file nor any other "
               "format libsndfile reads); its bytes were read as 8-bit samples\n";
}

// The files a scan wrote or found holding their bytes: its programs and its
// kept bad blocks.
std::vector<std::string> scanOutputs(const std::vector<RecordingResult> &results)
{
    std::vector<std::string> paths;
    for (const RecordingResult &r : results)
        for (const FileResult &f : r.files) {
            if (f.outputSize >= 0)
                paths.push_back(f.output);
            paths.push_back(f.kept.path);
        }
    return paths;
}

// The signal that asked a scan to end, 0 while none has.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal)
{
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
        stopSignal.store(0);
        struct sigaction act {};
        act.sa_handler = onStopSignal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &act, &oldInt_);
        ::sigaction(SIGTERM, &act, &oldTerm_);
    }
    ~StopOnSignal()
    {
        ::sigaction(SIGINT, &oldInt_, nullptr);
        ::sigaction(SIGTERM, &oldTerm_, nullptr);
    }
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
    return {signal == SIGINT ? "SIGINT" : "SIGTERM", 128 + signal, scanned, total};
}

int runScan(const Options &o, report::RunInfo run, std::ostream &out, std::ostream &err,
            bool progress)
{
    std::vector<RecordingResult> results;
    {
        const StopOnSignal stopping;
        ScanOptions so = o.scanOptions;
        so.stop = &stopSignal;
        StatusLine line(err);
        std::function<void(const ScanProgress &)> onProgress;
        if (progress)
            onProgress = [&line](const ScanProgress &p) { showScan(line, p); };
        results = scanRecordings(o.recordings, so, o.jobs, onProgress);
        if (const int signal = stopSignal.load())
            run.interrupted = interruptionBy(signal, results.size(), o.recordings.size());
    }
    ExitStatus status = scanStatus(results);
    if (!o.html.empty() && !writePage(o.html, report::htmlBatchOf(results, run, o.html),
                                      o.recordings, scanOutputs(results), o.scanOptions.force, err))
        status = ExitStatus::Failed;
    if (o.json)
        report::jsonScanReport(out, results, status, run);
    else
        report::plainScanReport(out, results, status, run);
    out.flush();
    // A fault of the folder (one that cannot be made, a file in its way) is
    // every file's message: it is said once.
    std::set<std::string> said;
    auto say = [&](const std::string &message) {
        if (!message.empty() && said.insert(message).second)
            err << kProgram << ": " << message << '\n';
    };
    for (const RecordingResult &r : results) {
        notAudioNotice(err, r.path, r.input);
        say(r.message);
        for (const FileResult &f : r.files) {
            say(f.message);
            say(f.kept.message);
        }
    }
    if (run.interrupted) {
        err << kProgram << ": interrupted by " << run.interrupted->signal << " after "
            << results.size() << " of " << o.recordings.size() << " recordings\n";
        return run.interrupted->exitStatus;
    }
    return exitCode(status);
}

ExitStatus runDecode(const Options &o, const report::RunInfo &run, std::ostream &out,
                     std::ostream &err, bool progress)
{
    Session session;
    DecodeResult r;
    {
        Progress line(session, err, progress);
        r = decodeRecording(o.decode, session);
    }
    if (o.json)
        report::jsonDecodeReport(out, o.decode, r, run);
    else if (r.status != ExitStatus::Failed)
        report::plainDecodeReport(out, o.decode, r, run);
    out.flush();
    ExitStatus status = r.status;
    if (!o.html.empty() &&
        !writePage(o.html, report::htmlBatchOf(o.decode, r, run, o.html), {o.decode.recording},
                   {r.file.output, o.decode.symbols}, o.decode.force, err))
        status = ExitStatus::Failed;
    if (r.file.outputSize >= 0 && !r.checked)
        err << kProgram << ": warning: the check bytes of row " << r.chosenRow
            << " disagree; its block is written as it is\n";
    notAudioNotice(err, o.decode.recording, r.input);
    if (r.status != ExitStatus::Written)
        err << kProgram << ": " << r.message << '\n';
    return status;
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
        return exitCode(ExitStatus::Failed);
    }
    if (o.help) {
        printHelp(out, o.helpTopic);
        return exitCode(ExitStatus::Written);
    }
    if (o.version) {
        out << kProgram << ' ' << T2000_VERSION << '\n';
        return exitCode(ExitStatus::Written);
    }
    // The reports name the run's start.
    const report::RunInfo run = report::currentRun();
    try {
        return o.scan ? runScan(o, run, out, err, progress)
                      : exitCode(runDecode(o, run, out, err, progress));
    } catch (const std::exception &e) {
        err << kProgram << ": " << e.what() << '\n';
        return exitCode(ExitStatus::Failed);
    }
}

} // namespace t2000
