// The HTML report: a page for a synthesized three-file recording whose middle
// file has a damaged data block, read back with a real HTML5 parser and its
// pictures with an XML parser; the escaping of texts from the tape and the
// file system.
#include "report/html.h"
#include "report/html_batch.h"
#include "report/text.h"
#include "support/test_support.h"
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

namespace t2000::report {
namespace {

constexpr int kRate = synth::kSampleRate;

// A pulse of the recording: the first sample of its low run, the run's
// length and its symbol.
struct Pulse {
    int64_t sample = 0;
    int length = 0;
    char symbol = '0';
    bool misfit = false;
};

// The pictures' data as the session hands it to the page, taken here
// straight from the synthesized samples: the runs counted by length, the
// lowest and highest sample of each of 1000 columns, and 10 ms of samples
// around a place with the pulses that start in them.
PulseHistogram countRuns(const std::vector<int> &runs)
{
    PulseHistogram h;
    h.counts.assign(40, 0);
    for (int L : runs)
        ++(static_cast<size_t>(L) < h.counts.size() ? h.counts[static_cast<size_t>(L)] : h.longer);
    return h;
}

float level(uint8_t v)
{
    return (static_cast<float>(v) - 128.0f) / 128.0f;
}

Envelope columnsOf(const std::vector<uint8_t> &samples)
{
    Envelope e;
    const size_t n = samples.size(), cols = std::min<size_t>(n, 1000);
    for (size_t c = 0; c < cols; ++c) {
        const auto [lo, hi] =
            std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(c * n / cols),
                                samples.begin() + static_cast<std::ptrdiff_t>((c + 1) * n / cols));
        e.low.push_back(level(*lo));
        e.high.push_back(level(*hi));
    }
    return e;
}

WaveStrip stripAround(const std::vector<uint8_t> &samples, int64_t around,
                      const std::vector<Pulse> &pulses)
{
    WaveStrip s;
    s.focus_sample = around;
    s.first_sample = std::max<int64_t>(0, around - kRate / 200);
    const int64_t end =
        std::min<int64_t>(static_cast<int64_t>(samples.size()), around + kRate / 200);
    for (int64_t i = s.first_sample; i < end; ++i)
        s.samples.push_back(level(samples[static_cast<size_t>(i)]));
    for (const Pulse &p : pulses)
        if (p.sample >= s.first_sample && p.sample < end)
            s.symbols.push_back({p.sample - s.first_sample, p.length, p.symbol, p.misfit});
    return s;
}

// One file of the recording: where its header and block lie, in samples.
struct Placed {
    std::string name;
    int64_t header = 0, headerEnd = 0, block = 0, blockEnd = 0;
    bool damaged = false;
    int64_t misfit = -1; // the first sample of the flipped symbol's pulse
};

// A recording of three files with silence before, between and after them,
// the pulses as a walk would find them (every run of samples below the
// centre), and the batch a scan of it would report.
struct ThreeFileTape {
    std::vector<uint8_t> samples;
    std::vector<int> runs;
    std::vector<Pulse> symbols;
    std::vector<Placed> files;
    size_t pulsesWritten = 0;
    HtmlBatch batch;
};

ThreeFileTape threeFileTape(const std::string &middleName)
{
    ThreeFileTape t;
    const std::string names[] = {"FIRST", middleName, "THIRD"};
    auto silence = [&](double s) { t.samples.insert(t.samples.end(), size_t(s * kRate), 128); };
    silence(0.4);
    for (int k = 0; k < 3; ++k) {
        synth::Tape tape;
        tape.name.assign(names[k].begin(), names[k].end());
        tape.from = 0x3000;
        tape.start = 0x3000;
        for (int i = 0; i < 300; ++i)
            tape.data.push_back(static_cast<uint8_t>(i * 37 + k));
        synth::Signal signal;
        signal.leadPilot = 600;
        const size_t headerSymbols = 2 + 8 * synth::headerBytes(tape).size();
        // The middle file's block: one data bit inverted after its check.
        const size_t flipped = signal.leadPilot + signal.blockOffset + 2 + 8 * 120 + 3;
        if (k == 1)
            tape.flipSymbols = {flipped};
        const synth::Recording rec = synth::synthesize(tape, signal);
        const auto base = static_cast<int64_t>(t.samples.size()) - synth::kWavHeaderSize;
        auto at = [&](size_t symbol) { return base + rec.pulseStart[symbol]; };
        Placed p;
        p.name = names[k];
        p.header = at(rec.headerIndex);
        p.headerEnd = at(rec.headerIndex + headerSymbols);
        p.block = at(rec.blockIndex);
        p.blockEnd = at(rec.symbols.size() - 1) + 24;
        p.damaged = k == 1;
        if (k == 1)
            p.misfit = at(flipped);
        t.files.push_back(p);
        t.pulsesWritten += rec.symbols.size();
        t.samples.insert(t.samples.end(), rec.wav.begin() + synth::kWavHeaderSize, rec.wav.end());
        silence(k == 2 ? 0.5 : 1.5);
    }
    // The low runs: every run of samples below the centre.
    for (size_t i = 0; i < t.samples.size();) {
        if (t.samples[i] >= 128) {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < t.samples.size() && t.samples[i] < 128)
            ++i;
        const int length = static_cast<int>(i - start);
        t.runs.push_back(length);
        const char symbol = length < 3 ? '5' : length <= 8 ? '0' : '1';
        Pulse s{static_cast<int64_t>(start), length, symbol, false};
        for (const Placed &p : t.files)
            s.misfit = s.misfit || s.sample == p.misfit;
        t.symbols.push_back(s);
    }

    HtmlRecording r;
    r.path = "box 1/tape <A> & \"B\".wav";
    r.sample_rate = kRate;
    r.duration_s = static_cast<double>(t.samples.size()) / kRate;
    r.input_format = "WAV, 8-bit unsigned mono";
    r.method = "literal walk";
    r.histogram = countRuns(t.runs);
    r.learned = PulseBounds{3.5, 7.5};
    r.envelope = columnsOf(t.samples);
    for (size_t k = 0; k < t.files.size(); ++k) {
        const Placed &p = t.files[k];
        const EntryStatus st = p.damaged ? EntryStatus::BadBlock : EntryStatus::Ok;
        const int file = static_cast<int>(k);
        r.timeline.push_back({TimelineItem::Kind::Header, double(p.header) / kRate,
                              double(p.headerEnd) / kRate, EntryStatus::Ok, p.name, file});
        r.timeline.push_back({TimelineItem::Kind::Block, double(p.block) / kRate,
                              double(p.blockEnd) / kRate, st, p.name, file});
        HtmlFile f;
        f.index = file + 1;
        f.name = p.name + std::string(3, '\0');
        f.status = st;
        f.fields = {{"variant", "0"},
                    {"FROM", "$3000"},
                    {"BYTES", "300"},
                    {"header at", std::to_string(p.header)},
                    {"block at", std::to_string(p.block)},
                    {"output", p.damaged ? "none" : "0" + std::to_string(k + 1) + "-" + p.name}};
        r.files.push_back(f);
        if (p.damaged) {
            WaveStrip s = stripAround(t.samples, p.misfit, t.symbols);
            s.file = file;
            s.caption = "first symbols that did not fit";
            r.strips.push_back(std::move(s));
        }
    }
    t.batch.recordings.push_back(std::move(r));
    return t;
}

// Writes the page, runs the checker on it and returns what it printed; with
// T2000_HTML_OUT set and keep, the page is also written there to look at.
std::string runChecker(const std::string &page, int &status, bool keep = false)
{
    test::TempDir dir;
    const std::string html = dir.file("report.html"), json = dir.file("facts.json");
    {
        std::ofstream out(html, std::ios::binary);
        out << page;
    }
    if (const char *path = std::getenv("T2000_HTML_OUT"); keep && path) {
        std::ofstream out(path, std::ios::binary);
        out << page;
    }
    const std::string cmd = std::string("\"") + T2000_PYTHON + "\" \"" + T2000_HTML_CHECK +
                            "\" \"" + html + "\" > \"" + json + "\"";
    status = std::system(cmd.c_str());
    std::ifstream in(json);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(HtmlReport, PageOfThreeFileTapeParsesAndShowsEachFileWhereItLies)
{
    const std::string tricky = "A<&\"B";
    const ThreeFileTape t = threeFileTape(tricky);
    const std::string page = htmlReport(t.batch);
    int status = 0;
    const std::string facts = runChecker(page, status, true);
    ASSERT_EQ(status, 0) << facts;
    const Json j = Json::parse(facts);

    EXPECT_GE(j["svgs"].get<int>(), 3); // timeline, histogram, one strip
    EXPECT_TRUE(j["scripts"].empty()) << j["scripts"].dump();
    ASSERT_EQ(j["recordings"].size(), 1u);
    const Json &rec = j["recordings"][0];

    const Json timeline = Json::parse(R"([["header","ok",0],["block","ok",0],
        ["header","ok",1],["block","bad block",1],["header","ok",2],["block","ok",2]])");
    EXPECT_EQ(rec["timeline"], timeline);
    const Json files =
        Json::array({Json::array({"FIRST", "ok"}), Json::array({tricky, "bad block"}),
                     Json::array({"THIRD", "ok"})});
    EXPECT_EQ(rec["files"], files);
    const Json labels = Json::array({"01 FIRST", "02 " + tricky, "03 THIRD"});
    EXPECT_EQ(rec["labels"], labels);
    EXPECT_EQ(rec["gaps"], 4); // before, between and after the files

    // Every pulse written is counted once, the runs of the walk and the
    // synthesizer's symbols alike.
    EXPECT_EQ(t.runs.size(), t.pulsesWritten);
    EXPECT_EQ(rec["histogram_sum"].get<uint64_t>(), t.pulsesWritten);
    EXPECT_EQ(rec["bounds"], Json::parse(R"([["literal",3],["literal",8],
        ["learned",3.5],["learned",7.5]])"));

    // One strip, for the damaged file, at the flipped symbol, inside its
    // block, with the symbols of its pulses written under it.
    ASSERT_EQ(rec["strips"].size(), 1u);
    const Json &strip = rec["strips"][0];
    const Placed &bad = t.files[1];
    EXPECT_EQ(strip["file"], 1);
    EXPECT_EQ(strip["sample"].get<int64_t>(), bad.misfit);
    EXPECT_NEAR(strip["time"].get<double>(), double(bad.misfit) / kRate, 1e-6);
    EXPECT_GT(bad.misfit, bad.block);
    EXPECT_LT(bad.misfit, bad.blockEnd);
    const std::string symbols = strip["symbols"];
    EXPECT_GE(symbols.size(), 20u); // 10 ms of 5.5- and 11-sample pulses
    EXPECT_EQ(symbols.find_first_not_of("01"), std::string::npos) << symbols;
    const std::string caption = strip["caption"];
    EXPECT_NE(caption.find("\u201C" + tricky + "\u201D"), std::string::npos) << caption;

    // The recording's path with its markup characters shows as text.
    EXPECT_NE(page.find("box 1/tape &lt;A&gt; &amp; &quot;B&quot;.wav"), std::string::npos);
    EXPECT_EQ(page.find("A<&\"B"), std::string::npos);
}

TEST(HtmlReport, TextsAreEscapedAndEveryByteIsShown)
{
    const struct {
        std::string in, text, bytes;
    } cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;", "a&lt;b&gt;&amp;&quot;c&#39;"},
        // UTF-8 passes in a path; a name's bytes are each one Latin-1 code point.
        {"\xC3\xA9", "\xC3\xA9", "\xC3\x83\xC2\xA9"},
        // A byte that is no UTF-8 is its Latin-1 code point in both.
        {"x\xE9y", "x\xC3\xA9y", "x\xC3\xA9y"},
        // Control characters, which a page may not hold, are written visibly.
        {std::string("\0\n\x7F", 3), "\\x00\\x0A\\x7F", "\\x00\\x0A\\x7F"},
        {"\x9B", "\\x9B", "\\x9B"},
        {"\xC2\x85", "\\x85", "\xC3\x82\\x85"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(htmlText(c.in), c.text) << c.in;
        EXPECT_EQ(htmlBytes(c.in), c.bytes) << c.in;
    }
}

TEST(HtmlReport, PageWithOddTextsAndAnUnreadableRecordingStillParses)
{
    HtmlBatch b;
    b.title = "tapes <1> & 2";
    HtmlRecording bad;
    bad.path = std::string("gone\x01\xFF</h2>.wav");
    bad.error = "cannot open: <no such file>";
    b.recordings.push_back(bad);
    HtmlRecording empty;
    empty.path = "\xEF\xBF\xBE"; // U+FFFE, a non-character
    empty.duration_s = 0;
    b.recordings.push_back(empty);
    HtmlRecording odd;
    odd.path = "odd.wav";
    odd.duration_s = 3;
    odd.histogram.counts = {0, 5, 7};
    odd.histogram.longer = 2;
    HtmlFile f{1, std::string("\x9B\0<\xFF", 4), EntryStatus::BadHeader, {{"x<", "\"&"}}};
    odd.files.push_back(f);
    odd.timeline.push_back({TimelineItem::Kind::Header, 1, 1, EntryStatus::BadHeader, f.name, 0});
    odd.timeline.push_back({TimelineItem::Kind::Block, 2.5, 9, EntryStatus::NoBlock, "", -1});
    WaveStrip s;
    s.file = 7; // no such file
    s.symbols = {{0, 2, '<', true}};
    s.samples = {0.0f, -1.0f, 1.0f};
    odd.strips.push_back(s);
    b.recordings.push_back(odd);

    int status = 0;
    const std::string facts = runChecker(htmlReport(b), status);
    ASSERT_EQ(status, 0) << facts;
    const Json j = Json::parse(facts);
    ASSERT_EQ(j["recordings"].size(), 3u);
    EXPECT_EQ(j["recordings"][2]["histogram_sum"], 14);
    EXPECT_EQ(j["recordings"][2]["files"][0][0], "\\x9B\\x00<\u00FF");
    EXPECT_EQ(j["recordings"][2]["strips"][0]["symbols"], "<");
}

// A wide strip (100 ms, a "0" every 11 samples) has no room for every label:
// no two cover each other, and the symbols that did not fit take theirs first;
// the focus is numbered at the recording's own rate.
TEST(HtmlReport, StripLabelsNeverCoverEachOther)
{
    HtmlBatch b;
    HtmlRecording r;
    r.path = "wide.wav";
    r.duration_s = 1;
    r.files.push_back({1, "WIDE", EntryStatus::BadBlock, {}});
    WaveStrip s;
    s.file = 0;
    s.first_sample = 44100;
    s.focus_sample = 44100 + 2000;
    s.number_rate = 48000;
    s.samples.assign(4410, 0.0f);
    int misfits = 0;
    for (int64_t at = 0; at + 11 < 4410; at += 11) {
        // Misfits 66 samples (15 px) apart, each with room for its label.
        const bool misfit = at >= 2000 && at < 2400 && at % 66 == 0;
        misfits += misfit;
        s.symbols.push_back({at, 5, misfit ? '5' : '0', misfit});
    }
    r.strips.push_back(s);
    b.recordings.push_back(r);
    int status = 0;
    const std::string facts = runChecker(htmlReport(b), status);
    ASSERT_EQ(status, 0) << facts;
    const Json strip = Json::parse(facts)["recordings"][0]["strips"][0];
    std::vector<double> xs = strip["label_x"];
    ASSERT_GT(xs.size(), 20u);
    std::sort(xs.begin(), xs.end());
    for (size_t k = 1; k < xs.size(); ++k)
        EXPECT_GE(xs[k] - xs[k - 1], 9.0) << "labels cover each other at " << xs[k];
    const std::string symbols = strip["symbols"];
    EXPECT_EQ(std::count(symbols.begin(), symbols.end(), '5'), misfits);
    EXPECT_EQ(strip["sample"], 48000 + 2177) << "sample 46100 at 44.1 kHz, at 48 kHz";
}

TEST(HtmlReport, LinksAreRelativeToThePageAndKeepEveryByteOfTheName)
{
    const std::pair<std::string, std::string> hrefs[] = {
        {"box/01-GAME.xex", "box/01-GAME.xex"},
        {"a b/c#d?%.xex", "a%20b/c%23d%3F%25.xex"},
        {"c:x/y", "./c%3Ax/y"},
        {"x/c:y", "x/c%3Ay"},
        {"\xC3\xA9\xFF\"<", "%C3%A9%FF%22%3C"},
    };
    for (const auto &[path, href] : hrefs)
        EXPECT_EQ(hrefOf(path), href) << path;

    const std::tuple<std::string, std::string, std::string> paths[] = {
        {"/t/box/a.xex", "/t/report.html", "box/a.xex"},
        {"/t/box/a.xex", "/t/pages/r.html", "../box/a.xex"},
        {"/t/./box/../a.xex", "/t/r.html", "a.xex"},
        {"box/a.xex", "r.html", "box/a.xex"},
        {"box/a.xex", "", "box/a.xex"},
    };
    for (const auto &[file, page, rel] : paths)
        EXPECT_EQ(pathFromPage(file, page), rel) << file << " from " << page;
}

} // namespace
} // namespace t2000::report
