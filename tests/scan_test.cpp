// The scan of whole recordings: every file on every tape, the files written,
// the report's fields and the exit statuses. The recordings are tape sets
// made by the synthesizer from known bytes.
#include "cli/cli.h"
#include "core/cores.h"
#include "core/digest.h"
#include "session/scan.h"
#include "support/cli_run.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/audio_forms.h"
#include "synth/synth.h"
#include "synth/tape_set.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::expectedOutput;
using test::namedTape;
using test::readBytes;
using test::sampleTape;
using test::TempDir;

using test::cli;
using test::CliRun;

// The gap is counted in samples and comes before the tape. At the 44100 samples per second these
// tests reckon with, a gap of 22050 is half a second. The noise level applies to the gap and
// defaults to none, so a piece made with two arguments has plain silence before it. The tape is
// taken by value and moved on, so the caller's tape stays usable for the expectations.
synth::TapeSetPiece piece(synth::Tape t, int64_t gap, double noise = 0.0)
{
    synth::TapeSetPiece p;
    p.before.samples = gap;
    p.before.noise = noise;
    p.tape = std::move(t);
    return p;
}

// A folder that does not exist gives an empty list, just as an empty folder does, so a test that
// must tell the two apart asks fs::exists itself.
std::vector<std::string> filesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (fs::exists(dir))
        for (const auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
    // The order of a directory_iterator is unspecified. Sorting lets the tests compare the whole
    // list with a literal one, which also catches any file that should not be there.
    std::sort(names.begin(), names.end());
    return names;
}

// A report's size, sha256 and crc32 are those of the file at path.
void expectDigestOf(const json &j, const std::string &path, bool crc = true)
{
    const std::vector<uint8_t> bytes = readBytes(path);
    EXPECT_EQ(j["size"], bytes.size()) << path;
    EXPECT_EQ(j["sha256"], sha256Hex(bytes)) << path;
    // Callers pass crc as false for a recording, whose object holds only size and sha256. Reading
    // a key that is absent through a const json reference is undefined behaviour, so the lookup
    // itself has to be skipped, not just the comparison.
    if (crc) {
        EXPECT_EQ(j["crc32"], crc32Hex(crc32Of(bytes.data(), bytes.size()))) << path;
    }
}

// Each test gets its own fixture object and so its own temporary folder. Tests write recordings
// into it with record(), run the command line with scan(), and hand the parsed report to
// expectFiles() together with the tapes and the sample positions the synthesizer noted. What a
// scan printed stays in last until the next scan().
class ScanTest : public ::testing::Test {
protected:
    // The name matters beyond the recording: without --out-dir the files go to a folder named like
    // the recording without its extension. The default box.wav therefore puts them in "box", which
    // is where the tests look. A second call with the same name writes to the same path.
    std::string record(const synth::TapeSetRecording &set, const std::string &name = "box.wav")
    {
        const std::string path = dir.file(name);
        synth::writeFile(path, set.wav);
        return path;
    }
    // Scans with --json; the report parsed.
    json scan(std::vector<std::string> args, int expected)
    {
        // The arguments come in by value, so the subcommand can be put in front and --json at the
        // end without touching the caller's list.
        args.insert(args.begin(), "scan");
        args.push_back("--json");
        last = cli(args);
        // The statuses the tests expect are 0 when each file found is ok, 4 when a header or block
        // is bad, 3 when no header is found and 2 when a recording cannot be opened. A mismatch is
        // not fatal, so the report is still parsed and the later checks can show more.
        EXPECT_EQ(last.status, expected) << last.err;
        // One newline in the whole output means that the report is a single line and no progress
        // or plain text was mixed into it. json::parse would throw on such text.
        EXPECT_EQ(std::count(last.out.begin(), last.out.end(), '\n'), 1) << last.out;
        return json::parse(last.out);
    }
    // Checks each file of the report against its tape: written byte for
    // byte, and its fields as the tape states them.
    void expectFiles(const json &files, const std::vector<synth::Tape> &tapes,
                     const synth::TapeSetRecording &set)
    {
        // A differing count must stop here, since the loop indexes files by the tapes' positions.
        // A failed ASSERT leaves only this helper: the calling test runs on after it.
        ASSERT_EQ(files.size(), tapes.size()) << files.dump(1);
        for (size_t k = 0; k < tapes.size(); ++k) {
            SCOPED_TRACE(k);
            const synth::Tape &t = tapes[k];
            const json &f = files[k];
            // The report numbers files from 1, while the vectors here count from 0.
            EXPECT_EQ(f["index"], k + 1);
            EXPECT_EQ(f["status"], "ok");
            EXPECT_EQ(f["variant"], t.variant);
            // Variant 3 alone is expected in the TurboBasic layout; it also has other header
            // fields, which the branch below checks.
            EXPECT_EQ(f["layout"], t.variant == 3 ? "TurboBasic" : "T2000");
            EXPECT_EQ(f["name"], std::string(t.name.begin(), t.name.end()));
            // The last byte of the header bytes is the stored check byte. Stored and computed
            // check are compared separately, so a failure shows whether the byte was read wrong or
            // the sum was.
            EXPECT_EQ(f["headerCrc"], synth::headerBytes(t).back());
            EXPECT_EQ(f["headerCalc"], f["headerCrc"]);
            EXPECT_EQ(f["blockCrc"], synth::blockBytes(t).back());
            EXPECT_EQ(f["blockCalc"], f["blockCrc"]);
            EXPECT_EQ(f["headerSample"], set.headerSample[k]);
            EXPECT_EQ(f["blockSample"], set.blockSample[k]);
            // Seconds are the sample position over the rate of the synthesized recording: a header
            // at sample 66150 must be reported at 1.5. Recordings passed to this helper must
            // therefore be at 44100 Hz.
            EXPECT_DOUBLE_EQ(f["headerSeconds"].get<double>(), set.headerSample[k] / 44100.0);
            if (t.variant == 3) {
                // In this layout the length of the data is checked through STARP; the other layout
                // states it in BYTES.
                EXPECT_EQ(f["fields"]["STARP"], t.data.size());
                EXPECT_EQ(f["fields"]["LOMEM"], t.basicWords[0]);
            } else {
                EXPECT_EQ(f["fields"]["FROM"], t.from);
                EXPECT_EQ(f["fields"]["BYTES"], t.data.size());
                EXPECT_EQ(f["fields"]["START"], t.start);
            }
            // A file that was not written has null here. Turning null into a path would throw, so
            // the type is asserted before the file is read.
            ASSERT_TRUE(f["output"].is_string());
            EXPECT_EQ(readBytes(f["output"]), expectedOutput(t));
        }
    }

    TempDir dir;
    CliRun last;
};

TEST_F(ScanTest, ThreeFilesWithSilenceAndNoiseBetweenAndBefore)
{
    const std::vector<synth::Tape> tapes = {namedTape("ALPHA", 0, 300, 7),
                                            namedTape("BETA", 0, 1200, 13),
                                            namedTape("GAMMA", 0, 64, 29)};
    // The gaps differ on purpose in length and kind: noise before the first and third tape, one
    // second of pure silence before the second. Finding all three at the noted samples shows that
    // neither kind of gap ends the search or shifts the positions.
    const synth::TapeSetRecording set = synth::synthesizeSet(
        {piece(tapes[0], 30000, 12.0), piece(tapes[1], 44100), piece(tapes[2], 20000, 25.0)},
        {30000, 12.0});
    const std::string rec = record(set);

    const json j = scan({rec}, 0);
    ASSERT_EQ(j["recordings"].size(), 1u);
    const json &r = j["recordings"][0];
    EXPECT_EQ(r["status"], 0);
    // With no --out-dir the folder is the recording's path less its extension, so box.wav gives
    // box beside it.
    EXPECT_EQ(r["outDir"], dir.file("box"));
    expectFiles(r["files"], tapes, set);
    EXPECT_EQ(filesIn(dir.file("box")),
              (std::vector<std::string>{"01-ALPHA.xex", "02-BETA.xex", "03-GAMMA.xex"}));
    EXPECT_EQ(r["summary"]["line"], "3 files: 3 ok, 0 bad");
    EXPECT_EQ(j["summary"]["files"], 3);
    EXPECT_EQ(j["status"], 0);

    // The plain report shows the same, with its summary line.
    CliRun plain = cli({"scan", rec, "--out-dir", dir.file("again")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("\n3 files: 3 ok, 0 bad\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("  02  \"BETA\"  ok\n"), std::string::npos) << plain.out;
    EXPECT_EQ(filesIn(dir.file("again")).size(), 3u);
}

TEST_F(ScanTest, OneFileOfEachVariantIsReadInItsOwnLayout)
{
    std::vector<synth::Tape> tapes;
    std::vector<synth::TapeSetPiece> pieces;
    // The variants get data of 100, 150, 200 and 250 bytes, so files taken for one another would
    // also show in their lengths.
    for (int v = 0; v < 4; ++v) {
        tapes.push_back(namedTape("V" + std::to_string(v), v, 100 + 50 * v, 3));
        pieces.push_back(piece(tapes.back(), 8000));
    }
    const synth::TapeSetRecording set = synth::synthesizeSet(pieces);
    const json j = scan({record(set)}, 0);
    expectFiles(j["recordings"][0]["files"], tapes, set);
    EXPECT_EQ(filesIn(dir.file("box")),
              (std::vector<std::string>{"01-V0.xex", "02-V1.xex", "03-V2.xex", "04-V3.tba"}));

    // A variant named reads only its own pattern.
    const json only = scan({record(set), "--variant", "2", "--out-dir", dir.file("v2")}, 0);
    ASSERT_EQ(only["recordings"][0]["files"].size(), 1u);
    EXPECT_EQ(only["recordings"][0]["files"][0]["name"], "V2");
}

TEST_F(ScanTest, WipedMiddleBlockIsABadBlockAndTheOthersAreWritten)
{
    std::vector<synth::Tape> tapes = {namedTape("ONE", 0, 200, 5), namedTape("TWO", 0, 200, 9),
                                      namedTape("THREE", 0, 200, 17)};
    synth::Tape wiped = tapes[1];
    // A dropout across the block's data: a few hundred symbols read wrong.
    const size_t blockAt = 400 + 2600 + 10;
    // Every third symbol from 80 up to 398 past blockAt is flipped, 107 in all. With blockAt at
    // 3010 these are symbols 3090 to 3408. They have to lie behind the header, because the test
    // wants a header that checks and a block that does not. A change to the lengths the
    // synthesizer gives the parts of a tape has to be followed in blockAt.
    for (size_t k = blockAt + 80; k < blockAt + 400; k += 3)
        wiped.flipSymbols.push_back(k);
    const synth::TapeSetRecording set =
        synth::synthesizeSet({piece(tapes[0], 5000), piece(wiped, 5000), piece(tapes[2], 5000)});

    // One bad file is enough for status 4, even though the two others are written.
    const json j = scan({record(set)}, 4);
    const json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["status"], "ok");
    EXPECT_EQ(files[1]["status"], "bad block");
    // A json null compares equal to nullptr, so this states that the key is there and names no
    // file.
    EXPECT_EQ(files[1]["output"], nullptr);
    EXPECT_EQ(files[1]["headerCalc"], files[1]["headerCrc"]);
    EXPECT_NE(files[1]["blockCalc"], files[1]["blockCrc"]);
    EXPECT_EQ(files[1]["blockSample"], set.blockSample[1]);
    EXPECT_EQ(files[2]["status"], "ok");
    EXPECT_EQ(readBytes(files[0]["output"]), expectedOutput(tapes[0]));
    EXPECT_EQ(readBytes(files[2]["output"]), expectedOutput(tapes[2]));
    // The number in a file's name is its place among the files found, not among those written. The
    // bad second file leaves a hole at 02 and the third keeps 03.
    EXPECT_EQ(filesIn(dir.file("box")), (std::vector<std::string>{"01-ONE.xex", "03-THREE.xex"}));
    EXPECT_EQ(j["recordings"][0]["summary"]["line"], "3 files: 2 ok, 1 bad");
}

TEST_F(ScanTest, HeaderWhoseCheckFailsInEveryLayoutIsABadHeaderAndTheScanGoesOn)
{
    // The first tape is variant 3 and the last is variant 0, so the broken header stands between
    // headers of both layouts and the search has to take up either.
    const std::vector<synth::Tape> good = {namedTape("FIRST", 3, 90, 5),
                                           namedTape("LAST", 0, 90, 7)};
    synth::Tape broken = namedTape("BROKEN", 0, 90, 3);
    // An exclusive or with a value other than zero always changes the byte, so the stored check
    // cannot happen to be right, whatever the name and lengths make it.
    broken.headerCrcOverride = static_cast<uint8_t>(synth::headerBytes(broken).back() ^ 0x40);
    const synth::TapeSetRecording set = synth::synthesizeSet(
        {piece(good[0], 5000), piece(broken, 5000, 10.0), piece(good[1], 5000)});

    const json j = scan({record(set)}, 4);
    const json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 3u) << files.dump(1);
    EXPECT_EQ(files[1]["status"], "bad header");
    // The name is reported although the check failed, so a reader can still tell which program was
    // lost.
    EXPECT_EQ(files[1]["name"], "BROKEN");
    EXPECT_EQ(files[1]["headerCrc"], synth::headerBytes(broken).back());
    EXPECT_NE(files[1]["headerCalc"], files[1]["headerCrc"]);
    // Without a header that checks there is no block to report, so both its position and its
    // output are null.
    EXPECT_EQ(files[1]["blockSample"], nullptr);
    EXPECT_EQ(files[1]["output"], nullptr);
    EXPECT_EQ(readBytes(files[0]["output"]), expectedOutput(good[0]));
    EXPECT_EQ(readBytes(files[2]["output"]), expectedOutput(good[1]));
    EXPECT_EQ(filesIn(dir.file("box")), (std::vector<std::string>{"01-FIRST.tba", "03-LAST.xex"}));
}

TEST_F(ScanTest, SilenceBeforeTheFirstPilotEndsMakeButNotTheScan)
{
    const synth::Tape t = sampleTape(0);
    // The gap of 22050 samples puts half a second of silence before the pilot tone, which is
    // enough to end the literal walk before it reaches the tape.
    const synth::TapeSetRecording set = synth::synthesizeSet({piece(t, 22050)});
    const std::string rec = record(set);

    // The window's road ends at the first gap, before the tape begins, and
    // decode's literal walk says how much it left unread.
    CliRun decoded = cli({"decode", rec, "--method", "literal"});
    // The walk finds no header, which gives the same status 3 as a recording without a tape. The
    // output must then point to the gap and to scan, so the user learns what to try next.
    EXPECT_EQ(decoded.status, 3);
    EXPECT_NE(decoded.out.find("Walk:      ended at a gap at 0.0"), std::string::npos)
        << decoded.out;
    EXPECT_NE(decoded.out.find("scan reads the whole recording"), std::string::npos);
    // The robust decoder reads the whole recording, so decode's default
    // recovers the file all the same.
    decoded = cli({"decode", rec});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("Method:    robust"), std::string::npos) << decoded.out;

    const json j = scan({rec}, 0);
    expectFiles(j["recordings"][0]["files"], {t}, set);
}

TEST_F(ScanTest, ScanOfAOneFileTapeWritesWhatDecodeWrites)
{
    // The same paths serve each of the three tapes in turn. That is why decode runs with --force:
    // its output from the turn before is still there.
    for (const synth::Tape &t : {sampleTape(0), sampleTape(3), synth::demoTape()}) {
        SCOPED_TRACE(t.variant);
        const std::string rec = dir.file("one.wav");
        synth::writeFile(rec, synth::synthesize(t).wav);
        const std::string out = dir.file("decoded");
        ASSERT_EQ(cli({"decode", rec, "--variant", "auto", "-o", out, "--force"}).status, 0);
        const json j = scan({rec, "--out-dir", dir.file("scanned"), "--force"}, 0);
        ASSERT_EQ(j["recordings"][0]["files"].size(), 1u);
        EXPECT_EQ(readBytes(j["recordings"][0]["files"][0]["output"]), readBytes(out));
        // The folder is emptied between turns, so a file written for one tape cannot be there when
        // the next one is scanned.
        fs::remove_all(dir.file("scanned"));
    }
}

TEST_F(ScanTest, RecordingWithoutATapeHasNoHeader)
{
    // A WAV head, then a hum with no pulses of tape in it.
    std::vector<uint8_t> noise = synth::synthesize(sampleTape(0)).wav;
    // Only the first 44 bytes are kept, the length of a plain PCM WAV head. Its size fields are
    // those of the synthesized tape and are not rewritten for the samples added below.
    noise.resize(44);
    for (int i = 0; i < 200000; ++i)
        noise.push_back(static_cast<uint8_t>(128 + ((i * 7919) % 61) - 30));
    const std::string rec = dir.file("blank.wav");
    test::writeBytes(rec, noise);

    const json j = scan({rec}, 3);
    EXPECT_EQ(j["recordings"][0]["status"], 3);
    EXPECT_TRUE(j["recordings"][0]["files"].empty());
    EXPECT_FALSE(fs::exists(dir.file("blank"))) << "no folder for no files";
}

// Data blocks full of zero bytes hold header patterns; one even holds a
// whole header with a pilot tone before it. None of them counts.
TEST_F(ScanTest, HeaderPatternsInsideDataAreNotHeaders)
{
    synth::Tape zeros = namedTape("ZEROS", 0, 0, 0);
    // The data is set after the tape is made, so the zero length given to namedTape does not
    // matter; the expectations take the length from data.
    zeros.data.assign(3000, 0x00);
    synth::Tape inner = namedTape("INNER", 0, 0, 0);
    // 80 pilot "1"s, then a sound header of another tape, at an odd bit
    // offset, then zeros.
    std::string bits(80, '1');
    // The 80 pilot bits and these two make 82, so the inner header starts two bits into a byte. A
    // search that tried byte boundaries only would miss it, and the test would then prove nothing
    // about the bits between.
    bits += "10";
    for (uint8_t b : synth::headerBytes(namedTape("FAKE", 0, 10, 1)))
        for (int k = 7; k >= 0; --k)
            bits += (b >> k) & 1 ? '1' : '0';
    // The length is rounded up to whole bytes and 800 zero bits, or 100 bytes, follow. For an
    // inner header of n bytes, 82 + 8n bits become 88 + 8n before the zeros are added. The packing
    // loop reads eight bits at a time and relies on this to stay inside the string.
    bits.resize((bits.size() + 7) / 8 * 8 + 800, '0');
    inner.data.assign(500, 0x00);
    for (size_t k = 0; k < bits.size(); k += 8) {
        uint8_t b = 0;
        for (int i = 0; i < 8; ++i)
            b = static_cast<uint8_t>(b << 1 | (bits[k + static_cast<size_t>(i)] == '1'));
        inner.data.push_back(b);
    }
    const std::vector<synth::Tape> tapes = {zeros, inner, namedTape("LAST", 1, 50, 3)};
    const synth::TapeSetRecording set =
        synth::synthesizeSet({piece(tapes[0], 4000), piece(tapes[1], 4000), piece(tapes[2], 4000)});

    const json j = scan({record(set)}, 0);
    // The count of files is what catches a false header: FAKE is in no list of tapes, so reporting
    // it would make four files of three.
    expectFiles(j["recordings"][0]["files"], tapes, set);
}

// Behind a block whose check fails the search goes on from the header, so
// only the pilot tone rule keeps the zeros of its data from being headers.
TEST_F(ScanTest, PatternsInsideABadBlockAreNotHeaders)
{
    synth::Tape bad = namedTape("BAD", 0, 0, 0);
    bad.data.assign(2000, 0x00);
    // The override must differ from the true check, or the block would be good. The check starts
    // at 0xFF and takes in each data byte by exclusive or, so 2000 zero bytes leave it at 0xFF,
    // and 0x55 is wrong.
    bad.blockCrcOverride = 0x55;
    const synth::TapeSetRecording set =
        synth::synthesizeSet({piece(bad, 4000), piece(namedTape("GOOD", 0, 100, 3), 4000)});

    const json j = scan({record(set)}, 4);
    const json &files = j["recordings"][0]["files"];
    // Exactly two files are wanted. A header imagined among the zeros would add an entry, and a
    // search that skipped too far would lose GOOD.
    ASSERT_EQ(files.size(), 2u) << files.dump(1);
    EXPECT_EQ(files[0]["status"], "bad block");
    EXPECT_EQ(files[1]["status"], "ok");
}

TEST_F(ScanTest, BatchIsReportedInOrderAndGoesOnAfterAnUnreadableRecording)
{
    std::vector<std::string> recs;
    std::vector<synth::Tape> tapes;
    for (int k = 0; k < 3; ++k) {
        tapes.push_back(namedTape("T" + std::to_string(k), k, 100 + 10 * k, 5));
        recs.push_back(dir.file("r" + std::to_string(k) + ".wav"));
        synth::writeFile(recs.back(), synth::synthesize(tapes.back()).wav);
    }
    // The missing recording goes in at index 1 only after the others are written, as the loop
    // above writes to recs.back(). The readable ones are then at 0, 2 and 3.
    recs.insert(recs.begin() + 1, dir.file("missing.wav"));

    // Three jobs may finish in any order, yet the report must follow the order of the arguments.
    // The unreadable recording sets the status of the whole run to 2, while the others keep their
    // own 0.
    const json j = scan({recs[0], recs[1], recs[2], recs[3], "--jobs", "3"}, 2);
    ASSERT_EQ(j["recordings"].size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(j["recordings"][k]["recording"], recs[k]);
    EXPECT_EQ(j["recordings"][1]["status"], 2);
    EXPECT_NE(j["recordings"][1]["message"].get<std::string>().find("File not found"),
              std::string::npos);
    EXPECT_NE(last.err.find("missing.wav: file not found"), std::string::npos) << last.err;
    for (size_t k : {0u, 2u, 3u}) {
        EXPECT_EQ(j["recordings"][k]["status"], 0);
        EXPECT_EQ(j["recordings"][k]["files"].size(), 1u);
    }
    // A recording that could not be opened counts neither as a file nor as a bad one, so the line
    // speaks of three files.
    EXPECT_EQ(j["summary"]["line"], "3 files: 3 ok, 0 bad");

    // The plain report ends with the batch's summary.
    CliRun plain = cli({"scan", recs[0], recs[2], "--jobs", "2"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.out.find("All 2 recordings: 2 files: 2 ok, 0 bad\n"), std::string::npos)
        << plain.out;
}

// More jobs than cores leave no core idle, so every import and every digest
// runs on its job's own thread: the results are those of one job, whose
// helpers ran beside it.
TEST(ScanBatch, MoreJobsThanCoresReadAndWriteAsOneJob)
{
    TempDir dir;
    std::vector<std::string> recs;
    for (int k = 0; k < 4; ++k) {
        // Here k also picks the variant, 0 to 3, so the four jobs cover both layouts. Each tape
        // has its own name and data, so results swapped between jobs would be noticed.
        const synth::Recording rec = synth::synthesize(
            namedTape("J" + std::to_string(k), k % 4, 400, static_cast<uint8_t>(k)));
        recs.push_back(dir.file("r" + std::to_string(k) + ".wav"));
        if (k % 2 == 0) {
            synth::writeFile(recs.back(), rec.wav);
            continue;
        }
        // The odd recordings are stereo at 48000 Hz with the tape on channel 1, so they need a
        // channel choice and another rate than the plain ones written above.
        synth::AudioForm form;
        form.rate = 48000;
        form.channels = 2;
        form.tapeChannel = 1;
        synth::writeAudioFile(recs.back(), rec, form);
    }
    // Calls scanRecordings directly, since the test compares result structures rather than a
    // report. Each run has its own output folder; in a shared one the second run would find the
    // files of the first already there.
    auto run = [&](int jobs, const std::string &out) {
        ScanOptions o;
        o.outDir = dir.file(out);
        return scanRecordings(recs, o, jobs);
    };
    const std::vector<RecordingResult> one = run(1, "one");
    const std::vector<RecordingResult> many = run(cores::count() + 2, "many");
    ASSERT_EQ(one.size(), recs.size());
    ASSERT_EQ(many.size(), recs.size());
    for (size_t k = 0; k < recs.size(); ++k) {
        SCOPED_TRACE(recs[k]);
        EXPECT_EQ(many[k].status, ExitStatus::Written);
        EXPECT_EQ(many[k].status, one[k].status);
        // Both must have an input or both lack one. After this the check of one side is enough
        // before either is dereferenced.
        ASSERT_EQ(many[k].input.has_value(), one[k].input.has_value());
        if (one[k].input) {
            EXPECT_EQ(many[k].input->channel, one[k].input->channel);
        }
        // Two digests that were never computed could also compare equal, so the digest has to be
        // known before the comparisons mean anything. The comparison with digestFile then ties it
        // to the file on disk.
        ASSERT_TRUE(one[k].digest.known());
        EXPECT_EQ(many[k].digest.sha256, one[k].digest.sha256);
        EXPECT_EQ(many[k].digest.sha256, digestFile(recs[k]).sha256);
        ASSERT_EQ(many[k].files.size(), 1u);
        ASSERT_EQ(one[k].files.size(), 1u);
        EXPECT_EQ(readBytes(many[k].files[0].output), readBytes(one[k].files[0].output));
        EXPECT_EQ(many[k].files[0].written.sha256, one[k].files[0].written.sha256);
    }
}

TEST_F(ScanTest, RunTwiceKeepsTheFilesAndReplacesOthersOnlyWithForce)
{
    const synth::Tape t = namedTape("SAME", 0, 80, 3);
    const std::string rec = dir.file("once.wav");
    synth::writeFile(rec, synth::synthesize(t).wav);
    const std::string file = dir.file("once/01-SAME.xex");

    // The first scan writes the file. The second meets the same bytes at that name and must report
    // it as unchanged, under the same path and not a new one.
    scan({rec}, 0);
    json again = scan({rec}, 0);
    EXPECT_EQ(again["recordings"][0]["files"][0]["unchanged"], true);
    EXPECT_EQ(again["recordings"][0]["files"][0]["output"], file);

    // Other bytes at the name are kept; the file takes the next name.
    test::writeBytes(file, {1, 2, 3});
    json kept = scan({rec}, 0);
    EXPECT_EQ(kept["recordings"][0]["files"][0]["output"], dir.file("once/01-SAME.2.xex"));
    EXPECT_EQ(kept["recordings"][0]["files"][0]["renamed"], true);
    EXPECT_EQ(readBytes(file), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(readBytes(dir.file("once/01-SAME.2.xex")), expectedOutput(t));

    // The copy from the step before is removed so that the folder's list below shows only what the
    // forced run leaves: one file, replaced in place, with no second name.
    fs::remove(dir.file("once/01-SAME.2.xex"));
    scan({rec, "--force"}, 0);
    EXPECT_EQ(readBytes(file), expectedOutput(t));
    EXPECT_EQ(filesIn(dir.file("once")), std::vector<std::string>{"01-SAME.xex"});
}

TEST_F(ScanTest, ProgressLineCountsTheRecordingsAndIsClearedAtTheEnd)
{
    const std::string rec = dir.file("p.wav");
    synth::writeFile(rec, synth::synthesize(sampleTape(0)).wav);
    std::ostringstream out, err;
    // This goes to runCli itself to pass true as its last argument, with which the progress line
    // is expected in err. One job makes the order fixed, so the first line must speak of recording
    // 1. The same recording is given twice just to have two to count.
    ASSERT_EQ(runCli({"scan", rec, rec, "--out-dir", dir.file("p"), "--jobs", "1"}, out, err, true),
              0);
    const std::string line = err.str();
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(line.rfind("\rscan: 0 of 2 recordings done; recording 1 at 0%", 0), 0u) << line;
    EXPECT_NE(line.find("2 of 2 recordings done"), std::string::npos) << line;
    // The last carriage return leaves the cursor at the start of the line, and no newline is ever
    // sent, so whatever is printed next takes the place of the progress line.
    EXPECT_EQ(line.back(), '\r');
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST_F(ScanTest, ReportNamesTheRunTheRecordingAndEveryWrittenFileByItsDigest)
{
    const std::vector<synth::Tape> tapes = {namedTape("ALPHA", 0, 300, 7),
                                            namedTape("BASIC", 3, 120, 13)};
    const synth::TapeSetRecording set =
        synth::synthesizeSet({piece(tapes[0], 8000), piece(tapes[1], 8000)});
    const std::string rec = record(set);
    const auto before = std::time(nullptr);
    const json j = scan({rec}, 0);

    EXPECT_EQ("t2000-cli " + j["version"].get<std::string>() + "\n", cli({"--version"}).out);
    const std::string date = j["date"];
    ASSERT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << date;
    // strptime sets only the fields it parses, so the rest must begin as zero.
    std::tm tm{};
    strptime(date.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // The date is in UTC, so timegm turns it back into seconds; mktime would shift it by the local
    // time zone. A minute either way allows for a slow scan.
    EXPECT_LE(std::abs(static_cast<double>(timegm(&tm) - before)), 60.0) << date;

    const json &r = j["recordings"][0];
    // The report names these two values differently for a recording than for a file, so they are
    // put under the keys expectDigestOf reads. It holds no CRC-32, hence the false.
    json recording = {{"size", r["recordingSize"]}, {"sha256", r["recordingSha256"]}};
    expectDigestOf(recording, rec, false);
    ASSERT_EQ(r["files"].size(), 2u);
    for (const json &f : r["files"]) {
        ASSERT_TRUE(f["output"].is_string());
        expectDigestOf(f, f["output"]);
        EXPECT_EQ(f["size"], f["outputSize"]);
        EXPECT_EQ(f["keptBlock"], nullptr);
        EXPECT_EQ(f["copies"], json::array());
    }

    // A second run finds the files there and sums them up the same.
    const json again = scan({rec}, 0);
    for (size_t k = 0; k < 2; ++k) {
        const json &f = again["recordings"][0]["files"][k];
        // Nothing is written this time, yet the digests must be present and equal to those of the
        // first run.
        EXPECT_EQ(f["unchanged"], true);
        EXPECT_EQ(f["sha256"], r["files"][k]["sha256"]);
        EXPECT_EQ(f["crc32"], r["files"][k]["crc32"]);
    }

    // The plain report carries the same.
    CliRun plain = cli({"scan", rec});
    const std::string &o = plain.out;
    EXPECT_NE(o.find("Digest:    SHA-256 " + r["recordingSha256"].get<std::string>()),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("      Digest:  SHA-256 " + r["files"][1]["sha256"].get<std::string>() +
                     ", CRC-32 " + r["files"][1]["crc32"].get<std::string>() + ", " +
                     std::to_string(r["files"][1]["size"].get<int>()) + " bytes\n"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("Written by t2000-cli " + j["version"].get<std::string>() + " on "),
              std::string::npos)
        << o;

    // A recording that does not open has none.
    const json missing = scan({dir.file("missing.wav")}, 2);
    EXPECT_EQ(missing["recordings"][0]["recordingSha256"], nullptr);
}

TEST_F(ScanTest, KeepBadWritesTheBadBlockAsReadBesideTheGoodFiles)
{
    std::vector<synth::Tape> tapes = {namedTape("ONE", 0, 200, 5), namedTape("TWO", 0, 200, 9)};
    synth::Tape wiped = tapes[1];
    const size_t blockAt = 400 + 2600 + 10;
    for (size_t k = blockAt + 80; k < blockAt + 400; k += 3)
        wiped.flipSymbols.push_back(k);
    const std::string rec =
        record(synth::synthesizeSet({piece(tapes[0], 5000), piece(wiped, 5000)}));

    // Without --keep-bad nothing is kept.
    const json plain = scan({rec, "--out-dir", dir.file("plain")}, 4);
    EXPECT_EQ(plain["recordings"][0]["files"][1]["keptBlock"], nullptr);
    EXPECT_EQ(filesIn(dir.file("plain")), std::vector<std::string>{"01-ONE.xex"});

    const json j = scan({rec, "--keep-bad"}, 4);
    const json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["keptBlock"], nullptr) << "a good file keeps nothing";
    const json &bad = files[1];
    ASSERT_EQ(bad["status"], "bad block");
    EXPECT_EQ(bad["output"], nullptr);
    const json &kept = bad["keptBlock"];
    ASSERT_TRUE(kept.is_object()) << bad.dump(1);
    EXPECT_EQ(kept["output"], dir.file("box/02-TWO.bad.bin"));
    EXPECT_EQ(kept["message"], nullptr);
    expectDigestOf(kept, kept["output"]);
    EXPECT_EQ(filesIn(dir.file("box")), (std::vector<std::string>{"01-ONE.xex", "02-TWO.bad.bin"}));

    // The data bytes as read and the stored check byte: their XOR is the
    // computed check byte the report states, and they are not the tape's bytes.
    const std::vector<uint8_t> block = readBytes(kept["output"]);
    // The kept block is the 200 data bytes and one check byte, 201 in all.
    ASSERT_EQ(block.size(), tapes[1].data.size() + 1);
    EXPECT_EQ(block.back(), bad["blockCrc"]);
    uint8_t x = 0xFF;
    // The loop stops one short of the end, since the last byte is the stored check and not data.
    // Data of 0x01 and 0x02, for instance, would give 0xFF ^ 0x01 ^ 0x02 = 0xFC.
    for (size_t i = 0; i + 1 < block.size(); ++i)
        x ^= block[i];
    EXPECT_EQ(x, bad["blockCalc"]);
    EXPECT_NE(std::vector<uint8_t>(block.begin(), block.end() - 1), tapes[1].data);

    // Kept again, it is already there; another file in its place stays, and
    // the block takes the next name; only --force replaces that file.
    EXPECT_EQ(scan({rec, "--keep-bad"}, 4)["recordings"][0]["files"][1]["keptBlock"]["unchanged"],
              true);
    test::writeBytes(kept["output"], {9});
    const json moved = scan({rec, "--keep-bad"}, 4);
    EXPECT_EQ(moved["recordings"][0]["files"][1]["keptBlock"]["output"],
              dir.file("box/02-TWO.bad.2.bin"));
    EXPECT_EQ(readBytes(kept["output"]), std::vector<uint8_t>{9});
    EXPECT_EQ(readBytes(dir.file("box/02-TWO.bad.2.bin")), block);
    // With the second name free again, the forced run shows by the old path alone that the nine
    // was replaced by the block.
    fs::remove(dir.file("box/02-TWO.bad.2.bin"));
    scan({rec, "--keep-bad", "--force"}, 4);
    EXPECT_EQ(readBytes(kept["output"]), block);

    CliRun shown = cli({"scan", rec, "--keep-bad"});
    EXPECT_NE(shown.out.find(
                  "      Kept:    the block as read in " + dir.file("box/02-TWO.bad.bin") +
                  " (already there)\n      Digest:  SHA-256 " + kept["sha256"].get<std::string>()),
              std::string::npos)
        << shown.out;
}

TEST_F(ScanTest, CopiesOfOneProgramAreMarkedAsCopiesOfEachOther)
{
    const synth::Tape game = namedTape("GAME", 0, 150, 7);
    synth::Tape changed = game; // the same header, one data byte other
    // The synthesizer makes the check byte from the changed data, so this tape is read as good too
    // and the run ends with 0. It differs from GAME in its block only, which shows that copies are
    // not judged by the header.
    changed.data[10] ^= 1;
    const synth::Tape other = namedTape("OTHER", 0, 150, 9);
    const std::string rec = record(synth::synthesizeSet(
        {piece(game, 5000), piece(other, 5000), piece(game, 5000), piece(changed, 5000)}));
    const std::string second = dir.file("second.wav");
    synth::writeFile(second, synth::synthesize(game).wav);

    const json j = scan({rec, second, "--out-dir", dir.file("out"), "--force"}, 0);
    const json &files = j["recordings"][0]["files"];
    ASSERT_EQ(files.size(), 4u);
    // Builds an entry as the report writes it: the path of the recording and the file's number
    // there, counted from 1.
    auto ref = [](const std::string &recording, int index) {
        return json{{"recording", recording}, {"index", index}};
    };
    // A file lists the others and not itself. The tape at 1 and 3 of the first recording and the
    // one in the second therefore name two copies each, in the order of the recordings and then of
    // the files.
    EXPECT_EQ(files[0]["copies"], json::array({ref(rec, 3), ref(second, 1)}));
    EXPECT_EQ(files[1]["copies"], json::array());
    EXPECT_EQ(files[2]["copies"], json::array({ref(rec, 1), ref(second, 1)}));
    EXPECT_EQ(files[3]["copies"], json::array()) << "another block is not a copy";
    EXPECT_EQ(j["recordings"][1]["files"][0]["copies"], json::array({ref(rec, 1), ref(rec, 3)}));

    CliRun plain = cli({"scan", rec, second, "--out-dir", dir.file("out"), "--force"});
    // In the plain report a copy in the same recording is given by number alone, and one in
    // another recording with its path as well.
    EXPECT_NE(plain.out.find("      Copies:  file 03, file 01 of " + second + "\n"),
              std::string::npos)
        << plain.out;
}

TEST(ScanFileName, IsSafeForEveryFileSystem)
{
    // The names with NUL bytes are built with a length, since a string made from a plain literal
    // would end at the first NUL. The cases show unfit characters replaced by an underscore,
    // padding at the end dropped ("MY GAME   " gives MY_GAME), a name with nothing left becoming
    // "noname", and numbers padded to two digits but not cut, as 123 shows. The flag chooses .tba
    // over .xex.
    struct Case {
        int index;
        std::string name;
        bool basic;
        std::string file;
    } cases[] = {
        {1, "GAME", false, "01-GAME.xex"},
        {12, "MY GAME   ", false, "12-MY_GAME.xex"},
        {3, std::string("A/B:C\x9B\0\0", 8), false, "03-A_B_C.xex"},
        {4, std::string("\0\0\0", 3), true, "04-noname.tba"},
        {5, "  \x9B", false, "05-noname.xex"},
        {6, "x-y_z.9\xC1", true, "06-x-y_z_9_.tba"},
        {123, "Z", false, "123-Z.xex"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scanFileName(c.index, c.name, c.basic), c.file) << c.name;
    // The name of a kept bad block is cleaned by the same rules; its ending does not depend on the
    // layout, so no flag is passed.
    EXPECT_EQ(scanBadBlockName(2, "MY GAME\x9B"), "02-MY_GAME.bad.bin");
}

TEST(ScanArguments, BadOnesGiveOneUsageLine)
{
    // The cases cover a missing recording, values out of range, an option without its value, an
    // option scan does not take, an unknown variant word and a subcommand in the middle of the
    // arguments.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"scan"},
             {"scan", "a.wav", "--jobs", "0"},
             {"scan", "a.wav", "--variant", "5"},
             {"scan", "a.wav", "--out-dir"},
             {"scan", "a.wav", "--block", "1"},
             {"decode", "a.wav", "--variant", "any"},
             {"decode", "a.wav", "scan", "b.wav"},
         }) {
        CliRun r = cli(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        // Exactly one newline on the error stream means a single message per mistake, and nothing
        // may go to the normal output, where a caller might take it for a report.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

} // namespace
} // namespace t2000
