// Tapes of widely varied structure (synth/structures.h), scanned by the tool
// with --method auto and with --method robust: however the files are laid out
// and whatever damage the tape took, every file the scan writes must be byte
// for byte a file of that tape. Files lost to the damage are only counted.
//
// The drawn tapes: T2000_STRUCTURE_TAPES sets how many (a few by default),
// T2000_STRUCTURE_SEED the first seed, and T2000_STRUCTURE_DUMP a folder that
// receives each failing tape's WAV with its truth as the corpus lays it out
// ({"file": ..., "files": [hex or null, ...]}), to scan again with the tool.
// The known traps stand in a table of fixed tapes beside them.
#include "support/cli_run.h"
#include "support/test_support.h"
#include "synth/structures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;
using synth::Edge;
using synth::FileRun;
using synth::Gap;
using synth::PilotRun;
using synth::StructuredTape;
using synth::StructureRecording;

constexpr int kDefaultTapes = 6;
const char *const kMethods[] = {"auto", "robust"};

int envCount(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// The bytes before the block in a written file: the XEX head or the TBA
// pointers.
size_t headOf(const Bytes &image)
{
    return image.size() >= 12 && image[0] == 0xFF && image[1] == 0xFF ? 12 : 14;
}

// What a wrong file is closest to: a true file's head with another true
// file's block or a stretch of one, a true file with block bytes changed; and
// whether its block is all $FF bytes (a block read out of pilot tone).
std::string likeness(const Bytes &w, const std::vector<synth::FileTruth> &truth)
{
    const size_t head = std::min(headOf(w), w.size());
    const Bytes block(w.begin() + static_cast<long>(head), w.end());
    std::string out;
    if (!block.empty() &&
        std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; }))
        out += "; its block is all $FF";
    std::string swapped, changed, other;
    size_t fewest = w.size() + 1;
    for (size_t k = 0; k < truth.size(); ++k) {
        const Bytes &t = truth[k].image;
        if (t.size() < head ||
            !std::equal(w.begin(), w.begin() + static_cast<long>(head), t.begin()))
            continue;
        for (size_t j = 0; j < truth.size() && swapped.empty(); ++j) {
            const Bytes &o = truth[j].image;
            const auto data = o.begin() + static_cast<long>(headOf(o));
            const auto at = std::search(data, o.end(), block.begin(), block.end());
            if (block.size() < 4 || at == o.end() || (j == k && at == data))
                continue;
            const long from = at - data;
            swapped = "; the header of file " + std::to_string(k + 1) +
                      (at == data && o.end() - data == static_cast<long>(block.size())
                           ? " with the block of file " + std::to_string(j + 1)
                           : " with bytes " + std::to_string(from) + " to " +
                                 std::to_string(from + static_cast<long>(block.size()) - 1) +
                                 " of the block of file " + std::to_string(j + 1));
        }
        if (t.size() == w.size()) {
            size_t diff = 0, first = w.size();
            for (size_t i = head; i < w.size(); ++i)
                if (w[i] != t[i]) {
                    ++diff;
                    first = std::min(first, i);
                }
            if (diff < fewest) {
                fewest = diff;
                changed = "; file " + std::to_string(k + 1) + " with " + std::to_string(diff) +
                          " block bytes changed, the first at block byte " +
                          std::to_string(first - head);
            }
        } else if (other.empty()) {
            other = "; the header of file " + std::to_string(k + 1) + " (" +
                    std::to_string(t.size()) + " bytes) with a block of another length";
        }
    }
    out += !swapped.empty() ? swapped : !changed.empty() ? changed : other;
    return out.empty() ? "; like no file of the tape" : out;
}

std::string entryText(const Json &f, size_t size)
{
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "entry %d \"%s\" variant %d, header at %.3f s, block at %.3f s, %s, %zu bytes",
                  f.value("index", 0), f.value("name", std::string()).c_str(),
                  f.value("variant", -1),
                  f["headerSeconds"].is_number() ? f["headerSeconds"].get<double>() : -1.0,
                  f["blockSeconds"].is_number() ? f["blockSeconds"].get<double>() : -1.0,
                  f["method"].is_string() ? f["method"].get<std::string>().c_str() : "?", size);
    return buf;
}

struct Outcome {
    int total = 0;    // files on the tape
    int readable = 0; // of them, not damaged on purpose
    int right = 0;    // written byte for byte
    int extra = 0;    // a true file written once more than the tape holds it
    std::vector<std::string> wrong;
    // Whole files inside a block whose own file was not written.
    std::vector<std::string> nested;

    void add(const Outcome &o)
    {
        total += o.total;
        readable += o.readable;
        right += o.right;
        extra += o.extra;
        wrong.insert(wrong.end(), o.wrong.begin(), o.wrong.end());
        nested.insert(nested.end(), o.nested.begin(), o.nested.end());
    }
};

// One scan of the recording in a fresh folder, its written files held against
// the truth. A whole file inside a block may be written when the block's own
// file was not: its bytes lie on the tape as a file. Written beside that
// file, it is wrong.
Outcome scan(const std::string &wav, const StructureRecording &rec, const char *method)
{
    test::TempDir dir;
    const test::CliRun r =
        test::cli({"scan", wav, "--method", method, "--out-dir", dir.file("out"), "--json"});
    const Json j = Json::parse(r.out);
    struct Written {
        Bytes bytes;
        std::string what;
        double header, block; // seconds, as the report gives them
    };
    std::vector<Written> written;
    for (const Json &f : j["recordings"][0]["files"])
        if (f["output"].is_string()) {
            Bytes b = test::readBytes(f["output"].get<std::string>());
            const size_t size = b.size();
            auto seconds = [&](const char *key) {
                return f[key].is_number() ? f[key].get<double>() : -1.0;
            };
            written.push_back({std::move(b), entryText(f, size), seconds("headerSeconds"),
                               seconds("blockSeconds")});
        }

    Outcome o;
    const std::vector<synth::FileTruth> &truth = rec.files;
    o.total = static_cast<int>(truth.size());
    for (const synth::FileTruth &t : truth)
        o.readable += !t.damaged;
    std::vector<bool> found(truth.size(), false), taken(written.size(), false);
    for (size_t w = 0; w < written.size(); ++w)
        for (size_t k = 0; k < truth.size(); ++k)
            if (!found[k] && written[w].bytes == truth[k].image) {
                found[k] = taken[w] = true;
                ++o.right;
                break;
            }
    for (size_t w = 0; w < written.size(); ++w) {
        if (taken[w])
            continue;
        const Bytes &b = written[w].bytes;
        const std::string what = std::string(method) + " wrote " + written[w].what;
        if (std::any_of(truth.begin(), truth.end(),
                        [&](const synth::FileTruth &t) { return t.image == b; })) {
            ++o.extra;
            continue;
        }
        // The file whose block holds it, header and block (a few milliseconds
        // either side for where the reader puts a pulse's start), preferably
        // one not written.
        int holder = -1;
        for (size_t k = 0; k < truth.size(); ++k) {
            const synth::FileTruth &t = truth[k];
            auto inside = [&](double s) {
                return s >= t.blockSeconds - 0.005 && s <= t.blockEndSeconds + 0.005;
            };
            if (std::find(t.nested.begin(), t.nested.end(), b) != t.nested.end() &&
                inside(written[w].header) && inside(written[w].block) && (holder < 0 || !found[k]))
                holder = static_cast<int>(k);
        }
        if (holder < 0) {
            o.wrong.push_back(what + likeness(b, truth));
            continue;
        }
        const std::string inside =
            ": a whole file inside the block of file " + std::to_string(holder + 1);
        if (found[static_cast<size_t>(holder)])
            o.wrong.push_back(what + inside + ", written beside that file");
        else
            o.nested.push_back(what + inside + ", which was not written");
    }
    return o;
}

void dumpTape(const std::string &name, const StructuredTape &st, const StructureRecording &rec)
{
    const char *dir = std::getenv("T2000_STRUCTURE_DUMP");
    if (!dir || !*dir)
        return;
    fs::create_directories(dir);
    const fs::path wav = fs::path(dir) / (name + ".wav");
    synth::writeFile(wav.string(), rec.wav());
    Json truth = {{"file", wav.filename().string()}, {"kind", st.kind},
                  {"files", Json::array()},          {"damaged", Json::array()},
                  {"nested", Json::array()},         {"description", synth::describe(st)}};
    for (const synth::FileTruth &t : rec.files) {
        truth["files"].push_back(t.damaged ? Json(nullptr) : Json(hex(t.image)));
        if (t.damaged)
            truth["damaged"].push_back(hex(t.image));
        for (const Bytes &n : t.nested)
            truth["nested"].push_back(hex(n));
    }
    std::ofstream(fs::path(dir) / (name + ".json")) << truth.dump(1) << "\n";
}

// Scans the tape with each method; returns what each found.
std::map<std::string, Outcome> scanBoth(const std::string &name, const StructuredTape &st)
{
    const StructureRecording rec = synth::renderStructure(st);
    test::TempDir dir;
    const std::string wav = dir.file(name + ".wav");
    synth::writeFile(wav, rec.wav());
    std::map<std::string, Outcome> out;
    bool wrong = false;
    for (const char *m : kMethods) {
        out[m] = scan(wav, rec, m);
        wrong = wrong || !out[m].wrong.empty();
    }
    if (wrong)
        dumpTape(name, st, rec);
    return out;
}

std::string summary(const char *method, const Outcome &o)
{
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%-6s right %d/%d (%d not damaged on purpose), wrong %zu, nested %zu, extra %d",
                  method, o.right, o.total, o.readable, o.wrong.size(), o.nested.size(), o.extra);
    return buf;
}

TEST(Structures, DrawnTapesWriteNoWrongFile)
{
    const int tapes = envCount("T2000_STRUCTURE_TAPES", kDefaultTapes);
    const int first = envCount("T2000_STRUCTURE_SEED", 1);
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, Outcome> totals;
    // Per kind of tape, the failing seeds and what went wrong on each.
    std::map<std::string, std::vector<std::string>> failures;
    std::vector<std::string> nested;
    for (int seed = first; seed < first + tapes; ++seed) {
        const StructuredTape st = synth::drawStructure(static_cast<uint32_t>(seed));
        const auto got = scanBoth("structure-" + std::to_string(seed), st);
        for (const auto &[method, o] : got) {
            totals[method].add(o);
            const std::string at = "seed " + std::to_string(seed) + ": ";
            for (const std::string &w : o.wrong)
                failures[st.kind].push_back(at + w);
            for (const std::string &n : o.nested)
                nested.push_back(at + n + " (" + st.kind + ")");
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d tapes from seed %d in %.1f s\n", tapes, first, seconds);
    for (const char *m : kMethods)
        std::printf("  %s\n", summary(m, totals[m]).c_str());
    for (const auto &[kind, lines] : failures) {
        std::printf("  wrong files on %s: %zu\n", kind.c_str(), lines.size());
        for (const std::string &l : lines)
            std::printf("    %s\n", l.c_str());
    }
    if (!nested.empty())
        std::printf("  whole files written from inside blocks (not counted wrong): %zu\n",
                    nested.size());
    for (const std::string &l : nested)
        std::printf("    %s\n", l.c_str());
    for (const char *m : kMethods)
        EXPECT_EQ(totals[m].wrong.size(), 0u) << m << " wrote files that are not on their tape";
}

// ---- the known traps, one fixed tape each ----

Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (uint8_t &x : b)
        x = static_cast<uint8_t>(gen() >> 24);
    return b;
}

// A file whose header fields follow from its name, so that files of other
// names never share a head.
FileRun file(int variant, const std::string &name, Bytes data, double pilot = 21.0, int lead = 400,
             int blockPilot = 2446)
{
    unsigned h = 0;
    for (char c : name)
        h = h * 31 + static_cast<unsigned char>(c);
    FileRun f;
    f.tape.variant = variant;
    f.tape.name.assign(name.begin(), name.end());
    f.tape.from = static_cast<uint16_t>(0x1000 + 0x40 * (h % 0x200));
    f.tape.start = static_cast<uint16_t>(f.tape.from + h % 0x100);
    const uint16_t w = static_cast<uint16_t>(0x0700 + h % 0x800);
    f.tape.basicWords = {w,
                         static_cast<uint16_t>(w + 0x100),
                         static_cast<uint16_t>(w + 0x110),
                         static_cast<uint16_t>(w + 0x120),
                         static_cast<uint16_t>(w + 0x130),
                         static_cast<uint16_t>(w + 0x140)};
    f.tape.data = std::move(data);
    f.pilot = pilot;
    f.leadPilot = lead;
    f.blockPilot = blockPilot;
    return f;
}

Gap silence(double seconds = 0.3)
{
    return Gap{seconds, 0.0};
}

// A dropout to silence over [at, at + length] seconds from a file's edge.
synth::PlacedDropout dropoutAt(size_t fileIndex, Edge edge, double at, double length)
{
    return {{fileIndex, edge, at}, {fileIndex, edge, at + length}, 0.0};
}

// Three files of one size. The first block lies in its header's window, and
// the second block, behind a short lead pilot, a header and a short pilot,
// lies in that window too, about 4,300 symbols behind the first header; a
// dropout takes the first block's end and the second header's start, so that
// the first header may claim the second block.
StructuredTape seriesDropoutAcross(int variant, size_t bytes, double pilot, int lead)
{
    const int header = variant == 3 ? 1042 : 154;
    const int firstBlock = 2600;
    const int pilotToSecond =
        4300 - (firstBlock + 18 + 8 * static_cast<int>(bytes) + lead + header);
    StructuredTape st;
    st.pieces = {silence(),
                 file(variant, "ONE", randomBytes(bytes, 1), pilot, 400, firstBlock - header),
                 file(variant, "TWO", randomBytes(bytes, 2), pilot, lead, pilotToSecond),
                 silence(),
                 file(variant, "THREE", randomBytes(bytes, 3)),
                 silence()};
    st.dropouts = {{{0, Edge::BlockEnd, -0.004}, {1, Edge::HeaderStart, 0.006}, 0.0}};
    return st;
}

// A first block of 64 bytes whose check byte ends in "10", with two symbols
// flipped, straight before the next file's long pilot: the "10" and the pilot
// read as a block of $FF bytes whose check agrees.
StructuredTape firstBlockFlipped(double nextPilot)
{
    Bytes data = randomBytes(64, 7);
    uint8_t x = 0xFF;
    for (size_t i = 0; i + 1 < data.size(); ++i)
        x ^= data[i];
    data.back() = static_cast<uint8_t>(x ^ 0x56); // the check byte: $56, 01010110
    FileRun first = file(0, "FIRST", data);
    const size_t block = static_cast<size_t>(first.leadPilot + 154 + first.blockPilot);
    // At other places within their bytes, so that the check fails.
    first.tape.flipSymbols = {block + 10 + 100, block + 10 + 301};
    first.damaged = true;
    StructuredTape st;
    st.pieces = {silence(),
                 first,
                 file(0, "SECOND", randomBytes(200, 8), nextPilot, 3000),
                 silence(),
                 file(1, "THIRD", randomBytes(100, 9)),
                 silence()};
    return st;
}

// A T2000 file, 20 random bytes, the whole encoded file, 10 random bytes.
Bytes holding(const synth::Tape &inner)
{
    Bytes data = randomBytes(20, 11);
    const Bytes enc = synth::encodedFile(inner, 8 * 20 - 2, 8 * 320 - 2);
    data.insert(data.end(), enc.begin(), enc.end());
    const Bytes tail = randomBytes(10, 12);
    data.insert(data.end(), tail.begin(), tail.end());
    return data;
}

StructuredTape nestedFile(bool outerDamaged)
{
    const FileRun inner = file(0, "INNER", randomBytes(100, 10));
    FileRun outer = file(0, "OUTER", holding(inner.tape), 12.0);
    outer.kind = synth::DataKind::Nested;
    outer.nested = {inner.tape};
    StructuredTape st;
    st.pieces = {silence(), outer, silence(), file(2, "AFTER", randomBytes(50, 13)), silence()};
    if (outerDamaged) // the block's first bytes, before the nested file
        st.dropouts = {dropoutAt(0, Edge::BlockStart, 0.002, 0.008)};
    return st;
}

// $FF bytes then $00 bytes in a block read as pilot and a header of zeros
// (variant 1, BYTES 0, check 0); $FE $FF $FF 2,647 symbols behind it reads as
// its empty block.
StructuredTape zeroHeader(double pilot, bool blockDamaged)
{
    Bytes data(40, 0xFF);
    data.insert(data.end(), 30, 0x00);
    Bytes r = randomBytes(300, 14);
    data.insert(data.end(), r.begin(), r.end());
    data.insert(data.end(), {0xFE, 0xFF, 0xFF});
    r = randomBytes(20, 15);
    data.insert(data.end(), r.begin(), r.end());
    StructuredTape st;
    st.pieces = {silence(), file(0, "RUNS", data, pilot), file(0, "NEXT", Bytes(200, 0xFF), pilot),
                 silence()};
    if (blockDamaged)
        st.dropouts = {dropoutAt(0, Edge::BlockEnd, -0.004, 0.003)};
    return st;
}

// Files with equal headers (one name, one address, one size) but other data,
// each damaged in another part of its block: their bytes must never be mixed.
StructuredTape equalHeaders(bool sameProgram)
{
    StructuredTape st;
    st.pieces.push_back(silence());
    const double at[] = {0.1, 0.4, 0.7};
    const int n = sameProgram ? 2 : 3;
    for (int k = 0; k < n; ++k) {
        st.pieces.push_back(file(0, "SAME", randomBytes(400, sameProgram ? 20 : 20 + k)));
        st.pieces.push_back(silence(0.2));
        st.dropouts.push_back(dropoutAt(static_cast<size_t>(k), Edge::BlockStart, at[k], 0.02));
    }
    return st;
}

StructuredTape windowEdges()
{
    StructuredTape st;
    st.pieces.push_back(silence());
    int k = 0;
    for (int offset : {2559, 2560, 4598, 4599}) {
        FileRun f = file(k % 4, "EDGE" + std::to_string(offset), randomBytes(90, 30 + k), 21.0, 300,
                         offset - (k % 4 == 3 ? 1042 : 154));
        f.pilotIntoBlocks = k % 2 == 0;
        st.pieces.push_back(f);
        st.pieces.push_back(silence(0.1));
        ++k;
    }
    return st;
}

// Pilot pulses as long as a data "1", straight into each block, the files
// joined by pilot tone alone.
StructuredTape pilotAsData()
{
    StructuredTape st;
    st.pieces.push_back(silence());
    const double pilots[] = {11.0, 12.0, 11.5};
    for (int k = 0; k < 3; ++k) {
        FileRun f = file(k == 1 ? 3 : 0, "P" + std::to_string(k),
                         randomBytes(300 + 100 * k, 40 + k), pilots[k], 1500, k == 1 ? 1800 : 2446);
        f.pilotIntoBlocks = true;
        st.pieces.push_back(f);
        if (k == 0)
            st.pieces.push_back(PilotRun{200, pilots[k]});
    }
    st.pieces.push_back(silence());
    return st;
}

// One pulse of the pilot between a header and its block of 8 bytes reads as
// a "0", 1,000 pulses before the block: the "10" it makes with the pulse
// before it and the pilot behind it read as a block of $FF bytes whose check
// agrees, ahead of the real block.
StructuredTape zeroInPilot()
{
    FileRun f = file(0, "SHORTPULSE", randomBytes(8, 50), 21.0, 400, 2446);
    f.tape.flipSymbols = {static_cast<size_t>(f.leadPilot + 154 + 2446 - 1000)};
    StructuredTape st;
    st.pieces = {silence(), f, silence(), file(2, "BEHIND", randomBytes(40, 51)), silence()};
    return st;
}

// Blocks of one byte behind short pilots, the files back to back.
StructuredTape tinyBlocks()
{
    StructuredTape st;
    st.pieces.push_back(silence());
    for (int k = 0; k < 5; ++k)
        st.pieces.push_back(file(k % 3, "T" + std::to_string(k),
                                 Bytes{static_cast<uint8_t>(k * 51)}, 16.0, 100, 100));
    st.pieces.push_back(silence());
    return st;
}

// A block of $FF bytes behind a pilot as long as a data "1", with a dropout
// far below the hiss in it: the readers' thresholds follow the level down
// into the hiss, whose crossings read as pulses of the block's own period.
StructuredTape deepDropoutInFill()
{
    FileRun f = file(2, "JA", Bytes(21, 0xFF), 12.35, 281, 1741);
    f.damaged = true;
    StructuredTape st;
    st.one = 11.85;
    st.zero = 5.44;
    st.amplitude = 77;
    st.damage.noise = 1.7;
    st.pieces = {silence(), file(1, "BEFORE", randomBytes(100, 21), 19.58, 391), f,
                 file(1, "AFTER", randomBytes(1, 22), 11.48, 3193, 2513), silence()};
    st.dropouts = {{{1, Edge::BlockStart, 0.0361}, {1, Edge::BlockStart, 0.0476}, 0.007}};
    return st;
}

TEST(Structures, KnownTrapsWriteNoWrongFile)
{
    const std::vector<std::pair<std::string, std::function<StructuredTape()>>> traps = {
        {"series-dropout-across", [] { return seriesDropoutAcross(0, 120, 21.0, 30); }},
        {"series-dropout-across-basic-pilot12",
         [] { return seriesDropoutAcross(3, 40, 12.0, 60); }},
        {"first-block-flipped-pilot12", [] { return firstBlockFlipped(12.0); }},
        {"first-block-flipped-pilot21", [] { return firstBlockFlipped(21.0); }},
        {"nested-file", [] { return nestedFile(false); }},
        {"nested-file-outer-damaged", [] { return nestedFile(true); }},
        {"zero-header-in-block", [] { return zeroHeader(12.0, false); }},
        {"zero-header-block-damaged", [] { return zeroHeader(21.0, true); }},
        {"equal-headers-other-programs", [] { return equalHeaders(false); }},
        {"one-program-twice", [] { return equalHeaders(true); }},
        {"window-edges", windowEdges},
        {"pilot-as-data", pilotAsData},
        {"tiny-blocks", tinyBlocks},
        {"zero-in-pilot-before-block", zeroInPilot},
        {"deep-dropout-in-fill", deepDropoutInFill},
    };
    for (const auto &[name, make] : traps) {
        SCOPED_TRACE(name);
        StructuredTape st = make();
        st.kind = name;
        const auto got = scanBoth("structure-" + name, st);
        std::printf("%s\n", name.c_str());
        for (const char *m : kMethods) {
            const Outcome &o = got.at(m);
            std::printf("  %s\n", summary(m, o).c_str());
            for (const std::string &w : o.wrong)
                std::printf("    %s\n", w.c_str());
            for (const std::string &n : o.nested)
                std::printf("    %s (not counted wrong)\n", n.c_str());
            EXPECT_TRUE(o.wrong.empty()) << m << " wrote files that are not on the tape";
        }
    }
}

// Whether the bytes are a file of the tape, damaged on purpose or not.
bool isOnTape(const Bytes &b, const StructureRecording &rec)
{
    return std::any_of(rec.files.begin(), rec.files.end(),
                       [&](const synth::FileTruth &t) { return t.image == b; });
}

// The literal walk's own road takes a block on its check bytes, as the
// window does; where the other roads would refuse it (pilot tone read as a
// block of $FF bytes, or such a block read ahead of the real one), its
// report says so. No file it writes that is not on
// the tape goes without a warning.
TEST(Structures, TheLiteralRoadWarnsOfEveryBlockTheOthersRefuse)
{
    const std::vector<std::pair<std::string, std::function<StructuredTape()>>> traps = {
        {"first-block-flipped-pilot12", [] { return firstBlockFlipped(12.0); }},
        {"first-block-flipped-pilot21", [] { return firstBlockFlipped(21.0); }},
        {"zero-in-pilot-before-block", zeroInPilot},
        {"pilot-as-data", pilotAsData},
    };
    int warned = 0, decodeWarned = 0;
    for (const auto &[name, make] : traps) {
        SCOPED_TRACE(name);
        const StructureRecording rec = synth::renderStructure(make());
        test::TempDir dir;
        const std::string wav = dir.file(name + ".wav");
        synth::writeFile(wav, rec.wav());
        const test::CliRun r =
            test::cli({"scan", wav, "--method", "literal", "--out-dir", dir.file("out"), "--json"});
        const Json j = Json::parse(r.out);
        for (const Json &f : j["recordings"][0]["files"]) {
            if (!f["output"].is_string())
                continue;
            const Bytes b = test::readBytes(f["output"].get<std::string>());
            const bool onTape = isOnTape(b, rec);
            const bool taken = f["takenOnCheck"].is_string();
            warned += taken;
            EXPECT_TRUE(onTape || taken || f["slipCheck"] == "passed" ||
                        f["headerCrc"] != f["headerCalc"])
                << f["output"] << " is not on the tape and its report gives no warning";
        }
        // decode walks from the recording's start to the first silence and
        // takes the first header's first block whose check agrees: the tape
        // without its leading silence.
        StructuredTape first = make();
        first.pieces.erase(first.pieces.begin());
        const StructureRecording fr = synth::renderStructure(first);
        const std::string fwav = dir.file(name + "-first.wav");
        synth::writeFile(fwav, fr.wav());
        const std::string xex = dir.file("first.xex");
        const test::CliRun d =
            test::cli({"decode", fwav, "--method", "literal", "-o", xex, "--json"});
        const Json dj = Json::parse(d.out);
        if (dj["outputSize"].is_number()) {
            const Bytes b = test::readBytes(xex);
            const bool onTape = isOnTape(b, fr);
            const bool taken = dj["takenOnCheck"].is_string();
            decodeWarned += taken;
            EXPECT_TRUE(onTape || taken || dj["slipCheck"] == "passed" ||
                        dj["header"]["agrees"] == false)
                << "decode wrote a file that is not on the tape, with no warning";
        }
    }
    EXPECT_GT(warned, 0) << "no trap read pilot tone as a block";
    EXPECT_GT(decodeWarned, 0) << "no trap's first header led decode to pilot tone read as a block";
}

} // namespace
} // namespace t2000
