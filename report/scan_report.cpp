/*
 * Writes the results of a scan as plain text and as JSON. plainScanReport and scanJson walk the
 * recordings and their files in the order given and hand each file to plainFile or fileJson. Both
 * gather pointers to the files on the way, per recording and over the whole run, and one count of
 * them feeds the summaries of both forms, so the two agree. The pointers borrow from the results,
 * which must stay in place until the report is done. Positions come in at timing::kSampleRate and
 * are turned into the recording's own rate only as they are written.
 */
#include "report/scan_report.h"

#include "core/timing.h"
#include "decode/block.h"
#include "decode/header.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace t2000::report {

namespace {

// Pads to two digits so that file numbers line up: 7 gives "07", 12 stays "12" and 123 stays
// "123".
std::string number(int index)
{
    std::string s = std::to_string(index);
    return s.size() < 2 ? "0" + s : s;
}

// The pointers lead into r.files, so they hold only as long as that vector is neither changed nor
// destroyed.
std::vector<const FileResult *> filesOf(const RecordingResult &r)
{
    std::vector<const FileResult *> files;
    for (const FileResult &f : r.files)
        files.push_back(&f);
    return files;
}

// Files good and on the disk, good but not written, gone into a combined
// file, and not good.
struct Counts {
    // Each file counts in exactly one of the four, so together they add up to the number of files.
    size_t ok = 0, unwritten = 0, combined = 0, bad = 0;
};

Counts countsOf(const std::vector<const FileResult *> &files)
{
    Counts c;
    // The order of the tests decides where a file counts. One on the disk is ok whatever else
    // holds for it; ok() then catches only good files that are not on the disk. combinedInto() is
    // asked last, so a file counts as combined only when it is neither on the disk nor good by
    // itself, and such a file stays out of the bad ones.
    for (const FileResult *f : files)
        ++(f->onDisk() ? c.ok : f->ok() ? c.unwritten : f->combinedInto() ? c.combined : c.bad);
    return c;
}

Json summaryJson(const std::vector<const FileResult *> &files)
{
    const Counts c = countsOf(files);
    Json j;
    j["files"] = files.size();
    j["ok"] = c.ok;
    j["notWritten"] = c.unwritten;
    j["bad"] = c.bad;
    j["combined"] = c.combined;
    // The same sentence the plain report ends a recording with, so a reader of the JSON need not
    // build it from the counts.
    j["line"] = summaryLine(files);
    return j;
}

// A file's status in the reports: a good one that is not on the disk is
// "not written".
std::string fileStatus(const FileResult &f)
{
    // Whatever is not good keeps the status of its tape entry, also when it went into a combined
    // file; only the summary counts that one apart.
    return f.ok() && !f.onDisk() ? kNotWritten : statusText(f.entry.status);
}

Json readingJson(const ReadingId &id)
{
    Json j;
    j["recording"] = jsonText(id.recording);
    j["number"] = id.number;
    addPathBytes(j, "recording", id.recording);
    return j;
}

// Both ends of a span belong to it, so a single byte has first equal to last. Starting from an
// explicit array makes an empty list come out as [] and not as null.
Json spansJson(const std::vector<ByteSpan> &spans)
{
    Json a = Json::array();
    for (const ByteSpan &s : spans)
        a.push_back({{"first", s.first}, {"last", s.last}});
    return a;
}

// What combining made of the file, as the keys combined, sources,
// combinedInto and combineFailed.
void combinationJson(const CombineNote &c, Json &j)
{
    // The keys are set to null before anything is known, so they are there for every file and a
    // reader tests their value, not their presence.
    j["combined"] = nullptr;
    j["sources"] = nullptr;
    if (c.combined()) {
        Json readings = Json::array();
        for (const CombinedReading &r : c.readings) {
            // Each reading starts as the object that names its recording and file, and gets its
            // own status and method on top. The sources below are built the same way, with the
            // range of bytes taken from that reading.
            Json one = readingJson(r.id);
            one["status"] = statusText(r.status);
            one["method"] = jsonText(r.method);
            readings.push_back(std::move(one));
        }
        j["combined"] = std::move(readings);
        Json sources = Json::array();
        for (const ByteSource &s : c.sources) {
            Json one = readingJson(s.reading);
            one["first"] = s.bytes.first;
            one["last"] = s.bytes.last;
            sources.push_back(std::move(one));
        }
        j["sources"] = std::move(sources);
    }
    // Stands apart from the two keys above: those tell what this file was made from, this one
    // which file it was used for.
    j["combinedInto"] = c.into ? readingJson(*c.into) : Json(nullptr);
    // An empty list of tried readings means there is no failed attempt to tell of. Otherwise the
    // object holds all its lists, the empty ones too.
    if (c.tried.empty()) {
        j["combineFailed"] = nullptr;
        return;
    }
    Json failed;
    Json tried = Json::array();
    for (const ReadingId &id : c.tried)
        tried.push_back(readingJson(id));
    failed["readings"] = std::move(tried);
    failed["unheld"] = spansJson(c.unheld);
    failed["unconfirmed"] = spansJson(c.unconfirmed);
    failed["contradicted"] = spansJson(c.contradicted);
    failed["checkFails"] = c.checkFails;
    j["combineFailed"] = std::move(failed);
}

std::string readingText(const ReadingId &id)
{
    return id.recording + " file " + number(id.number);
}

// Ranges as a reader writes them, a single byte without a dash: the spans 0 to 0 and 5 to 9 give
// "0, 5-9".
std::string spansText(const std::vector<ByteSpan> &spans)
{
    std::string out;
    for (const ByteSpan &s : spans)
        out += (out.empty() ? "" : ", ") + std::to_string(s.first) +
               (s.last != s.first ? "-" + std::to_string(s.last) : "");
    return out;
}

} // namespace

// Gives pairs of label and text, in the order they are to be shown, and leaves the layout to the
// caller; plainFile puts its indent before each. A file that combining did not touch gives no
// pairs.
std::vector<std::pair<std::string, std::string>> combinationLines(const CombineNote &c)
{
    std::vector<std::pair<std::string, std::string>> lines;
    if (c.combined()) {
        std::string from;
        for (const CombinedReading &r : c.readings)
            from += (from.empty() ? "" : "; ") + readingText(r.id) + " (" + statusText(r.status) +
                    ", " + r.method + ")";
        lines.push_back({"Combined from", from});
        std::string bytes;
        // Each source is wrapped as a list of one span, so that spansText writes it, and a single
        // byte shows as "5" and not as "5-5".
        for (const ByteSource &s : c.sources)
            bytes += (bytes.empty() ? "" : "; ") + spansText({s.bytes}) + " from " +
                     readingText(s.reading);
        lines.push_back({"Bytes", bytes});
    }
    if (c.into)
        lines.push_back({"Combined into", readingText(*c.into)});
    if (c.tried.empty())
        return lines;
    std::string tried;
    for (const ReadingId &id : c.tried)
        tried += (tried.empty() ? "" : "; ") + readingText(id);
    std::string why;
    // Several reasons can hold at once, such as bytes missing in one place and contradicted in
    // another. They are joined with "; " in a fixed order, after the readings that were tried.
    auto add = [&](const std::string &text) { why += (why.empty() ? "" : "; ") + text; };
    if (!c.unheld.empty())
        add("bytes no reading holds: " + spansText(c.unheld));
    if (!c.unconfirmed.empty())
        add("bytes held only at a place not confirmed: " + spansText(c.unconfirmed));
    if (!c.contradicted.empty())
        add("bytes the readings disagree on: " + spansText(c.contradicted));
    if (c.checkFails)
        add("every byte is held, but the check bytes disagree");
    lines.push_back({"Not combined", tried + ": " + why});
    return lines;
}

namespace {

// Null when there is neither a path nor a message, which means there is nothing to tell about a
// kept block. A message without a path tells why nothing was written; plainFile draws the same
// line between the two.
Json keptJson(const KeptFile &k)
{
    if (k.path.empty() && k.message.empty())
        return nullptr;
    Json j;
    j["output"] = k.path.empty() ? Json(nullptr) : Json(jsonText(k.path));
    // An unknown digest makes size and both sums null together, so a reader never meets a size of
    // an unmeasured file.
    j["size"] = k.digest.known() ? Json(k.digest.size) : Json(nullptr);
    j["sha256"] = k.digest.known() ? Json(k.digest.sha256) : Json(nullptr);
    j["crc32"] = k.digest.known() ? Json(crc32Hex(k.digest.crc32)) : Json(nullptr);
    j["unchanged"] = k.unchanged;
    j["renamed"] = k.renamed;
    j["message"] = k.message.empty() ? Json(nullptr) : Json(jsonText(k.message));
    addPathBytes(j, "output", k.path);
    return j;
}

// The results of all recordings come along only to name the recordings of the copies, which can
// lie outside this file's own. The rate is that of the recording the file was read from, as
// recordingRate gives it.
Json fileJson(const std::vector<RecordingResult> &results, const FileResult &f, double rate)
{
    const TapeEntry &e = f.entry;
    const HeaderVariant &variant = headerVariant(e.variant);
    Json j;
    j["index"] = f.index;
    j["name"] = jsonBytes(trimmedName(e.header.name));
    Json bytes = Json::array();
    // The name goes out untrimmed here, as numbers from 0 to 255. Where char is signed, the byte
    // 0xE5 would be written as -27 without the cast.
    for (char c : e.header.name)
        bytes.push_back(static_cast<unsigned char>(c));
    j["nameBytes"] = std::move(bytes);
    j["variant"] = e.variant;
    j["variantText"] = variant.text;
    j["layout"] = variant.layout().name;
    // An explicit object, so that an entry without fields gives {} and not null.
    Json fields = Json::object();
    for (const FieldValue &v : f.fields)
        fields[v.name] = v.value;
    j["fields"] = std::move(fields);
    j["headerCrc"] = e.headerCrc;
    j["headerCalc"] = e.header.calc;
    j["headerIndex"] = e.at().index();
    // A block found with no header before it has a negative headerSample. That goes out as a
    // negative number, whereas the missing block below gives null.
    j["headerSample"] = recordingSample(f.headerSample, rate);
    j["headerSeconds"] = seconds(f.headerSample);
    // A negative address marks an entry whose block was not found. The two check values hang on
    // blockCheck instead, which is there or not by itself.
    const bool block = e.blockAddress >= 0;
    j["blockIndex"] = block ? Json(e.blockAddress) : Json(nullptr);
    j["blockSample"] = block ? Json(recordingSample(f.blockSample, rate)) : Json(nullptr);
    j["blockSeconds"] = block ? Json(seconds(f.blockSample)) : Json(nullptr);
    j["blockCrc"] = e.blockCheck ? Json(e.blockCheck->stored) : Json(nullptr);
    j["blockCalc"] = e.blockCheck ? Json(e.blockCheck->calc) : Json(nullptr);
    j["status"] = fileStatus(f);
    // A size of zero or more is the sign that the file was written, so an empty file still names
    // its output. Do not test f.output for this: only outputSize decides, here and in the plain
    // report.
    j["output"] = f.outputSize >= 0 ? Json(jsonText(f.output)) : Json(nullptr);
    j["outputSize"] = f.outputSize >= 0 ? Json(f.outputSize) : Json(nullptr);
    j["unchanged"] = f.unchanged;
    j["renamed"] = f.renamed;
    j["message"] = f.message.empty() ? Json(nullptr) : Json(jsonText(f.message));
    j["method"] = jsonText(f.method);
    const char *slip = slipCheckName(f.slip);
    j["slipCheck"] = slip ? Json(slip) : Json(nullptr);
    j["refused"] = f.refusal != Refusal::None ? Json(refusalText(f.refusal)) : Json(nullptr);
    j["takenOnCheck"] =
        f.takenOnCheck != Refusal::None ? Json(refusalText(f.takenOnCheck)) : Json(nullptr);
    // nestedIn is one below the number the reports show, and negative when the file is not nested:
    // 2 is written as 3.
    j["nestedIn"] = f.nestedIn >= 0 ? Json(f.nestedIn + 1) : Json(nullptr);
    j["unfit"] = unfitJson(f.unfit);
    // Damage is told only for files that are not good; a place found in a file that came out good
    // is left out of both reports.
    j["damage"] = f.damage && !f.ok() ? damageJson(*f.damage, rate) : Json(nullptr);
    combinationJson(f.combination, j);
    // The digest needs both a written file and known sums. With either missing the three keys are
    // null, even if outputSize above has a value.
    const bool digest = f.outputSize >= 0 && f.written.known();
    j["size"] = digest ? Json(f.written.size) : Json(nullptr);
    j["sha256"] = digest ? Json(f.written.sha256) : Json(nullptr);
    j["crc32"] = digest ? Json(crc32Hex(f.written.crc32)) : Json(nullptr);
    j["keptBlock"] = keptJson(f.kept);
    Json copies = Json::array();
    for (const CopyRef &c : f.copies) {
        Json ref;
        // A copy names its recording by position in the results. A position past their end gives
        // null for the name and no path bytes, but the copy's number is still listed.
        ref["recording"] = c.recording < results.size() ? Json(jsonText(results[c.recording].path))
                                                        : Json(nullptr);
        ref["index"] = c.index;
        if (c.recording < results.size())
            addPathBytes(ref, "recording", results[c.recording].path);
        copies.push_back(std::move(ref));
    }
    j["copies"] = std::move(copies);
    if (f.outputSize >= 0)
        addPathBytes(j, "output", f.output);
    return j;
}

// recording is the file's place in results, not a number to print: it gives the rate for the
// positions and lets copiesLine leave out the name of the recording the reader is already in.
void plainFile(std::ostream &out, const std::vector<RecordingResult> &results, size_t recording,
               const FileResult &f)
{
    const double rate = recordingRate(results[recording].input);
    const TapeEntry &e = f.entry;
    const HeaderVariant &variant = headerVariant(e.variant);
    out << "  " << number(f.index) << "  " << plainName(trimmedName(e.header.name)) << "  "
        << fileStatus(f) << '\n';
    if (f.headerSample < 0) {
        // A block found behind pilot tone with no header before it: what it
        // went into says which program it belongs to.
        out << "      Header:  none found before its block\n";
    } else {
        out << "      Variant: " << variant.text << " (" << variant.layout().name << " layout)\n";
        std::string fields;
        for (const FieldValue &v : f.fields)
            fields += (fields.empty() ? "" : ", ") + std::string(v.name) + " " +
                      wordText(static_cast<unsigned>(v.value));
        out << "      Fields:  " << fields << '\n';
        out << "      Header:  " << place(f.headerSample, rate) << ", check "
            << checkPair(e.headerCrc, e.header.calc) << '\n';
    }
    // An entry with a block address must carry its blockCheck, which is read here without a test.
    // After a bad header no line about the block is written at all, since "none found" would
    // suggest that one was looked for and missed.
    if (e.blockAddress >= 0)
        out << "      Block:   " << place(f.blockSample, rate) << ", check "
            << checkPair(e.blockCheck->stored, e.blockCheck->calc) << '\n';
    else if (e.status != EntryStatus::BadHeader)
        out << "      Block:   none found\n";
    out << "      Method:  " << f.method << '\n';
    if (f.slip != SlipCheck::None)
        out << "      Check:   " << slipCheckText(f.slip) << '\n';
    if (f.refusal != Refusal::None)
        out << "      Refused: the check bytes agree, but " << refusalText(f.refusal) << '\n';
    if (f.takenOnCheck != Refusal::None)
        out << "      Check:   " << takenOnCheckText(refusalText(f.takenOnCheck)) << '\n';
    if (f.nestedIn >= 0)
        out << "      Nested:  found inside the data block of file " << f.nestedIn + 1 << '\n';
    for (const auto &[label, text] : combinationLines(f.combination))
        out << "      " << label << ": " << text << '\n';
    if (f.damage && !f.ok())
        out << "      Damage:  " << damageLine(*f.damage, rate) << '\n';
    if (!f.unfit.empty())
        out << "      Unfit:   the first symbols that did not fit at " << unfitLine(f.unfit)
            << '\n';
    // Already there wins over renamed when both are set, so the line carries one remark at most.
    // If nothing was written, the message, where there is one, gives the reason.
    if (f.outputSize >= 0)
        out << "      Output:  " << f.output
            << (f.unchanged ? " (already there)\n"
                : f.renamed ? " (its first name was another file's)\n"
                            : "\n");
    else
        out << "      Output:  nothing written" << (f.message.empty() ? "" : ": " + f.message)
            << '\n';
    if (f.outputSize >= 0 && f.written.known())
        out << "      Digest:  " << digestLine(f.written) << '\n';
    if (!f.kept.path.empty())
        out << "      Kept:    the block as read in " << f.kept.path
            << (f.kept.unchanged ? " (already there)" : "") << '\n'
            << "      Digest:  " << digestLine(f.kept.digest) << '\n';
    else if (!f.kept.message.empty())
        out << "      Kept:    nothing written: " << f.kept.message << '\n';
    if (!f.copies.empty())
        out << "      Copies:  " << copiesLine(results, recording, f) << '\n';
}

} // namespace

// Takes a position at timing::kSampleRate, not at the recording's rate. Time is the same at both,
// so no caller converts first; doing so would count the rate twice.
double seconds(int64_t sample)
{
    return static_cast<double>(sample) / timing::kSampleRate;
}

// Only a converted input has positions that differ from those in its own file. For any other, and
// when its rate is not known, the result is timing::kSampleRate, with which recordingSample gives
// each position back unchanged.
double recordingRate(const std::optional<audio::InputInfo> &input)
{
    return input && input->converted && input->sampleRate > 0 ? input->sampleRate
                                                              : double{timing::kSampleRate};
}

int64_t recordingSample(int64_t sample, double rate)
{
    // Negative values mark a missing place and are no positions, so they pass through unscaled;
    // otherwise rounding could turn a -1 into 0, the first sample.
    if (sample < 0)
        return sample;
    // Rounds to the nearest sample, halves away from zero. For a recording at half of
    // timing::kSampleRate, sample 1001 lies at 500.5 and is given as 501.
    return std::llround(static_cast<double>(sample) * rate / timing::kSampleRate);
}

// The sample number counts in the recording's own file, to be found there in an editor, while the
// seconds come from the unconverted position and so carry no rounding to a sample.
std::string place(int64_t sample, double rate)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "sample %lld (%.3f s)",
                  static_cast<long long>(recordingSample(sample, rate)), seconds(sample));
    return buf;
}

Json damageJson(const DamagePlace &d, double rate)
{
    Json j;
    j["part"] = d.inHeader ? "header" : "block";
    j["located"] = d.located;
    j["startSample"] = recordingSample(d.startSample, rate);
    j["endSample"] = recordingSample(d.endSample, rate);
    j["startSeconds"] = seconds(d.startSample);
    j["endSeconds"] = seconds(d.endSample);
    // Taken from the unrounded difference, so it can differ slightly from what endSample and
    // startSample give after their conversion.
    j["seconds"] = seconds(d.endSample - d.startSample);
    j["firstByte"] = d.firstByte >= 0 ? Json(d.firstByte) : Json(nullptr);
    j["lastByte"] = d.lastByte >= 0 ? Json(d.lastByte) : Json(nullptr);
    return j;
}

// Damage that was not located still has a range, but then it is where the whole part lies and not
// where the fault is, and the sentence says so. Seconds have four decimals here against three in
// place, as damage can be very short.
std::string damageLine(const DamagePlace &d, double rate)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "from %.4f s to %.4f s (%.4f s; samples %lld to %lld)",
                  seconds(d.startSample), seconds(d.endSample),
                  seconds(d.endSample - d.startSample),
                  static_cast<long long>(recordingSample(d.startSample, rate)),
                  static_cast<long long>(recordingSample(d.endSample, rate)));
    const std::string part = d.inHeader ? "the header" : "the data block";
    std::string line = d.located
                           ? "in " + part + " " + buf
                           : "not located: every symbol of " + part +
                                 " fits, but its check bytes disagree; " + part + " lies " + buf;
    // A negative firstByte means the place is not known in bytes, and the sentence ends without
    // them. Bytes 10 to 12 add ", bytes 10 to 12 of the block", and 10 to 10 adds ", byte 10 of
    // the block".
    if (d.firstByte >= 0)
        line += d.firstByte == d.lastByte
                    ? ", byte " + std::to_string(d.firstByte) + " of the block"
                    : ", bytes " + std::to_string(d.firstByte) + " to " +
                          std::to_string(d.lastByte) + " of the block";
    return line;
}

std::string checkPair(uint8_t stored, uint8_t calc)
{
    return "stored " + checkByteCell(stored) + ", computed " + checkByteCell(calc);
}

// The ok and bad counts are always shown, the other two only when above zero. Three files of which
// two are on the disk and one is good but unwritten give "3 files: 2 ok, 1 not written, 0 bad".
std::string summaryLine(const std::vector<const FileResult *> &files)
{
    const Counts c = countsOf(files);
    const size_t n = files.size();
    std::string line = std::to_string(n) + (n == 1 ? " file: " : " files: ") +
                       std::to_string(c.ok) + " ok, " +
                       (c.unwritten > 0 ? std::to_string(c.unwritten) + " not written, " : "") +
                       std::to_string(c.bad) + " bad";
    if (c.combined > 0)
        line += ", " + std::to_string(c.combined) + " combined into another";
    return line;
}

// Names a recording only where it is another than the file's own. Copies at file 3 of this
// recording and file 1 of b.wav give "file 03, file 01 of b.wav".
std::string copiesLine(const std::vector<RecordingResult> &results, size_t recording,
                       const FileResult &f)
{
    std::string line;
    for (const CopyRef &c : f.copies) {
        line += (line.empty() ? "file " : ", file ") + number(c.index);
        if (c.recording != recording && c.recording < results.size())
            line += " of " + results[c.recording].path;
    }
    return line;
}

void plainScanReport(std::ostream &out, const std::vector<RecordingResult> &results,
                     ExitStatus status, const RunInfo &run)
{
    std::vector<const FileResult *> all;
    for (size_t k = 0; k < results.size(); ++k) {
        const RecordingResult &r = results[k];
        if (k > 0)
            out << '\n';
        out << "Recording: " << r.path << '\n';
        // A recording that gave nothing but a message gets only its error line, without a summary
        // of zero files. It adds nothing to the total, but the closing line still counts it among
        // the recordings.
        if (!r.message.empty() && r.files.empty() && r.symbolCount == 0) {
            out << "Error:     " << r.message << '\n';
            continue;
        }
        if (r.input)
            out << "Input:     " << inputLine(*r.input) << '\n';
        if (r.digest.known())
            out << "Digest:    " << digestLine(r.digest, false) << '\n';
        out << "Symbols:   " << r.symbolCount << '\n';
        out << "Folder:    " << r.outDir << '\n';
        if (r.lengths)
            out << "Robust:    " << robustLine(*r.lengths, r.level) << '\n';
        for (const FileResult &f : r.files)
            plainFile(out, results, k, f);
        // Here the message comes with results, so it follows the files that were still found and
        // stands just before their summary.
        if (!r.message.empty())
            out << "Error:     " << r.message << '\n';
        const std::vector<const FileResult *> files = filesOf(r);
        out << summaryLine(files) << '\n';
        all.insert(all.end(), files.begin(), files.end());
    }
    // With a single recording this would only repeat the summary above it.
    if (results.size() > 1)
        out << '\n' << "All " << results.size() << " recordings: " << summaryLine(all) << '\n';
    out << "Written by t2000-cli " << run.version << " on " << run.date << '\n';
    // An interrupted run ends with the exit status of its interruption, and the status passed in
    // is not used. The early return keeps a second exit status line from being written.
    if (const auto &i = run.interrupted) {
        out << "Interrupted: by " << i->signal << " after " << i->scanned << " of " << i->total
            << " recordings; the files listed are on the disk\n";
        out << "Exit status: " << i->exitStatus << '\n';
        return;
    }
    out << "Exit status: " << exitCode(status) << '\n';
}

Json scanJson(const std::vector<RecordingResult> &results, ExitStatus status, const RunInfo &run)
{
    Json recordings = Json::array();
    std::vector<const FileResult *> all;
    for (const RecordingResult &r : results) {
        Json j;
        j["recording"] = jsonText(r.path);
        j["outDir"] = jsonText(r.outDir);
        j["status"] = exitCode(r.status);
        j["message"] = r.message.empty() ? Json(nullptr) : Json(jsonText(r.message));
        j["symbols"] = r.symbolCount;
        j["input"] = r.input ? inputJson(*r.input) : Json(nullptr);
        Json files = Json::array();
        for (const FileResult &f : r.files) {
            // The rate is worked out per recording, since the recordings of one run can have been
            // made at different rates.
            files.push_back(fileJson(results, f, recordingRate(r.input)));
            // What tells copies and readings of one program apart, so that
            // the merge of shard reports finds them across shards.
            Json &one = files.back();
            // The reference into files stays good because nothing more is added before this pass
            // of the loop ends. Missing bytes give null and not the sum of nothing, which would be
            // equal for all such files and make them look like copies of each other.
            one["headerBytesSha256"] =
                f.headerBytes.empty() ? Json(nullptr) : Json(sha256Hex(f.headerBytes));
            one["blockBytesSha256"] =
                f.blockBytes.empty() ? Json(nullptr) : Json(sha256Hex(f.blockBytes));
        }
        j["files"] = std::move(files);
        const std::vector<const FileResult *> mine = filesOf(r);
        j["summary"] = summaryJson(mine);
        j["robust"] = r.lengths ? robustJson(*r.lengths, r.level) : Json(nullptr);
        j["recordingSize"] = r.digest.known() ? Json(r.digest.size) : Json(nullptr);
        j["recordingSha256"] = r.digest.known() ? Json(r.digest.sha256) : Json(nullptr);
        addPathBytes(j, "recording", r.path);
        addPathBytes(j, "outDir", r.outDir);
        const std::string recordingAbsolute = absolutePath(r.path);
        const std::string outDirAbsolute = absolutePath(r.outDir);
        j["recordingAbsolute"] = jsonText(recordingAbsolute);
        j["outDirAbsolute"] = jsonText(outDirAbsolute);
        addPathBytes(j, "recordingAbsolute", recordingAbsolute);
        addPathBytes(j, "outDirAbsolute", outDirAbsolute);
        // The pointers lead into the results and not into the JSON, so moving j away below does
        // not touch them.
        all.insert(all.end(), mine.begin(), mine.end());
        recordings.push_back(std::move(j));
    }
    Json j;
    j["recordings"] = std::move(recordings);
    j["summary"] = summaryJson(all);
    j["status"] = exitCode(status);
    j["message"] = nullptr;
    j["version"] = run.version;
    j["date"] = run.date;
    // Replaces the status set above, as the plain report does, and adds a key that is there only
    // for an interrupted run. Comparing the recordings scanned with those given shows how many
    // were not reached.
    if (const auto &i = run.interrupted) {
        j["status"] = i->exitStatus;
        j["interrupted"] = {{"signal", i->signal},
                            {"recordingsScanned", i->scanned},
                            {"recordingsGiven", i->total}};
    }
    j["report"] = kScanReportKind;
    addRunJson(j, run);
    return j;
}

// The whole report is built in memory before any of it is written, so an exception while building
// it leaves the stream untouched.
void jsonScanReport(std::ostream &out, const std::vector<RecordingResult> &results,
                    ExitStatus status, const RunInfo &run)
{
    out << jsonLine(scanJson(results, status, run)) << '\n';
}

} // namespace t2000::report
