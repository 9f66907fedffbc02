#include "session/decode_recording.h"

#include "core/errors.h"
#include "core/files.h"
#include "decode/header.h"
#include "output/writers.h"
#include "session/session.h"
#include "session/targets.h"
#include "signal/window.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace t2000 {

namespace {

namespace fs = std::filesystem;

void writeSymbols(const std::string &bits, const std::string &path)
{
    writeTarget(path, std::vector<uint8_t>(bits.begin(), bits.end()));
}

// Writes the output file whole and sums up the bytes written.
void writeOutput(DecodeResult &r, const std::vector<uint8_t> &bytes)
{
    writeTarget(r.output, bytes);
    r.written = digestOf(bytes);
}

HeaderReport headerReport(const HeaderFound &found)
{
    const Header &header = found.header;
    HeaderReport h;
    h.index = found.hdrpos - 1;
    h.name = found.name;
    for (const HeaderField &f : headerLayout(header).words)
        h.fields.push_back({f.name, fieldValue(header, f)});
    h.memo = headerMemoLines(header, found.calc);
    h.crc = storedHeaderCrc(header);
    h.calc = found.calc;
    h.header = header;
    return h;
}

constexpr const char *kHeaderCheckFailed = "the header's check failed: its stored and computed "
                                           "check bytes disagree";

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
    if (r.header && !r.header->agrees())
        why += "; the header's check bytes disagree too: another --variant (or --variant auto) "
               "may read it";
    return why;
}

// A literal block whose check bytes agree over a slip in its reading, held
// back until the robust decoder reads the file: the row and the file the
// walk would have written.
struct HeldBack {
    int row = 0; // 0: nothing held back
    std::vector<uint8_t> image;
    int64_t size = -1;
};

// The stages up to the written file; `where` names the file an IOError
// concerns. Auto holds back a block read over a slip (held) instead of
// writing it.
void run(const DecodeRequest &rq, Session &session, DecodeResult &r, std::string &where,
         HeldBack &held, DigestAside &digest)
{
    const bool choose = rq.variant == kAnyVariant;
    auto outputFor = [&](int item) {
        return !rq.output.empty() ? rq.output
                                  : fs::path(rq.recording)
                                        .replace_extension(headerVariant(item).layout().extension)
                                        .string();
    };
    if (!choose) {
        r.variant = rq.variant;
        r.output = outputFor(rq.variant);
    } else {
        r.output = rq.output;
    }

    SignalState &st = session.state();
    where = rq.recording;
    checkRecording(rq.recording);
    openWhole(session, rq.recording, rq.channel);
    r.input = session.state().input.info;
    digest.start(rq.recording);
    // A default name waits for the variant when that is still to choose.
    if (!r.output.empty())
        checkTarget(r.output, rq.recording, rq.force, "output file");
    if (!rq.symbols.empty()) {
        checkTarget(rq.symbols, rq.recording, rq.force, "symbol file");
        if (sameFile(rq.symbols, r.output))
            throw TargetRefused("the symbol file and the output file are the same");
    }
    st.avrlen = rq.avrlen;
    session.average();
    session.make();
    r.symbolCount = st.bits.size();
    // Counted from the first window.
    r.walkEnd = session.windowStart() - timing::kFirstWalkSample;
    r.recordingEnd = session.lastWindow() - timing::kFirstWalkSample;

    if (!rq.symbols.empty()) {
        where = rq.symbols;
        writeSymbols(st.bits, rq.symbols);
    }

    if (choose) {
        const std::optional<int> item = chooseVariant(st.bits);
        if (!item) {
            r.status = DecodeStatus::NoHeader;
            r.message = std::string(kHeaderNotFound) + " (no variant's pattern is in the symbols)";
            return;
        }
        r.variant = *item;
        if (rq.output.empty()) {
            r.output = outputFor(r.variant);
            checkTarget(r.output, rq.recording, rq.force, "output file");
            if (!rq.symbols.empty() && sameFile(rq.symbols, r.output))
                throw TargetRefused("the symbol file and the output file are the same");
        }
    }
    const std::optional<HeaderFound> found = findHeader(st.bits, r.variant);
    if (!found) {
        r.status = DecodeStatus::NoHeader;
        r.message = kHeaderNotFound;
        return;
    }
    const Header &header = found->header;
    r.header = headerReport(*found);

    for (int address : blockCandidates(st.bits, found->hdrpos)) {
        std::optional<BlockCheck> check;
        if (selectData(st.bits, header, address).whole)
            check = checkBlock(st.bits, header, address);
        r.candidates.push_back({address, check});
    }
    const int rows = std::min<int>(kBlockListRows, static_cast<int>(r.candidates.size()));

    // Auto calls a block good only by the acceptance rule
    // (decode/acceptance.h); the literal walk and a chosen row go by the
    // check bytes, as the window does.
    const bool ruled = rq.method == Method::Auto && rq.block == 0;
    if (ruled && r.header->agrees() && !acceptHeader(header, found->name)) {
        r.status = DecodeStatus::NoBlock;
        r.message = "the header states no block, or neither a name nor an address: it is no "
                    "file's (--method literal reads it anyway)";
        return;
    }
    auto placed = [&](int address) {
        return literalPlacement(st, found->hdrpos - 1, r.variant, address, blockCount(header)) ==
               Refusal::None;
    };
    if (rq.block == 0) {
        for (int row = 1; row <= rows && r.chosenRow == 0; ++row)
            if (r.candidates[static_cast<size_t>(row - 1)].agrees() &&
                (!ruled || placed(r.candidates[static_cast<size_t>(row - 1)].address)))
                r.chosenRow = row;
        if (r.chosenRow == 0) {
            r.status = DecodeStatus::NoBlock;
            r.message = noBlockMessage(r, rows);
            return;
        }
    } else {
        if (rq.block > rows) {
            r.status = DecodeStatus::NoBlock;
            r.message = "row " + std::to_string(rq.block) + " of the block list is empty";
            return;
        }
        if (!r.candidates[static_cast<size_t>(rq.block - 1)].check) {
            r.status = DecodeStatus::NoBlock;
            r.message = kIncorrectStart;
            return;
        }
        r.chosenRow = rq.block;
    }
    r.checked = r.candidates[static_cast<size_t>(r.chosenRow - 1)].agrees();
    if (!r.header->agrees()) {
        // A garbled header passes off its block as another file: auto takes
        // nothing from it (the robust decoder reads the file again), the
        // literal walk writes it as the window does and says so.
        if (rq.method == Method::Auto) {
            r.chosenRow = 0;
            r.checked = false;
            r.status = DecodeStatus::NoBlock;
            r.message = kHeaderCheckFailed + std::string("; auto writes no file behind it "
                                                         "(--method literal writes it anyway)");
            return;
        }
        r.message = kHeaderCheckFailed + std::string("; the file is written as it was read");
    }

    const size_t chosen = static_cast<size_t>(r.chosenRow - 1);
    const Block block = readBlock(st.bits, header, r.candidates[chosen].address);
    std::vector<uint8_t> image = outputImage(header, block.data);
    // A check byte agrees with a damaged block by chance about once in 256:
    // auto takes a block read over a slip only on the robust decoder's word;
    // a row the user chose, or the literal walk alone, is written as read.
    if (r.checked &&
        !everyByteHeld(literalReading(st, r.candidates[chosen].address, blockCount(header)))) {
        r.slip = SlipCheck::Passed;
        if (rq.method == Method::Auto && rq.block == 0) {
            held = {r.chosenRow, std::move(image), outputSize(header)};
            r.slip = SlipCheck::Unconfirmed;
            r.chosenRow = 0;
            r.checked = false;
            r.status = DecodeStatus::NoBlock;
            r.message = slipCheckText(r.slip);
            return;
        }
    }
    where = r.output;
    writeOutput(r, image);
    r.outputSize = outputSize(header);
}

// The span of the header found and of its chosen block (or its first
// candidate), and a strip where the file failed.
Pictures pictures(Session &session, const RunRecorder &runs, const DecodeResult &r)
{
    Pictures p;
    p.runCounts = runs.runCounts();
    if (r.header && r.variant >= 0) {
        int address = -1;
        if (r.chosenRow > 0)
            address = r.candidates[static_cast<size_t>(r.chosenRow - 1)].address;
        else if (!r.candidates.empty())
            address = r.candidates.front().address;
        runs.addFile(session, session.state(), 0, r.fileStatus(), r.header->index + 1,
                     headerSymbols(headerVariant(r.variant)), address,
                     blockSymbols(r.header->header), p);
    }
    runs.envelope(session, p);
    return p;
}

// Whether the robust decoder is to read the recording after the literal
// walk: always for Robust; for Auto when the walk recovered no file and no
// row was asked for by number.
bool wantRobust(const DecodeRequest &rq, const DecodeResult &r, bool open)
{
    if (!open || r.status == DecodeStatus::Failed)
        return false;
    if (rq.method == Method::Robust)
        return true;
    return rq.method == Method::Auto && rq.block == 0 &&
           (r.status == DecodeStatus::NoHeader || r.status == DecodeStatus::NoBlock);
}

// The robust decoder's reading of the recording. Robust reports its file
// whatever it is; Auto takes it only when it is ok, and otherwise keeps the
// walk's report with what the robust decoder learned beside it. A block the
// walk held back is written as the walk read it when the robust decoder
// reads the walk's file ok with the same bytes, replaced by the robust
// reading when its bytes differ, and left unwritten otherwise.
void runRobust(const DecodeRequest &rq, Session &session, DecodeResult &r, std::string &where,
               const HeldBack &held)
{
    SignalState &st = session.state();
    const robust::Recovery rec = recoverRobust(st, rq.variant, session.progress);
    if (!rec.passes.empty()) {
        r.lengths = rec.passes.front().lengths;
        r.level = rec.passes.front().level;
    }
    // The file the walk's header names, or else the first one read.
    const robust::RecoveredFile *file = nullptr;
    bool atHeader = false;
    for (const robust::RecoveredFile &f : rec.files) {
        const bool near = r.header && std::llabs(walkSample(st, f.headerSample) -
                                                 symbolSample(st, r.header->index)) < 22050;
        if (!file || near) {
            file = &f;
            atHeader = near;
            if (near || !r.header)
                break;
        }
    }
    // Only a reading of the walk's own file speaks for a held-back block.
    if (held.row > 0 && !atHeader)
        file = nullptr;
    if (!file) {
        if (rq.method == Method::Robust) {
            DecodeResult none;
            none.status = DecodeStatus::NoHeader;
            none.message = kHeaderNotFound;
            none.input = r.input;
            none.digest = r.digest;
            none.lengths = r.lengths;
            none.level = r.level;
            r = std::move(none);
            r.method = "robust";
            r.reader = Method::Robust;
            r.symbolCount = rec.passes.empty() ? 0 : rec.passes.front().bits.size();
        }
        return;
    }
    const robust::RecoveredFile &f = *file;
    const bool ok = f.status == EntryStatus::Ok;
    if (rq.method == Method::Auto && !ok) {
        r.unfit = f.unfit;
        return;
    }
    const Header header = f.header();
    std::vector<uint8_t> image = outputImage(header, f.block);
    if (held.row > 0 && image == held.image) {
        r.status = DecodeStatus::Written;
        r.message.clear();
        r.slip = SlipCheck::Confirmed;
        r.chosenRow = held.row;
        r.checked = true;
        where = r.output;
        writeOutput(r, held.image);
        r.outputSize = held.size;
        return;
    }
    DecodeResult out;
    out.input = r.input;
    out.digest = r.digest;
    out.lengths = r.lengths;
    out.level = r.level;
    out.walkEnd = r.walkEnd;
    out.recordingEnd = r.recordingEnd;
    out.method = f.method.empty() ? "robust" : f.method;
    out.reader = Method::Robust;
    out.unfit = f.unfit;
    const robust::SymbolStream *stream =
        f.pass >= 0 && static_cast<size_t>(f.pass) < rec.passes.size()
            ? &rec.passes[static_cast<size_t>(f.pass)]
            : nullptr;
    out.symbolCount = stream ? stream->bits.size() : 0;
    out.variant = f.variant;
    out.robustSpan = recoveredSpan(st, rec, f);
    if (held.row > 0)
        out.slip = SlipCheck::Replaced;

    HeaderFound found{f.headerIndex + 1, f.name, f.headerCalc, {}, header};
    out.header = headerReport(found);
    if (f.blockFound)
        out.candidates.push_back({f.blockIndex, BlockCheck{f.blockStored, f.blockCalc}});
    out.output = !rq.output.empty()
                     ? rq.output
                     : fs::path(rq.recording)
                           .replace_extension(headerVariant(f.variant).layout().extension)
                           .string();
    if (stream && !rq.symbols.empty()) {
        where = rq.symbols;
        writeSymbols(stream->bits, rq.symbols);
    }
    if (!ok) {
        out.status =
            f.status == EntryStatus::BadHeader ? DecodeStatus::NoHeader : DecodeStatus::NoBlock;
        out.message = std::string("the robust decoder read the file as ") + statusText(f.status);
        r = std::move(out);
        return;
    }
    // The walk checked this name when it chose its own; a name chosen now is
    // checked here.
    if (rq.output.empty())
        checkTarget(out.output, rq.recording, rq.force, "output file");
    out.chosenRow = 1;
    out.checked = true;
    where = out.output;
    writeOutput(out, image);
    out.outputSize = outputSize(header);
    r = std::move(out);
}

DecodeResult decodeOpened(const DecodeRequest &request, Session &session, DigestAside &digest)
{
    DecodeResult r;
    std::string where;
    HeldBack held;
    std::optional<RunRecorder> runs;
    if (request.pictures)
        runs.emplace(session);
    try {
        if (request.method == Method::Robust) {
            // The robust decoder alone: open and check the targets as the
            // walk would, without the walk.
            where = request.recording;
            checkRecording(request.recording);
            openWhole(session, request.recording, request.channel);
            r.input = session.state().input.info;
            digest.start(request.recording);
            if (!request.output.empty())
                checkTarget(request.output, request.recording, request.force, "output file");
            if (!request.symbols.empty())
                checkTarget(request.symbols, request.recording, request.force, "symbol file");
        } else {
            run(request, session, r, where, held, digest);
        }
        std::optional<Pictures> pics;
        if (runs && session.state().wav.isOpen())
            pics = pictures(session, *runs, r);
        if (wantRobust(request, r, session.state().wav.isOpen()))
            runRobust(request, session, r, where, held);
        // The pictures showed the held-back block as a failure.
        if (runs && r.slip == SlipCheck::Confirmed)
            pics = pictures(session, *runs, r);
        if (pics && r.reader != Method::Literal) {
            // The walk's places do not hold the robust decoder's file.
            pics->spans.clear();
            pics->strips.clear();
            if (r.robustSpan.headerStart >= 0)
                pics->spans.push_back(r.robustSpan);
        }
        r.pictures = std::move(pics);
    } catch (const TargetRefused &e) {
        r.status = DecodeStatus::Failed;
        r.message = e.what();
    } catch (const IOError &e) {
        r.status = DecodeStatus::Failed;
        r.message = where + ": " + e.what();
    } catch (const std::exception &e) {
        r.status = DecodeStatus::Failed;
        r.message = e.what();
    }
    if (r.status == DecodeStatus::Failed) {
        r.outputSize = -1;
        r.written = Digest{};
    }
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
