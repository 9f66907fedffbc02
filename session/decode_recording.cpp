#include "session/decode_recording.h"

#include "core/errors.h"
#include "core/files.h"
#include "decode/header.h"
#include "output/writers.h"
#include "session/headless.h"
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

HeaderReport headerReport(const TapeState &st, const HeaderFound &found)
{
    HeaderReport h;
    h.index = found.hdrpos - 1;
    h.name = found.name;
    for (const HeaderField &f : headerLayout(st).words)
        h.fields.push_back({f.name, fieldValue(st, f)});
    h.memo = headerMemoLines(st, found.calc);
    h.crc = storedHeaderCrc(st);
    h.calc = found.calc;
    return h;
}

// The stages up to the written file; `where` names the file an IOError
// concerns.
void run(const DecodeRequest &rq, HeadlessSession &session, DecodeResult &r, std::string &where)
{
    const HeaderVariant &variant = headerVariant(rq.variant);
    r.output = !rq.output.empty()
                   ? rq.output
                   : fs::path(rq.recording).replace_extension(variant.layout().extension).string();

    TapeState &st = session.state();
    where = rq.recording;
    checkRecording(rq.recording);
    if (session.open(rq.recording) > 0)
        throw TargetRefused("'" + rq.recording + "' is longer than the track can reach (" +
                            std::to_string(kTrackLimit) +
                            " samples, about 13.5 hours at 44,100 Hz); split it into shorter "
                            "recordings");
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

    if (!rq.symbols.empty()) {
        where = rq.symbols;
        writeSymbols(st.bits, rq.symbols);
    }

    const std::optional<HeaderFound> found = findHeader(st, rq.variant);
    if (!found) {
        r.status = DecodeStatus::NoHeader;
        r.message = kHeaderNotFound;
        return;
    }
    r.header = headerReport(st, *found);

    for (int address : blockCandidates(st, found->hdrpos)) {
        selectData(st, address);
        r.candidates.push_back({address, crcTest(st, address)});
    }
    const int rows = std::min<int>(kBlockListRows, static_cast<int>(r.candidates.size()));

    if (rq.block == 0) {
        for (int row = 1; row <= rows && r.chosenRow == 0; ++row)
            if (r.candidates[static_cast<size_t>(row - 1)].agrees())
                r.chosenRow = row;
        if (r.chosenRow == 0) {
            r.status = DecodeStatus::NoBlock;
            r.message = "no listed block whose check bytes agree; --block N writes row N anyway";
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

    // The chosen row is selected once more unless it was the last one
    // checked, so that blockdata holds its block.
    const size_t chosen = static_cast<size_t>(r.chosenRow - 1);
    if (chosen + 1 != r.candidates.size()) {
        const int address = r.candidates[chosen].address;
        selectData(st, address);
        crcTest(st, address);
    }

    where = r.output;
    writeTarget(r.output, variant.basic ? tbaImage(st) : xexImage(st));
    r.outputSize = outputSize(st);
}

} // namespace

DecodeResult decodeRecording(const DecodeRequest &request, HeadlessSession &session)
{
    DecodeResult r;
    std::string where;
    try {
        run(request, session, r, where);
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
    if (r.status == DecodeStatus::Failed)
        r.outputSize = -1;
    return r;
}

} // namespace t2000
