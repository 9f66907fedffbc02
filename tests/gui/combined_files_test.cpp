// The tape contents put readings of one program together: a tape holding a
// program twice, or a second recording added with "Add recording…", where
// each reading alone fails its block check. The combined file is listed,
// loads into the main window and is written as any other; readings of
// different programs are never put together.
#include "gui/form_fixture.h"

#include "app/contents.h"
#include "session/scan.h"
#include "support/tapes.h"
#include "synth/damage.h"
#include "synth/synth.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <iterator>
#include <random>

using namespace t2000;
using namespace t2000::test;

namespace {

namespace fs = std::filesystem;

// The window's choices are kept in a scratch configuration folder, made
// before anything reads the settings.
const bool kScratchConfig = [] {
    static TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    return true;
}();

// A T2000 program "GAME" of `bytes` random bytes.
synth::Tape programTape(size_t bytes, uint32_t seed)
{
    synth::Tape t = sampleTape(0, 0);
    t.name = {'G', 'A', 'M', 'E'};
    std::mt19937 gen(seed);
    t.data.resize(bytes);
    for (uint8_t &b : t.data)
        b = static_cast<uint8_t>(gen() & 0xFF);
    return t;
}

// The tape's recording with 40 ms of its block wiped from the share `at`
// of the block's time: the signal gone, only the hiss left.
synth::FloatRecording wiped(const synth::Tape &t, double at, uint32_t seed)
{
    synth::Damage d;
    d.noise = 6;
    d.seed = seed;
    const synth::FloatRecording clean = synth::render(t, {}, d);
    const double a = clean.pulseStart[clean.blockIndex] / clean.rate;
    const double b = clean.pulseStart.back() / clean.rate;
    d.dropouts.push_back({a + (b - a) * at, 0.04, 0.0});
    return synth::render(t, {}, d);
}

// The tape's recording with its header wiped: 20 ms from the header's
// first pulse, only the hiss left.
synth::FloatRecording headerWiped(const synth::Tape &t, uint32_t seed)
{
    synth::Damage d;
    d.noise = 6;
    d.seed = seed;
    const synth::FloatRecording clean = synth::render(t, {}, d);
    d.dropouts.push_back({clean.pulseStart[clean.headerIndex] / clean.rate, 0.02, 0.0});
    return synth::render(t, {}, d);
}

class CombinedFilesTest : public FormTest {
protected:
    void SetUp() override
    {
        form->cb_kresli->setChecked(false);
        ASSERT_NO_FATAL_FAILURE(activate());
    }

    // The pieces one behind the other, half a second of quiet between them,
    // written as `name`.
    std::string record(const std::string &name, const std::vector<synth::FloatRecording> &pieces)
    {
        synth::FloatRecording all = pieces.front();
        for (size_t k = 1; k < pieces.size(); ++k) {
            all.samples.resize(all.samples.size() + synth::kSampleRate / 2, 0.0f);
            all.samples.insert(all.samples.end(), pieces[k].samples.begin(),
                               pieces[k].samples.end());
        }
        const std::string path = dir.file(name);
        synth::writeFile(path, synth::wav8(all));
        return path;
    }

    TapeContents &contents() { return *form->contents; }
    QTableWidget &list() { return *form->contents->list; }
    QString cell(int row, int column) { return list().item(row, column)->text(); }

    // Opens the recording and its tape contents, and waits for the list.
    void openContents(const std::string &path)
    {
        open(path);
        QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
        ASSERT_NE(form->contents, nullptr);
        waitForScan();
    }
    void waitForScan()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !contents().scanning(); }, 120000));
        ASSERT_NE(contents().scanned(), nullptr) << contents().status->text().toStdString();
    }
    // "Add recording…", answered with path, and the wait for its files.
    void add(const std::string &path)
    {
        ASSERT_TRUE(contents().addButton->isEnabled());
        dialogs.answers.push_back(path);
        contents().addButton->click();
        ASSERT_TRUE(contents().scanning()) << "the added recording is read on the worker";
        waitForScan();
    }
    // Loads the row with Return in the list, and writes it with to XEX.
    std::vector<uint8_t> loadAndWrite(int row)
    {
        list().setFocus();
        list().setCurrentCell(row, 0);
        key(Qt::Key_Return);
        form->Button5->click();
        return readBytes(dir.file("out.xex"));
    }
    // Save all into a folder of the test's, and the bytes of 01-GAME.xex.
    std::vector<uint8_t> saveAll()
    {
        dialogs.folders.push_back(dir.file("saved"));
        contents().saveAll->click();
        return readBytes(dir.file("saved/01-GAME.xex"));
    }
};

TEST_F(CombinedFilesTest, ProgramTwiceOnATapeShowsTheCombinedFile)
{
    const synth::Tape t = programTape(400, 8);
    const std::string rec = record("tape.wav", {wiped(t, 0.6, 4), wiped(t, 0.15, 5)});
    ASSERT_NO_FATAL_FAILURE(openContents(rec));

    ASSERT_EQ(list().rowCount(), 2);
    EXPECT_EQ(cell(0, 3), "ok");
    EXPECT_EQ(cell(0, 4), "combined");
    EXPECT_TRUE(list().item(0, 4)->toolTip().startsWith("Combined from tape.wav file 1 (bad block"))
        << list().item(0, 4)->toolTip().toStdString();
    EXPECT_EQ(cell(0, 8), QString::number(expectedOutput(t).size()));
    EXPECT_EQ(cell(1, 3), "bad block") << "the second reading as it read alone";
    EXPECT_EQ(cell(1, 4), "into 1");
    EXPECT_TRUE(list().isColumnHidden(9)) << "one recording: no column naming it";
    EXPECT_EQ(contents().status->text(), "2 files, 1 good, 1 combined into another");
    EXPECT_TRUE(contents().saveAll->isEnabled());
    // Nothing was written while the tape was read.
    EXPECT_FALSE(fs::exists(dir.file("tape")));

    // Loaded, the block row checks and to XEX writes the program.
    EXPECT_EQ(loadAndWrite(0), expectedOutput(t));
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    const int row = form->sg1->currentGridRow();
    EXPECT_FALSE(form->sg1->cell(1, row).isEmpty());
    EXPECT_EQ(form->sg1->cell(1, row), form->sg1->cell(2, row)) << "the combined block checks";
    EXPECT_EQ(form->Track1->model().position(),
              form->positions.get(contents().scanned()->files[0].entry.at().index()))
        << "the track is at the first reading's header";

    EXPECT_EQ(saveAll(), expectedOutput(t));
    ASSERT_FALSE(dialogs.boxes.empty());
    const std::string said = dialogs.boxes.back().text;
    EXPECT_NE(said.find("Saved 1 file in"), std::string::npos) << said;
    EXPECT_NE(said.find("1 combined into another"), std::string::npos) << said;
    EXPECT_NE(said.find("2 GAME: in the combined file tape.wav file 1"), std::string::npos) << said;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("saved")), fs::directory_iterator()), 1)
        << "only the combined file was written";

    // The robust decoder's readings combine and load as well: the block
    // loaded is the combined one, not the one that decoder read alone.
    contents().methodChoice->setCurrentText("robust");
    contents().rescanButton->click();
    waitForScan();
    ASSERT_EQ(list().rowCount(), 2);
    EXPECT_EQ(cell(0, 4), "combined");
    ASSERT_TRUE(contents().scanned()->files[0].recovered.has_value());
    EXPECT_EQ(loadAndWrite(0), expectedOutput(t));
    const int robustRow = form->sg1->currentGridRow();
    EXPECT_EQ(form->sg1->cell(1, robustRow), form->sg1->cell(2, robustRow));
}

TEST_F(CombinedFilesTest, SecondRecordingAddedCombinesWithTheFirst)
{
    const synth::Tape t = programTape(600, 3);
    const std::string a = record("a.wav", {wiped(t, 0.25, 1)});
    const std::string b = record("b.wav", {wiped(t, 0.7, 2)});
    const std::string c = record("c.wav", {wiped(t, 0.45, 6)});
    ASSERT_NO_FATAL_FAILURE(openContents(a));
    ASSERT_EQ(list().rowCount(), 1);
    EXPECT_EQ(cell(0, 3), "bad block") << "alone, the first recording fails";
    EXPECT_FALSE(contents().saveAll->isEnabled());

    EXPECT_EQ(contents().addButton->text(), QString::fromUtf8("Add recording\u2026"));
    contents().rescanButton->setFocus();
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), contents().addButton) << "Tab from Rescan";
    ASSERT_NO_FATAL_FAILURE(add(b));
    EXPECT_EQ(dialogs.filterLists.back().front(), kOpenFilter);
    ASSERT_EQ(list().rowCount(), 2);
    EXPECT_FALSE(list().isColumnHidden(9));
    EXPECT_EQ(cell(0, 9), "a.wav");
    EXPECT_EQ(cell(1, 9), "b.wav");
    EXPECT_EQ(cell(0, 3), "ok");
    EXPECT_EQ(cell(0, 4), "combined");
    EXPECT_EQ(cell(1, 4), "into 1 of a.wav");
    EXPECT_EQ(contents().status->text(), "2 recordings: 2 files, 1 good, 1 combined into another");
    EXPECT_EQ(QApplication::focusWidget(), &list());
    EXPECT_FALSE(fs::exists(dir.file("a")) || fs::exists(dir.file("b"))) << "nothing written yet";
    EXPECT_EQ(loadAndWrite(0), expectedOutput(t));
    EXPECT_EQ(saveAll(), expectedOutput(t));
    // The page covers both recordings and says where the bytes came from.
    dialogs.saves.push_back(dir.file("page.html"));
    contents().report->click();
    const std::vector<uint8_t> page = readBytes(dir.file("page.html"));
    const std::string html(page.begin(), page.end());
    EXPECT_NE(html.find("Combined from"), std::string::npos);
    EXPECT_NE(html.find("Combined into"), std::string::npos);

    // A recording listed already is not read again.
    dialogs.answers.push_back(b);
    contents().addButton->click();
    EXPECT_FALSE(contents().scanning());
    EXPECT_EQ(dialogs.notices().back(), "'" + b + "' is listed already");

    // A third one joins the combined file; Rescan reads all three again.
    ASSERT_NO_FATAL_FAILURE(add(c));
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(list().rowCount(), 3);
        EXPECT_EQ(cell(0, 4), "combined");
        EXPECT_EQ(contents().recordings()[0].files[0].combination.readings.size(), 3u);
        EXPECT_EQ(cell(2, 4), "into 1 of a.wav");
        EXPECT_EQ(loadAndWrite(0), expectedOutput(t));
        if (pass == 0) {
            contents().rescanButton->click();
            EXPECT_EQ(list().rowCount(), 0) << "the list is read again";
            waitForScan();
        }
    }

    // A file of an added recording loads its header; the track stays on the
    // recording open.
    const int track = form->Track1->model().position();
    list().setCurrentCell(1, 0);
    key(Qt::Key_Return);
    EXPECT_EQ(memoLines()[1], "BYTES:  $0258 (600)");
    EXPECT_EQ(form->Track1->model().position(), track);

    // Close closes all of them, also while another is being added.
    dialogs.answers.push_back(record("d.wav", {wiped(t, 0.5, 9)}));
    contents().addButton->click();
    ASSERT_TRUE(contents().scanning());
    form->Button7->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !contents().scanning(); }, 120000));
    EXPECT_EQ(list().rowCount(), 0);
    EXPECT_TRUE(contents().recordings().empty());
    EXPECT_FALSE(contents().addButton->isEnabled());
}

// A recording whose header is wiped gives its block to the program whose
// block it matches, and still gives it when a further recording is added
// and every recording is combined again.
TEST_F(CombinedFilesTest, AddedRecordingWithoutItsHeaderGivesItsBlock)
{
    const synth::Tape t = programTape(600, 5);
    ASSERT_NO_FATAL_FAILURE(openContents(record("a.wav", {wiped(t, 0.3, 1)})));
    ASSERT_EQ(contents().recordings().size(), 1u);
    EXPECT_EQ(cell(0, 3), "bad block");
    ASSERT_NO_FATAL_FAILURE(add(record("b.wav", {headerWiped(t, 2)})));
    EXPECT_EQ(cell(0, 4), "combined");
    EXPECT_EQ(loadAndWrite(0), expectedOutput(t));
    // The third is wiped where the first is: only the second's block holds
    // those bytes.
    ASSERT_NO_FATAL_FAILURE(add(record("c.wav", {wiped(t, 0.3, 3)})));
    EXPECT_EQ(cell(0, 4), "combined");
    EXPECT_EQ(loadAndWrite(0), expectedOutput(t));
}

TEST_F(CombinedFilesTest, RecordingOfAnotherTapeAddsItsFilesCombiningNothing)
{
    // On the first tape, GAME as saved first; on the second, GAME edited and
    // saved under its old name (the same header), then a program of its own.
    const synth::Tape old = programTape(500, 21);
    synth::Tape edited = old;
    for (size_t k : {40, 260, 450})
        edited.data[k] ^= 0x10;
    const synth::Tape other = namedTape("OTHER", 0, 120, 7);
    const std::string a = record("a.wav", {wiped(old, 0.3, 1)});
    const std::string b =
        record("b.wav", {wiped(edited, 0.75, 2), synth::render(other, {}, synth::Damage{})});
    ASSERT_NO_FATAL_FAILURE(openContents(a));
    ASSERT_NO_FATAL_FAILURE(add(b));

    ASSERT_EQ(list().rowCount(), 3);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(cell(r, 1), "GAME");
        EXPECT_EQ(cell(r, 3), "bad block") << "different programs are not put together";
        EXPECT_NE(cell(r, 4), "combined");
        EXPECT_FALSE(cell(r, 4).startsWith("into"));
    }
    EXPECT_EQ(cell(2, 1), "OTHER");
    EXPECT_EQ(cell(2, 3), "ok");
    EXPECT_EQ(cell(2, 9), "b.wav");
    EXPECT_EQ(contents().status->text(), "2 recordings: 3 files, 1 good");

    dialogs.folders.push_back(dir.file("saved"));
    contents().saveAll->click();
    EXPECT_EQ(readBytes(dir.file("saved/02-OTHER.xex")), expectedOutput(other));
    EXPECT_FALSE(fs::exists(dir.file("saved/01-GAME.xex")));

    // A recording that cannot be read is said so and the list stays; one
    // without a header says so below the list.
    dialogs.boxes.clear();
    ASSERT_NO_FATAL_FAILURE(add(dir.file("missing.wav")));
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_NE(dialogs.errors()[0].find("missing.wav"), std::string::npos) << dialogs.errors()[0];
    EXPECT_EQ(contents().recordings().size(), 2u);
    synth::FloatRecording quiet;
    quiet.samples.assign(synth::kSampleRate, 0.0f);
    synth::writeFile(dir.file("quiet.wav"), synth::wav8(quiet));
    ASSERT_NO_FATAL_FAILURE(add(dir.file("quiet.wav")));
    EXPECT_EQ(contents().status->text(),
              "3 recordings: 3 files, 1 good; no header found in quiet.wav");
    EXPECT_EQ(list().rowCount(), 3);
}

} // namespace
