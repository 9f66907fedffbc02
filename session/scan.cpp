#include "session/scan.h"

#include "core/cores.h"
#include "core/digest.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/progress.h"
#include "decode/header.h"
#include "output/writers.h"
#include "robust/block_reading.h"
#include "session/outputs.h"
#include "session/pictures.h"
#include "session/readings.h"
#include "session/robust_recovery.h"
#include "session/session.h"
#include "session/targets.h"
#include "signal/window.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace t2000 {

namespace {

namespace fs = std::filesystem;

// What the stages of a scan are weighed by on its bar, in the time the walk
// takes per sample. Decoding a converted recording (FLAC, MP3, a WAV of
// another form) takes from two to five times that per frame of the file, on
// the recordings at hand. Under auto the robust decoder reads only where
// the walk found no file: on 30-minute tapes it took from 0.1 walk (quiet
// gaps between clean files) to 3.6 walks (noise that needs many passes),
// about one walk on most; it is counted as one and a half.
constexpr double kImportPerFrame = 2.5;
constexpr double kRobustPerWalk = 1.5;

// The bar's thousandths the import of a converted recording takes: it is
// only told when the import decodes (a recording read as it lies tells
// nothing and takes no share).
int importShare(const std::string &recording, Method method)
{
    const audio::Extent e = audio::recordingExtent(recording);
    const double import = kImportPerFrame * static_cast<double>(e.frames);
    const double walk = static_cast<double>(e.walkSamples);
    const double rest = walk * ((method == Method::Robust ? 0.0 : 1.0) +
                                (method == Method::Literal ? 0.0 : kRobustPerWalk));
    return import + rest > 0 ? static_cast<int>(1000 * import / (import + rest)) : 0;
}

// The bar's thousandths the walk takes of those the import left.
int walkShare(int from, Method method)
{
    if (method == Method::Literal)
        return 1000;
    if (method == Method::Robust)
        return from;
    return from + static_cast<int>((1000 - from) / (1 + kRobustPerWalk));
}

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
                       RunOutputs &outputs, RecordingResult &r)
{
    KeptFile out;
    try {
        const RunOutputs::Placed placed = outputs.place(
            r.outDir, [&](int k) { return RunOutputs::numbered(name, k); }, bytes, r.path);
        out.path = placed.path;
        out.unchanged = placed.unchanged;
        out.renamed = placed.renamed;
        out.digest = placed.digest;
    } catch (const TargetRefused &e) {
        out.message = e.what();
    } catch (const IOError &e) {
        out.message = e.what();
    } catch (const std::bad_alloc &) {
        out.message = (fs::path(r.outDir) / name).string() + ": not enough memory to write it";
    }
    if (!out.message.empty())
        r.status = ExitStatus::Failed;
    return out;
}

} // namespace

void writeScanFile(FileResult &f, RunOutputs &outputs, RecordingResult &r)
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

void setStatusFromFiles(RecordingResult &r)
{
    if (r.status == ExitStatus::Failed)
        return;
    if (r.files.empty())
        r.status = ExitStatus::NoHeader;
    else if (!std::all_of(r.files.begin(), r.files.end(),
                          [](const FileResult &f) { return f.ok() || f.combinedInto(); }))
        r.status = ExitStatus::NotOk;
    else
        r.status = ExitStatus::Written;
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
int countOf(const FileResult &f)
{
    const std::optional<Header> h = headerOf(f);
    return h ? blockCount(*h) : 0;
}

// How the walk read the block of every file that is not ok, byte by byte:
// the block is the first candidate behind the header, or, where none could
// be checked (it runs past the symbols), the first sync pattern behind the
// header and before the next one.
void literalReadings(const SignalState &st, std::vector<FileResult> &files, bool ruled)
{
    const std::string_view bits(st.bits);
    for (size_t k = 0; k < files.size(); ++k) {
        FileResult &f = files[k];
        const TapeEntry &e = f.entry;
        // A block held back over a slip was read already; a refused block
        // is no reading of the file's block.
        if (f.ok() || e.status == EntryStatus::BadHeader || f.reading || f.refusal != Refusal::None)
            continue;
        int64_t address = e.blockAddress;
        if (address < 0) {
            const size_t from =
                static_cast<size_t>(e.at().index() + headerSymbols(headerVariant(e.variant)));
            const size_t bound = k + 1 < files.size()
                                     ? static_cast<size_t>(files[k + 1].entry.at().index())
                                     : bits.size();
            address = blockBehind(st, static_cast<int64_t>(from), static_cast<int64_t>(bound));
            if (address < 0)
                continue;
        }
        // Under auto and the robust decoder a block the acceptance rule does
        // not let the header claim gives only bytes other readings place.
        f.reading = literalReading(st, address, countOf(f));
        // Nor does a block whose sync pattern damage took.
        f.reading->claimed =
            bits.substr(static_cast<size_t>(address), kBlockSync.size()) == kBlockSync &&
            (!ruled ||
             literalPlacement(st, e.at().index(), e.variant, address, countOf(f)) == Refusal::None);
    }
}

// The literal walk's files of the whole recording, each with the bytes of
// its file when it is ok, and its span and strip for the pictures.
void literalFiles(Session &session, const ScanOptions &o, RecordingResult &r,
                  const RunRecorder *runs)
{
    SignalState &st = session.state();
    const SignalState &s = st;
    const bool ruled = o.method != Method::Literal;
    scanTape(st.bits, o.variant, [&](const TapeEntry &e) {
        // Under auto and the robust decoder a file is ok only by the
        // acceptance rule; the literal walk's own road shows its checks.
        if (ruled && e.status != EntryStatus::BadHeader &&
            !acceptHeader(e.header.header, e.header.name))
            return;
        FileResult f = literalFile(s, e, ruled);
        if (runs) {
            Pictures p;
            const bool headerOk = e.status != EntryStatus::BadHeader;
            runs->addFile(session, s, 0, f.entry.status, e.hdrpos,
                          headerSymbols(headerVariant(e.variant)), headerOk ? e.blockAddress : -1,
                          blockSymbols(e.header.header), p);
            f.span = p.spans.front();
            if (!p.strips.empty())
                f.strip = p.strips.front();
            if (f.strip && f.damage)
                f.strip = runs->damageStrip(session, 0, f.damage->startSample, f.damage->endSample,
                                            f.strip->caption);
        }
        r.files.push_back(std::move(f));
    });
    literalReadings(st, r.files, ruled);
    if (o.combine)
        r.headerless = literalHeaderless(st, r.files);
}

// What auto leaves to the robust decoder around each good file: a twentieth
// of a second before its pilot tone and after its block.
constexpr int64_t kGoodFileMargin = timing::kSampleRate / 20;

// The stretches of the recording outside the good files, in samples of the
// walk's 44,100 Hz form: each good file from a little before its header
// (its pilot tone) to the end of its block.
std::vector<std::pair<int64_t, int64_t>> uncovered(const SignalState &st,
                                                   const std::vector<FileResult> &files)
{
    constexpr int64_t kMargin = kGoodFileMargin;
    const int64_t total = std::max<int64_t>(0, st.wav.size() - timing::kWavDataOffset);
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t from = 0;
    for (const FileResult &f : files) {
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

// The files of the literal walk with those the robust decoder recovered in
// place of the ones it did not (takeRobust), and those only the robust
// decoder found (but none inside a file the literal walk read soundly: a data
// block's zero bytes hold header patterns).
void mergeRobust(std::vector<FileResult> &files, std::vector<FileResult> robustFiles)
{
    // Where the literal walk's good files lie, before any robust file joins.
    std::vector<std::pair<int64_t, int64_t>> sound;
    for (const FileResult &f : files)
        if (f.ok())
            sound.push_back({f.headerSample, f.endSample});
    auto inside = [&](const FileResult &rf) {
        return std::any_of(sound.begin(), sound.end(), [&](const auto &span) {
            return rf.headerSample > span.first && rf.headerSample < span.second;
        });
    };
    for (FileResult &rf : robustFiles) {
        auto same = std::find_if(files.begin(), files.end(),
                                 [&](const FileResult &f) { return sameHeader(f, rf); });
        if (same != files.end())
            takeRobust(*same, std::move(rf));
        else if (!inside(rf))
            files.push_back(std::move(rf));
    }
    for (FileResult &f : files)
        if (f.slip == SlipCheck::Unconfirmed)
            f.image.clear();
    std::stable_sort(files.begin(), files.end(), [](const FileResult &a, const FileResult &b) {
        return a.headerSample < b.headerSample;
    });
}

// The acceptance rule across the files of a recording (decode/acceptance.h):
// a block claimed across another header found is refused; a header inside an
// ok file's block is that file's data and is no file; one inside the block of
// a file that is not ok is kept and said to be nested in it.
void crossAccept(std::vector<FileResult> &files)
{
    auto placed = [&] {
        std::vector<Placed> out;
        for (const FileResult &f : files) {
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
    std::vector<FileResult> kept;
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

RecordingResult scanRecording(const std::string &recording, const ScanOptions &o, Session &session)
{
    RunOutputs outputs(o.force);
    outputs.noteExisting(o.outDir.empty() ? defaultOutDir(recording) : o.outDir);
    return scanRecording(recording, o, session, outputs);
}

namespace {

// The robust decoder's reading of the recording: of all of it (Robust), or,
// under auto, only where the walk recovered nothing, outside its good files;
// its files merged with the walk's and the acceptance rule across them.
void robustFiles(Session &session, const ScanOptions &o, RecordingResult &r)
{
    SignalState &st = session.state();
    const robust::Recovery rec =
        o.method == Method::Robust
            ? recoverRobust(st, o.variant, session.progress)
            : recoverRobust(st, o.variant, uncovered(st, r.files), session.progress);
    std::vector<FileResult> found;
    for (const robust::RecoveredFile &rf : rec.files)
        found.push_back(robustFile(st, rec, rf, o.keepSymbols));
    if (const std::optional<Learned> learned = learnedOf(rec)) {
        r.lengths = learned->lengths;
        r.level = learned->level;
    }
    if (!rec.passes.empty() && o.method == Method::Robust)
        r.symbolCount = rec.passes.front().bits.size();
    mergeRobust(r.files, std::move(found));
    crossAccept(r.files);
    if (o.combine && o.method == Method::Robust)
        r.headerless = robustHeaderless(st, rec, r.files);
    if (o.keepSymbols)
        r.streams = rec.passes;
}

// Numbers the files in the order of the tape, writes the good ones (and,
// with keepBad, the bad blocks as read) and hands their places to the
// pictures.
void placeFiles(const ScanOptions &o, RunOutputs &outputs, RecordingResult &r)
{
    for (size_t k = 0; k < r.files.size(); ++k) {
        FileResult &f = r.files[k];
        f.index = static_cast<int>(k) + 1;
        if (f.ok()) {
            if (o.write)
                writeScanFile(f, outputs, r);
        } else if (o.keepBad && f.entry.status == EntryStatus::BadBlock && !f.blockBytes.empty())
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
}

RecordingResult scanOpened(const std::string &recording, const ScanOptions &o, Session &session,
                           RunOutputs &outputs, DigestAside &digest)
{
    RecordingResult r;
    r.path = recording;
    r.outDir = o.outDir.empty() ? defaultOutDir(recording) : o.outDir;
    try {
        SignalState &st = session.state();
        // One bar over the scan: the import of a converted recording, the
        // walk and the robust decoder, each its share.
        Progress *const run = session.progress;
        struct Told final : Progress {
            Told(Progress *to, int of) : run(to), share(of) {}
            Progress *run;
            int share;
            bool told = false;
            void progress(int64_t done, int64_t total) override
            {
                told = true;
                if (total > 0)
                    run->progress(share * std::clamp<int64_t>(done, 0, total) / total, 1000);
            }
            bool cancelled() const override { return run->cancelled(); }
        } importing(run, run ? importShare(recording, o.method) : 0);
        openWhole(session, recording, o.channel, run ? &importing : nullptr);
        const int imported = importing.told ? importing.share : 0;
        r.input = st.input.info;
        digest.start(recording);
        st.avrlen = o.avrlen;
        session.average();
        std::optional<RunRecorder> runs;
        if (o.pictures) {
            runs.emplace(session);
            r.pictures.emplace();
        }
        const int walked = walkShare(imported, o.method);
        ProgressShare walkShare(run, imported, walked), robustShare(run, walked, 1000);
        struct Restore {
            Session &s;
            Progress *p;
            ~Restore() { s.progress = p; }
        } restore{session, run};
        if (o.method != Method::Robust) {
            session.progress = run ? &walkShare : nullptr;
            session.makeWhole();
            r.symbolCount = st.bits.size();
            literalFiles(session, o, r, runs ? &*runs : nullptr);
            walkShare.finish();
            // Auto's robust stage reads the recording's samples alone: the
            // walk's symbols are needed after it only for the pictures'
            // strips and for a caller that keeps them.
            if (o.method == Method::Auto && !runs && !o.keepSymbols)
                releaseSymbols(st);
        }
        // A scan told to stop keeps the files found before it stopped: the
        // walk's up to where it ended, none of the robust decoder's unread
        // stream.
        r.stopped = run && run->cancelled();
        if (o.method != Method::Literal && !r.stopped) {
            session.progress = run ? &robustShare : nullptr;
            try {
                robustFiles(session, o, r);
                robustShare.finish();
            } catch (const Stopped &) {
                r.stopped = true;
            }
        }
        if (runs && o.method != Method::Robust)
            for (FileResult &f : r.files)
                // A file the robust decoder read where the walk failed: the
                // walk's pulses around its damage.
                if (!f.ok() && f.damage && !f.strip)
                    f.strip =
                        runs->damageStrip(session, 0, f.damage->startSample, f.damage->endSample,
                                          f.damage->inHeader ? "header" : "data block");
        placeFiles(o, outputs, r);
        if (runs) {
            r.pictures->runCounts = runs->runCounts();
            runs->envelope(session, *r.pictures);
        }
    } catch (const IOError &e) {
        r.status = ExitStatus::Failed;
        r.message = recording + ": " + e.what();
        return r;
    } catch (const std::bad_alloc &) {
        r.status = ExitStatus::Failed;
        r.message = recording + ": not enough memory to read it";
        return r;
    } catch (const std::exception &e) {
        r.status = ExitStatus::Failed;
        r.message = e.what();
        return r;
    }
    setStatusFromFiles(r);
    return r;
}

} // namespace

RecordingResult scanRecording(const std::string &recording, const ScanOptions &o, Session &session,
                              RunOutputs &outputs)
{
    DigestAside digest;
    RecordingResult r = scanOpened(recording, o, session, outputs, digest);
    r.digest = digest.take();
    if (o.keepSymbols) {
        r.bits = std::move(session.state().bits);
        r.windows = std::move(session.state().windows);
    }
    return r;
}

void writeGoodFiles(RecordingResult &r, const ScanOptions &o)
{
    RunOutputs outputs(o.force);
    outputs.noteExisting(r.outDir);
    writeGoodFiles(r, outputs);
}

void writeGoodFiles(RecordingResult &r, RunOutputs &outputs)
{
    for (FileResult &f : r.files) {
        if (!f.ok())
            continue;
        f.output.clear();
        f.outputSize = -1;
        f.unchanged = false;
        writeScanFile(f, outputs, r);
    }
}

namespace {

// What a running batch has done, told to onProgress: per recording whether
// it waits, runs or is done, and the share of it walked.
class BatchProgress {
public:
    BatchProgress(int total, const std::function<void(const ScanProgress &)> &onProgress)
        : total_(total), onProgress_(onProgress), phase_(new std::atomic<int>[size()]),
          share_(new std::atomic<int>[size()])
    {
        for (size_t i = 0; i < size(); ++i) {
            phase_[i] = kWaiting;
            share_[i] = 0;
        }
    }
    bool wanted() const { return static_cast<bool>(onProgress_); }
    void running(int i) { phase_[i] = kRunning; }
    void done(int i) { phase_[i] = kDone; }
    void walked(int i, int permille) { share_[i] = permille; }
    // Tells onProgress, one call at a time.
    void report()
    {
        if (!onProgress_)
            return;
        std::lock_guard<std::mutex> lock(reporting_);
        ScanProgress p;
        p.total = total_;
        for (int i = 0; i < total_; ++i) {
            const int ph = phase_[i];
            if (ph == kDone)
                ++p.done;
            else if (ph == kRunning && p.current < 0) {
                p.current = i;
                p.permille = share_[i];
            }
        }
        onProgress_(p);
    }

private:
    static constexpr int kWaiting = 0, kRunning = 1, kDone = 2;
    size_t size() const { return static_cast<size_t>(std::max(total_, 0)); }
    const int total_;
    const std::function<void(const ScanProgress &)> &onProgress_;
    std::unique_ptr<std::atomic<int>[]> phase_, share_;
    std::mutex reporting_;
};

int64_t memoryOf(const audio::Extent &e);

// Bytes as the refusal of a recording too large names them: "4,100 MB".
std::string megabytes(int64_t bytes)
{
    std::string digits = std::to_string((bytes + (int64_t{1} << 20) - 1) >> 20);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits + " MB";
}

// The memory the recordings being scanned hold, within the budget: a
// recording waits until its share fits, or until it is the only one.
class MemoryGate {
public:
    explicit MemoryGate(int64_t budget) : budget_(budget) {}
    // Holds the memory of one recording while it lives.
    class Hold {
    public:
        Hold(MemoryGate &gate, int64_t need) : gate_(gate), need_(std::min(gate.budget_, need))
        {
            std::unique_lock<std::mutex> hold(gate_.lock_);
            gate_.freed_.wait(
                hold, [&] { return gate_.inUse_ == 0 || gate_.inUse_ + need_ <= gate_.budget_; });
            gate_.inUse_ += need_;
        }
        ~Hold()
        {
            {
                std::lock_guard<std::mutex> hold(gate_.lock_);
                gate_.inUse_ -= need_;
            }
            gate_.freed_.notify_all();
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        MemoryGate &gate_;
        const int64_t need_;
    };

private:
    const int64_t budget_;
    std::mutex lock_;
    std::condition_variable freed_;
    int64_t inUse_ = 0;
};

} // namespace

namespace {

// A file of the run found at a name that another file of the run wrote (the
// same program twice, such as one recording given twice) was not there
// already: it is the run's own file. Only a file that no file of the run
// wrote was there before the run.
void ownFilesWritten(std::vector<RecordingResult> &results)
{
    // Two spellings of one folder name one file.
    auto key = [](const std::string &path) {
        std::error_code ec;
        const fs::path p = fs::absolute(path, ec);
        return (ec ? fs::path(path) : p).lexically_normal().string();
    };
    std::set<std::string> written;
    for (const RecordingResult &r : results)
        for (const FileResult &f : r.files) {
            if (f.outputSize >= 0 && !f.unchanged)
                written.insert(key(f.output));
            if (!f.kept.path.empty() && !f.kept.unchanged)
                written.insert(key(f.kept.path));
        }
    for (RecordingResult &r : results)
        for (FileResult &f : r.files) {
            if (f.outputSize >= 0 && f.unchanged && written.count(key(f.output)))
                f.unchanged = false;
            if (!f.kept.path.empty() && f.kept.unchanged && written.count(key(f.kept.path)))
                f.kept.unchanged = false;
        }
}

} // namespace

std::vector<RecordingResult>
scanRecordings(const std::vector<std::string> &recordings, const ScanOptions &options, int jobs,
               const std::function<void(const ScanProgress &)> &onProgress)
{
    const int total = static_cast<int>(recordings.size());
    std::vector<RecordingResult> results(recordings.size());
    BatchProgress progress(total, onProgress);
    RunOutputs outputs(options.force);
    const int threads = std::clamp(jobs, 1, std::max(total, 1));
    // The folders the files go to, each once. The pool's threads take note
    // of them together as they begin, and no file of the run is written into
    // a folder before what was there in every folder is known: the writes
    // wait for the last of them (the reading need not).
    std::vector<std::string> folders;
    for (std::set<std::string> seen; const std::string &r : recordings)
        if (std::string f = options.outDir.empty() ? defaultOutDir(r) : options.outDir;
            seen.insert(f).second)
            folders.push_back(std::move(f));
    std::atomic<size_t> nextFolder{0};
    std::atomic<int> noting{threads};
    std::mutex failing;
    std::exception_ptr failed; // what kept a folder from being noted
    std::atomic<bool> refused{false};
    outputs.holdWrites();
    auto note = [&] {
        try {
            for (size_t k; (k = nextFolder++) < folders.size();)
                outputs.noteExisting(folders[k]);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failing);
            failed = std::current_exception();
            refused = true;
        }
        if (--noting == 0) {
            std::lock_guard<std::mutex> hold(failing);
            outputs.allowWrites(failed);
        }
        return !refused;
    };
    MemoryGate memory(options.memoryBudget > 0 ? options.memoryBudget : defaultMemoryBudget());
    const int64_t limit = options.memoryLimit > 0 ? options.memoryLimit : machineMemory();
    auto stopped = [&] { return options.stop && options.stop->load() != 0; };
    // Recordings are taken in order, so those taken before a stop are the
    // first ones; `taken` counts them.
    std::mutex taking;
    int taken = 0;
    auto take = [&] {
        std::lock_guard<std::mutex> hold(taking);
        if (refused || stopped() || taken >= total)
            return -1;
        return taken++;
    };
    auto work = [&] {
        // Each job holds a core: what helps a recording along beside it (its
        // import's threads, its digest) takes only those no job holds.
        const cores::Job job;
        if (!note())
            return;
        for (int i; (i = take()) >= 0;) {
            const std::string &path = recordings[static_cast<size_t>(i)];
            const audio::Extent extent = audio::recordingExtent(path);
            const int64_t need = memoryOf(extent);
            // One longer than the walk can reach is refused by its import,
            // for that reason.
            if (need > limit && extent.walkSamples <= kWindowReach) {
                RecordingResult &r = results[static_cast<size_t>(i)];
                r.path = path;
                r.outDir = options.outDir.empty() ? defaultOutDir(path) : options.outDir;
                r.status = ExitStatus::Failed;
                r.message = path + ": reading it would take about " + megabytes(need) +
                            " of memory, more than the " + megabytes(limit) + " there are";
                progress.done(i);
                progress.report();
                continue;
            }
            const MemoryGate::Hold hold(memory, need);
            Session session;
            progress.running(i);
            int steps = 0;
            if (progress.wanted())
                session.onStep = [&, i](int position, int max) {
                    if (++steps % kStepsPerReport != 0)
                        return;
                    progress.walked(i,
                                    max > 0 ? static_cast<int>(int64_t{position} * 1000 / max) : 0);
                    progress.report();
                };
            progress.report();
            results[static_cast<size_t>(i)] = scanRecording(path, options, session, outputs);
            progress.done(i);
            progress.report();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    if (failed)
        std::rethrow_exception(failed);
    if (taken < total || stopped()) {
        results.resize(static_cast<size_t>(taken));
        markCopies(results);
        ownFilesWritten(results);
        return results;
    }
    if (options.combine)
        combineReadings(results, options, outputs);
    markCopies(results);
    ownFilesWritten(results);
    return results;
}

int64_t scanMemory(const std::string &path)
{
    return memoryOf(audio::recordingExtent(path));
}

namespace {

int64_t memoryOf(const audio::Extent &e)
{
    // Measured on long recordings: up to about 18 bytes per sample frame at
    // the file's rate for the decoded samples and the robust decoder's
    // filtered copies, and one byte per sample at 44,100 Hz for the walk's
    // image; with room to spare, and the fixed cost of a session.
    constexpr int64_t kPerFrame = 20;
    constexpr int64_t kPerWalkSample = 4;
    constexpr int64_t kFixed = int64_t{32} << 20;
    return kFixed + kPerFrame * e.frames + kPerWalkSample * e.walkSamples + e.channelBytes;
}

} // namespace

int64_t machineMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    int64_t total = pages > 0 && page > 0 ? int64_t{pages} * page : int64_t{4} << 30;
    // A memory limit of the process's control group, where there is one.
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    int64_t cap = 0;
    if (limit >> cap && cap > 0)
        total = std::min(total, cap);
    return total;
}

int64_t defaultMemoryBudget()
{
    return std::max<int64_t>(machineMemory() / 2, int64_t{256} << 20);
}

void markCopies(std::vector<RecordingResult> &results)
{
    struct Seen {
        size_t recording;
        size_t file;
    };
    std::vector<Seen> all;
    for (size_t r = 0; r < results.size(); ++r)
        for (size_t k = 0; k < results[r].files.size(); ++k) {
            FileResult &f = results[r].files[k];
            f.copies.clear();
            if (!f.headerBytes.empty() && !f.blockBytes.empty())
                all.push_back({r, k});
        }
    auto fileOf = [&](const Seen &s) -> FileResult & { return results[s.recording].files[s.file]; };
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = a + 1; b < all.size(); ++b) {
            FileResult &x = fileOf(all[a]);
            FileResult &y = fileOf(all[b]);
            if (x.headerBytes != y.headerBytes || x.blockBytes != y.blockBytes)
                continue;
            x.copies.push_back({all[b].recording, y.index});
            y.copies.push_back({all[a].recording, x.index});
        }
}

ExitStatus scanStatus(const std::vector<RecordingResult> &results)
{
    std::vector<ExitStatus> statuses;
    for (const RecordingResult &r : results)
        statuses.push_back(r.status);
    return worstOf(statuses);
}

} // namespace t2000
