/*
 * Turns the results of a scan or of a single decode into the plain structs that the HTML writer
 * draws. Both htmlBatchOf overloads start from batchOf for the facts about the run and from
 * recordingOf for what belongs to the recording as a whole, then build an HtmlFile for what was
 * found. The timeline and the files refer to each other by index, so a file's position in the
 * results must stay its position in HtmlRecording::files. Numbers are turned into text here, while
 * escaping is left to the writer.
 */
#include "report/html_batch.h"

#include "core/timing.h"
#include "report/scan_report.h"
#include "report/text.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace t2000::report {

namespace {

// Each known status maps to itself; a value outside the enumerators comes out as BadHeader, so the
// page gets one of the four it knows.
EntryStatus htmlStatus(EntryStatus s)
{
    switch (s) {
    case EntryStatus::Ok: return EntryStatus::Ok;
    case EntryStatus::BadBlock: return EntryStatus::BadBlock;
    case EntryStatus::NoBlock: return EntryStatus::NoBlock;
    case EntryStatus::BadHeader: return EntryStatus::BadHeader;
    }
    return EntryStatus::BadHeader;
}

// What every recording's page shows besides its files: the input, the
// histogram, the level band and the strips.
HtmlRecording recordingOf(const std::string &path, const std::optional<audio::InputInfo> &input,
                          const std::optional<Pictures> &p, const std::string &error,
                          const std::optional<robust::PulseLengths> &lengths, const Digest &digest)
{
    // The fields are filled in order of what is known: path and error first, then digest, input
    // and bounds, and the pictures last. What is missing keeps its default, such as size -1.
    HtmlRecording h;
    h.path = path;
    h.error = error;
    if (digest.known()) {
        h.size = digest.size;
        h.sha256 = digest.sha256;
    }
    h.method = lengths ? "literal walk and robust decoder" : "literal walk";
    h.sample_rate = timing::kSampleRate;
    if (input) {
        h.input_format = inputLine(*input);
        h.duration_s = input->seconds;
    }
    // Bounds are derived only from lengths in rising order; otherwise learned stays unset and the
    // histogram shows the literal bounds alone.
    if (lengths && lengths->zero > 0 && lengths->one > lengths->zero) {
        // The robust decoder's bounds at 44,100 Hz: a "5" below half a "0",
        // a "1" above the middle between a "0" and a "1".
        const double rate = input && input->converted ? input->sampleRate : timing::kSampleRate;
        // The lengths are scaled from the input's own rate when it was converted, since the
        // histogram counts at 44,100 Hz. At 48,000 Hz a "0" of 6 samples becomes 5.5125.
        const double zero = lengths->zero * timing::kSampleRate / rate;
        const double one = lengths->one * timing::kSampleRate / rate;
        // The halves cancel those that the histogram adds when it draws. With zero 6 and one 12
        // this gives 3.5 and 8.5, drawn at 3 (half a "0") and 9 (the middle).
        h.learned = PulseBounds{zero / 2 + 0.5, (zero + one) / 2 - 0.5};
    }
    if (!p)
        return h;
    // Without a length from the input, the number of samples walked gives the duration, so that
    // the timeline still has a scale.
    if (h.duration_s <= 0)
        h.duration_s = seconds(p->samples);
    // The last count gathers every longer run and is split off: 41 counts become bins 0 to 39 and
    // longer for 40 or more. The check matters because end() - 1 and back() need at least one
    // element.
    if (!p->runCounts.empty()) {
        h.histogram.counts.assign(p->runCounts.begin(), p->runCounts.end() - 1);
        h.histogram.longer = p->runCounts.back();
    }
    // The level bytes are unsigned with silence at 128, so 0 becomes -1 and 255 becomes about
    // 0.992. envelopeHigh is read by envelopeLow's index and must be at least as long.
    Envelope e;
    for (size_t c = 0; c < p->envelopeLow.size(); ++c) {
        e.low.push_back((p->envelopeLow[c] - 128) / 128.0f);
        e.high.push_back((p->envelopeHigh[c] - 128) / 128.0f);
    }
    if (!e.low.empty())
        h.envelope = std::move(e);
    for (const StripData &s : p->strips) {
        WaveStrip w;
        w.file = s.file;
        w.first_sample = s.first;
        w.focus_sample = s.focus;
        w.sample_rate = timing::kSampleRate;
        for (uint8_t b : s.samples)
            w.samples.push_back((b - 128) / 128.0f);
        // The strip's samples are spaced at 44,100 Hz, but the sample number printed on it counts
        // at the recording's own rate; hence two rates in one strip.
        w.number_rate = recordingRate(input);
        // Runs are numbered from the recording's start and the strip wants them from its own: with
        // first 10,000, a run at 10,120 gets offset 120.
        for (const SymbolRun &r : s.symbols)
            w.symbols.push_back({r.sample - s.first, r.length, r.symbol, r.misfit});
        w.caption = "the damage in the " + s.caption + ", its symbols that did not fit marked";
        h.strips.push_back(std::move(w));
    }
    return h;
}

// Puts file k on the timeline from the span with the same index. k is also stored as the item's
// file, so the caller must append its HtmlFile at position k.
void addTimeline(HtmlRecording &h, const Pictures &p, size_t k, EntryStatus status,
                 const std::string &name, bool headerOk)
{
    // Fewer spans than files is allowed: a file without a span is listed but has no place on the
    // timeline.
    if (k >= p.spans.size())
        return;
    const FileSpan &s = p.spans[k];
    const int file = static_cast<int>(k);
    // The header is coloured by its own check alone, so a file with a bad block still shows a good
    // header; the block takes the status of the file.
    h.timeline.push_back({TimelineItem::Kind::Header, seconds(s.headerStart), seconds(s.headerEnd),
                          headerOk ? EntryStatus::Ok : EntryStatus::BadHeader, name, file});
    // A negative blockStart means that no block was found, and the header stands alone.
    if (s.blockStart >= 0)
        h.timeline.push_back({TimelineItem::Kind::Block, seconds(s.blockStart), seconds(s.blockEnd),
                              status, name, file});
}

// The written file's fields: its path (a link, with what it holds when it
// is not the recovered file), size, SHA-256 and CRC-32.
void writtenFields(HtmlFile &hf, const std::string &path, const std::string &holds, const Digest &d,
                   const std::string &page)
{
    // The text shows the path as given while the link is made relative to the page, because a
    // browser resolves it from the page's folder. Both carry the label "output".
    hf.fields.push_back({"output", holds.empty() ? path : path + " (" + holds + ")"});
    hf.links.push_back({"output", pathFromPage(path, page)});
    // Without a digest there are no numbers to show, so size and checksums are left out together.
    if (!d.known())
        return;
    hf.fields.push_back({"size", std::to_string(d.size)});
    hf.fields.push_back({"SHA-256", d.sha256});
    hf.fields.push_back({"CRC-32", crc32Hex(d.crc32)});
}

// Where the damage lies and the first symbols that did not fit, as the
// page's fields "damage" and "unfit".
void damageFields(HtmlFile &hf, const FileResult &f, double rate)
{
    // Files that came back whole get neither field. The rate serves the damage line only; the
    // unfit symbols bring their own seconds and sample.
    if (f.ok())
        return;
    if (f.damage)
        hf.fields.push_back({"damage", damageLine(*f.damage, rate)});
    std::string unfit;
    for (const robust::SymbolSpot &u : f.unfit) {
        char buf[96];
        // Entries are joined with "; " from the second on, for example "0" at 1.500000 s (sample
        // 66150). The sample may be fractional and is rounded to the nearest; snprintf cuts a text
        // too long for the buffer.
        std::snprintf(buf, sizeof buf, "%s\"%c\" at %.6f s (sample %lld)",
                      unfit.empty() ? "" : "; ", u.symbol, u.seconds,
                      static_cast<long long>(std::llround(u.sample)));
        unfit += buf;
    }
    if (!unfit.empty())
        hf.fields.push_back({"unfit", unfit});
}

// The recordings' file names, the first three of them, for the page's title.
std::string titleOf(const std::vector<std::string> &paths, const std::string &date)
{
    std::string names;
    for (size_t k = 0; k < paths.size() && k < 3; ++k) {
        // A path that ends in a separator has no file name, so the whole path stands in for it.
        std::string name = std::filesystem::path(paths[k]).filename().string();
        names += (k > 0 ? ", " : "") + (name.empty() ? paths[k] : name);
    }
    // With five paths the title names three and ends the list with "and 2 more".
    if (paths.size() > 3)
        names += " and " + std::to_string(paths.size() - 3) + " more";
    std::string title = "T2000 tape report";
    if (!names.empty())
        title += ": " + names;
    // The first ten characters of an ISO 8601 time are its day; a shorter date is left out.
    if (date.size() >= 10)
        title += ", " + date.substr(0, 10);
    return title;
}

HtmlBatch batchOf(const RunInfo &run)
{
    HtmlBatch batch;
    batch.generator = "t2000-cli " + run.version;
    batch.date = run.date;
    if (const auto &i = run.interrupted)
        batch.interrupted = "Interrupted by " + i->signal + " after " + std::to_string(i->scanned) +
                            " of " + std::to_string(i->total) +
                            " recordings; the files listed are on the disk.";
    return batch;
}

} // namespace

std::string pathFromPage(const std::string &file, const std::string &page)
{
    namespace fs = std::filesystem;
    // The overloads with an error code don't throw when the working folder can't be read; the path
    // is then returned as it was given.
    std::error_code ec;
    const fs::path target = fs::absolute(file, ec).lexically_normal();
    if (ec)
        return file;
    const fs::path base = fs::absolute(page.empty() ? "." : page, ec).lexically_normal();
    if (ec)
        return file;
    // An empty page stands for the working folder, so base is already the folder; taking its
    // parent would be wrong there. For a page /out/r.html the folder is /out, and /data/x.xex
    // becomes ../data/x.xex.
    const fs::path folder = page.empty() ? base : base.parent_path();
    const fs::path rel = target.lexically_relative(folder);
    // The relative path is empty when none exists, for example between two drives on Windows; the
    // absolute path is used then.
    return rel.empty() ? target.string() : rel.string();
}

HtmlBatch htmlBatchOf(const std::vector<RecordingResult> &results, const RunInfo &run,
                      const std::string &page)
{
    HtmlBatch batch = batchOf(run);
    std::vector<std::string> paths;
    for (const RecordingResult &r : results)
        paths.push_back(r.path);
    batch.title = titleOf(paths, run.date);
    for (size_t ri = 0; ri < results.size(); ++ri) {
        const RecordingResult &r = results[ri];
        const double rate = recordingRate(r.input);
        HtmlRecording h = recordingOf(r.path, r.input, r.pictures, r.message, r.lengths, r.digest);
        // A recording without pictures and without a message still needs a reason on the page, as
        // an empty error would make it look like one that was read.
        if (!r.pictures && h.error.empty())
            h.error = "not walked";
        for (size_t k = 0; k < r.files.size(); ++k) {
            const FileResult &f = r.files[k];
            const TapeEntry &e = f.entry;
            HtmlFile hf;
            hf.index = f.index;
            hf.name = std::string(trimmedName(e.header.name));
            hf.status = htmlStatus(e.status);
            // Good bytes that did not reach the disk keep their Ok status; this flag alone sets
            // them apart.
            hf.notWritten = f.ok() && !f.onDisk();
            hf.fields.push_back({"variant", headerVariant(e.variant).text});
            for (const FieldValue &v : f.fields)
                hf.fields.push_back({v.name, wordText(static_cast<unsigned>(v.value))});
            hf.fields.push_back({"header at", place(f.headerSample, rate)});
            hf.fields.push_back({"header check", checkPair(e.headerCrc, e.header.calc)});
            // The block's place and check are shown only when the block has an address and a check
            // to compare; otherwise both fields are missing and not filled with zeros.
            if (e.blockAddress >= 0 && e.blockCheck) {
                hf.fields.push_back({"block at", place(f.blockSample, rate)});
                hf.fields.push_back(
                    {"block check", checkPair(e.blockCheck->stored, e.blockCheck->calc)});
            }
            hf.fields.push_back({"method", f.method});
            if (f.slip != SlipCheck::None)
                hf.fields.push_back({"literal check", slipCheckText(f.slip)});
            if (f.takenOnCheck != Refusal::None)
                hf.fields.push_back(
                    {"literal check", takenOnCheckText(refusalText(f.takenOnCheck))});
            for (const auto &[label, text] : combinationLines(f.combination))
                hf.fields.push_back({label, text});
            damageFields(hf, f, rate);
            // A bad block's file is the one written for it: its bytes as read.
            if (f.outputSize >= 0)
                writtenFields(hf, f.output, "", f.written, page);
            else if (!f.kept.path.empty())
                writtenFields(hf, f.kept.path, "the block as read", f.kept.digest, page);
            else
                hf.fields.push_back({"output", f.message.empty()
                                                   ? "nothing written"
                                                   : "nothing written: " + f.message});
            if (!f.copies.empty())
                hf.fields.push_back({"copies", copiesLine(results, ri, f)});
            // This runs before the file is appended, yet k is right: every turn of the loop
            // appends exactly one file.
            if (r.pictures)
                addTimeline(h, *r.pictures, k, hf.status, hf.name,
                            e.status != EntryStatus::BadHeader);
            h.files.push_back(std::move(hf));
        }
        batch.recordings.push_back(std::move(h));
    }
    return batch;
}

HtmlBatch htmlBatchOf(const DecodeRequest &rq, const DecodeResult &r, const RunInfo &run,
                      const std::string &page)
{
    HtmlBatch batch = batchOf(run);
    batch.title = titleOf({rq.recording}, run.date);
    // The message counts as an error only when the decode failed outright. With any other status
    // it is dropped here, since an error keeps the rest of the recording from being drawn.
    HtmlRecording h =
        recordingOf(rq.recording, r.input, r.pictures,
                    r.status == ExitStatus::Failed ? r.message : "", r.lengths, r.digest);
    const FileResult &f = r.file;
    // Replaces the general method text set by recordingOf with the one that gave this file.
    h.method = f.method;
    // Without a header the recording goes on the page with no file and no timeline items.
    if (r.hasHeader()) {
        const TapeEntry &e = f.entry;
        HtmlFile hf;
        hf.index = 1;
        hf.name = std::string(trimmedName(e.header.name));
        hf.status = htmlStatus(e.status);
        if (r.variant >= 0)
            hf.fields.push_back({"variant", headerVariant(r.variant).text});
        for (const FieldValue &v : f.fields)
            hf.fields.push_back({v.name, wordText(static_cast<unsigned>(v.value))});
        hf.fields.push_back({"header check", checkPair(r.headerCrc(), e.header.calc)});
        // chosenRow counts from 1, with 0 or less for no choice: row 2 is candidates[1].
        if (r.chosenRow > 0) {
            const BlockRow &row = r.candidates[static_cast<size_t>(r.chosenRow - 1)];
            if (row.check)
                hf.fields.push_back({"block check", checkPair(row.check->stored, row.check->calc)});
        }
        if (f.slip != SlipCheck::None)
            hf.fields.push_back({"literal check", slipCheckText(f.slip)});
        if (f.takenOnCheck != Refusal::None)
            hf.fields.push_back({"literal check", takenOnCheckText(refusalText(f.takenOnCheck))});
        damageFields(hf, f, recordingRate(r.input));
        if (f.outputSize >= 0)
            writtenFields(hf, f.output, "", f.written, page);
        else
            hf.fields.push_back({"output", "nothing written"});
        // A decode has one file, so its span and its index in files are both 0.
        if (r.pictures)
            addTimeline(h, *r.pictures, 0, hf.status, hf.name, r.headerAgrees());
        h.files.push_back(std::move(hf));
    }
    batch.recordings.push_back(std::move(h));
    return batch;
}

} // namespace t2000::report
