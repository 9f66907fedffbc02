/*
 * Builds one HTML page for a batch: a summary table, then a section for each recording with its
 * timeline, pulse histogram, files table and wave strips. htmlReport owns a single string and
 * hands it down by reference, so the order of the calls is the order on the page, and each helper
 * must close the tags it opens. Paths, labels and error messages pass through htmlText before they
 * are joined to the markup. The style sheet is placed in the page itself, and its class names tie
 * it to the helpers.
 */
#include "report/html.h"

#include "report/html_parts.h"
#include "report/text.h"

#include <algorithm>

namespace t2000::report {

using namespace page;

namespace {

// ---- Tables ----

// Whether a value holds a run of characters too long to fit a narrow
// column (a path, a checksum): such a cell may break anywhere.
bool unbroken(const std::string &value)
{
    size_t run = 0;
    for (char c : value) {
        // Only a space ends a run, so slashes and dots in a path count towards it. Sixteen
        // characters in a row still pass; the seventeenth makes the answer true.
        run = c == ' ' ? 0 : run + 1;
        if (run > 16)
            return true;
    }
    return false;
}

// The digits of a SHA-256 the files table shows; the whole stands in the
// cell's title and in the JSON report.
constexpr size_t kShortDigest = 12;

// A path as page text that breaks only after a "/": each of its parts is
// kept whole.
std::string pathText(const std::string &path)
{
    // For "a/bc" the first turn finds the slash at 1 and keeps "a/" whole, with a break allowed
    // after it; the second finds no slash and takes "bc" to the end. A path that ends in a slash
    // gets no break after its last part, and an empty path gives empty text. Each turn moves from
    // forward by at least one character, so the loop ends.
    std::string out;
    size_t from = 0;
    while (from < path.size()) {
        size_t slash = path.find('/', from);
        const size_t to = slash == std::string::npos ? path.size() : slash + 1;
        out += "<span class=\"part\">" + htmlText(path.substr(from, to - from)) + "</span>";
        if (to < path.size())
            out += "<wbr>";
        from = to;
    }
    return out;
}

// A field's value, as a link where the file has one for it.
std::string fieldCell(const HtmlFile &f, const std::string &label, const std::string &value)
{
    auto link = std::find_if(f.links.begin(), f.links.end(),
                             [&](const auto &l) { return l.first == label; });
    // This test comes before the one for a link, so a SHA-256 of more than 12 characters is shown
    // shortened even if the file has a link under that label. A shorter value falls through and is
    // treated as any other field.
    if (label == "SHA-256" && value.size() > kShortDigest)
        return "<code class=\"sha\" title=\"" + htmlText(value) + "\">" +
               htmlText(value.substr(0, kShortDigest)) + "&#8230;</code>";
    if (link == f.links.end())
        return htmlText(value);
    // The link's target comes from the file's links and its text from the field, so the two may
    // differ.
    return "<a href=\"" + htmlText(hrefOf(link->second)) + "\">" + pathText(value) + "</a>";
}

void fieldsTable(std::string &o, const HtmlFile &f)
{
    o += "<table class=\"fields\">";
    // The rows keep the order of the fields. A label that occurs twice gets two rows here, while
    // filesTable shows only the first of them.
    for (const auto &[label, value] : f.fields)
        o += "<tr><th>" + htmlText(label) + "</th><td>" + fieldCell(f, label, value) + "</td></tr>";
    o += "</table>";
}

void filesTable(std::string &o, const HtmlRecording &r)
{
    // The columns are the labels of all files together, in the order they are first met: files
    // with A, B and A, C give A, B, C. A vector with a search keeps that order, which a sorted set
    // would lose.
    std::vector<std::string> labels;
    for (const HtmlFile &f : r.files)
        for (const auto &field : f.fields)
            if (std::find(labels.begin(), labels.end(), field.first) == labels.end())
                labels.push_back(field.first);
    o += "<div class=\"wide\"><table class=\"files\"><thead><tr><th>#</th><th>name</th>"
         "<th>status</th>";
    for (const std::string &l : labels)
        o += "<th>" + htmlText(l) + "</th>";
    o += "</tr></thead><tbody>";
    for (const HtmlFile &f : r.files) {
        // notWritten takes precedence over the status, so a file that decoded well but was not
        // written does not get the row colour of an ok one.
        o += "<tr class=\"" + (f.notWritten ? std::string("s-notwritten") : statusClass(f.status)) +
             "\" data-status=\"" + fileStatusText(f) + "\"><td>" + fileTag(f.index) +
             "</td><td class=\"name\">" + htmlBytes(trimmedName(f.name)) +
             "</td><td class=\"status\">" + fileStatusText(f) + "</td>";
        for (const std::string &l : labels) {
            auto it = std::find_if(f.fields.begin(), f.fields.end(),
                                   [&](const auto &field) { return field.first == l; });
            // A file without this label still needs a cell, or the rest of its row would slide
            // under the wrong headings.
            if (it == f.fields.end())
                o += "<td>&#8211;</td>";
            else
                o += std::string(unbroken(it->second) ? "<td class=\"long\">" : "<td>") +
                     fieldCell(f, l, it->second) + "</td>";
        }
        o += "</tr>";
    }
    o += "</tbody></table></div>";
}

// Tallies for one recording or, added up, for the batch. A file is in ok or in unwritten but never
// in both, so files - ok - unwritten cannot fall below 0; that unsigned subtraction in filesLine
// depends on it.
struct Counts {
    size_t files = 0, ok = 0, unwritten = 0;
};

Counts countsOf(const HtmlRecording &r)
{
    Counts c;
    c.files = r.files.size();
    for (const HtmlFile &f : r.files) {
        // Each comparison adds 1 or 0. A file whose status is not Ok goes into neither count, even
        // with notWritten set, and so stays among the bad.
        c.ok += f.status == EntryStatus::Ok && !f.notWritten;
        c.unwritten += f.status == EntryStatus::Ok && f.notWritten;
    }
    return c;
}

std::string filesLine(const Counts &c)
{
    // Five files with 3 ok and 1 unwritten read "5 files: 3 ok, 1 not written, 1 bad". The middle
    // part is left out when nothing is unwritten.
    return std::to_string(c.files) + (c.files == 1 ? " file: " : " files: ") +
           std::to_string(c.ok) + " ok, " +
           (c.unwritten > 0 ? std::to_string(c.unwritten) + " not written, " : "") +
           std::to_string(c.files - c.ok - c.unwritten) + " bad";
}

void summaryTable(std::string &o, const HtmlBatch &b)
{
    o += "<table class=\"summary\"><thead><tr><th>recording</th><th>files</th><th>ok</th>"
         "<th>bad</th><th>duration</th><th>input</th><th>method</th></tr></thead><tbody>";
    Counts all;
    for (size_t i = 0; i < b.recordings.size(); ++i) {
        const HtmlRecording &r = b.recordings[i];
        const Counts c = countsOf(r);
        all.files += c.files;
        all.ok += c.ok;
        all.unwritten += c.unwritten;
        o += "<tr><td><a href=\"#rec" + std::to_string(i + 1) + "\">" + htmlText(r.path) +
             "</a></td>";
        // The error takes the place of the files, ok and bad cells, so its colspan of 3 must
        // follow any change to those columns. The duration, input and method cells come after it
        // in both cases.
        if (!r.error.empty())
            o += "<td colspan=\"3\" class=\"error\">" + htmlText(r.error) + "</td>";
        else
            o += "<td class=\"n\">" + std::to_string(c.files) + "</td><td class=\"n\">" +
                 std::to_string(c.ok) + "</td><td class=\"n" + (c.files > c.ok ? " bad" : "") +
                 "\">" + std::to_string(c.files - c.ok) + "</td>";
        // The bad column is files - ok and so includes the unwritten files, which the line under
        // the table names apart. With 5 files, 3 ok and 1 unwritten, the column shows 2 and the
        // line says 1 bad.
        o += "<td class=\"n\">" + duration(r.duration_s) + "</td><td>" + htmlText(r.input_format) +
             "</td><td>" + htmlText(r.method) + "</td></tr>";
    }
    o += "</tbody>";
    // A sum over a single recording would only repeat its row, so the foot needs at least two. Its
    // seven cells must match the columns of the head.
    if (b.recordings.size() > 1)
        o += "<tfoot><tr><td>all " + std::to_string(b.recordings.size()) +
             " recordings</td><td class=\"n\">" + std::to_string(all.files) +
             "</td><td class=\"n\">" + std::to_string(all.ok) + "</td><td class=\"n\">" +
             std::to_string(all.files - all.ok) + "</td><td></td><td></td><td></td></tr></tfoot>";
    o += "</table>";
    // The sums in all are complete only after the loop, and this line is written even for an empty
    // batch, as "0 files: 0 ok, 0 bad".
    o += "<p class=\"total\">" + filesLine(all) + "</p>";
}

void legend(std::string &o)
{
    o += "<p class=\"legend\">";
    // The colour keys use the same statusClass names as the rows of the files table, so both take
    // their colours from the same variables in kStyle.
    for (EntryStatus s :
         {EntryStatus::Ok, EntryStatus::BadBlock, EntryStatus::NoBlock, EntryStatus::BadHeader})
        o += "<span class=\"key " + statusClass(s) + "\"></span>" + statusText(s) + " ";
    o += "&#8212; a tall mark is a header, a bar its data block; grey is the gap between files."
         "</p>";
}

void recordingSection(std::string &o, const HtmlRecording &r, size_t number)
{
    // The summary links to "#rec" and a number counted from 1. This id must be formed in the same
    // way, which is why htmlReport passes i + 1.
    o += "<section class=\"recording\" id=\"rec" + std::to_string(number) + "\"><h2>" +
         htmlText(r.path) + "</h2>";
    o += "<p class=\"meta\">" + duration(r.duration_s) + " &#183; " + htmlText(r.input_format) +
         " &#183; " + grouped(static_cast<int64_t>(r.sample_rate)) + " Hz &#183; " +
         htmlText(r.method);
    if (r.error.empty())
        o += " &#183; " + filesLine(countsOf(r));
    o += "</p>";
    // A negative size means that there is no digest to show. The test stands before the error
    // exit, so a recording with an error can still show its size and checksum.
    if (r.size >= 0)
        o += "<p class=\"meta digest\">" + grouped(r.size) + " bytes &#183; SHA-256 <code>" +
             htmlText(r.sha256) + "</code></p>";
    if (!r.error.empty()) {
        // The section is closed here because the return skips the closing tag at the end of the
        // function. Without it the next recording would be nested inside this one.
        o += "<p class=\"error\">" + htmlText(r.error) + "</p></section>";
        return;
    }

    o += "<h3>Timeline</h3>";
    timelineSvg(o, r);
    legend(o);

    o += "<h3>Pulses</h3><div class=\"pair\"><div class=\"picture\">";
    histogramSvg(o, r);
    o += "</div><div class=\"numbers\"><table class=\"fields\"><tr><th>pulses</th><td>" +
         grouped(r.histogram.total()) + "</td></tr><tr><th>literal bounds</th><td>" +
         brief(r.literal.shortMin, 2) + " to " + brief(r.literal.shortMax, 2) +
         " samples make a 0</td></tr>";
    // The learned bounds are optional and must be tested before they are read. The legend below
    // makes the same test, so the colour key appears just when this row does.
    if (r.learned)
        o += "<tr><th>learned bounds</th><td>" + brief(r.learned->shortMin, 2) + " to " +
             brief(r.learned->shortMax, 2) + " samples make a 0</td></tr>";
    o += "</table><p class=\"legend\"><span class=\"key sym5\"></span>too short (5) "
         "<span class=\"key sym0\"></span>short (0) <span class=\"key sym1\"></span>long (1)"
         "<br><span class=\"key literal\"></span>literal bounds";
    if (r.learned)
        o += " <span class=\"key learned\"></span>learned bounds";
    o += "</p></div></div>";

    o += "<h3>Files</h3>";
    if (r.files.empty())
        o += "<p>No file found.</p>";
    else
        filesTable(o, r);

    for (const WaveStrip &s : r.strips) {
        // s.file is a place in r.files, and both ends of the range are checked before it is used.
        // A value such as -1 leaves f null: the strip is still drawn with its time and caption,
        // but without a file name or fields.
        const HtmlFile *f =
            s.file >= 0 && s.file < static_cast<int>(r.files.size()) ? &r.files[s.file] : nullptr;
        // data-file holds the place in r.files, while the tag in the caption is made from the
        // file's own index. Time and sample number are given as plain attributes here and in
        // readable form in the caption.
        o += "<figure class=\"wavestrip\" data-file=\"" + std::to_string(s.file) +
             "\" data-time=\"" + fixed(s.time_s(), 6) + "\" data-sample=\"" +
             std::to_string(s.focus_number()) + "\"><figcaption>";
        if (f)
            o += "File " + fileTag(f->index) + " " + shownName(f->name) + ", " +
                 statusText(f->status) + ": ";
        o += "at " + fixed(s.time_s(), 6) + " s (sample " + grouped(s.focus_number()) + ")";
        if (!s.caption.empty())
            o += ", " + htmlText(s.caption);
        o += "</figcaption><div class=\"pair\"><div class=\"picture wide-picture\">";
        stripSvg(o, s);
        o += "</div>";
        // The numbers column is opened only when it has rows, so a strip without fields leaves no
        // empty table beside the picture.
        if (f && !f->fields.empty()) {
            o += "<div class=\"numbers\">";
            fieldsTable(o, *f);
            o += "</div>";
        }
        o += "</div></figure>";
    }
    o += "</section>";
}

// A class renamed here must be renamed in the code that writes it too: s-notwritten, for one,
// comes from filesTable. The status colours are set once as variables in the first rule and used
// by table rows, keys and drawings alike. In print, each recording after the first starts a new
// page. The raw string ends at the first closing parenthesis followed by a double quote, so the
// rules must not contain that pair.
const char *kStyle = R"(
:root{--ok:#2e7d32;--badblock:#c62828;--noblock:#ef6c00;--badheader:#6a1b9a}
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,"Segoe UI",Helvetica,Arial,sans-serif;color:#1b1b1b;background:#fff;margin:0 auto;padding:16px 24px;max-width:1200px}
h1{font-size:22px;margin:0 0 12px}
h2{font-size:17px;margin:28px 0 4px;padding-top:8px;border-top:2px solid #888;overflow-wrap:anywhere}
h3{font-size:14px;margin:14px 0 4px;text-transform:uppercase;letter-spacing:.05em;color:#555}
table{border-collapse:collapse;font-size:13px}
th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}
thead th{background:#eee}
td.n{text-align:right;font-variant-numeric:tabular-nums}
td.bad,.error{color:var(--badblock);font-weight:600}
.meta{margin:0;color:#444}
.total{font-weight:600}
.wide{overflow-x:auto}
table.files{width:100%}
table.files td,table.fields td{overflow-wrap:break-word}
table.files td.long,table.fields td{overflow-wrap:anywhere}
table.files td:first-child,table.files td.status{white-space:nowrap}
td.name{font-family:ui-monospace,"DejaVu Sans Mono",monospace;white-space:pre-wrap}
.digest code{overflow-wrap:anywhere}
span.part{white-space:nowrap}
code.sha{white-space:nowrap;cursor:help}
tr.s-ok td.status{color:var(--ok);font-weight:600}
tr.s-badblock td.status{color:var(--badblock);font-weight:600}
tr.s-noblock td.status{color:var(--noblock);font-weight:600}
tr.s-badheader td.status{color:var(--badheader);font-weight:600}
tr.s-notwritten td.status{color:var(--badheader);font-weight:600}
tr.s-badblock,tr.s-noblock,tr.s-badheader,tr.s-notwritten{background:#fff4f2}
table.fields th{background:#f4f4f4;font-weight:500;white-space:nowrap}
svg{display:block;width:100%;height:auto;font:11px system-ui,Helvetica,Arial,sans-serif}
svg text{fill:#222}
.pair{display:flex;flex-wrap:wrap;gap:16px;align-items:flex-start}
.picture{flex:0 1 560px;min-width:300px}
.wide-picture{flex:1 1 720px}
.numbers{flex:1 1 200px}
figure{margin:12px 0;padding:8px;border:1px solid #ddd;border-radius:4px}
figcaption{font-weight:600;margin-bottom:4px;overflow-wrap:anywhere}
.legend{font-size:12px;color:#444;margin:4px 0}
.key{display:inline-block;width:12px;height:12px;margin:0 4px 0 10px;vertical-align:-2px;border:1px solid #0003}
.key.s-ok{background:var(--ok)}.key.s-badblock{background:var(--badblock)}
.key.s-noblock{background:var(--noblock)}.key.s-badheader{background:var(--badheader)}
.key.sym5{background:#9e9e9e}.key.sym0{background:#26a69a}.key.sym1{background:#3f51b5}
.key.literal{background:#000;height:3px;vertical-align:3px}
.key.learned{background:#e65100;height:3px;vertical-align:3px}
.track{fill:#f3f3f3;stroke:#bbb}
.gap{fill:#e0e0e0}
.gaplen{fill:#666;text-anchor:middle;font-size:10px}
.item.s-ok{fill:var(--ok)}.item.s-badblock{fill:var(--badblock)}
.item.s-noblock{fill:var(--noblock)}.item.s-badheader{fill:var(--badheader)}
.item.header{stroke:#000;stroke-width:.6}
.join{stroke-width:2}.join.s-ok{stroke:var(--ok)}.join.s-badblock{stroke:var(--badblock)}
.join.s-noblock{stroke:var(--noblock)}.join.s-badheader{stroke:var(--badheader)}
text.label{font-weight:600}
text.label.s-badblock{fill:var(--badblock)}text.label.s-noblock{fill:var(--noblock)}
text.label.s-badheader{fill:var(--badheader)}
.tick{stroke:#999;stroke-width:.6}
.envelope{fill:#90a4ae;stroke:#607d8b;stroke-width:.4}
.axis{stroke:#555;stroke-width:1}
.axislabel{fill:#444;font-size:10px}
.axistitle{fill:#444;font-size:11px}
.grid{stroke:#e4e4e4}
.bar.sym5{fill:#9e9e9e}.bar.sym0{fill:#26a69a}.bar.sym1{fill:#3f51b5}
.bound{stroke-width:1.5}
.bound.literal{stroke:#000;stroke-dasharray:4 3}
.bound.learned{stroke:#e65100}
.boundlabel{font-size:10px;font-weight:600}
.boundlabel.learned{fill:#e65100}
.run{fill:#e3f2fd}.run.misfit{fill:#ffcdd2}
.sym{font:600 12px ui-monospace,"DejaVu Sans Mono",monospace}
.sym.misfit{fill:var(--badblock)}
.mid{stroke:#bbb;stroke-dasharray:2 3}
.wave{fill:none;stroke:#0d47a1;stroke-width:1.2;stroke-linejoin:round}
.focus{stroke:var(--badblock);stroke-width:1.5;stroke-dasharray:3 2}
.focuslabel{fill:var(--badblock);font-weight:600}
footer{margin-top:24px;font-size:11px;color:#777}
@media print{
  body{max-width:none;padding:0;font-size:11px}
  @page{margin:12mm}
  *{-webkit-print-color-adjust:exact;print-color-adjust:exact}
  a{color:inherit;text-decoration:none}
  section.recording{break-before:page}
  section.recording:first-of-type{break-before:auto}
  figure,svg,table.summary,.pair{break-inside:avoid}
  .wide{overflow:visible}
  table.files{font-size:9px;table-layout:auto}
  table.files th,table.files td{padding:1px 3px;overflow-wrap:anywhere}
}
)";

} // namespace

std::string htmlReport(const HtmlBatch &batch)
{
    std::string o;
    // A rough size, reserved so that the many appends seldom have to move the string. It need not
    // be exact, since the string still grows when it is too low. One recording with 10 timeline
    // items and no strips gives 16384 + 40000 + 4000 = 60384 bytes. A strip's samples count only
    // up to 2000, so one strip adds at most 8000 + 24000 = 32000.
    size_t guess = 16384;
    for (const HtmlRecording &r : batch.recordings) {
        guess += 40000 + r.timeline.size() * 400;
        for (const WaveStrip &s : r.strips)
            guess += 8000 + std::min<size_t>(s.samples.size(), 2000) * 12;
    }
    o.reserve(guess);
    // The charset stands before the title because browsers look for it only near the start of a
    // page, and the title may hold characters beyond ASCII.
    o += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>";
    o += htmlText(batch.title);
    o += "</title><style>";
    o += kStyle;
    o += "</style></head><body><h1>" + htmlText(batch.title) + "</h1>";
    summaryTable(o, batch);
    for (size_t i = 0; i < batch.recordings.size(); ++i)
        recordingSection(o, batch.recordings[i], i + 1);
    o += "<footer>";
    if (!batch.interrupted.empty())
        o += "<p class=\"interrupted\">" + htmlText(batch.interrupted) + "</p>";
    // The date is part of the generator's sentence, so a batch without a generator shows no date
    // either. With a generator but no date, the sentence ends after the name.
    if (!batch.generator.empty())
        o += "<p class=\"generator\">Written by " + htmlText(batch.generator) +
             (batch.date.empty() ? ""
                                 : " on <time datetime=\"" + htmlText(batch.date) + "\">" +
                                       htmlText(batch.date) + "</time>") +
             ".</p>";
    o += "<p>Times are in seconds from the start of each recording. Sample numbers are whole "
         "samples at the recording's own rate, counted from its first sample.</p></footer>"
         "</body></html>\n";
    return o;
}

} // namespace t2000::report
