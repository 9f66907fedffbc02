#include "session/decode_recording.h"

#include "core/errors.h"
#include "core/files.h"
#include "decode/header.h"
#include "output/writers.h"
#include "session/readings.h"
#include "session/robust_recovery.h"
#include "session/session.h"
#include "session/targets.h"
#include "signal/window.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace t2000 {

uint8_t DecodeResult::headerCrc() const
{
    return storedHeaderCrc(file.entry.header.header);
}

namespace {

namespace fs = std::filesystem;

constexpr const char *kHeaderCheckFailed = "the header's check failed: its stored and computed "
                                           "check bytes disagree";

void writeSymbols(const std::string &bits, const std::string &path)
{
    writeTarget(path, std::vector<uint8_t>(bits.begin(), bits.end()));
}

// Writes the file's output whole and sums up the bytes written.
void writeOutput(FileResult &f, const std::vector<uint8_t> &bytes, int64_t size)
{
    writeTarget(f.output, bytes);
    f.written = digestOf(bytes);
    f.outputSize = size;
}

// The output's default name: the recording's path with the layout's
// extension.
std::string defaultOutput(const DecodeRequest &rq, int variant)
{
    return !rq.output.empty() ? rq.output
                              : fs::path(rq.recording)
                                    .replace_extension(headerVariant(variant).layout().extension)
                                    .string();
}

// Why auto found no row to write, in the words that fit the list.
std::string noBlockMessage(const DecodeResult &r, int rows)
{
    std::string why;
    if (rows == 0)
        why = "no block candidate behind the header";
    else if (std::none_of(r.candidates.begin(), r.candidates.begin() + rows,
                          [](const BlockRow &c) { return c.check.has_value(); }))
        why = "every listed block runs past the end of the symbols";
    else
        why = "no listed block whose check bytes agree; --block N writes row N anyway";
    if (r.hasHeader() && !r.headerAgrees())
        why += "; the header's check bytes disagree too: another --variant (or --variant auto) "
               "may read it";
    return why;
}

// The header's file as a scan would call it: ok only when the header's and
// the written block's check bytes agree.
void updateFileStatus(DecodeResult &r)
{
    if (!r.hasHeader())
        return;
    EntryStatus &s = r.file.entry.status;
    if (!r.headerAgrees())
        s = EntryStatus::BadHeader;
    else if (r.file.outputSize >= 0 && r.checked)
        s = EntryStatus::Ok;
    else
        s = r.candidates.empty() ? EntryStatus::NoBlock : EntryStatus::BadBlock;
}

// One decode: its stages, in the order the window runs them, on one result.
// `where` names the file an IOError concerns.
class DecodeRun {
public:
    DecodeRun(const DecodeRequest &rq, Session &session, DecodeResult &r, DigestAside &digest)
        : rq_(rq), session_(session), st_(session.state()), r_(r), digest_(digest)
    {
    }

    // The literal walk's road: open, walk, find the header, list its blocks
    // and write the chosen one.
    void literal()
    {
        openAndWalk();
        const std::optional<HeaderFound> found = headerFound();
        if (!found)
            return;
        listBlocks(*found);
        if (chooseRow(*found))
            takeRow(*found);
        describeBlock();
    }
    // The robust decoder alone: open and check the targets as the walk
    // would, without the walk.
    void openForRobust();
    // Whether the robust decoder is to read the recording after the literal
    // walk: always for Robust; for Auto when the walk recovered no file and
    // no row was asked for by number.
    bool wantRobust() const
    {
        if (!st_.wav.isOpen() || r_.status == ExitStatus::Failed)
            return false;
        if (rq_.method == Method::Robust)
            return true;
        return rq_.method == Method::Auto && rq_.block == 0 &&
               (r_.status == ExitStatus::NoHeader || r_.status == ExitStatus::NotOk);
    }
    void robust();
    const std::string &where() const { return where_; }

private:
    void openAndWalk();
    std::optional<HeaderFound> headerFound();
    void listBlocks(const HeaderFound &found);
    bool chooseRow(const HeaderFound &found);
    void takeRow(const HeaderFound &found);
    void describeBlock();
    void checkOutput(const std::string &output)
    {
        checkTarget(output, rq_.recording, rq_.force, "output file");
        if (!rq_.symbols.empty() && sameFile(rq_.symbols, output))
            throw TargetRefused("the symbol file and the output file are the same");
    }
    const robust::RecoveredFile *robustFileOf(const robust::Recovery &rec) const;
    void robustNone(const robust::Recovery &rec);
    void robustTaken(const robust::Recovery &rec, const robust::RecoveredFile &f, FileResult file);
    void notOk(ExitStatus status, std::string message)
    {
        r_.status = status;
        r_.message = std::move(message);
    }

    const DecodeRequest &rq_;
    Session &session_;
    SignalState &st_;
    DecodeResult &r_;
    DigestAside &digest_;
    std::string where_;
    int heldRow_ = 0; // the row held back over a slip; 0: none
};

void DecodeRun::openAndWalk()
{
    // A default name waits for the variant when that is still to choose.
    std::string &output = r_.file.output;
    if (rq_.variant != kAnyVariant) {
        r_.variant = rq_.variant;
        output = defaultOutput(rq_, rq_.variant);
    } else {
        output = rq_.output;
    }
    where_ = rq_.recording;
    checkRecording(rq_.recording);
    openWhole(session_, rq_.recording, rq_.channel);
    r_.input = st_.input.info;
    digest_.start(rq_.recording);
    if (!output.empty())
        checkTarget(output, rq_.recording, rq_.force, "output file");
    if (!rq_.symbols.empty()) {
        checkTarget(rq_.symbols, rq_.recording, rq_.force, "symbol file");
        if (sameFile(rq_.symbols, output))
            throw TargetRefused("the symbol file and the output file are the same");
    }
    st_.avrlen = rq_.avrlen;
    session_.average();
    session_.make();
    r_.symbolCount = st_.bits.size();
    // Counted from the first window.
    r_.walkEnd = session_.windowStart() - timing::kFirstWalkSample;
    r_.recordingEnd = session_.lastWindow() - timing::kFirstWalkSample;
    if (!rq_.symbols.empty()) {
        where_ = rq_.symbols;
        writeSymbols(st_.bits, rq_.symbols);
    }
}

// The variant's header in the walk's symbols, the variant chosen first when
// it is left to choose; the file's header and fields are those it holds.
std::optional<HeaderFound> DecodeRun::headerFound()
{
    if (rq_.variant == kAnyVariant) {
        const std::optional<int> item = chooseVariant(st_.bits);
        if (!item) {
            notOk(ExitStatus::NoHeader,
                  std::string(kHeaderNotFound) + " (no variant's pattern is in the symbols)");
            return std::nullopt;
        }
        r_.variant = *item;
        if (rq_.output.empty()) {
            r_.file.output = defaultOutput(rq_, r_.variant);
            checkOutput(r_.file.output);
        }
    }
    std::optional<HeaderFound> found = findHeader(st_.bits, r_.variant);
    if (!found) {
        notOk(ExitStatus::NoHeader, kHeaderNotFound);
        return std::nullopt;
    }
    TapeEntry &e = r_.file.entry;
    e.variant = r_.variant;
    e.hdrpos = found->hdrpos;
    e.header = *found;
    e.headerCrc = storedHeaderCrc(found->header);
    e.status = r_.headerAgrees() ? EntryStatus::NoBlock : EntryStatus::BadHeader;
    describeLiteral(r_.file, st_);
    return found;
}

void DecodeRun::listBlocks(const HeaderFound &found)
{
    for (int address : blockCandidates(st_.bits, found.hdrpos)) {
        std::optional<BlockCheck> check;
        if (selectData(st_.bits, found.header, address).whole)
            check = checkBlock(st_.bits, found.header, address);
        r_.candidates.push_back({address, check});
    }
}

// The row to write: the one asked for, or the first listed whose check
// bytes agree. Auto calls a block good only by the acceptance rule
// (decode/acceptance.h); the literal walk and a chosen row go by the check
// bytes, as the window does. False: none, and the status says why.
bool DecodeRun::chooseRow(const HeaderFound &found)
{
    const Header &header = found.header;
    const int rows = std::min<int>(kBlockListRows, static_cast<int>(r_.candidates.size()));
    const bool ruled = rq_.method == Method::Auto && rq_.block == 0;
    if (ruled && r_.headerAgrees() && !acceptHeader(header, found.name)) {
        notOk(ExitStatus::NotOk, "the header states no block, or neither a name nor an address: "
                                 "it is no file's (--method literal reads it anyway)");
        return false;
    }
    auto placement = [&](int address) {
        return literalPlacement(st_, found.at().index(), r_.variant, address, blockCount(header));
    };
    auto placed = [&](int address) { return placement(address) == Refusal::None; };
    if (rq_.block == 0) {
        for (int row = 1; row <= rows && r_.chosenRow == 0; ++row) {
            const BlockRow &c = r_.candidates[static_cast<size_t>(row - 1)];
            if (c.agrees() && (!ruled || placed(c.address)))
                r_.chosenRow = row;
        }
        if (r_.chosenRow == 0) {
            notOk(ExitStatus::NotOk, noBlockMessage(r_, rows));
            return false;
        }
    } else if (rq_.block > rows) {
        notOk(ExitStatus::NotOk,
              "row " + std::to_string(rq_.block) + " of the block list is empty");
        return false;
    } else if (!r_.candidates[static_cast<size_t>(rq_.block - 1)].check) {
        notOk(ExitStatus::NotOk, kIncorrectStart);
        return false;
    } else {
        r_.chosenRow = rq_.block;
    }
    const BlockRow &chosen = r_.candidates[static_cast<size_t>(r_.chosenRow - 1)];
    r_.checked = chosen.agrees();
    // Taken on its check bytes: the reports say what auto would refuse it for.
    if (!ruled && r_.checked)
        r_.file.takenOnCheck = placement(chosen.address);
    if (r_.headerAgrees())
        return true;
    // A garbled header passes off its block as another file: auto takes
    // nothing from it (the robust decoder reads the file again), the literal
    // walk writes it as the window does and says so.
    if (rq_.method == Method::Auto) {
        r_.chosenRow = 0;
        r_.checked = false;
        notOk(ExitStatus::NotOk, kHeaderCheckFailed + std::string("; auto writes no file behind "
                                                                  "it (--method literal writes "
                                                                  "it anyway)"));
        return false;
    }
    r_.message = kHeaderCheckFailed + std::string("; the file is written as it was read");
    return true;
}

// Writes the chosen row's block. Auto holds back a block read over a slip
// (its bytes wait in the file's image for the robust decoder's word); a row
// the user chose, or the literal walk alone, is written as read.
void DecodeRun::takeRow(const HeaderFound &found)
{
    const Header &header = found.header;
    const int address = r_.candidates[static_cast<size_t>(r_.chosenRow - 1)].address;
    FileResult &f = r_.file;
    f.image = literalImage(st_, header, address);
    if (r_.checked) {
        const bool ruled = rq_.method == Method::Auto && rq_.block == 0;
        f.slip = slipCheckOf(literalReading(st_, address, blockCount(header)), ruled);
        if (f.slip == SlipCheck::Unconfirmed) {
            heldRow_ = r_.chosenRow;
            r_.chosenRow = 0;
            r_.checked = false;
            notOk(ExitStatus::NotOk, slipCheckText(f.slip));
            return;
        }
    }
    where_ = f.output;
    writeOutput(f, f.image, outputSize(header));
}

// The file's block as the walk read it (the chosen row, or the first
// candidate) and where it lies, as a scan describes its files.
void DecodeRun::describeBlock()
{
    const int row = r_.chosenRow > 0 ? r_.chosenRow : heldRow_;
    TapeEntry &e = r_.file.entry;
    if (row > 0 || !r_.candidates.empty()) {
        const BlockRow &c = r_.candidates[static_cast<size_t>(row > 0 ? row - 1 : 0)];
        e.blockAddress = c.address;
        e.blockCheck = c.check;
    }
    describeLiteral(r_.file, st_);
}

void DecodeRun::openForRobust()
{
    where_ = rq_.recording;
    checkRecording(rq_.recording);
    openWhole(session_, rq_.recording, rq_.channel);
    r_.input = st_.input.info;
    digest_.start(rq_.recording);
    if (!rq_.output.empty())
        checkTarget(rq_.output, rq_.recording, rq_.force, "output file");
    if (!rq_.symbols.empty())
        checkTarget(rq_.symbols, rq_.recording, rq_.force, "symbol file");
}

// The robust decoder's file to report: the one at the walk's header, or
// else the first one read. Only a reading of the walk's own file speaks for
// a held-back block.
const robust::RecoveredFile *DecodeRun::robustFileOf(const robust::Recovery &rec) const
{
    const robust::RecoveredFile *file = nullptr;
    bool atHeader = false;
    for (const robust::RecoveredFile &f : rec.files) {
        const bool near = r_.hasHeader() && std::llabs(walkSample(st_, f.headerSample) -
                                                       r_.file.headerSample) < kSameHeaderReach;
        if (!file || near) {
            file = &f;
            atHeader = near;
            if (near || !r_.hasHeader())
                break;
        }
    }
    return heldRow_ > 0 && !atHeader ? nullptr : file;
}

// The robust decoder's reading of the recording, put together with the
// walk's by the auto rule (takeRobust); Robust reports its file whatever it
// is. A block the walk held back is written as the walk read it when the
// robust decoder confirms it.
void DecodeRun::robust()
{
    const robust::Recovery rec = recoverRobust(st_, rq_.variant, session_.progress);
    if (const std::optional<Learned> learned = learnedOf(rec)) {
        r_.lengths = learned->lengths;
        r_.level = learned->level;
    }
    const robust::RecoveredFile *file = robustFileOf(rec);
    if (!file) {
        if (rq_.method == Method::Robust)
            robustNone(rec);
        return;
    }
    FileResult read = robustFile(st_, rec, *file, false);
    // The walk's result stands until the robust decoder's file is written.
    FileResult merged = rq_.method == Method::Robust ? std::move(read) : r_.file;
    if (rq_.method != Method::Robust)
        takeRobust(merged, std::move(read));
    if (merged.reader == Method::Robust) {
        robustTaken(rec, *file, std::move(merged));
        return;
    }
    r_.file = std::move(merged);
    if (r_.file.slip == SlipCheck::Confirmed) {
        r_.status = ExitStatus::Written;
        r_.message.clear();
        r_.chosenRow = heldRow_;
        r_.checked = true;
        where_ = r_.file.output;
        writeOutput(r_.file, r_.file.image, outputSize(r_.file.entry.header.header));
    }
}

// The robust decoder alone found no file.
void DecodeRun::robustNone(const robust::Recovery &rec)
{
    DecodeResult none;
    none.status = ExitStatus::NoHeader;
    none.message = kHeaderNotFound;
    none.input = r_.input;
    none.digest = r_.digest;
    none.lengths = r_.lengths;
    none.level = r_.level;
    none.file.method = "robust";
    none.file.reader = Method::Robust;
    none.symbolCount = rec.passes.empty() ? 0 : rec.passes.front().bits.size();
    r_ = std::move(none);
}

// The robust decoder's file f (file, in the session's form) is the one
// reported: a result of its own, with its block as the one row, written when
// it is ok. It takes the place of the walk's once its files are written.
void DecodeRun::robustTaken(const robust::Recovery &rec, const robust::RecoveredFile &f,
                            FileResult file)
{
    DecodeResult out;
    out.input = r_.input;
    out.digest = r_.digest;
    out.lengths = r_.lengths;
    out.level = r_.level;
    out.walkEnd = r_.walkEnd;
    out.recordingEnd = r_.recordingEnd;
    if (file.method.empty())
        file.method = "robust";
    const robust::SymbolStream *stream =
        f.pass >= 0 && static_cast<size_t>(f.pass) < rec.passes.size()
            ? &rec.passes[static_cast<size_t>(f.pass)]
            : nullptr;
    out.symbolCount = stream ? stream->bits.size() : 0;
    out.variant = f.variant;
    if (f.blockFound)
        out.candidates.push_back({f.blockIndex, BlockCheck{f.blockStored, f.blockCalc}});
    file.output = defaultOutput(rq_, f.variant);
    if (stream && !rq_.symbols.empty()) {
        where_ = rq_.symbols;
        writeSymbols(stream->bits, rq_.symbols);
    }
    if (f.status != EntryStatus::Ok) {
        out.status = f.status == EntryStatus::BadHeader ? ExitStatus::NoHeader : ExitStatus::NotOk;
        out.message = std::string("the robust decoder read the file as ") + statusText(f.status);
        out.file = std::move(file);
        r_ = std::move(out);
        return;
    }
    // The walk checked this name when it chose its own; a name chosen now is
    // checked here.
    if (rq_.output.empty())
        checkTarget(file.output, rq_.recording, rq_.force, "output file");
    out.chosenRow = 1;
    out.checked = true;
    where_ = file.output;
    writeOutput(file, outputImage(f.header(), f.block), outputSize(f.header()));
    out.file = std::move(file);
    r_ = std::move(out);
}

// The span of the header found and of its chosen block (or its first
// candidate), and a strip where the file failed.
Pictures pictures(Session &session, const RunRecorder &runs, DecodeResult &r)
{
    Pictures p;
    p.runCounts = runs.runCounts();
    if (r.hasHeader() && r.variant >= 0) {
        updateFileStatus(r);
        int address = -1;
        if (r.chosenRow > 0)
            address = r.candidates[static_cast<size_t>(r.chosenRow - 1)].address;
        else if (!r.candidates.empty())
            address = r.candidates.front().address;
        const TapeEntry &e = r.file.entry;
        runs.addFile(session, session.state(), 0, e.status, e.hdrpos,
                     headerSymbols(headerVariant(r.variant)), address,
                     blockSymbols(e.header.header), p);
        const std::optional<DamagePlace> &d = r.file.damage;
        if (d && !p.strips.empty() && !r.file.ok())
            p.strips.front() = runs.damageStrip(session, 0, d->startSample, d->endSample,
                                                p.strips.front().caption);
    }
    runs.envelope(session, p);
    return p;
}

DecodeResult decodeOpened(const DecodeRequest &request, Session &session, DigestAside &digest)
{
    DecodeResult r;
    DecodeRun run(request, session, r, digest);
    std::optional<RunRecorder> runs;
    if (request.pictures)
        runs.emplace(session);
    try {
        if (request.method == Method::Robust)
            run.openForRobust();
        else
            run.literal();
        if (request.method != Method::Robust && r.hasHeader()) {
            // Where the walk's file was damaged, when it is not ok.
            updateFileStatus(r);
            r.file.damage = literalDamage(session.state(), r.file);
        }
        std::optional<Pictures> pics;
        if (runs && session.state().wav.isOpen())
            pics = pictures(session, *runs, r);
        if (run.wantRobust())
            run.robust();
        // The pictures showed the held-back block as a failure.
        if (runs && r.file.slip == SlipCheck::Confirmed)
            pics = pictures(session, *runs, r);
        if (pics && r.file.reader != Method::Literal) {
            // The walk's places do not hold the robust decoder's file.
            pics->spans.clear();
            pics->strips.clear();
            if (r.file.span.headerStart >= 0)
                pics->spans.push_back(r.file.span);
        }
        r.pictures = std::move(pics);
    } catch (const TargetRefused &e) {
        r.status = ExitStatus::Failed;
        r.message = e.what();
    } catch (const IOError &e) {
        r.status = ExitStatus::Failed;
        r.message = run.where() + ": " + e.what();
    } catch (const std::exception &e) {
        r.status = ExitStatus::Failed;
        r.message = e.what();
    }
    if (r.status == ExitStatus::Failed) {
        r.file.outputSize = -1;
        r.file.written = Digest{};
    }
    updateFileStatus(r);
    return r;
}

} // namespace

DecodeResult decodeRecording(const DecodeRequest &request, Session &session)
{
    DigestAside digest;
    DecodeResult r = decodeOpened(request, session, digest);
    r.digest = digest.take();
    return r;
}

} // namespace t2000
