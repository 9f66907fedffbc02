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

// A wiped stretch of the block: `length` seconds from the share `at` of the
// block's time, the signal gone and only the hiss left.
struct Wipe {
    double at = 0.5;
    double length = 0.04;
};

// The tape's recording with its block wiped where the wipes say, with hiss.
synth::FloatRecording wiped(const synth::Tape &t, const std::vector<Wipe> &wipes, uint32_t seed,
                            double noise = 6)
{
    synth::Damage d;
    d.noise = noise;
    d.seed = seed;
    const synth::FloatRecording clean = synth::render(t, {}, d);
    const double a = clean.pulseStart[clean.blockIndex] / clean.rate;
    const double b = clean.pulseStart.back() / clean.rate;
    for (const Wipe &w : wipes)
        d.dropouts.push_back({a + (b - a) * w.at, w.length, 0.0});
    return synth::render(t, {}, d);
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

// Pairs of recordings of random programs, each wiped once or twice at random
// places, some at the same place: a file that is ok, combined or alone, must
// hold the program's bytes, read by either decoder. T2000_COMBINE_PAIRS sets how many
// pairs (24 unless set).
TEST(Combine, NoCombinedFileIsOkWithAWrongByte)
{
    TempDir dir;
    std::mt19937 gen(2026);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const char *asked = std::getenv("T2000_COMBINE_PAIRS");
    const int kPairs = asked ? std::max(1, std::atoi(asked)) : 24;
    std::vector<synth::Tape> tapes;
    std::vector<std::vector<std::string>> pairs;
    for (int pair = 0; pair < kPairs; ++pair) {
        tapes.push_back(
            programTape(100 + static_cast<size_t>(uni(gen) * 700), static_cast<uint32_t>(pair)));
        pairs.emplace_back();
        for (int k = 0; k < 2; ++k) {
            std::vector<Wipe> wipes{{0.02 + 0.93 * uni(gen), 0.005 + 0.06 * uni(gen)}};
            if (uni(gen) < 0.25)
                wipes.push_back({0.02 + 0.93 * uni(gen), 0.005 + 0.02 * uni(gen)});
            const std::string name = "p" + std::to_string(pair) + char('a' + k) + ".wav";
            pairs.back().push_back(record(
                dir, name,
                {wiped(tapes.back(), wipes, static_cast<uint32_t>(pair * 2 + k), 10 * uni(gen))}));
        }
    }
    for (Method method : {Method::Auto, Method::Robust}) {
        int recovered = 0, okAlone = 0, wrongAlone = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
            SCOPED_TRACE(pair);
            ScanOptions o;
            o.method = method;
            o.outDir = dir.file("out");
            for (const RecordingResult &r : scanRecordings(pairs[static_cast<size_t>(pair)], o, 2))
                for (const FileResult &f : r.files) {
                    if (!f.ok())
                        continue;
                    const bool right =
                        readBytes(f.output) == expectedOutput(tapes[static_cast<size_t>(pair)]);
                    if (f.combination.combined()) {
                        EXPECT_TRUE(right) << "a combined file with a wrong byte";
                        ++recovered;
                    } else {
                        ++okAlone;
                        wrongAlone += right ? 0 : 1;
                    }
                }
            fs::remove_all(dir.file("out"));
        }
        // A check byte agrees with a damaged reading by chance: no file is
        // ok on such a check alone.
        EXPECT_EQ(wrongAlone, 0) << methodName(method) << ": files ok alone with a wrong byte";
        std::cout << methodName(method) << ": " << recovered << " of " << kPairs
                  << " pairs recovered by combining, " << okAlone << " files ok alone ("
                  << wrongAlone << " of them wrong)\n";
    }
}

} // namespace
} // namespace t2000
