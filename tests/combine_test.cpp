// Readings of one program put together: two recordings of a tape, or two
// copies on one tape, each with a stretch of its block wiped. The recordings
// are made by the synthesizer from known bytes.
#include "session/scan.h"
#include "support/cli_run.h"
#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/damage.h"
#include "synth/synth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::cli;
using test::expectedOutput;
using test::readBytes;
using test::TempDir;

synth::Tape programTape(size_t bytes, uint32_t seed)
{
    synth::Tape t = test::sampleTape(0, 0);
    t.name = {'G', 'A', 'M', 'E'};
    std::mt19937 gen(seed);
    t.data.resize(bytes);
    for (uint8_t &b : t.data)
        b = static_cast<uint8_t>(gen() & 0xFF);
    return t;
}

// A wiped stretch: `length` seconds, the signal gone and only the hiss left.
// In the block it starts at the share `at` of the block's time; on its
// sync pattern it takes the end of the pilot tone before it, the pattern and
// the first bytes; on the header it takes the header's middle.
struct Wipe {
    double at = 0.5;
    double length = 0.04;
    enum Where { Block, Sync, Header } where = Block;
};

// Where the wipe starts on the recording, in seconds.
double wipeStart(const synth::FloatRecording &clean, const Wipe &w)
{
    const double rate = clean.rate;
    const double block = clean.pulseStart[clean.blockIndex] / rate;
    switch (w.where) {
    case Wipe::Sync: return block - 0.5 * w.length;
    case Wipe::Header: {
        const double from = clean.pulseStart[clean.headerIndex] / rate;
        const double to = clean.pulseStart[clean.headerIndex + 8 * 20] / rate;
        return (from + to - w.length) / 2;
    }
    case Wipe::Block: break;
    }
    return block + (clean.pulseStart.back() / rate - block) * w.at;
}

// The tape's recording with the wipes, with hiss.
synth::FloatRecording wiped(const synth::Tape &t, const std::vector<Wipe> &wipes, uint32_t seed,
                            double noise = 6, const synth::Signal &signal = {})
{
    synth::Damage d;
    d.noise = noise;
    d.seed = seed;
    const synth::FloatRecording clean = synth::render(t, signal, d);
    for (const Wipe &w : wipes)
        d.dropouts.push_back({wipeStart(clean, w), w.length, 0.0});
    return synth::render(t, signal, d);
}

// Per byte of the block (its data bytes and the check byte): whether the
// wipes leave it whole, with 5 ms of room on either side, where the pulses
// beside a wipe are read without certainty.
std::vector<bool> undamaged(const synth::Tape &t, const std::vector<Wipe> &wipes,
                            const synth::Signal &signal = {})
{
    const synth::FloatRecording clean = synth::render(t, signal, {});
    const double rate = clean.rate, room = 0.005;
    std::vector<bool> whole(t.data.size() + 1, true);
    for (const Wipe &w : wipes) {
        const double from = wipeStart(clean, w) - room, to = from + w.length + 2 * room;
        for (size_t k = 0; k < whole.size(); ++k) {
            const size_t first = clean.blockIndex + 10 + 8 * k;
            const size_t last = std::min(first + 8, clean.pulseStart.size() - 1);
            if (clean.pulseStart[first] / rate < to && clean.pulseStart[last] / rate > from)
                whole[k] = false;
        }
    }
    return whole;
}

// Recordings one after the other, half a second of silence between them.
std::string record(const TempDir &dir, const std::string &name,
                   const std::vector<synth::FloatRecording> &pieces)
{
    synth::FloatRecording all = pieces.front();
    for (size_t k = 1; k < pieces.size(); ++k) {
        all.samples.resize(all.samples.size() + synth::kSampleRate / 2, 0.0f);
        all.samples.insert(all.samples.end(), pieces[k].samples.begin(), pieces[k].samples.end());
    }
    const std::string path = dir.file(name);
    synth::writeFile(path, synth::wav8(all));
    return path;
}

json scan(std::vector<std::string> args, int expected)
{
    args.insert(args.begin(), "scan");
    args.push_back("--json");
    const test::CliRun r = cli(args);
    EXPECT_EQ(r.status, expected) << r.err << r.out;
    return json::parse(r.out);
}

json reading(const std::string &recording, int number)
{
    return {{"recording", recording}, {"number", number}};
}

// The byte ranges of the sources cover the block once, in order.
void expectCovering(const json &sources, int count)
{
    int next = 0;
    for (const json &s : sources) {
        EXPECT_EQ(s["first"], next) << sources.dump();
        next = s["last"].get<int>() + 1;
    }
    EXPECT_EQ(next, count + 1) << sources.dump();
}

TEST(Combine, TwoRecordingsWipedAtDifferentPlacesGiveTheProgram)
{
    TempDir dir;
    const synth::Tape t = programTape(600, 3);
    const std::string a = record(dir, "a.wav", {wiped(t, {{0.25}}, 1)});
    const std::string b = record(dir, "b.wav", {wiped(t, {{0.7}}, 2)});

    // Each alone fails its block check.
    const json apart = scan({a, b, "--no-combine"}, 4);
    for (const json &r : apart["recordings"]) {
        EXPECT_EQ(r["files"][0]["status"], "bad block");
        EXPECT_TRUE(r["files"][0]["combined"].is_null());
    }
    fs::remove_all(dir.file("a"));
    fs::remove_all(dir.file("b"));

    const json j = scan({a, b}, 0);
    const json &file = j["recordings"][0]["files"][0];
    EXPECT_EQ(file["status"], "ok");
    EXPECT_EQ(file["method"], "combined");
    ASSERT_EQ(file["combined"].size(), 2u) << file.dump(1);
    EXPECT_EQ(file["combined"][0]["recording"], a);
    EXPECT_EQ(file["combined"][0]["number"], 1);
    EXPECT_EQ(file["combined"][0]["status"], "bad block");
    EXPECT_EQ(file["combined"][1]["recording"], b);
    expectCovering(file["sources"], 600);
    EXPECT_EQ(fs::path(file["output"].get<std::string>()).filename(), "01-GAME.xex");
    EXPECT_EQ(readBytes(file["output"]), expectedOutput(t));

    const json &other = j["recordings"][1]["files"][0];
    EXPECT_EQ(other["status"], "bad block");
    EXPECT_EQ(other["combinedInto"], reading(a, 1));
    EXPECT_TRUE(other["output"].is_null());
    EXPECT_FALSE(fs::exists(dir.file("b")) && !fs::is_empty(dir.file("b")));
    EXPECT_EQ(j["recordings"][1]["status"], 0);
    EXPECT_EQ(j["summary"]["line"], "2 files: 1 ok, 0 bad, 1 combined into another");

    // The plain report says where each stretch came from.
    const test::CliRun plain =
        cli({"scan", a, b, "--out-dir", dir.file("plain"), "--html", dir.file("page.html")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("Combined from: " + a + " file 01 (bad block, literal); " + b +
                             " file 01 (bad block, literal)"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("Combined into: " + a + " file 01"), std::string::npos) << plain.out;
    // So does the page, and it shows no failure strip for the combined file.
    const std::vector<uint8_t> page = readBytes(dir.file("page.html"));
    const std::string html(page.begin(), page.end());
    EXPECT_NE(html.find("Combined from"), std::string::npos);
    EXPECT_NE(html.find("Combined into"), std::string::npos);
    size_t strips = 0;
    for (size_t at = html.find("did not fit"); at != std::string::npos;
         at = html.find("did not fit", at + 1))
        ++strips;
    EXPECT_EQ(strips, 1u); // the second reading's

    // The robust decoder's readings combine as well.
    const json robust = scan({a, b, "--method", "robust", "--out-dir", dir.file("robust")}, 0);
    EXPECT_EQ(robust["recordings"][0]["files"][0]["method"], "combined");
    for (const json &r : robust["recordings"][0]["files"][0]["combined"])
        EXPECT_EQ(r["method"].get<std::string>().rfind("robust", 0), 0u) << r;
    EXPECT_EQ(readBytes(robust["recordings"][0]["files"][0]["output"]), expectedOutput(t));
}

TEST(Combine, TwoCopiesOnOneTapeDamagedElsewhereGiveTheProgram)
{
    TempDir dir;
    const synth::Tape t = programTape(400, 8);
    const std::string rec =
        record(dir, "tape.wav", {wiped(t, {{0.6, 0.03}}, 4), wiped(t, {{0.15, 0.05}}, 5)});
    const json j = scan({rec}, 0);
    const json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 2u) << files.dump(1);
    EXPECT_EQ(files[0]["status"], "ok");
    EXPECT_EQ(files[0]["method"], "combined");
    EXPECT_EQ(files[0]["combined"][1], (json{{"recording", rec},
                                             {"number", 2},
                                             {"status", "bad block"},
                                             {"method", files[0]["combined"][1]["method"]}}));
    EXPECT_EQ(readBytes(files[0]["output"]), expectedOutput(t));
    EXPECT_EQ(files[1]["combinedInto"], reading(rec, 1));
    EXPECT_EQ(j["recordings"][0]["summary"]["combined"], 1);
}

TEST(Combine, ReadingsDamagedAtTheSamePlaceStayBadAndSayWhere)
{
    TempDir dir;
    const synth::Tape t = programTape(500, 11);
    const std::string a = record(dir, "a.wav", {wiped(t, {{0.5}}, 1)});
    const std::string b = record(dir, "b.wav", {wiped(t, {{0.5}}, 2)});
    const json j = scan({a, b}, 4);
    for (const json &r : j["recordings"]) {
        const json &file = r["files"][0];
        EXPECT_EQ(file["status"], "bad block");
        EXPECT_TRUE(file["output"].is_null());
        const json &failed = file["combineFailed"];
        ASSERT_TRUE(failed.is_object()) << file.dump(1);
        EXPECT_EQ(failed["readings"], (json{reading(a, 1), reading(b, 1)}));
        // A byte takes some 3 ms: 40 ms from the middle of the block are
        // some 14 bytes from byte 250 on.
        ASSERT_EQ(failed["unheld"].size(), 1u) << failed.dump();
        const int first = failed["unheld"][0]["first"], last = failed["unheld"][0]["last"];
        EXPECT_GE(first, 245);
        EXPECT_LE(last, 270);
        EXPECT_LE(last - first, 16);
    }
}

TEST(Combine, AnEditedProgramSavedUnderItsOldNameIsNeverCombinedWithTheOld)
{
    TempDir dir;
    const synth::Tape old = programTape(500, 21);
    synth::Tape edited = old;
    for (size_t k : {40, 260, 450})
        edited.data[k] ^= 0x10;
    const std::string rec =
        record(dir, "tape.wav", {wiped(old, {{0.3}}, 1), wiped(edited, {{0.75}}, 2)});
    const json j = scan({rec}, 4);
    const json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 2u);
    for (const json &file : files) {
        EXPECT_EQ(file["status"], "bad block");
        EXPECT_TRUE(file["combinedInto"].is_null());
        ASSERT_TRUE(file["combineFailed"].is_object()) << file.dump(1);
        EXPECT_FALSE(file["combineFailed"]["contradicted"].empty());
    }
    EXPECT_TRUE(!fs::exists(dir.file("tape")) || fs::is_empty(dir.file("tape")));
}

// Two recordings of one tape laid out as other tools lay tapes out, each
// wiped at another place, scanned by the tool as a user would: the program
// comes back by every method.
TEST(Combine, TheToolRecoversTwoRecordingsWipedAtDifferentPlacesByEveryMethod)
{
    const std::vector<std::pair<Wipe, Wipe>> pairs = {
        {{0, 0.03, Wipe::Sync}, {0.55, 0.05}},
        {{0, 0.02, Wipe::Header}, {0.3, 0.06}},
    };
    synth::Signal signal;
    signal.pilotIntoBlocks = true;
    for (size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE(k);
        TempDir dir;
        const synth::Tape t = programTape(500 + 200 * k, static_cast<uint32_t>(50 + k));
        const std::string a =
            record(dir, "a.wav", {wiped(t, {pairs[k].first}, 3 * k + 1, 6, signal)});
        const std::string b =
            record(dir, "b.wav", {wiped(t, {pairs[k].second}, 3 * k + 2, 6, signal)});
        for (const char *method : {"auto", "literal", "robust"}) {
            SCOPED_TRACE(method);
            const std::string out = dir.file(method);
            const test::CliRun r = cli({"scan", a, b, "--method", method, "--out-dir", out});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            const fs::path written = fs::path(out) / "01-GAME.xex";
            ASSERT_TRUE(fs::exists(written)) << r.out;
            EXPECT_EQ(readBytes(written.string()), expectedOutput(t));
            EXPECT_NE(r.out.find("Combined from"), std::string::npos) << r.out;
        }
    }
}

// What a run made of readings of one program.
struct Tried {
    bool coverable = false; // the readings' undamaged bytes together hold every byte
    bool recovered = false; // a file ok with the program's bytes
    int wrong = 0;          // files ok with other bytes
    int combined = 0;       // files ok by combining
    std::string files;      // what became of each file, for a failure's message
};

std::string spans(const std::vector<ByteSpan> &s)
{
    std::string out;
    for (const ByteSpan &b : s)
        out += " " + std::to_string(b.first) + "-" + std::to_string(b.last);
    return out;
}

// Readings of the tape, each with its wipes, on recordings of their own or
// one behind the other on one tape, scanned with the method.
Tried tryReadings(const TempDir &dir, const synth::Tape &t,
                  const std::vector<std::vector<Wipe>> &readings, bool oneTape, Method method,
                  uint32_t seed, double noise = 6, const synth::Signal &signal = {})
{
    Tried out;
    std::vector<bool> held(t.data.size() + 1, false);
    std::vector<synth::FloatRecording> pieces;
    for (size_t k = 0; k < readings.size(); ++k) {
        const std::vector<bool> whole = undamaged(t, readings[k], signal);
        for (size_t b = 0; b < held.size(); ++b)
            held[b] = held[b] || whole[b];
        pieces.push_back(wiped(t, readings[k], seed + static_cast<uint32_t>(k), noise, signal));
    }
    // Without a header left nothing states the block's length or its load
    // address.
    const bool named = std::any_of(readings.begin(), readings.end(), [](const auto &wipes) {
        return std::none_of(wipes.begin(), wipes.end(),
                            [](const Wipe &w) { return w.where == Wipe::Header; });
    });
    out.coverable = named && std::all_of(held.begin(), held.end(), [](bool h) { return h; });
    for (const std::vector<Wipe> &wipes : readings) {
        out.files += "wiped:";
        for (const Wipe &w : wipes)
            out.files += " " + std::to_string(static_cast<int>(w.where)) + "@" +
                         std::to_string(w.at) + "/" + std::to_string(w.length);
        out.files += "\n";
    }
    std::vector<std::string> paths;
    if (oneTape)
        paths.push_back(record(dir, "tape.wav", pieces));
    else
        for (size_t k = 0; k < pieces.size(); ++k)
            paths.push_back(record(dir, "r" + std::to_string(k) + ".wav", {pieces[k]}));
    ScanOptions o;
    o.method = method;
    o.outDir = dir.file("out");
    const std::vector<uint8_t> expected = expectedOutput(t);
    for (const RecordingResult &r : scanRecordings(paths, o, 2))
        for (const FileResult &f : r.files) {
            const CombineNote &n = f.combination;
            out.files += r.path + " " + std::to_string(f.index) + " " + f.method +
                         (f.ok() ? " ok" : " not ok") + (f.reading ? " read" : "") + " status" +
                         std::to_string(static_cast<int>(f.entry.status)) + " refusal" +
                         std::to_string(static_cast<int>(f.refusal)) + " block" +
                         std::to_string(f.entry.blockAddress) + " unheld" + spans(n.unheld) +
                         " unconfirmed" + spans(n.unconfirmed) + " contradicted" +
                         spans(n.contradicted) + "\n";
            if (!f.ok())
                continue;
            const bool right = readBytes(f.output) == expected;
            out.recovered = out.recovered || right;
            out.wrong += right ? 0 : 1;
            out.combined += f.combination.combined() ? 1 : 0;
        }
    fs::remove_all(dir.file("out"));
    return out;
}

// Readings of one program, two or three, wiped on the end of the block's
// pilot tone and its sync pattern, inside the block or on the header, 5 to
// 80 ms: every set whose undamaged bytes together hold the block gives the
// program, and no file is ok with a wrong byte.
TEST(Combine, ReadingsWipedAnywhereGiveTheProgramWhereTogetherTheyHoldIt)
{
    using W = Wipe;
    const W::Where sync = W::Sync, header = W::Header;
    struct Case {
        std::vector<std::vector<Wipe>> readings;
        bool oneTape = false;
        size_t bytes = 400;
        bool pilotInto = false; // the pilot tone runs straight into each block
    };
    std::vector<Case> cases = {
        {{{{0, 0.04, sync}}, {{0.5, 0.02}}}},
        {{{{0, 0.08, sync}}, {{0.3, 0.06}}}, false, 600},
        {{{{0, 0.005, sync}}, {{0.7, 0.005}}}},
        {{{{0.2, 0.08}}, {{0.8, 0.04}}}},
        {{{{0.03, 0.06}}, {{0.95, 0.02}}}, false, 300},
        {{{{0, 0.02, header}}, {{0.5, 0.06}}}},
        {{{{0, 0.08, header}}, {{0, 0.04, sync}}}},
        {{{{0, 0.03, sync}}, {{0.6, 0.05}}}, true},
        {{{{0, 0.05, header}}, {{0.4, 0.03}}}, true},
        {{{{0.3, 0.02}, {0.7, 0.02}}, {{0.5, 0.07}}}, false, 700},
        // Both taken at the same place: the bytes there are nowhere.
        {{{{0, 0.06, sync}}, {{0, 0.02, sync}}}},
        {{{{0.5, 0.04}}, {{0.5, 0.04}}}},
        // Three readings.
        {{{{0, 0.04, sync}}, {{0.5, 0.06}}, {{0, 0.04, header}}}},
        {{{{0.3, 0.08}}, {{0.3, 0.08}}, {{0.7, 0.01}}}},
        {{{{0.2, 0.03}}, {{0.5, 0.03}}, {{0.8, 0.03}}}, true, 500},
        // Laid out as other tools lay tapes out.
        {{{{0, 0.03, sync}}, {{0.5, 0.05}}}, false, 800, true},
        {{{{0, 0.06, header}}, {{0.2, 0.008}}}, false, 1000, true},
        {{{{0.6, 0.04}}, {{0, 0.02, sync}}, {{0, 0.03, header}}}, true, 300, true},
    };
    // T2000_COMBINE_DRAW adds that many sets drawn at random: two or three
    // readings, each wiped once anywhere for 5 to 80 ms.
    if (const char *asked = std::getenv("T2000_COMBINE_DRAW")) {
        std::mt19937 gen(27);
        std::uniform_real_distribution<double> uni(0.0, 1.0);
        for (int n = std::max(0, std::atoi(asked)); n > 0; --n) {
            Case c;
            c.oneTape = uni(gen) < 0.3;
            c.pilotInto = uni(gen) < 0.5;
            c.bytes = 100 + static_cast<size_t>(uni(gen) * 900);
            for (int k = uni(gen) < 0.3 ? 3 : 2; k > 0; --k) {
                const double place = uni(gen);
                const W::Where where = place < 0.25 ? sync : place < 0.4 ? header : W::Block;
                c.readings.push_back({{0.02 + 0.96 * uni(gen), 0.005 + 0.075 * uni(gen), where}});
            }
            cases.push_back(std::move(c));
        }
    }
    TempDir dir;
    int coverable = 0, recovered = 0, wrong = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const synth::Tape t = programTape(cases[c].bytes, static_cast<uint32_t>(100 + c));
        synth::Signal signal;
        signal.pilotIntoBlocks = cases[c].pilotInto;
        const Tried r = tryReadings(dir, t, cases[c].readings, cases[c].oneTape, Method::Auto,
                                    static_cast<uint32_t>(10 * c), 6, signal);
        EXPECT_EQ(r.wrong, 0);
        if (r.coverable) {
            EXPECT_TRUE(r.recovered) << "held by the readings together, not recovered\n" << r.files;
            ++coverable;
            recovered += r.recovered ? 1 : 0;
        }
        wrong += r.wrong;
    }
    std::cout << recovered << " of " << coverable << " sets recovered, " << wrong << " wrong\n";
}

// Pairs of recordings of random programs, each wiped once or twice at random
// places, some at the same place: a file that is ok, combined or alone, must
// hold the program's bytes, read by either decoder, and every pair whose
// undamaged bytes together hold the block gives the program.
// T2000_COMBINE_PAIRS sets how many pairs (6 unless set).
TEST(Combine, NoCombinedFileIsOkWithAWrongByte)
{
    TempDir dir;
    std::mt19937 gen(2026);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const char *asked = std::getenv("T2000_COMBINE_PAIRS");
    const int kPairs = asked ? std::max(1, std::atoi(asked)) : 6;
    auto draw = [&](double longest) {
        const double place = uni(gen);
        const Wipe::Where where = place < 0.15   ? Wipe::Sync
                                  : place < 0.25 ? Wipe::Header
                                                 : Wipe::Block;
        return Wipe{0.02 + 0.93 * uni(gen), 0.005 + (longest - 0.005) * uni(gen), where};
    };
    struct Pair {
        synth::Tape tape;
        std::vector<std::vector<Wipe>> readings;
        double noise;
    };
    std::vector<Pair> pairs;
    for (int pair = 0; pair < kPairs; ++pair) {
        Pair p{programTape(100 + static_cast<size_t>(uni(gen) * 700), static_cast<uint32_t>(pair)),
               {},
               10 * uni(gen)};
        for (int k = 0; k < 2; ++k) {
            p.readings.push_back({draw(0.08)});
            if (uni(gen) < 0.25)
                p.readings.back().push_back(draw(0.025));
        }
        pairs.push_back(std::move(p));
    }
    for (Method method : {Method::Auto, Method::Robust}) {
        int coverable = 0, recovered = 0, combined = 0, wrong = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
            SCOPED_TRACE(pair);
            const Pair &p = pairs[static_cast<size_t>(pair)];
            const Tried r = tryReadings(dir, p.tape, p.readings, false, method,
                                        static_cast<uint32_t>(pair * 2), p.noise);
            // A check byte agrees with a damaged reading by chance: no file
            // is ok on such a check alone, nor combined with a wrong byte.
            EXPECT_EQ(r.wrong, 0) << methodName(method) << ": a file ok with a wrong byte";
            if (r.coverable) {
                EXPECT_TRUE(r.recovered) << methodName(method) << ": held together, not recovered\n"
                                         << r.files;
                ++coverable;
                recovered += r.recovered ? 1 : 0;
            }
            combined += r.combined;
            wrong += r.wrong;
        }
        std::cout << methodName(method) << ": " << recovered << " of " << coverable
                  << " coverable pairs recovered (" << kPairs << " pairs, " << combined
                  << " by combining), " << wrong << " wrong\n";
    }
}

} // namespace
} // namespace t2000
