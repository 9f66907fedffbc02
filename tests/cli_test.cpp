/*
 * Runs the command line in process through runCli and checks its statuses, its messages and the
 * files it leaves. A test builds a synth::Tape, the CliTest fixture writes its recording into a
 * temporary folder, and cli() passes the arguments on and captures both streams. Written files are
 * read back and compared with bytes computed from the same tape, so the expectations come from
 * known data and not from an earlier run. Reports made with --json go through JsonReader, whose
 * Json tree the tests then index. The recording has to exist before the command runs, and default
 * output names are derived from its name.
 */
#include "cli/cli.h"

#include "support/tapes.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

namespace t2000 {
namespace {

namespace fs = std::filesystem;
using test::expectedOutput;
using test::readBytes;
using test::sampleTape;
using test::TempDir;

// ---- a small JSON reader, enough to check that the report parses

struct Json {
    // Null is the default, so the "null" branch of JsonReader::value() can stay empty.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str; // \u00XX escapes become the single byte XX
    std::vector<Json> arr;
    std::map<std::string, Json> obj;

    // at() throws on a missing key or index. A check that a value is Null therefore also proves
    // that the key is in the report; use has() to test for absence.
    const Json &operator[](const std::string &key) const { return obj.at(key); }
    const Json &operator[](size_t i) const { return arr.at(i); }
    bool has(const std::string &key) const { return obj.count(key) != 0; }
};

// A recursive descent reader with one cursor, i_: a method starts at the cursor and leaves it
// behind what it took. It holds a view of the text, so the text must outlive the reader, while the
// returned Json owns its strings.
class JsonReader {
public:
    explicit JsonReader(std::string_view s) : s_(s) {}
    // White space may follow the value, such as the line end after a report; a second value or
    // stray output there fails.
    Json document()
    {
        Json v = value();
        space();
        if (i_ != s_.size())
            fail("text after the value");
        return v;
    }

private:
    // The exception leaves the test body, and GoogleTest counts that as a failure. The number in
    // the message is a byte offset into the text.
    [[noreturn]] void fail(const char *what)
    {
        throw std::runtime_error(std::string(what) + " at " + std::to_string(i_));
    }
    void space()
    {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    // Moves the cursor on a match and leaves it alone otherwise, so alternatives can be tried one
    // after another. Near the end substr() gives a shorter piece, which simply doesn't match.
    bool take(std::string_view word)
    {
        if (s_.substr(i_, word.size()) != word)
            return false;
        i_ += word.size();
        return true;
    }
    // Skips white space first, so callers needn't do so before a colon, a closing bracket or a
    // key's opening quote.
    void expect(char c)
    {
        space();
        if (i_ >= s_.size() || s_[i_] != c)
            fail("unexpected character");
        ++i_;
    }
    std::string string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (i_ >= s_.size())
                fail("unterminated string");
            char c = s_[i_++];
            if (c == '"')
                return out;
            // Where char is signed, a byte such as 0x9B would be negative and count as a control
            // character without the cast.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("raw control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size())
                fail("unterminated escape");
            char e = s_[i_++];
            // The two strings run in parallel: the letter at index k of the first stands for the
            // character at index k of the second. For example, 'n' is found at index 5, where the
            // second holds a line feed.
            const std::string_view simple = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
            if (size_t k = simple.find(e); k != std::string_view::npos) {
                out += meant[k];
            } else if (e == 'u' && i_ + 4 <= s_.size()) {
                unsigned cp = std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16);
                i_ += 4;
                if (cp > 0xFF)
                    fail("code point beyond U+00FF");
                out += static_cast<char>(cp);
            } else {
                fail("bad escape");
            }
        }
    }
    // Calls itself for the members of objects and arrays. On return the cursor stands directly
    // behind the value, and white space after it is left to the caller.
    Json value()
    {
        space();
        Json v;
        if (i_ >= s_.size())
            fail("missing value");
        char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            space();
            // The empty object is settled before the loop, because the loop demands a key at once.
            // For the same reason a comma before the closing brace fails: string() then finds no
            // quote.
            if (take("}"))
                return v;
            do {
                std::string key = string();
                expect(':');
                // A repeated key overwrites the earlier value, so the last one counts.
                v.obj[key] = value();
                space();
            } while (take(","));
            expect('}');
        } else if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            space();
            if (take("]"))
                return v;
            // The comma operator skips white space before looking for the next comma, so "1 , 2"
            // reads as two elements. After a comma value() must find another element.
            do
                v.arr.push_back(value());
            while ((space(), take(",")));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::String;
            v.str = string();
        } else if (take("null")) {
        } else if (take("true") || take("false")) {
            v.kind = Json::Bool;
            // The cursor is already behind the word, so its last two letters tell which one
            // matched: "ue" ends true, "se" ends false.
            v.b = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
        } else {
            size_t used = 0;
            v.kind = Json::Number;
            // stod() reads the longest number at the start and reports its length, which moves the
            // cursor. Text that doesn't begin with a number makes it throw, so an unknown word
            // ends up here and fails the test.
            v.num = std::stod(std::string(s_.substr(i_)), &used);
            i_ += used;
        }
        return v;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// ---- fixtures

struct CliRun {
    // The tests expect 0 for success, 2 for bad arguments and file problems, 3 when no header is
    // found and 4 when the block asked for can't be written.
    int status;
    std::string out, err;
};

// Progress is off by default, so err holds nothing but messages and tests may compare it with ""
// or count its lines.
CliRun cli(const std::vector<std::string> &args, bool progress = false)
{
    std::ostringstream out, err;
    int status = runCli(args, out, err, progress);
    return {status, out.str(), err.str()};
}

// GoogleTest builds a new fixture for each test, so the recordings of one test are not in
// another's folder.
class CliTest : public ::testing::Test {
protected:
    // Writes the tape's recording as dir/name and returns its path.
    std::string record(const synth::Tape &t, const std::string &name = "tape.wav")
    {
        std::string path = dir.file(name);
        synth::writeFile(path, synth::synthesize(t).wav);
        return path;
    }
    // Comparing the whole listing shows that a refused command left no file under any name, not
    // just under the expected one.
    std::vector<std::string> filesInDir() const { return test::namesIn(dir.path().string()); }

    TempDir dir;
};

// ---- the road through every variant

TEST_F(CliTest, EachVariantWritesTheWindowsFileByDefaultBesideTheRecording)
{
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        const synth::Tape t = sampleTape(variant);
        const std::string rec = record(t, "v" + std::to_string(variant) + ".wav");
        // Without -o the output takes the recording's name with another extension, .tba for
        // variant 3 and .xex for the rest.
        const std::string out =
            dir.file("v" + std::to_string(variant) + (variant == 3 ? ".tba" : ".xex"));

        CliRun r = cli({"decode", rec, "--variant", std::to_string(variant)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readBytes(out), expectedOutput(t, t.data));
        EXPECT_NE(r.out.find("Output:    " + out + " ("), std::string::npos) << r.out;
    }
}

// A check byte as the grid and the memo show it: "$1E (30)".
std::string byteCell(uint8_t b)
{
    // The longest text is "$FF (255)", nine characters and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%02X (%u)", b, static_cast<unsigned>(b));
    return buf;
}

TEST_F(CliTest, PlainReportShowsTheMemoLinesAndTheGridRows)
{
    const synth::Tape t = sampleTape(0);
    CliRun r = cli({"decode", record(t)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The last header byte is its check byte. The tape is undamaged, so the read and the
    // calculated value must both show it.
    const std::string hdrCrc = byteCell(synth::headerBytes(t).back());
    const std::string blockCrc = byteCell(synth::blockBytes(t).back());
    // The check byte columns are 11 wide: "$1E (30)" has 8 characters and gets 3 blanks, "$FF
    // (255)" has 9 and gets 2.
    const std::string pad(11 - blockCrc.size(), ' ');
    // The walk misses the pulses that start before the recording's byte 1536.
    const synth::Recording rec = synth::synthesize(t);
    // The walk would have one symbol more than the recording's list if nothing were missed. With
    // 1000 symbols and a walk of 996, 5 were missed, and a block at index 900 is shown at address
    // 895.
    const size_t missed = rec.symbols.size() + 1 - rec.expectedWalk().size();
    std::string address = std::to_string(rec.blockIndex - missed);
    address.resize(9, ' ');
    // Each line is searched with a line end on both sides, so it must match in full, column blanks
    // included.
    for (const std::string &line : {
             // The literals are wrapped because a braced list in a range-for needs elements of one
             // type, and the concatenated lines are std::string.
             std::string("Name:      \"TEST\""),
             std::string("FROM:   $3000 (12288)"),
             std::string("BYTES:  $0028 (40)"),
             std::string("START:  $3010 (12304)"),
             "CRC:    " + hdrCrc,
             "CALC:   " + hdrCrc,
             std::string("Row  Address  Crc        Calc"),
             "1    " + address + blockCrc + pad + blockCrc + pad + "written",
         })
        EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
}

TEST_F(CliTest, SymbolsFileHoldsTheWholeWalk)
{
    const synth::Tape t = sampleTape(0);
    const std::string rec = record(t);
    CliRun r = cli({"decode", rec, "--symbols", dir.file("bits.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bits = readBytes(dir.file("bits.txt"));
    EXPECT_EQ(std::string(bits.begin(), bits.end()), synth::synthesize(t).expectedWalk());
}

// ---- which block is written

// A block whose data holds the sync pattern: $02 $FF reads "00000010" then
// "11111111", so a second candidate begins 16 symbols behind the first, and
// its data starts at the block's third byte.
synth::Tape twoCandidateTape()
{
    synth::Tape t = sampleTape(0);
    // Ten data bytes: the JSON test below relies on this count for BYTES, and on 22 as the size of
    // the written file.
    t.data = {0x02, 0xFF, 0xC0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    return t;
}

TEST_F(CliTest, AutoTakesTheFirstAgreeingRowAndBlockNTakesRowN)
{
    const synth::Tape t = twoCandidateTape();
    const std::string rec = record(t);

    // Row 2 is checked after row 1 for the report; row 1's bytes must still
    // be the ones written.
    CliRun autoRun = cli({"decode", rec, "-o", dir.file("auto.xex")});
    ASSERT_EQ(autoRun.status, 0) << autoRun.err;
    EXPECT_EQ(readBytes(dir.file("auto.xex")), expectedOutput(t, t.data));

    // Row 2 decodes from the third data byte on: the rest of the data, the
    // block's check byte, then the quiet tail's "5" and nothing, both 0.
    std::vector<uint8_t> row2(t.data.begin() + 2, t.data.end());
    // Row 2 still has the length the header states: eight data bytes, the check byte and one 0
    // make ten, so its file has 22 bytes like row 1's.
    row2.push_back(synth::blockBytes(t).back());
    row2.push_back(0x00);
    CliRun second = cli({"decode", rec, "--block", "2", "-o", dir.file("row2.xex")});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(readBytes(dir.file("row2.xex")), expectedOutput(t, row2));
    EXPECT_NE(second.out.find("(22 bytes, row 2)"), std::string::npos) << second.out;
}

TEST_F(CliTest, DamagedBlockCheckByteWritesNothingUnlessARowIsAskedFor)
{
    synth::Tape t = sampleTape(0);
    // XOR with a value other than 0 always changes the byte, so the check is sure to disagree: $1E
    // would become $4B. The right byte is computed before the override is set.
    t.blockCrcOverride = static_cast<uint8_t>(synth::blockBytes(t).back() ^ 0x55);
    const std::string rec = record(t);

    CliRun r = cli({"decode", rec});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("check bytes agree"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"tape.wav"});

    // Asking for a row overrides the disagreement. Just the check byte was damaged, so the data
    // comes out whole.
    r = cli({"decode", rec, "--block", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(dir.file("tape.xex")), expectedOutput(t, t.data));

    // The grid has no row 3, which must end in a message and not in an empty file.
    r = cli({"decode", rec, "--block", "3", "-o", dir.file("empty.xex")});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("row 3"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("empty.xex")));
}

TEST_F(CliTest, RowRunningPastTheSymbolsIsNeverWritten)
{
    // The demo's program holds the sync pattern far enough in that its
    // candidate's block runs past the end of the symbols.
    const std::string rec = record(synth::demoTape());
    CliRun r = cli({"decode", rec, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = JsonReader(r.out).document();
    size_t past = 0;
    // The bounds test comes first because at() throws behind the last candidate. The index counts
    // from 0 and rows count from 1, hence past + 1 below.
    while (past < j["candidates"].arr.size() && !j["candidates"][past]["pastEnd"].b)
        ++past;
    ASSERT_LT(past, j["candidates"].arr.size()) << "the demo has no such candidate";
    EXPECT_EQ(j["candidates"][past]["crc"].kind, Json::Null);

    r = cli({"decode", rec, "--block", std::to_string(past + 1), "-o", dir.file("bad.xex")});
    EXPECT_EQ(r.status, 4);
    // The text is matched exactly as the program spells it, so a change there has to be made here
    // too.
    EXPECT_NE(r.err.find("Incorect start, or data loss"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("bad.xex")));
}

// ---- the JSON report

TEST_F(CliTest, JsonReportCarriesHeaderCandidatesAndOutput)
{
    synth::Tape t = twoCandidateTape();
    t.name = {'A', '"', '\\', 0x01, 0x9B}; // quote, backslash, control and inverse bytes
    CliRun r = cli({"decode", record(t), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The name holds a control byte, so this also shows that the report stays on a single line
    // with such a name in it.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one object on one line";
    const Json j = JsonReader(r.out).document();

    EXPECT_EQ(j["symbols"].num, static_cast<double>(synth::synthesize(t).expectedWalk().size()));
    EXPECT_EQ(j["variant"].num, 0);
    const Json &h = j["header"];
    EXPECT_EQ(h["name"].str, std::string("A\"\\\x01\x9B"));
    ASSERT_EQ(h["nameBytes"].arr.size(), 10u);
    // Index 4 is the last byte of the name given above, and index 9 lies in the zero padding of
    // the ten-byte field.
    EXPECT_EQ(h["nameBytes"][4].num, 0x9B);
    EXPECT_EQ(h["nameBytes"][9].num, 0);
    EXPECT_EQ(h["fields"]["FROM"].num, 0x3000);
    EXPECT_EQ(h["fields"]["BYTES"].num, 10);
    EXPECT_EQ(h["fields"]["START"].num, 0x3010);
    EXPECT_EQ(h["crc"].num, synth::headerBytes(t).back());
    EXPECT_EQ(h["calc"].num, h["crc"].num);
    ASSERT_EQ(h["memo"].arr.size(), 5u);
    EXPECT_EQ(h["memo"][0].str, "FROM:   $3000 (12288)");

    const Json &c = j["candidates"];
    ASSERT_EQ(c.arr.size(), 2u);
    EXPECT_EQ(c[0]["row"].num, 1);
    EXPECT_EQ(c[0]["crc"].num, synth::blockBytes(t).back());
    EXPECT_EQ(c[0]["calc"].num, c[0]["crc"].num);
    // The sync pattern sits two data bytes further on, and 2 times 8 symbols is 16.
    EXPECT_EQ(c[1]["address"].num, c[0]["address"].num + 16);
    EXPECT_NE(c[1]["calc"].num, c[1]["crc"].num);
    EXPECT_EQ(j["chosenRow"].num, 1);
    EXPECT_EQ(j["output"].str, dir.file("tape.xex"));
    EXPECT_EQ(j["outputSize"].num, 22);
    EXPECT_EQ(j["status"].num, 0);
}

TEST_F(CliTest, JsonReportOfTurboBasicTapeNamesTheSevenWords)
{
    const synth::Tape t = sampleTape(3);
    CliRun r = cli({"decode", record(t), "--variant", "3", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = JsonReader(r.out).document();
    const Json &f = j["header"]["fields"];
    // These six are compared with t.basicWords in the same order; the seventh, STARP, is checked
    // by itself below.
    const char *words[] = {"LOMEM", "VNT", "VNTE", "VVT", "STMTAB", "STMCUR"};
    for (int w = 0; w < 6; ++w)
        EXPECT_EQ(f[words[w]].num, t.basicWords[w]) << words[w];
    EXPECT_EQ(f["STARP"].num, 40);
    // Asked through has(), since indexing a key that isn't there would throw.
    EXPECT_FALSE(f.has("FROM"));
    EXPECT_EQ(j["header"]["nameBytes"].arr.size(), 110u);
    EXPECT_EQ(j["outputSize"].num, 54);
}

// ---- exit statuses and messages

TEST_F(CliTest, StagesThatFindNothingEndWithTheirStatus)
{
    const std::string rec = record(sampleTape(0));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"decode", dir.file("missing.wav")}, 2, "missing.wav: file not found"},
        // The tape's $03 header is not a $3A one.
        {{"decode", rec, "--variant", "2"}, 3, "Header not found"},
        // An averaging length of 0 marks every sample high: the walk finds
        // no pulse at all.
        {{"decode", rec, "--avrlen", "0", "--method", "literal", "--json"}, 3, "Header not found"},
    };
    for (const Case &c : cases) {
        // The last argument differs from case to case, so it is enough to name the failing one.
        SCOPED_TRACE(c.args.back());
        CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"tape.wav"});

    // A failed run still prints a report. Its header is null and its status repeats the exit
    // status, while the symbol count shows that the walk was done before the header search gave
    // up.
    CliRun j = cli({"decode", rec, "--variant", "2", "--json"});
    const Json report = JsonReader(j.out).document();
    EXPECT_EQ(report["header"].kind, Json::Null);
    EXPECT_EQ(report["status"].num, 3);
    EXPECT_GT(report["symbols"].num, 1000);
}

TEST_F(CliTest, BadArgumentsGiveOneUsageLine)
{
    const std::string rec = record(sampleTape(0));
    // Covers a missing or unknown command, a wrong number of recordings, unknown options, and
    // options with a missing or needless value. Numbers are tried just past a limit (variant 4,
    // avrlen 101, block 10), with a blank inside, and too large for 32 bits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"decode"},
        {"encode", rec},
        {"decode", rec, "extra"},
        {"decode", rec, "--bogus"},
        {"decode", rec, "--variant", "4"},
        {"decode", rec, "--variant", "-1"},
        {"decode", rec, "--variant", "x"},
        {"decode", rec, "--variant"},
        {"decode", rec, "--avrlen", "101"},
        {"decode", rec, "--avrlen", "6 4"},
        {"decode", rec, "--avrlen", "99999999999"},
        {"decode", rec, "--block", "0"},
        {"decode", rec, "--block", "10"},
        {"decode", rec, "--block", "first"},
        {"decode", rec, "-o"},
        {"decode", rec, "--output="},
        {"decode", rec, "--symbols"},
        {"decode", rec, "--json=yes"},
        {"decode", rec, "--", rec},
        {"decode", "--"},
        {"scan", "--"},
        {"--", "scan", rec},
    };
    for (const auto &args : cases) {
        // The brackets keep arguments apart in a failure message: "[--avrlen][6 4]" is visibly one
        // value with a blank.
        std::string shown;
        for (const std::string &a : args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        CliRun r = cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // ASSERT stops here on an empty message, because back() below needs at least one
        // character.
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        // rfind() with position 0 can match at the very start and nowhere else, which makes it a
        // prefix test.
        EXPECT_EQ(r.err.rfind("t2000-cli: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"tape.wav"});
}

// After "--" every argument is a recording, also one named like an option.
TEST_F(CliTest, DoubleDashEndsTheOptions)
{
    const synth::Tape t = sampleTape(0);
    record(t, "-tape.wav");
    record(t, "--json");
    // The recordings must be given by bare names, as an absolute path wouldn't begin with a dash.
    // The working directory belongs to the whole process, so it is put back before any check runs.
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    const CliRun decode = cli({"decode", "--force", "--", "-tape.wav"});
    // The same word appears twice: before "--" it selects the JSON report, after it it names a
    // recording.
    const CliRun scan = cli({"scan", "--json", "--out-dir", "out", "--", "-tape.wav", "--json"});
    fs::current_path(was);
    EXPECT_EQ(decode.status, 0) << decode.err;
    EXPECT_EQ(readBytes(dir.file("-tape.xex")), expectedOutput(t));
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out.front(), '{') << "--json before -- is the option";
    EXPECT_NE(scan.out.find("\"recording\":\"--json\""), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("\"recording\":\"-tape.wav\""), std::string::npos) << scan.out;
}

TEST_F(CliTest, ExistingFilesAreReplacedOnlyWithForce)
{
    const synth::Tape t = sampleTape(0);
    const std::string rec = record(t);
    const std::string out = dir.file("tape.xex");
    // Three bytes no decode would produce, so a replaced file can't be mistaken for the old one.
    test::writeBytes(out, {1, 2, 3});

    CliRun r = cli({"decode", rec});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{1, 2, 3}));

    // An existing symbol file is held back the same way.
    r = cli({"decode", rec, "-o", dir.file("new.xex"), "--symbols", out});
    EXPECT_EQ(r.status, 2);
    // The missing output shows that both targets are checked before either is written; the run
    // doesn't stop halfway.
    EXPECT_FALSE(fs::exists(dir.file("new.xex")));

    r = cli({"decode", rec, "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(out), expectedOutput(t, t.data));

    // Not even --force lets the output replace the recording.
    const std::vector<uint8_t> wav = readBytes(rec);
    r = cli({"decode", rec, "--force", "-o", rec});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readBytes(rec), wav);
}

TEST_F(CliTest, UnwritableOutputIsAnInputOutputError)
{
    const std::string rec = record(sampleTape(0));
    // decode reports a missing folder and doesn't create it.
    CliRun r = cli({"decode", rec, "-o", dir.file("no/such/folder/out.xex")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("out.xex: no such folder"), std::string::npos) << r.err;
}

// ---- help, version and progress

TEST_F(CliTest, HelpVersionAndProgress)
{
    CliRun help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: t2000-cli decode RECORDING", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("\n  scan "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("8-bit mono"), std::string::npos) << "every input form is read";

    // Each command's --help is its own, wherever the flag stands.
    struct Topic {
        std::vector<std::string> args;
        // A command's help must contain `usage` at its start and `has` somewhere, and must not
        // mention `lacks`, an option of the other command.
        const char *usage, *has, *lacks;
    };
    const Topic topics[] = {
        {{"decode", "--help"}, "Usage: t2000-cli decode RECORDING", "--block", "--keep-bad"},
        {{"decode", "x.wav", "-h"}, "Usage: t2000-cli decode RECORDING", "--symbols", "--jobs"},
        {{"scan", "--help"}, "Usage: t2000-cli scan RECORDING...", "--keep-bad", "--block"},
    };
    for (const Topic &t : topics) {
        CliRun r = cli(t.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(t.usage, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("$3A - T2000 (Atmas4)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(t.has), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(t.lacks), std::string::npos) << r.out;
        // Steps through the help line by line; a line may have 79 characters, its line end not
        // counted.
        for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
            end = r.out.find('\n', at);
            EXPECT_LE(end - at, 79u) << r.out.substr(at, end - at);
        }
    }

    CliRun version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("t2000-cli ", 0), 0u) << version.out;
    // The short flag, alone or behind a command, must print the same text as --version.
    EXPECT_EQ(cli({"-V"}).out, version.out);
    EXPECT_EQ(cli({"scan", "-V"}).out, version.out);

    // The first step always shows the line; the end of make clears it.
    const std::string rec = record(sampleTape(0));
    CliRun shown = cli({"decode", rec, "-o", dir.file("a.xex")}, true);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The progress line is drawn over itself: it begins with a carriage return, ends with one so
    // the cursor is back at the left edge, and never moves to a new line.
    EXPECT_EQ(shown.err.rfind("\rmake: 0%, ", 0), 0u) << shown.err;
    EXPECT_EQ(shown.err.back(), '\r');
    EXPECT_EQ(shown.err.find('\n'), std::string::npos);
}

} // namespace
} // namespace t2000
