/*
 * Turns one finished decode into aligned plain text or a single line of JSON. Both forms only read
 * the request, the result and the run, and share their tests: hasHeader for a header found, and an
 * outputSize of 0 or more for a file written. The plain text ends early when the recording did not
 * open or no header was found. The JSON goes through all its steps in each case and mostly sets
 * null where a value is missing, so that scripts still find the key.
 */
#include "report/decode_report.h"

#include "core/timing.h"
#include "decode/block.h"
#include "decode/header.h"
#include "report/scan_report.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace t2000::report {

namespace {

// The value is an argument, so it is built even when present is false. A caller must therefore
// pass something that can be built in both cases, as decodeJson does with 0 for the bytes of a
// missing check.
Json orNull(bool present, Json value)
{
    return present ? std::move(value) : Json(nullptr);
}

// The header found, its memo lines and its check bytes.
Json headerJson(const DecodeResult &r)
{
    const TapeEntry &e = r.file.entry;
    Json header;
    header["index"] = e.at().index();
    header["name"] = jsonBytes(trimmedName(e.header.name));
    // The text form is trimmed, while nameBytes below keeps the whole name, padding included. The
    // cast there makes a byte such as $9B come out as 155; a plain char may be signed and would
    // give a negative number.
    Json bytes = Json::array();
    for (char c : e.header.name)
        bytes.push_back(static_cast<unsigned char>(c));
    header["nameBytes"] = std::move(bytes);
    Json fields = Json::object();
    for (const FieldValue &f : r.file.fields)
        fields[f.name] = f.value;
    header["fields"] = std::move(fields);
    Json memo = Json::array();
    for (const std::string &line : headerMemoLines(e.header.header, e.header.calc))
        memo.push_back(jsonText(line));
    header["memo"] = std::move(memo);
    header["crc"] = r.headerCrc();
    header["calc"] = e.header.calc;
    header["agrees"] = r.headerAgrees();
    return header;
}

} // namespace

void plainDecodeReport(std::ostream &out, const DecodeRequest &rq, const DecodeResult &r,
                       const RunInfo &run)
{
    const FileResult &f = r.file;
    out << "Recording: " << rq.recording << '\n';
    const std::string signature = "Written by t2000-cli " + run.version + " on " + run.date + "\n";
    // A recording that did not open (missing, a folder, unreadable) is
    // reported as scan reports it.
    if (r.status == ExitStatus::Failed && !r.input) {
        // A failure with r.input set does not stop here: once a header was found, its message
        // follows the Output line instead.
        out << "Error:     " << r.message << '\n' << signature;
        return;
    }
    if (r.input)
        out << "Input:     " << inputLine(*r.input) << '\n';
    if (r.digest.known())
        out << "Digest:    " << digestLine(r.digest, false) << '\n';
    out << "Symbols:   " << r.symbolCount << '\n';
    out << "Method:    " << f.method << '\n';
    if (f.slip != SlipCheck::None)
        out << "Check:     " << slipCheckText(f.slip) << '\n';
    if (f.takenOnCheck != Refusal::None)
        out << "Check:     " << takenOnCheckText(refusalText(f.takenOnCheck)) << '\n';
    if (r.lengths)
        out << "Robust:    " << robustLine(*r.lengths, r.level) << '\n';
    // Damage is shown only while the file is not ok. decodeJson makes the same test, so the two
    // reports agree on when it appears.
    if (f.damage && !f.ok())
        out << "Damage:    " << damageLine(*f.damage, recordingRate(r.input)) << '\n';
    if (!f.unfit.empty())
        out << "Unfit:     the first symbols that did not fit at " << unfitLine(f.unfit) << '\n';
    // A tape's quiet tail is a gap too; a second or more left unread may
    // hold another file.
    if (r.recordingEnd - r.walkEnd >= timing::kSampleRate) {
        // snprintf cuts the line to fit buf and never writes past it. The fixed text takes under
        // 100 of the 160 bytes, which leaves room for the two times.
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "Walk:      ended at a gap at %.3f s, %.3f s before the end; scan reads "
                      "the whole recording\n",
                      seconds(r.walkEnd), seconds(r.recordingEnd - r.walkEnd));
        out << buf;
    }
    out << "Variant:   ";
    // headerVariant is asked only for a variant of 0 or more; a negative one means that none was
    // found. The "(auto)" mark tells a variant the tool settled on from one the request named.
    if (r.variant >= 0)
        out << headerVariant(r.variant).text << (rq.variant == kAnyVariant ? " (auto)" : "");
    else
        out << "auto: no variant's pattern found";
    out << '\n';
    if (!r.hasHeader()) {
        out << "Header:    not found\n";
        out << "Output:    nothing written\n";
        out << signature;
        return;
    }
    const TapeEntry &e = f.entry;
    out << "Header:    at symbol " << e.at().index()
        << (r.headerAgrees() ? "" : " (its check bytes disagree)") << '\n';
    out << "Name:      " << plainName(e.header.name) << '\n';
    for (const std::string &line : headerMemoLines(e.header.header, e.header.calc))
        out << line << '\n';

    out << '\n' << "Row  " << padded("Address", 9) << padded("Crc", 11) << "Calc\n";
    // At most kBlockListRows candidates get a row, and those beyond are only counted under the
    // table. With no candidate at all, a row of dashes keeps the table from being empty.
    const size_t rows = std::min<size_t>(kBlockListRows, r.candidates.size());
    if (rows == 0)
        out << "1    " << padded("---", 9) << padded("---", 11) << "---\n";
    for (size_t k = 0; k < rows; ++k) {
        const BlockRow &c = r.candidates[k];
        std::string crc = c.check ? checkByteCell(c.check->stored) : "";
        std::string calc = c.check ? checkByteCell(c.check->calc) : "";
        // The widths 5, 9 and 11 repeat those of the heading line, so the two must change together
        // or the columns drift apart.
        std::string line = padded(std::to_string(k + 1), 5) + padded(std::to_string(c.address), 9) +
                           padded(crc, 11) + padded(calc, 11);
        // The missing check is tested first, so such a row is never marked as written. k counts
        // from 0 and chosenRow from 1: a chosenRow of 2 marks the row with k = 1, and 0 marks
        // none.
        if (!c.check)
            line += "runs past the end of the symbols";
        else if (static_cast<int>(k) + 1 == r.chosenRow)
            line += c.agrees() ? "written" : "written, though its check bytes disagree";
        // A row without a remark ends in the padding of its Calc cell, which is cut here so that
        // no line ends in blanks.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
    if (r.candidates.size() > rows)
        out << "(" << r.candidates.size() - rows << " further candidates lie beyond row "
            << kBlockListRows << ")\n";
    out << '\n';
    // Zero bytes still count as a written file; only a negative size means that there is none.
    if (f.outputSize >= 0)
        out << "Output:    " << f.output << " (" << f.outputSize << " bytes, row " << r.chosenRow
            << ")\n";
    else
        out << "Output:    nothing written\n";
    if (r.status == ExitStatus::Failed)
        out << "Error:     " << r.message << '\n';
    if (f.outputSize >= 0 && f.written.known())
        out << "Digest:    " << digestLine(f.written) << '\n';
    out << signature;
}

Json decodeJson(const DecodeRequest &rq, const DecodeResult &r, const RunInfo &run)
{
    Json j;
    j["recording"] = jsonText(rq.recording);
    j["avrlen"] = rq.avrlen;
    j["symbols"] = r.symbolCount;
    if (r.variant >= 0) {
        const HeaderVariant &variant = headerVariant(r.variant);
        j["variant"] = r.variant;
        j["variantText"] = variant.text;
        j["layout"] = variant.layout().name;
    } else {
        j["variant"] = nullptr;
        j["variantText"] = nullptr;
        j["layout"] = nullptr;
    }
    const FileResult &f = r.file;
    j["header"] = r.hasHeader() ? headerJson(r) : Json(nullptr);
    Json candidates = Json::array();
    for (size_t k = 0; k < r.candidates.size(); ++k) {
        const BlockRow &c = r.candidates[k];
        Json row;
        // Candidates past the block list stay in the array with a null row number, whereas the
        // plain report gives only their count.
        row["row"] = orNull(k < kBlockListRows, k + 1);
        row["address"] = c.address;
        row["crc"] = orNull(c.check.has_value(), c.check ? c.check->stored : 0);
        row["calc"] = orNull(c.check.has_value(), c.check ? c.check->calc : 0);
        row["pastEnd"] = !c.check;
        candidates.push_back(std::move(row));
    }
    j["candidates"] = std::move(candidates);
    // Rows count from 1, so a chosenRow of 0 or less becomes null.
    j["chosenRow"] = orNull(r.chosenRow > 0, r.chosenRow);
    const bool written = f.outputSize >= 0;
    j["output"] = orNull(written, jsonText(f.output));
    j["outputSize"] = orNull(written, f.outputSize);
    j["status"] = exitCode(r.status);
    j["message"] = orNull(!r.message.empty(), jsonText(r.message));
    j["checked"] = orNull(written, r.checked);
    // This is what the request asked for, apart from the variant found above: an automatic choice
    // can give "auto" here and 2 there.
    j["variantAsked"] = rq.variant == kAnyVariant ? Json("auto") : Json(rq.variant);
    j["walkEndSeconds"] = seconds(r.walkEnd);
    j["unreadSeconds"] = seconds(r.recordingEnd - r.walkEnd);
    j["input"] = r.input ? inputJson(*r.input) : Json(nullptr);
    j["method"] = jsonText(f.method);
    const char *slip = slipCheckName(f.slip);
    j["slipCheck"] = slip ? Json(slip) : Json(nullptr);
    j["takenOnCheck"] =
        f.takenOnCheck != Refusal::None ? Json(refusalText(f.takenOnCheck)) : Json(nullptr);
    j["robust"] = r.lengths ? robustJson(*r.lengths, r.level) : Json(nullptr);
    j["unfit"] = unfitJson(f.unfit);
    j["damage"] =
        f.damage && !f.ok() ? damageJson(*f.damage, recordingRate(r.input)) : Json(nullptr);
    j["recordingSize"] = orNull(r.digest.known(), r.digest.size);
    j["recordingSha256"] = orNull(r.digest.known(), r.digest.sha256);
    // Both conditions are needed: a digest is reported only for a file that was written, so
    // outputSha256 and outputCrc32 are null whenever output is null.
    const bool digest = written && f.written.known();
    j["outputSha256"] = orNull(digest, f.written.sha256);
    j["outputCrc32"] = orNull(digest, crc32Hex(f.written.crc32));
    j["version"] = run.version;
    j["date"] = run.date;
    addPathBytes(j, "recording", rq.recording);
    if (written)
        addPathBytes(j, "output", f.output);
    const std::string absolute = absolutePath(rq.recording);
    j["recordingAbsolute"] = jsonText(absolute);
    addPathBytes(j, "recordingAbsolute", absolute);
    // An output named "-" has no absolute path, so this is null although output itself still shows
    // the "-".
    j["outputAbsolute"] = orNull(written && f.output != "-", jsonText(absolutePath(f.output)));
    addRunJson(j, run);
    return j;
}

void jsonDecodeReport(std::ostream &out, const DecodeRequest &request, const DecodeResult &r,
                      const RunInfo &run)
{
    out << jsonLine(decodeJson(request, r, run)) << '\n';
}

} // namespace t2000::report
