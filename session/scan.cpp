#include "session/scan.h"

#include "core/digest.h"
#include "core/errors.h"
#include "core/files.h"
#include "decode/header.h"
#include "output/writers.h"
#include "robust/block_reading.h"
#include "session/outputs.h"
#include "session/pictures.h"
#include "session/session.h"
#include "session/targets.h"
#include "session/whole_walk.h"
#include "signal/window.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace t2000 {

namespace {

namespace fs = std::filesystem;

// Steps of the walk between two progress reports.
constexpr int kStepsPerReport = 8192;

std::string defaultOutDir(const std::string &recording)
{
    fs::path p(recording);
    fs::path dir = fs::path(p).replace_extension();
    if (dir == p)
        dir += ".files";
    return dir.string();
}

// Writes bytes as the file `name` in the recording's folder, or under a
// distinct name where a file of this run (or of another run at the same
// time) has that name, and sums up what it holds. A file already holding
// these bytes is left as it is; a failure is the file's alone, said in the
// result's message, and makes the recording's status 2.
KeptFile writeInFolder(const std::string &name, const std::vector<uint8_t> &bytes,
                       RunOutputs &outputs, Recording &r)
{
    KeptFile out;
    try {
        const RunOutputs::Placed placed = outputs.place(
            r.outDir, [&](int k) { return RunOutputs::numbered(name, k); }, bytes, r.recording);
        out.path = placed.path;
        out.unchanged = placed.unchanged;
        out.renamed = placed.renamed;
        out.digest = digestOf(bytes);
    } catch (const TargetRefused &e) {
        out.message = e.what();
    } catch (const IOError &e) {
        out.message = e.what();
    } catch (const std::bad_alloc &) {
        out.message = (fs::path(r.outDir) / name).string() + ": not enough memory to write it";
    }
    if (!out.message.empty())
        r.status = static_cast<int>(DecodeStatus::Failed);
    return out;
}

// The header's bytes as read, for telling copies apart: the type byte, the
// name and the layout's bytes after the name.
std::vector<uint8_t> headerBytesOf(const Header &h, int variant, const std::string &name)
{
    const HeaderLayout &layout = headerLayout(h);
    std::vector<uint8_t> bytes;
    bytes.reserve(1 + name.size() + static_cast<size_t>(layout.hdrlen));
    bytes.push_back(headerVariant(variant).seed);
    for (char c : name)
        bytes.push_back(static_cast<uint8_t>(c));
    for (int k = 0; k < layout.hdrlen; ++k)
        bytes.push_back(h.hdr[static_cast<size_t>(layout.base + k)]);
    return bytes;
}

} // namespace

void writeScanFile(ScanFile &f, RunOutputs &outputs, Recording &r)
{
    const bool basic = headerVariant(f.entry.variant).basic;
    KeptFile w =
        writeInFolder(scanFileName(f.index, f.entry.header.name, basic), f.image, outputs, r);
    f.message = w.message;
    if (w.path.empty())
        return;
    f.output = w.path;
    f.outputSize = w.digest.size;
    f.unchanged = w.unchanged;
    f.renamed = w.renamed;
    f.written = std::move(w.digest);
}

std::optional<Header> scanHeader(const ScanFile &f)
{
    const HeaderVariant &v = headerVariant(f.entry.variant);
    const HeaderLayout &layout = v.layout();
    const size_t name = static_cast<size_t>(layout.namelen);
    if (f.headerBytes.size() != 1 + name + static_cast<size_t>(layout.hdrlen))
        return std::nullopt;
    Header h;
    h.basic = v.basic;
    for (int k = 0; k < layout.hdrlen; ++k)
        h.hdr[static_cast<size_t>(layout.base + k)] =
            f.headerBytes[1 + name + static_cast<size_t>(k)];
    return h;
}

void settleStatus(Recording &r)
{
    if (r.status == static_cast<int>(DecodeStatus::Failed))
        return;
    if (r.files.empty())
        r.status = static_cast<int>(DecodeStatus::NoHeader);
    else if (!std::all_of(r.files.begin(), r.files.end(),
                          [](const ScanFile &f) { return f.ok() || f.combinedInto(); }))
        r.status = static_cast<int>(DecodeStatus::NoBlock);
    else
        r.status = 0;
}

namespace {

// NN-NAME: the place from 01 and the name's letters, digits, - and _.
std::string scanFileStem(int index, const std::string &name)
{
    size_t n = name.size();
    while (n > 0 && (name[n - 1] == '\0' || name[n - 1] == ' ' ||
                     static_cast<unsigned char>(name[n - 1]) == 0x9B))
        --n;
    std::string safe;
    for (size_t k = 0; k < n; ++k) {
        const char c = name[k];
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += kept ? c : '_';
    }
    if (safe.empty())
        safe = "noname";
    std::string number = std::to_string(index);
    if (number.size() < 2)
        number.insert(0, 2 - number.size(), '0');
    return number + "-" + safe;
}

} // namespace

std::string scanFileName(int index, const std::string &name, bool basic)
{
    return scanFileStem(index, name) + headerLayout(basic).extension;
}

std::string scanBadBlockName(int index, const std::string &name)
{
    return scanFileStem(index, name) + ".bad.bin";
}

namespace {

// The block length a file's header states.
int countOf(const ScanFile &f)
{
    const std::optional<Header> h = scanHeader(f);
    return h ? blockCount(*h) : 0;
}

// How the walk read the block of every file that is not ok, byte by byte:
// the block is the first candidate behind the header, or, where none could
// be checked (it runs past the symbols), the first sync pattern behind the
// header and before the next one.
void literalReadings(const SignalState &st, std::vector<ScanFile> &files, bool ruled)
{
    const std::string_view bits(st.bits);
    for (size_t k = 0; k < files.size(); ++k) {
        ScanFile &f = files[k];
        const TapeEntry &e = f.entry;
        // A block held back over a slip was read already; a refused block
        // is no reading of the file's block.
        if (f.ok() || e.status == EntryStatus::BadHeader || f.reading || f.refusal != Refusal::None)
            continue;
        int64_t address = e.blockAddress;
        if (address < 0) {
            const size_t from =
                static_cast<size_t>(e.hdrpos - 1 + headerSymbols(headerVariant(e.variant)));
            const size_t bound = k + 1 < files.size()
                                     ? static_cast<size_t>(files[k + 1].entry.hdrpos - 1)
                                     : bits.size();
            const size_t at = bits.find(kBlockSync, from);
            if (at == std::string_view::npos || at >= bound)
                continue;
            address = static_cast<int64_t>(at);
        }
        // Under auto and the robust decoder a reading is combined only where
        // the acceptance rule lets the header claim its block.
        if (ruled &&
            literalPlacement(st, e.hdrpos - 1, e.variant, address, countOf(f)) != Refusal::None)
            continue;
        f.reading = literalReading(st, address, countOf(f));
    }
}

// The literal walk's files of the whole recording, each with the bytes of
// its file when it is ok, and its span and strip for the pictures.
void literalFiles(Session &session, const ScanOptions &o, Recording &r, const RunRecorder *runs)
{
    SignalState &st = session.state();
    const SignalState &s = st;
    scanTape(st.bits, o.variant, [&](const TapeEntry &e) {
        ScanFile f;
        f.entry = e;
        const Header &h = e.header.header;
        for (const HeaderField &field : headerLayout(h).words)
            f.fields.push_back({field.name, fieldValue(h, field)});
        f.headerSample = symbolSample(s, e.hdrpos - 1);
        if (e.blockAddress >= 0)
            f.blockSample = symbolSample(s, e.blockAddress);
        const int64_t headerEnd = e.hdrpos - 1 + headerSymbols(headerVariant(e.variant));
        f.headerEndSample = symbolSample(s, headerEnd);
        // Under auto and the robust decoder a file is ok only by the
        // acceptance rule; the literal walk's own road shows its checks.
        if (o.method != Method::Literal && e.status != EntryStatus::BadHeader &&
            !acceptHeader(h, e.header.name))
            return;
        if (f.ok() && o.method != Method::Literal) {
            f.refusal = literalPlacement(s, e.hdrpos - 1, e.variant, e.blockAddress, blockCount(h));
            if (f.refusal != Refusal::None)
                f.entry.status = EntryStatus::BadBlock;
        }
        if (f.ok()) {
            f.image = outputImage(h, readBlock(s.bits, h, e.blockAddress).data);
            // A check that agrees over a slip may agree by chance: auto
            // leaves such a block to the robust decoder's word (mergeRobust).
            BlockReading reading = literalReading(s, e.blockAddress, blockCount(h));
            if (!everyByteHeld(reading)) {
                f.slip = o.method == Method::Literal ? SlipCheck::Passed : SlipCheck::Unconfirmed;
                if (f.slip == SlipCheck::Unconfirmed) {
                    f.entry.status = EntryStatus::BadBlock;
                    f.reading = std::move(reading);
                }
            }
        }
        if (e.status != EntryStatus::BadHeader) {
            f.headerBytes = headerBytesOf(h, e.variant, e.header.name);
            if (e.blockAddress >= 0)
                f.blockBytes = blockBytes(s.bits, h, e.blockAddress);
        }
        // The pilot tone before the header: the run of "1"s it follows.
        int64_t pilot = e.hdrpos - 1;
        while (pilot > 0 && s.bits[static_cast<size_t>(pilot - 1)] == '1')
            --pilot;
        f.startSample = symbolSample(s, pilot);
        const int64_t header = headerEnd;
        f.endSample = e.blockAddress >= 0 && e.status != EntryStatus::BadHeader
                          ? symbolSample(s, int64_t{e.blockAddress} + blockSymbols(h))
                          : symbolSample(s, header);
        if (runs) {
            Pictures p;
            const bool headerOk = e.status != EntryStatus::BadHeader;
            runs->addFile(session, s, 0, f.entry.status, e.hdrpos,
                          headerSymbols(headerVariant(e.variant)), headerOk ? e.blockAddress : -1,
                          blockSymbols(h), p);
            f.span = p.spans.front();
            if (!p.strips.empty())
                f.strip = p.strips.front();
        }
        r.files.push_back(std::move(f));
    });
    literalReadings(st, r.files, o.method != Method::Literal);
}

// A file the robust decoder recovered, in the scan's terms.
ScanFile robustFile(Session &session, const robust::Recovery &rec, const robust::RecoveredFile &rf,
                    bool keep)
{
    SignalState &st = session.state();
    ScanFile f;
    TapeEntry &e = f.entry;
    e.variant = rf.variant;
    e.hdrpos = rf.headerIndex + 1;
    e.header.hdrpos = e.hdrpos;
    e.header.name = rf.name;
    e.header.calc = rf.headerCalc;
    e.headerCrc = rf.headerStored;
    e.status = rf.status;
    if (rf.blockFound) {
        e.blockAddress = rf.blockIndex;
        e.blockCheck = BlockCheck{rf.blockStored, rf.blockCalc};
    }
    f.method = rf.method;
    f.reader = Method::Robust;
    f.unfit = rf.unfit;
    f.headerSample = walkSample(st, rf.headerSample);
    if (rf.blockFound)
        f.blockSample = walkSample(st, rf.blockSample);
    if (!f.ok() && rf.blockFound && rf.pass >= 0 &&
        static_cast<size_t>(rf.pass) < rec.passes.size())
        f.reading = robust::blockReading(rec.passes[static_cast<size_t>(rf.pass)],
                                         static_cast<size_t>(rf.blockIndex), rf.count);
    const Header h = rf.header();
    for (const HeaderField &field : headerLayout(h).words)
        f.fields.push_back({field.name, fieldValue(h, field)});
    if (f.ok())
        f.image = outputImage(h, rf.block);
    if (e.status != EntryStatus::BadHeader) {
        f.headerBytes = headerBytesOf(h, rf.variant, rf.name);
        if (rf.blockFound) {
            f.blockBytes = rf.block;
            f.blockBytes.push_back(rf.blockStored);
        }
    }
    f.span = recoveredSpan(st, rec, rf);
    f.headerEndSample = f.span.headerEnd;
    f.endSample = f.span.blockEnd >= 0 ? f.span.blockEnd : f.span.headerEnd;
    if (keep)
        f.recovered = rf;
    return f;
}

// The stretches of the recording outside the good files, in samples of the
// walk's 44,100 Hz form: each good file from a little before its header
// (its pilot tone) to the end of its block.
std::vector<std::pair<int64_t, int64_t>> uncovered(const SignalState &st,
                                                   const std::vector<ScanFile> &files)
{
    constexpr int64_t kMargin = kSamplesPerSecond / 20;
    const int64_t total = std::max<int64_t>(0, st.wav.size() - kWavDataOffset);
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t from = 0;
    for (const ScanFile &f : files) {
        if (!f.ok())
            continue;
        const int64_t start = std::max<int64_t>(
            0, std::min(f.headerSample, f.startSample >= 0 ? f.startSample : f.headerSample) -
                   kMargin);
        if (start > from)
            out.push_back({from, start});
        from = std::max(from, f.endSample + kMargin);
    }
    if (total > from)
        out.push_back({from, total});
    return out;
}

// Whether two files are the same header of the tape: within half a second.
bool sameHeader(const ScanFile &a, const ScanFile &b)
{
    return std::llabs(a.headerSample - b.headerSample) < kSamplesPerSecond / 2;
}

// A literal file held back for a slip, read by the robust decoder with the
// same bytes: ok as the walk read it.
void confirm(ScanFile &f)
{
    f.entry.status = EntryStatus::Ok;
    f.slip = SlipCheck::Confirmed;
    f.reading.reset();
    f.strip.reset();
}

// The files of the literal walk with those the robust decoder recovered in
// place of the ones it did not, and those only the robust decoder found
// (but none inside a file the literal walk read soundly: a data block's zero
// bytes hold header patterns).
void mergeRobust(std::vector<ScanFile> &files, std::vector<ScanFile> robustFiles)
{
    const std::vector<ScanFile> literal = files;
    auto inside = [&](const ScanFile &rf) {
        return std::any_of(literal.begin(), literal.end(), [&](const ScanFile &f) {
            return f.ok() && rf.headerSample > f.headerSample && rf.headerSample < f.endSample;
        });
    };
    for (ScanFile &rf : robustFiles) {
        auto same = std::find_if(files.begin(), files.end(),
                                 [&](const ScanFile &f) { return sameHeader(f, rf); });
        if (same == files.end()) {
            if (!inside(rf))
                files.push_back(std::move(rf));
        } else if (!same->ok() && rf.ok()) {
            if (same->slip == SlipCheck::Unconfirmed && rf.image == same->image)
                confirm(*same);
            else {
                if (same->slip == SlipCheck::Unconfirmed)
                    rf.slip = SlipCheck::Replaced;
                *same = std::move(rf);
            }
        } else if (!same->ok() && same->unfit.empty())
            same->unfit = rf.unfit; // where the robust decoder, too, lost it
    }
    for (ScanFile &f : files)
        if (f.slip == SlipCheck::Unconfirmed)
            f.image.clear();
    std::stable_sort(files.begin(), files.end(), [](const ScanFile &a, const ScanFile &b) {
        return a.headerSample < b.headerSample;
    });
}

// The acceptance rule across the files of a recording (decode/acceptance.h):
// a block claimed across another header found is refused; a header inside an
// ok file's block is that file's data and is no file; one inside the block of
// a file that is not ok is kept and said to be nested in it.
void crossAccept(std::vector<ScanFile> &files)
{
    auto placed = [&] {
        std::vector<Placed> out;
        for (const ScanFile &f : files) {
            Placed p;
            p.header = f.headerSample;
            p.headerEnd = f.headerEndSample >= 0 ? f.headerEndSample : f.headerSample;
            if (f.entry.status != EntryStatus::BadHeader && f.blockSample >= 0 &&
                f.refusal == Refusal::None) {
                p.block = f.blockSample;
                p.blockEnd = f.endSample;
            }
            out.push_back(p);
        }
        return out;
    };
    std::vector<CrossVerdict> v = crossCheck(placed());
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].ok() && v[i].acrossHeader) {
            files[i].entry.status = EntryStatus::BadBlock;
            files[i].refusal = Refusal::AcrossHeader;
            files[i].image.clear();
        }
    v = crossCheck(placed());
    std::vector<ScanFile> kept;
    std::vector<int> index(files.size(), -1);
    for (size_t i = 0; i < files.size(); ++i) {
        const int host = v[i].nestedIn;
        if (host >= 0 && files[static_cast<size_t>(host)].ok())
            continue;
        index[i] = static_cast<int>(kept.size());
        kept.push_back(std::move(files[i]));
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (index[i] >= 0 && v[i].nestedIn >= 0)
            kept[static_cast<size_t>(index[i])].nestedIn =
                index[static_cast<size_t>(v[i].nestedIn)];
    files = std::move(kept);
}

} // namespace

Recording scanRecording(const std::string &recording, const ScanOptions &o, Session &session)
{
    RunOutputs outputs(o.force);
    outputs.noteExisting(o.outDir.empty() ? defaultOutDir(recording) : o.outDir);
    return scanRecording(recording, o, session, outputs);
}

namespace {

Recording scanOpened(const std::string &recording, const ScanOptions &o, Session &session,
                     RunOutputs &outputs, DigestAside &digest)
{
    Recording r;
    r.recording = recording;
    r.outDir = o.outDir.empty() ? defaultOutDir(recording) : o.outDir;
    try {
        SignalState &st = session.state();
        openWhole(session, recording, o.channel);
        r.input = st.input.info;
        digest.start(recording);
        st.avrlen = o.avrlen;
        session.average();
        std::optional<RunRecorder> runs;
        if (o.pictures) {
            runs.emplace(session);
            r.pictures.emplace();
        }
        if (o.method != Method::Robust) {
            walkWhole(session);
            r.symbolCount = st.bits.size();
            literalFiles(session, o, r, runs ? &*runs : nullptr);
        }
        if (o.method != Method::Literal) {
            // Auto reads with the robust decoder only where the walk
            // recovered nothing: outside its good files.
            const robust::Recovery rec =
                o.method == Method::Robust
                    ? recoverRobust(st, o.variant, session.progress)
                    : recoverRobust(st, o.variant, uncovered(st, r.files), session.progress);
            std::vector<ScanFile> found;
            for (const robust::RecoveredFile &rf : rec.files)
                found.push_back(robustFile(session, rec, rf, o.keepSymbols));
            if (!rec.passes.empty()) {
                r.lengths = rec.passes.front().lengths;
                r.level = rec.passes.front().level;
                if (o.method == Method::Robust)
                    r.symbolCount = rec.passes.front().bits.size();
            }
            mergeRobust(r.files, std::move(found));
            crossAccept(r.files);
            if (o.keepSymbols)
                r.streams = rec.passes;
        }
        for (size_t k = 0; k < r.files.size(); ++k) {
            ScanFile &f = r.files[k];
            f.index = static_cast<int>(k) + 1;
            if (f.ok()) {
                if (o.write)
                    writeScanFile(f, outputs, r);
            } else if (o.keepBad && f.entry.status == EntryStatus::BadBlock &&
                       !f.blockBytes.empty())
                f.kept = writeInFolder(scanBadBlockName(f.index, f.entry.header.name), f.blockBytes,
                                       outputs, r);
            if (r.pictures) {
                r.pictures->spans.push_back(f.span);
                if (f.strip) {
                    f.strip->file = static_cast<int>(k);
                    r.pictures->strips.push_back(*f.strip);
                }
            }
        }
        if (runs) {
            r.pictures->runCounts = runs->runCounts();
            runs->envelope(session, *r.pictures);
        }
    } catch (const IOError &e) {
        r.status = static_cast<int>(DecodeStatus::Failed);
        r.message = recording + ": " + e.what();
        return r;
    } catch (const std::bad_alloc &) {
        r.status = static_cast<int>(DecodeStatus::Failed);
        r.message = recording + ": not enough memory to read it";
        return r;
    } catch (const std::exception &e) {
        r.status = static_cast<int>(DecodeStatus::Failed);
        r.message = e.what();
        return r;
    }
    settleStatus(r);
    return r;
}

} // namespace

Recording scanRecording(const std::string &recording, const ScanOptions &o, Session &session,
                        RunOutputs &outputs)
{
    DigestAside digest;
    Recording r = scanOpened(recording, o, session, outputs, digest);
    r.digest = digest.take();
    if (o.keepSymbols) {
        r.bits = std::move(session.state().bits);
        r.windows = std::move(session.state().windows);
    }
    return r;
}

std::vector<Recording> scanRecordings(const std::vector<std::string> &recordings,
                                      const ScanOptions &options, int jobs,
                                      const std::function<void(const ScanProgress &)> &onProgress)
{
    const int total = static_cast<int>(recordings.size());
    std::vector<Recording> results(recordings.size());
    // Per recording: 0 waiting, 1 running, 2 done; and its share walked.
    std::unique_ptr<std::atomic<int>[]> phase(new std::atomic<int>[recordings.size()]);
    std::unique_ptr<std::atomic<int>[]> share(new std::atomic<int>[recordings.size()]);
    for (int i = 0; i < total; ++i) {
        phase[i] = 0;
        share[i] = 0;
    }
    std::mutex reporting;
    auto report = [&] {
        if (!onProgress)
            return;
        std::lock_guard<std::mutex> lock(reporting);
        ScanProgress p;
        p.total = total;
        for (int i = 0; i < total; ++i) {
            const int ph = phase[i];
            if (ph == 2)
                ++p.done;
            else if (ph == 1 && p.current < 0) {
                p.current = i;
                p.permille = share[i];
            }
        }
        onProgress(p);
    };

    RunOutputs outputs(options.force);
    for (const std::string &r : recordings)
        outputs.noteExisting(options.outDir.empty() ? defaultOutDir(r) : options.outDir);
    // The memory the recordings being scanned hold, within the budget.
    const int64_t budget = options.memoryBudget > 0 ? options.memoryBudget : defaultMemoryBudget();
    std::mutex memory;
    std::condition_variable freed;
    int64_t inUse = 0;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next++) < total;) {
            const int64_t need = std::min(budget, scanMemory(recordings[static_cast<size_t>(i)]));
            {
                std::unique_lock<std::mutex> hold(memory);
                freed.wait(hold, [&] { return inUse == 0 || inUse + need <= budget; });
                inUse += need;
            }
            struct Release {
                std::mutex &m;
                std::condition_variable &cv;
                int64_t &used;
                int64_t n;
                ~Release()
                {
                    {
                        std::lock_guard<std::mutex> hold(m);
                        used -= n;
                    }
                    cv.notify_all();
                }
            } release{memory, freed, inUse, need};
            Session session;
            phase[i] = 1;
            int steps = 0;
            if (onProgress)
                session.onStep = [&, i](int position, int max) {
                    if (++steps % kStepsPerReport != 0)
                        return;
                    share[i] = max > 0 ? static_cast<int>(int64_t{position} * 1000 / max) : 0;
                    report();
                };
            report();
            results[static_cast<size_t>(i)] =
                scanRecording(recordings[static_cast<size_t>(i)], options, session, outputs);
            phase[i] = 2;
            report();
        }
    };
    const int threads = std::clamp(jobs, 1, std::max(total, 1));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    if (options.combine)
        combineReadings(results, options, outputs);
    markCopies(results);
    return results;
}

void writeGoodFiles(Recording &r, const ScanOptions &o)
{
    RunOutputs outputs(o.force);
    outputs.noteExisting(r.outDir);
    for (ScanFile &f : r.files) {
        if (!f.ok())
            continue;
        f.output.clear();
        f.outputSize = -1;
        f.unchanged = false;
        writeScanFile(f, outputs, r);
    }
}

int64_t scanMemory(const std::string &path)
{
    // Measured on long recordings: up to about 18 bytes per sample frame at
    // the file's rate for the decoded samples and the robust decoder's
    // filtered copies, and one byte per sample at 44,100 Hz for the walk's
    // image; with room to spare, and the fixed cost of a session.
    constexpr int64_t kPerFrame = 20;
    constexpr int64_t kPerWalkSample = 4;
    constexpr int64_t kFixed = int64_t{32} << 20;
    const audio::Extent e = audio::recordingExtent(path);
    return kFixed + kPerFrame * e.frames + kPerWalkSample * e.walkSamples;
}

int64_t defaultMemoryBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    int64_t total = pages > 0 && page > 0 ? int64_t{pages} * page : int64_t{4} << 30;
    // A memory limit of the process's control group, where there is one.
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    int64_t cap = 0;
    if (limit >> cap && cap > 0)
        total = std::min(total, cap);
    return std::max<int64_t>(total / 2, int64_t{256} << 20);
}

void markCopies(std::vector<Recording> &results)
{
    struct Seen {
        size_t recording;
        size_t file;
    };
    std::vector<Seen> all;
    for (size_t r = 0; r < results.size(); ++r)
        for (size_t k = 0; k < results[r].files.size(); ++k) {
            ScanFile &f = results[r].files[k];
            f.copies.clear();
            if (!f.headerBytes.empty() && !f.blockBytes.empty())
                all.push_back({r, k});
        }
    auto fileOf = [&](const Seen &s) -> ScanFile & { return results[s.recording].files[s.file]; };
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = a + 1; b < all.size(); ++b) {
            ScanFile &x = fileOf(all[a]);
            ScanFile &y = fileOf(all[b]);
            if (x.headerBytes != y.headerBytes || x.blockBytes != y.blockBytes)
                continue;
            x.copies.push_back({all[b].recording, y.index});
            y.copies.push_back({all[a].recording, x.index});
        }
}

int scanStatus(const std::vector<Recording> &results)
{
    // Worst first.
    constexpr int kOrder[] = {2, 4, 3};
    for (int status : kOrder)
        for (const Recording &r : results)
            if (r.status == status)
                return status;
    return 0;
}

} // namespace t2000
