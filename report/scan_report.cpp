#include "report/scan_report.h"

#include "decode/block.h"
#include "decode/header.h"

#include <cstdio>
#include <ostream>

namespace t2000::report {

namespace {

std::string number(int index)
{
    std::string s = std::to_string(index);
    return s.size() < 2 ? "0" + s : s;
}

std::vector<const ScanFile *> filesOf(const ScanRecording &r)
{
    std::vector<const ScanFile *> files;
    for (const ScanFile &f : r.files)
        files.push_back(&f);
    return files;
}

// Files good and on the disk, good but not written, and not good.
struct Counts {
    size_t ok = 0, unwritten = 0, bad = 0;
};

Counts countsOf(const std::vector<const ScanFile *> &files)
{
    Counts c;
    for (const ScanFile *f : files)
        ++(f->written() ? c.ok : f->ok() ? c.unwritten : c.bad);
    return c;
}

Json summaryJson(const std::vector<const ScanFile *> &files)
{
    const Counts c = countsOf(files);
    Json j;
    j["files"] = files.size();
    j["ok"] = c.ok;
    j["notWritten"] = c.unwritten;
    j["bad"] = c.bad;
    j["line"] = summaryLine(files);
    return j;
}

// A file's status in the reports: a good one that is not on the disk is
// "not written".
std::string fileStatus(const ScanFile &f)
{
    return f.ok() && !f.written() ? kNotWritten : statusText(f.entry.status);
}

Json fileJson(const ScanFile &f)
{
    const TapeEntry &e = f.entry;
    const HeaderVariant &variant = headerVariant(e.variant);
    Json j;
    j["index"] = f.index;
    j["name"] = jsonBytes(trimmedName(e.header.name));
    Json bytes = Json::array();
    for (char c : e.header.name)
        bytes.push_back(static_cast<unsigned char>(c));
    j["nameBytes"] = std::move(bytes);
    j["variant"] = e.variant;
    j["variantText"] = variant.text;
    j["layout"] = variant.layout().name;
    Json fields = Json::object();
    for (const FieldValue &v : f.fields)
        fields[v.name] = v.value;
    j["fields"] = std::move(fields);
    j["headerCrc"] = e.headerCrc;
    j["headerCalc"] = e.header.calc;
    j["headerIndex"] = e.hdrpos - 1;
    j["headerSample"] = f.headerSample;
    j["headerSeconds"] = seconds(f.headerSample);
    const bool block = e.blockAddress >= 0;
    j["blockIndex"] = block ? Json(e.blockAddress) : Json(nullptr);
    j["blockSample"] = block ? Json(f.blockSample) : Json(nullptr);
    j["blockSeconds"] = block ? Json(seconds(f.blockSample)) : Json(nullptr);
    j["blockCrc"] = e.blockCheck ? Json(e.blockCheck->stored) : Json(nullptr);
    j["blockCalc"] = e.blockCheck ? Json(e.blockCheck->calc) : Json(nullptr);
    j["status"] = fileStatus(f);
    j["output"] = f.outputSize >= 0 ? Json(jsonText(f.output)) : Json(nullptr);
    j["outputSize"] = f.outputSize >= 0 ? Json(f.outputSize) : Json(nullptr);
    j["unchanged"] = f.unchanged;
    j["renamed"] = f.renamed;
    j["message"] = f.message.empty() ? Json(nullptr) : Json(jsonText(f.message));
    j["method"] = jsonText(f.method);
    j["unfit"] = unfitJson(f.unfit);
    return j;
}

void plainFile(std::ostream &out, const ScanFile &f)
{
    const TapeEntry &e = f.entry;
    const HeaderVariant &variant = headerVariant(e.variant);
    out << "  " << number(f.index) << "  " << plainName(trimmedName(e.header.name)) << "  "
        << fileStatus(f) << '\n';
    out << "      Variant: " << variant.text << " (" << variant.layout().name << " layout)\n";
    std::string fields;
    for (const FieldValue &v : f.fields)
        fields += (fields.empty() ? "" : ", ") + std::string(v.name) + " " +
                  wordText(static_cast<unsigned>(v.value));
    out << "      Fields:  " << fields << '\n';
    out << "      Header:  " << place(f.headerSample) << ", check "
        << checkPair(e.headerCrc, e.header.calc) << '\n';
    if (e.blockAddress >= 0)
        out << "      Block:   " << place(f.blockSample) << ", check "
            << checkPair(e.blockCheck->stored, e.blockCheck->calc) << '\n';
    else if (e.status != EntryStatus::BadHeader)
        out << "      Block:   none found\n";
    out << "      Method:  " << f.method << '\n';
    if (!f.unfit.empty())
        out << "      Unfit:   the first symbols that did not fit at " << unfitLine(f.unfit)
            << '\n';
    if (f.outputSize >= 0)
        out << "      Output:  " << f.output
            << (f.unchanged ? " (already there)\n"
                : f.renamed ? " (its first name was another file's)\n"
                            : "\n");
    else
        out << "      Output:  nothing written" << (f.message.empty() ? "" : ": " + f.message)
            << '\n';
}

} // namespace

double seconds(int64_t sample)
{
    return static_cast<double>(sample) / kSamplesPerSecond;
}

std::string place(int64_t sample)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "sample %lld (%.3f s)", static_cast<long long>(sample),
                  seconds(sample));
    return buf;
}

std::string checkPair(uint8_t stored, uint8_t calc)
{
    return "stored " + checkByteCell(stored) + ", computed " + checkByteCell(calc);
}

const char *statusText(EntryStatus status)
{
    switch (status) {
    case EntryStatus::Ok: return "ok";
    case EntryStatus::BadBlock: return "bad block";
    case EntryStatus::NoBlock: return "no block";
    case EntryStatus::BadHeader: return "bad header";
    }
    return "?";
}

std::string summaryLine(const std::vector<const ScanFile *> &files)
{
    const Counts c = countsOf(files);
    const size_t n = files.size();
    return std::to_string(n) + (n == 1 ? " file: " : " files: ") + std::to_string(c.ok) + " ok, " +
           (c.unwritten > 0 ? std::to_string(c.unwritten) + " not written, " : "") +
           std::to_string(c.bad) + " bad";
}

void plainScanReport(std::ostream &out, const std::vector<ScanRecording> &results, int status)
{
    std::vector<const ScanFile *> all;
    for (size_t k = 0; k < results.size(); ++k) {
        const ScanRecording &r = results[k];
        if (k > 0)
            out << '\n';
        out << "Recording: " << r.recording << '\n';
        if (!r.message.empty() && r.files.empty() && r.symbolCount == 0) {
            out << "Error:     " << r.message << '\n';
            continue;
        }
        if (r.input)
            out << "Input:     " << inputLine(*r.input) << '\n';
        out << "Symbols:   " << r.symbolCount << '\n';
        out << "Folder:    " << r.outDir << '\n';
        if (r.lengths)
            out << "Robust:    " << robustLine(*r.lengths, r.level) << '\n';
        for (const ScanFile &f : r.files)
            plainFile(out, f);
        if (!r.message.empty())
            out << "Error:     " << r.message << '\n';
        const std::vector<const ScanFile *> files = filesOf(r);
        out << summaryLine(files) << '\n';
        all.insert(all.end(), files.begin(), files.end());
    }
    if (results.size() > 1)
        out << '\n' << "All " << results.size() << " recordings: " << summaryLine(all) << '\n';
    out << "Exit status: " << status << '\n';
}

Json scanJson(const std::vector<ScanRecording> &results, int status)
{
    Json recordings = Json::array();
    std::vector<const ScanFile *> all;
    for (const ScanRecording &r : results) {
        Json j;
        j["recording"] = jsonText(r.recording);
        j["outDir"] = jsonText(r.outDir);
        j["status"] = r.status;
        j["message"] = r.message.empty() ? Json(nullptr) : Json(jsonText(r.message));
        j["symbols"] = r.symbolCount;
        j["input"] = r.input ? inputJson(*r.input) : Json(nullptr);
        Json files = Json::array();
        for (const ScanFile &f : r.files)
            files.push_back(fileJson(f));
        j["files"] = std::move(files);
        const std::vector<const ScanFile *> mine = filesOf(r);
        j["summary"] = summaryJson(mine);
        j["robust"] = r.lengths ? robustJson(*r.lengths, r.level) : Json(nullptr);
        all.insert(all.end(), mine.begin(), mine.end());
        recordings.push_back(std::move(j));
    }
    Json j;
    j["recordings"] = std::move(recordings);
    j["summary"] = summaryJson(all);
    j["status"] = status;
    j["message"] = nullptr;
    return j;
}

void jsonScanReport(std::ostream &out, const std::vector<ScanRecording> &results, int status)
{
    out << jsonLine(scanJson(results, status)) << '\n';
}

} // namespace t2000::report
