/*
 * Merges the JSON scan reports of several shards into one report, as if a single run had scanned
 * their recordings. parseScanReport admits a text only if it is a scan report of the running
 * version. mergeScanReports then gathers the recordings' entries, lets findCopies link equal files
 * across shards, and has recordingOf and fileOf read the entries back into result structs. Status,
 * totals and the plain text come from those structs, while the merged JSON keeps the shards' own
 * entries. findCopies must run before the structs are built, because fileOf reads the copies it
 * writes.
 */
#include "report/merge.h"

#include "core/timing.h"

#include "decode/acceptance.h"
#include "decode/header.h"
#include "report/scan_report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>

namespace t2000::report {

namespace {

// The JSON readers below take what a key holds when it holds the kind
// expected, and the default otherwise: a report of this version has every
// key, so a default shows only where a value was null.
const Json *member(const Json &j, const char *key)
{
    // Checked here so that callers can pass on whatever a nested key or array element holds.
    if (!j.is_object())
        return nullptr;
    const auto it = j.find(key);
    // A missing key and a null look the same to the callers. The pointer leads into j and lives no
    // longer than j does.
    return it == j.end() || it->is_null() ? nullptr : &*it;
}

// An empty result can mean a missing key, another kind of value or a truly empty string; callers
// treat these alike.
std::string textOf(const Json &j, const char *key)
{
    const Json *v = member(j, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Where the caller names no T, the default decides it: 0 reads an int, 0.0 a double.
template <typename T> T numberOf(const Json &j, const char *key, T dflt)
{
    const Json *v = member(j, key);
    return v && v->is_number() ? v->get<T>() : dflt;
}

// A place the report gives in seconds, as the walk's sample it was made
// from (the sample numbers beside it count the recording's own rate, which
// may differ); -1 where it gives none.
int64_t walkSampleOf(const Json &j, const char *secondsKey)
{
    const Json *v = member(j, secondsKey);
    // Seconds written as decimal text may fall slightly beside the sample they came from; rounding
    // to the nearest finds it again.
    return v && v->is_number() ? std::llround(v->get<double>() * timing::kSampleRate) : -1;
}

bool flagOf(const Json &j, const char *key)
{
    const Json *v = member(j, key);
    return v && v->is_boolean() && v->get<bool>();
}

// A path as the report holds it: its bytes under key + "Bytes" when it is
// not UTF-8, else the string.
std::string pathOf(const Json &j, const std::string &key)
{
    if (const Json *bytes = member(j, (key + "Bytes").c_str()); bytes && bytes->is_array()) {
        std::string path;
        // One number per byte: 228 becomes the byte 0xE4.
        for (const Json &b : *bytes)
            path += static_cast<char>(b.get<int>());
        return path;
    }
    return textOf(j, key.c_str());
}

// A string of code points U+0000 to U+00FF (jsonBytes) back to its bytes.
std::string bytesOf(const std::string &utf8)
{
    // For example, the two bytes C3 A4 decode to U+00E4 and come out as the single byte E4.
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = decodeUtf8(utf8, i, cp);
        // A byte that does not start a valid sequence is kept as it is. Stepping by one here keeps
        // the loop moving.
        if (n == 0) {
            out += utf8[i++];
            continue;
        }
        out += static_cast<char>(cp);
        i += n;
    }
    return out;
}

// Reverses statusText by trying each status, so the wording is kept in one place.
EntryStatus entryStatusOf(const std::string &text)
{
    for (EntryStatus s :
         {EntryStatus::Ok, EntryStatus::BadBlock, EntryStatus::NoBlock, EntryStatus::BadHeader})
        if (text == statusText(s))
            return s;
    // The text for a file not written is no status of an entry and reads as Ok; text that matches
    // nothing counts as BadHeader.
    return text == kNotWritten ? EntryStatus::Ok : EntryStatus::BadHeader;
}

// Reverses exitCode in the same way; a code that belongs to none of the four counts as Failed.
ExitStatus exitStatusOf(int code)
{
    for (ExitStatus s :
         {ExitStatus::Written, ExitStatus::Failed, ExitStatus::NoHeader, ExitStatus::NotOk})
        if (code == exitCode(s))
            return s;
    return ExitStatus::Failed;
}

// Text that matches no refusal, such as the empty one textOf gives for a missing key, means that
// nothing was refused.
Refusal refusalOf(const std::string &text)
{
    for (Refusal r : {Refusal::NotPilotBetween, Refusal::PilotBlock, Refusal::AcrossHeader,
                      Refusal::InsideBlock})
        if (text == refusalText(r))
            return r;
    return Refusal::None;
}

// As with refusalOf, text that matches nothing gives None.
SlipCheck slipOf(const std::string &text)
{
    for (SlipCheck c :
         {SlipCheck::Passed, SlipCheck::Confirmed, SlipCheck::Replaced, SlipCheck::Unconfirmed})
        if (text == slipCheckName(c))
            return c;
    return SlipCheck::None;
}

// Takes the key names as arguments because a recording's files and their kept blocks share this
// form. A missing size is -1, which a real size cannot be.
Digest digestOf(const Json &j, const char *size, const char *sha, const char *crc)
{
    Digest d;
    d.size = numberOf<int64_t>(j, size, -1);
    d.sha256 = textOf(j, sha);
    // The checksum is held as hexadecimal text: "0000ffff" gives 65535. The test for empty is
    // needed because std::stoul throws when it finds no digits.
    if (const std::string hex = textOf(j, crc); !hex.empty())
        d.crc32 = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    return d;
}

ReadingId readingOf(const Json &j)
{
    return {pathOf(j, "recording"), numberOf(j, "number", 0)};
}

std::vector<ByteSpan> spansOf(const Json &j, const char *key)
{
    std::vector<ByteSpan> spans;
    if (const Json *a = member(j, key); a && a->is_array())
        for (const Json &s : *a)
            spans.push_back({numberOf(s, "first", 0), numberOf(s, "last", 0)});
    return spans;
}

// Reads the keys about combining from a file's entry. They are independent of each other, and a
// missing one leaves its part of the note empty.
CombineNote combinationOf(const Json &j)
{
    CombineNote c;
    if (const Json *a = member(j, "combined"); a && a->is_array())
        for (const Json &r : *a)
            c.readings.push_back(
                {readingOf(r), entryStatusOf(textOf(r, "status")), textOf(r, "method")});
    // One object holds both the span of bytes and the reading they came from, so s is read twice.
    if (const Json *a = member(j, "sources"); a && a->is_array())
        for (const Json &s : *a)
            c.sources.push_back({{numberOf(s, "first", 0), numberOf(s, "last", 0)}, readingOf(s)});
    if (const Json *into = member(j, "combinedInto"))
        c.into = readingOf(*into);
    if (const Json *failed = member(j, "combineFailed")) {
        if (const Json *a = member(*failed, "readings"); a && a->is_array())
            for (const Json &r : *a)
                c.tried.push_back(readingOf(r));
        c.unheld = spansOf(*failed, "unheld");
        c.unconfirmed = spansOf(*failed, "unconfirmed");
        c.contradicted = spansOf(*failed, "contradicted");
        c.checkFails = flagOf(*failed, "checkFails");
    }
    return c;
}

// The copies of a file name recordings by path; path -> index in the merge.
using RecordingIndex = std::map<std::string, size_t>;

// Rebuilds a file's result from its entry. The index must already hold the recordings of all
// shards, or copies in later ones would be dropped at the end.
FileResult fileOf(const Json &j, const RecordingIndex &index)
{
    FileResult f;
    f.index = numberOf(j, "index", 0);
    TapeEntry &e = f.entry;
    // headerVariant is asked for this number further down, so it is held to 0 to 3 whatever the
    // report says.
    e.variant = std::clamp(numberOf(j, "variant", 0), 0, 3);
    e.header.name = bytesOf(textOf(j, "name"));
    // When the name's bytes are given as numbers, they replace the name read from the string.
    if (const Json *bytes = member(j, "nameBytes"); bytes && bytes->is_array()) {
        e.header.name.clear();
        for (const Json &b : *bytes)
            e.header.name += static_cast<char>(b.get<int>());
    }
    e.headerCrc = numberOf<uint8_t>(j, "headerCrc", 0);
    e.header.calc = numberOf<uint8_t>(j, "headerCalc", 0);
    // The report counts from 0 and the entry from 1, with 0 for no header: 4 becomes 5, and a
    // missing index becomes -1 + 1 = 0.
    e.hdrpos = static_cast<int>(numberOf<int64_t>(j, "headerIndex", -1) + 1);
    e.header.hdrpos = e.hdrpos;
    e.blockAddress = numberOf(j, "blockIndex", -1);
    // The presence of the stored checksum decides whether there is a block check at all; zeros
    // would look like a check that passed.
    if (member(j, "blockCrc"))
        e.blockCheck =
            BlockCheck{numberOf<uint8_t>(j, "blockCrc", 0), numberOf<uint8_t>(j, "blockCalc", 0)};
    e.status = entryStatusOf(textOf(j, "status"));
    // A field's name is the layout's own text, looked up by what the report says.
    if (const Json *fields = member(j, "fields"); fields && fields->is_object())
        for (const HeaderField &hf : headerVariant(e.variant).layout().words)
            if (const Json *v = member(*fields, hf.name); v && v->is_number())
                f.fields.push_back({hf.name, v->get<int>()});
    // Both are -1 when the report gives no seconds for the place.
    f.headerSample = walkSampleOf(j, "headerSeconds");
    f.blockSample = walkSampleOf(j, "blockSeconds");
    // A size of -1 means that the report names no output size, and then the path is not read
    // either.
    f.outputSize = numberOf<int64_t>(j, "outputSize", -1);
    if (f.outputSize >= 0)
        f.output = pathOf(j, "output");
    f.unchanged = flagOf(j, "unchanged");
    f.renamed = flagOf(j, "renamed");
    f.message = textOf(j, "message");
    f.method = textOf(j, "method");
    f.slip = slipOf(textOf(j, "slipCheck"));
    f.refusal = refusalOf(textOf(j, "refused"));
    f.takenOnCheck = refusalOf(textOf(j, "takenOnCheck"));
    // The report counts the enclosing file from 1: 3 becomes 2, and a missing key gives -1 for not
    // nested.
    f.nestedIn = numberOf(j, "nestedIn", 0) - 1;
    if (const Json *unfit = member(j, "unfit"); unfit && unfit->is_array())
        for (const Json &u : *unfit) {
            const std::string symbol = textOf(u, "symbol");
            // Only the first character of the symbol is kept, with a question mark where there is
            // none.
            f.unfit.push_back({symbol.empty() ? '?' : symbol[0], numberOf(u, "sample", 0.0),
                               numberOf(u, "seconds", 0.0)});
        }
    // Without this object f.damage stays unset, which differs from damage that is present but not
    // located.
    if (const Json *d = member(j, "damage"); d && d->is_object()) {
        DamagePlace place;
        place.inHeader = textOf(*d, "part") == "header";
        place.located = flagOf(*d, "located");
        place.startSample = walkSampleOf(*d, "startSeconds");
        place.endSample = walkSampleOf(*d, "endSeconds");
        place.firstByte = numberOf(*d, "firstByte", -1);
        place.lastByte = numberOf(*d, "lastByte", -1);
        f.damage = place;
    }
    f.combination = combinationOf(j);
    f.written = digestOf(j, "size", "sha256", "crc32");
    if (const Json *kept = member(j, "keptBlock")) {
        f.kept.path = pathOf(*kept, "output");
        f.kept.digest = digestOf(*kept, "size", "sha256", "crc32");
        f.kept.unchanged = flagOf(*kept, "unchanged");
        f.kept.renamed = flagOf(*kept, "renamed");
        f.kept.message = textOf(*kept, "message");
    }
    // These are the references findCopies wrote. Each path is turned into a position among the
    // merged results, and a recording the index does not know is skipped.
    if (const Json *copies = member(j, "copies"); copies && copies->is_array())
        for (const Json &c : *copies)
            if (const auto at = index.find(pathOf(c, "recording")); at != index.end())
                f.copies.push_back({at->second, numberOf(c, "index", 0)});
    return f;
}

std::optional<audio::InputInfo> inputOf(const Json &j)
{
    if (!j.is_object())
        return std::nullopt;
    audio::InputInfo in;
    in.container = textOf(j, "container");
    // Every container but raw counts as audio, an empty name included.
    in.audio = in.container != "raw";
    in.sampleFormat = textOf(j, "sampleFormat");
    in.sampleRate = numberOf(j, "sampleRate", 0);
    in.channels = numberOf(j, "channels", 0);
    const std::string channel = textOf(j, "channel");
    // 0 is the mix and 2 the right channel; "channel 3" gives 3, read after the 8 characters of
    // the prefix. Other text gives 1.
    in.channel = channel == "mix"                    ? 0
                 : channel == "right"                ? 2
                 : channel.rfind("channel ", 0) == 0 ? std::atoi(channel.c_str() + 8)
                                                     : 1;
    in.converted = flagOf(j, "converted");
    in.seconds = numberOf(j, "seconds", 0.0);
    return in;
}

RecordingResult recordingOf(const Json &j, const RecordingIndex &index)
{
    RecordingResult r;
    r.path = pathOf(j, "recording");
    r.outDir = pathOf(j, "outDir");
    r.status = exitStatusOf(numberOf(j, "status", 2));
    r.message = textOf(j, "message");
    r.symbolCount = numberOf<size_t>(j, "symbols", 0);
    // A missing key becomes a null value here, which inputOf turns into no input.
    r.input = inputOf(j.value("input", Json()));
    // Lengths and level are set together, and only when the report has this object.
    if (const Json *robust = member(j, "robust")) {
        robust::PulseLengths lengths;
        lengths.pilot = numberOf(*robust, "pilot", 0.0);
        lengths.zero = numberOf(*robust, "zero", 0.0);
        lengths.one = numberOf(*robust, "one", 0.0);
        r.lengths = lengths;
        r.level = numberOf(*robust, "level", 0.0);
    }
    r.digest.size = numberOf<int64_t>(j, "recordingSize", -1);
    r.digest.sha256 = textOf(j, "recordingSha256");
    if (const Json *files = member(j, "files"); files && files->is_array())
        for (const Json &f : *files)
            r.files.push_back(fileOf(f, index));
    return r;
}

// The options that make shards' files differ; those that only say where a
// shard writes or how fast it runs may differ.
constexpr const char *kReadingOptions[] = {"variant", "avrlen",  "channel", "method",
                                           "force",   "keepBad", "combine"};

// The options of a shard's report that decide what it read and wrote.
Json readingOptions(const Json &options)
{
    // Reports without options all give null and so compare equal.
    if (!options.is_object())
        return nullptr;
    Json j = Json::object();
    // Every key is written, with null for a missing one, so that a missing option and a null one
    // do not count as a difference.
    for (const char *key : kReadingOptions)
        j[key] = options.value(key, Json());
    return j;
}

// Marks the files that hold the same header bytes and the same block bytes
// as copies of each other, across all recordings, as markCopies does over
// one run's: each file's copies in the order of the recordings.
void findCopies(std::vector<Json> &recordings)
{
    // Header hash and block hash to the files that have both, each as recording index and file
    // index. Files are added in order of recordings, and that order carries over to the copies.
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<size_t, size_t>>> groups;
    for (size_t r = 0; r < recordings.size(); ++r) {
        // Where an entry has no files, this adds a null under that key; its size is 0, so the loop
        // below does nothing.
        Json &files = recordings[r]["files"];
        for (size_t k = 0; k < files.size(); ++k) {
            const std::string header = textOf(files[k], "headerBytesSha256");
            const std::string block = textOf(files[k], "blockBytesSha256");
            // Files without a hash must stay out, or they would all fall into one group and pass
            // for copies of each other.
            if (!header.empty() && !block.empty())
                groups[{header, block}].push_back({r, k});
        }
    }
    for (const auto &[key, members] : groups)
        for (const auto &[r, k] : members) {
            // Each member lists the others: of A, B and C, B gets A and C. A file alone in its
            // group gets an empty list, which replaces what its shard wrote.
            Json copies = Json::array();
            for (const auto &[r2, k2] : members) {
                if (r2 == r && k2 == k)
                    continue;
                const Json &other = recordings[r2];
                Json ref;
                ref["recording"] = other["recording"];
                ref["index"] = other["files"][k2]["index"];
                // pathOf prefers the bytes, so a path that is not UTF-8 needs them to be found in
                // the index again.
                if (const auto bytes = other.find("recordingBytes"); bytes != other.end())
                    ref["recordingBytes"] = *bytes;
                copies.push_back(std::move(ref));
            }
            recordings[r]["files"][k]["copies"] = std::move(copies);
        }
}

// The readings of one program (the same header bytes) in more than one
// shard, none of them ok: one run would have tried to combine them.
std::vector<std::string> uncombined(const std::vector<ShardReport> &shards)
{
    // The readings gathered under one header hash: whether any was ok, and the distinct paths of
    // the shards that hold them.
    struct Program {
        std::string name;
        bool ok = false;
        std::vector<std::string> shards;
    };
    std::map<std::string, Program> programs;
    for (const ShardReport &s : shards)
        for (const Json &r : s.json["recordings"])
            for (const Json &f : r.value("files", Json::array())) {
                const std::string header = textOf(f, "headerBytesSha256");
                if (header.empty())
                    continue;
                Program &p = programs[header];
                p.name = textOf(f, "name");
                // One ok reading anywhere is enough, as there is then nothing left to combine.
                p.ok = p.ok || textOf(f, "status") == statusText(EntryStatus::Ok);
                if (std::find(p.shards.begin(), p.shards.end(), s.path) == p.shards.end())
                    p.shards.push_back(s.path);
            }
    std::vector<std::string> out;
    for (const auto &[key, p] : programs) {
        // Readings within a single shard were scanned in one run already. A program that is bad in
        // a.json and b.json is reported; if b.json has it ok, it is not.
        if (p.ok || p.shards.size() < 2)
            continue;
        std::string in;
        for (const std::string &s : p.shards)
            in += (in.empty() ? "" : ", ") + s;
        out.push_back("the readings of \"" + p.name + "\" in " + in +
                      " were not combined with each other (none is ok); scan the recordings "
                      "that hold them in one run");
    }
    return out;
}

} // namespace

// Throws MergeRefused with a reason for the user; the shape checked here is what the merge relies
// on when it indexes into the report.
Json parseScanReport(const std::string &text)
{
    // With false as the last argument, bad input gives a discarded value instead of a parser
    // exception.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded())
        throw MergeRefused("not JSON");
    // The test for an object comes first because value() throws on any other kind.
    if (!j.is_object() || j.value("report", Json()) != kScanReportKind ||
        !j.value("recordings", Json()).is_array())
        throw MergeRefused("not the JSON report of a scan (t2000-cli scan --json)");
    const std::string version = textOf(j, "version");
    const std::string mine = currentRun().version;
    // Only an exact match passes, so older and newer reports are refused alike. The readers above
    // count on the keys of this version.
    if (version != mine)
        throw MergeRefused("written by t2000-cli " + (version.empty() ? "of no version" : version) +
                           ", not " + mine + "; scan it again with this version");
    return j;
}

// The shards must have passed parseScanReport, since their recordings are indexed without a
// further check. Their order sets the order of the results.
MergedReport mergeScanReports(const std::vector<ShardReport> &shards, const RunInfo &run)
{
    MergedReport m;
    RecordingIndex index;
    std::map<std::string, std::string> shardOf; // absolute recording -> its shard
    // Points into the shards' reports, which outlive this function's use of them.
    std::vector<const Json *> recordings;
    for (const ShardReport &s : shards)
        for (const Json &r : s.json["recordings"]) {
            recordings.push_back(&r);
            // The number is the recording's position in m.results, which is filled in the same
            // order. For a path that occurs twice, emplace keeps the first.
            index.emplace(pathOf(r, "recording"), recordings.size() - 1);
            // Shards may have run in different directories, so only the absolute path tells
            // whether two mean the same recording.
            const std::string absolute = pathOf(r, "recordingAbsolute");
            const auto [at, fresh] = shardOf.emplace(absolute, s.path);
            if (!fresh)
                m.warnings.push_back(s.path + ": recording '" + absolute + "' is in " + at->second +
                                     " too; it is counted twice");
        }
    std::vector<Json> entries;
    // Copies, because findCopies changes the entries while the shards are const.
    for (const Json *r : recordings)
        entries.push_back(*r);
    findCopies(entries);
    for (const Json &r : entries)
        m.results.push_back(recordingOf(r, index));
    for (std::string &w : uncombined(shards))
        m.warnings.push_back(std::move(w));
    m.status = scanStatus(m.results);
    // Provisional: an interrupted shard replaces it below.
    m.exitStatus = exitCode(m.status);

    const Json &first = shards.empty() ? Json() : shards.front().json;
    m.run.version = first.empty() ? currentRun().version : textOf(first, "version");
    // A starting value; the loop below takes any earlier date. It compares the dates as text, so
    // their format must sort in order of time.
    m.run.date = textOf(first, "date");
    m.run.commandLine = run.commandLine;
    m.run.workingDirectory = run.workingDirectory;
    // The options every shard ran with; null when they differ.
    const Json firstOptions = readingOptions(first.value("options", Json()));
    // Holds until a shard with other options sets it to null; nothing sets it back.
    m.run.options = firstOptions;
    Json shardList = Json::array();
    Interruption interrupted;
    for (const ShardReport &s : shards) {
        const Json &j = s.json;
        if (readingOptions(j.value("options", Json())) != firstOptions) {
            m.warnings.push_back(s.path + ": scanned with other options than " +
                                 shards.front().path);
            m.run.options = nullptr;
        }
        // The box's run began when its first shard did.
        if (const std::string date = textOf(j, "date"); !date.empty() && date < m.run.date)
            m.run.date = date;
        // Null when the shard ran to its end.
        const Json *stop = member(j, "interrupted");
        const size_t count = j["recordings"].size();
        interrupted.scanned += count;
        // A stopped shard adds all the recordings it was given. One that finished 5 and one
        // stopped after 3 of 8 make 8 scanned of 13 in total.
        interrupted.total += stop ? numberOf<size_t>(*stop, "recordingsGiven", count) : count;
        // The first interrupted shard supplies the signal and exit status for the merge; later
        // ones add only to the counts.
        if (stop && !m.run.interrupted) {
            interrupted.signal = textOf(*stop, "signal");
            interrupted.exitStatus = numberOf(j, "status", 130);
            m.run.interrupted = interrupted;
        }
        // Records where this part came from. The shard's own values are copied unchanged, with
        // null for a missing key.
        Json one;
        one["report"] = jsonText(s.path);
        one["reportAbsolute"] = jsonText(absolutePath(s.path));
        one["date"] = j.value("date", Json());
        one["status"] = j.value("status", Json());
        one["recordings"] = count;
        one["interrupted"] = j.value("interrupted", Json());
        one["commandLine"] = j.value("commandLine", Json());
        one["workingDirectory"] = j.value("workingDirectory", Json());
        one["options"] = j.value("options", Json());
        shardList.push_back(std::move(one));
    }
    if (m.run.interrupted) {
        // The counts stored in the loop stopped at the first interrupted shard, so the full sums
        // are put in here. The exit status then tells of the interruption, while m.status still
        // follows from the results.
        m.run.interrupted->scanned = interrupted.scanned;
        m.run.interrupted->total = interrupted.total;
        m.exitStatus = m.run.interrupted->exitStatus;
    }

    // The keys of one run's report, in its order, the recordings' entries as
    // their shards wrote them; then the shards.
    const Json totals = scanJson(m.results, m.status, m.run);
    Json &j = m.json;
    j["recordings"] = Json::array();
    // Moves the entries out, so nothing after this may read them.
    for (Json &r : entries)
        j["recordings"].push_back(std::move(r));
    // The recordings rebuilt from the structs are left out because the structs hold less than the
    // entries: fileOf does not read the header and block hashes, for one.
    for (auto it = totals.begin(); it != totals.end(); ++it)
        if (it.key() != "recordings")
            j[it.key()] = it.value();
    Json merge;
    // The time of the merge itself, while the report's own date is the earliest of its shards.
    merge["date"] = run.date;
    merge["shards"] = std::move(shardList);
    j["merge"] = std::move(merge);
    return m;
}

// Needs the result of mergeScanReports, as it reads the list of shards that function stores under
// merge.
void plainMergedReport(std::ostream &out, const MergedReport &m)
{
    const Json &shards = m.json["merge"]["shards"];
    out << "Merged:    " << shards.size() << (shards.size() == 1 ? " report:" : " reports:");
    for (const Json &s : shards)
        out << ' ' << s["report"].get<std::string>();
    out << "\n\n";
    // The rest is printed as for a single scan, from the rebuilt results rather than from the
    // JSON.
    plainScanReport(out, m.results, m.status, m.run);
}

} // namespace t2000::report
