// The tape-contents window, driven by keys as a user drives it: Ctrl+T scans
// the open recording and lists its files, the arrow keys and Return load one
// into the main window, and to XEX then writes that file's bytes. Save all
// and Report write what the scan found and say what became of it; Stop keeps
// what was found, Rescan reads again with the decoder and the channel chosen,
// which are remembered.
#include "gui/form_fixture.h"

#include "app/contents.h"
#include "session/scan.h"
#include "support/tapes.h"
#include "synth/damage.h"
#include "synth/synth.h"
#include "synth/tape_set.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <QSettings>
#include <QShortcut>

#include <algorithm>
#include <cstdlib>

using namespace t2000;
using namespace t2000::test;

namespace {

// The window's choices are kept in a scratch configuration folder, made
// before anything reads the settings.
const bool kScratchConfig = [] {
    static TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    return true;
}();

class ContentsTest : public FormTest {
protected:
    void SetUp() override
    {
        form->cb_kresli->setChecked(false);
        ASSERT_NO_FATAL_FAILURE(activate());
    }

    // Ctrl+T in the main window, then waits for the list.
    void contentsByKey()
    {
        QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
        ASSERT_NE(form->contents, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->contents->scanning(); }, 60000));
        ASSERT_NE(form->contents->scanned(), nullptr)
            << form->contents->status->text().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form->contents));
    }

    // Waits for the scan under way to end.
    void waitForScan()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->contents->scanning(); }, 60000));
        ASSERT_NE(form->contents->scanned(), nullptr)
            << form->contents->status->text().toStdString();
    }

    const ThreeOnATape three = threeOnATape();
    const std::vector<synth::Tape> &tapes = three.tapes;
    std::string multiThree()
    {
        const std::string path = dir.file("multi_three.wav");
        writeBytes(path, three.wav);
        return path;
    }
};

} // namespace

TEST_F(ContentsTest, ThirdProgramByKeysIsWrittenExactly)
{
    open(multiThree());
    contentsByKey();
    QTableWidget *list = form->contents->list;
    EXPECT_EQ(form->contents->windowTitle(), "Tape contents");
    ASSERT_EQ(list->rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(list->item(r, 0)->text(), QString::number(r + 1));
        EXPECT_EQ(list->item(r, 3)->text(), "ok");
    }
    EXPECT_EQ(list->item(0, 1)->text(), "ALPHA");
    EXPECT_EQ(list->item(1, 2)->text(), "$03 - TurboBasic (TLO)");
    EXPECT_EQ(list->item(2, 7)->text(), "64");
    EXPECT_EQ(list->currentRow(), 0) << "the first row is selected";

    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;

    // The main window shows the third file as Find header and a block check
    // would.
    EXPECT_EQ(form->cb_header->currentIndex(), 0);
    EXPECT_TRUE(form->Button5->isEnabled());
    const std::vector<std::string> memo = memoLines();
    ASSERT_EQ(memo.size(), 5u);
    EXPECT_EQ(memo[1], "BYTES:  $0040 (64)");
    const int row = form->sg1->currentGridRow();
    EXPECT_EQ(form->sg1->cell(1, row), form->sg1->cell(2, row)) << "the block's row is checked";
    EXPECT_FALSE(form->sg1->cell(1, row).isEmpty());
    const FileResult &third = form->contents->scanned()->files[2];
    EXPECT_EQ(third.reader, Method::Literal);
    EXPECT_EQ(form->Track1->model().position(), form->positions.get(third.entry.at().index()))
        << "the track is at the file's header";
    EXPECT_EQ(form->selstart, third.entry.blockAddress + 10) << "its block is highlighted";

    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(tapes[2]));

    // Back to the list: the TurboBasic file, by a double click.
    const QRect cell = list->visualItemRect(list->item(1, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(form->b_TBA->isEnabled());
    form->b_TBA->click();
    EXPECT_EQ(readBytes(dir.file("out.tba")), expectedOutput(tapes[1]));
}

TEST_F(ContentsTest, FileOnlyTheRobustDecoderReadsLoadsWithItsSymbols)
{
    const synth::Tape t = wornTape();
    const std::string path = dir.file("worn.wav");
    writeBytes(path, wornRecording());
    open(path);
    contentsByKey();
    QTableWidget *list = form->contents->list;
    ASSERT_GE(list->rowCount(), 1);
    int good = -1;
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->item(r, 3)->text() == "ok")
            good = r;
    ASSERT_GE(good, 0);
    EXPECT_TRUE(list->item(good, 4)->text().startsWith("robust"))
        << list->item(good, 4)->text().toStdString();
    for (int r = 0; r < good; ++r)
        key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(t));

    // The grid holds the robust decoder's symbols: a click on one brings its
    // pulse back to the window where that decoder found it.
    const FileResult &f = form->contents->scanned()->files[static_cast<size_t>(good)];
    ASSERT_TRUE(f.recovered);
    EXPECT_EQ(f.reader, Method::Robust);
    const auto &stream = form->contents->scanned()->streams[static_cast<size_t>(f.recovered->pass)];
    EXPECT_EQ(form->bits, stream.bits);
    clickBits(3, 3);
    const int first = form->sb_bits->model().position() * 77;
    EXPECT_EQ(form->Track1->model().position(),
              timing::trackOfSample(stream.windowSample[static_cast<size_t>(first) + 1]));
}

TEST_F(ContentsTest, SaveAllAndReport)
{
    open(multiThree());
    contentsByKey();
    // Save all: every good file, named as the scan names them.
    const std::string folder = dir.file("saved");
    std::filesystem::create_directory(folder);
    dialogs.folders.push_back(folder);
    form->contents->saveAll->click();
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{"Saved 3 files in " + folder});
    EXPECT_EQ(readBytes(folder + "/01-ALPHA.xex"), expectedOutput(tapes[0]));
    EXPECT_EQ(readBytes(folder + "/02-BETA.tba"), expectedOutput(tapes[1]));
    EXPECT_EQ(readBytes(folder + "/03-GAMMA.xex"), expectedOutput(tapes[2]));

    // Report: the page is written where asked and shown.
    const std::string page = dir.file("page.html");
    dialogs.saves.push_back(page);
    form->contents->report->click();
    EXPECT_EQ(dialogs.browsed, std::vector<std::string>{page});
    const std::vector<uint8_t> html = readBytes(page);
    const std::string text(html.begin(), html.end());
    EXPECT_NE(text.find("GAMMA"), std::string::npos);
    EXPECT_NE(text.find("<svg"), std::string::npos) << "with its pictures";

    // A page never replaces the recording.
    dialogs.boxes.clear();
    dialogs.saves.push_back(dir.file("multi_three.wav"));
    form->contents->report->click();
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_EQ(dialogs.browsed.size(), 1u);
}

TEST_F(ContentsTest, StopKeepsWhatWasFoundRescanReadsAgainAndCloseForgetsTheList)
{
    open(multiThree());
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_NE(form->contents, nullptr);
    form->contents->stopButton->click();
    ASSERT_NO_FATAL_FAILURE(waitForScan());
    EXPECT_TRUE(form->contents->scanned()->stopped) << "what was found is kept";
    EXPECT_TRUE(form->contents->status->text().contains("stopped"))
        << form->contents->status->text().toStdString();
    EXPECT_TRUE(form->contents->rescanButton->isEnabled());

    // Rescan reads the whole recording again.
    form->contents->rescanButton->click();
    EXPECT_FALSE(form->contents->rescanButton->isEnabled()) << "while it scans";
    ASSERT_NO_FATAL_FAILURE(waitForScan());
    EXPECT_FALSE(form->contents->scanned()->stopped);
    EXPECT_EQ(form->contents->list->rowCount(), 3);
    EXPECT_EQ(form->contents->status->text(), "3 files, 3 good");

    // Close forgets the list it made, and there is nothing to scan again.
    form->Button7->click();
    EXPECT_EQ(form->contents->list->rowCount(), 0);
    EXPECT_FALSE(form->contents->saveAll->isEnabled());
    EXPECT_FALSE(form->contents->rescanButton->isEnabled());
}

TEST_F(ContentsTest, TheBarFollowsTheScanAndClosingWaitsForIt)
{
    // A recording whose walk takes a while: the bar moves through the scan,
    // with the figures the walk reports, not by a clock of its own.
    synth::Tape t = sampleTape();
    t.data.resize(60000, 0x5A);
    const std::string path = dir.file("long.wav");
    synth::writeFile(path, synth::synthesize(t).wav);
    open(path);
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_NE(form->contents, nullptr);
    std::vector<int> values;
    QObject::connect(form->contents->progress, &QProgressBar::valueChanged,
                     [&](int v) { values.push_back(v); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->contents->scanning(); }, 60000));
    ASSERT_NE(form->contents->scanned(), nullptr);
    EXPECT_EQ(form->contents->list->rowCount(), 1);
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 1000; }))
        << "the bar stood between its ends during the scan";
    EXPECT_FALSE(form->contents->progress->isVisible());

    // The contents window closed during a scan stops the scan; what it found
    // before is kept.
    form->contents->rescan();
    ASSERT_TRUE(form->contents->scanning());
    form->contents->close();
    ASSERT_NO_FATAL_FAILURE(waitForScan());
    EXPECT_TRUE(form->contents->scanned()->stopped);

    // The main window closed during a scan: the scan is ended and waited
    // for, and the busy cursor goes with it.
    ASSERT_NO_FATAL_FAILURE(activate());
    form->contents->forget();
    form->contents->scan(path, {}, 64);
    ASSERT_TRUE(form->contents->scanning());
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    form.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ContentsTest, WithoutARecordingTheNoticeSaysWhy)
{
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{kNoRecordingOpen});
    form->b_contents->click();
    EXPECT_EQ(dialogs.notices().size(), 2u);
}

TEST_F(ContentsTest, TheListByKeysAlone)
{
    // The main window's way to the contents: reached by Tab, its shortcut in
    // its tooltip.
    EXPECT_TRUE(form->b_contents->toolTip().contains("Ctrl+T"));
    form->b_TBA->setEnabled(true);
    form->b_TBA->setFocus();
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->b_contents) << "Tab from to TBA";

    open(multiThree());
    contentsByKey();
    QTableWidget *list = form->contents->list;
    key(Qt::Key_End);
    EXPECT_EQ(list->currentRow(), 2);
    key(Qt::Key_Home);
    EXPECT_EQ(list->currentRow(), 0);

    // Return loads a file and leaves the keyboard in the list: Down and
    // Return load the next.
    key(Qt::Key_Return);
    EXPECT_EQ(memoLines()[1], "BYTES:  $012C (300)");
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->contents));
    EXPECT_EQ(QApplication::focusWidget(), list);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(memoLines()[1], "BYTES:  $0040 (64)");
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;

    // Tab goes down the window as it is laid out, and back to the list.
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->contents->saveAll);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->contents->methodChoice);
    for (int k = 0; k < 3; ++k)
        key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), list);

    // Escape closes the window; Ctrl+T brings it back with its list, and
    // Ctrl+W and the Close button close it too.
    key(Qt::Key_Escape);
    EXPECT_FALSE(form->contents->isVisible());
    ASSERT_NO_FATAL_FAILURE(activate());
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->contents));
    EXPECT_EQ(list->rowCount(), 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }, 2000))
        << "the list has the keyboard again";
    key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(form->contents->isVisible());
    form->contents->show();
    form->contents->closeButton->click();
    EXPECT_FALSE(form->contents->isVisible());
}

TEST_F(ContentsTest, ColumnsSayWhatTheyHold)
{
    QTableWidget *list = nullptr;
    auto heading = [&](int c) { return list->horizontalHeaderItem(c)->text(); };
    {
        // A tape whose one file has a damaged block.
        synth::Tape t = sampleTape(0, 100);
        t.blockCrcOverride = 0x12;
        const std::string path = dir.file("bad.wav");
        synth::writeFile(path, synth::synthesize(t).wav);
        open(path);
        contentsByKey();
        list = form->contents->list;
        ASSERT_EQ(list->rowCount(), 1);
        EXPECT_EQ(heading(7), "Stated bytes");
        EXPECT_EQ(heading(8), "File size");
        EXPECT_EQ(list->item(0, 3)->text(), "bad block");
        EXPECT_TRUE(list->item(0, 3)->font().bold()) << "a bad row is marked";
        EXPECT_NE(list->item(0, 1)->background(), list->palette().base());
        EXPECT_EQ(list->item(0, 8)->text(), "-");
        EXPECT_EQ(form->contents->status->text(), "1 file, 0 good");
        EXPECT_FALSE(form->contents->saveAll->isEnabled());
        EXPECT_TRUE(form->contents->report->isEnabled());
    }
    {
        // The worn tape: read by a robust pass, named in the tooltip.
        const std::string path = dir.file("worn.wav");
        writeBytes(path, wornRecording());
        ASSERT_NO_FATAL_FAILURE(activate());
        form->Button7->click();
        open(path);
        contentsByKey();
        int good = -1;
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->item(r, 3)->text() == "ok")
                good = r;
        ASSERT_GE(good, 0) << form->contents->status->text().toStdString();
        EXPECT_EQ(list->item(good, 4)->text(), "robust");
        EXPECT_TRUE(list->item(good, 4)->toolTip().startsWith("robust pass"))
            << list->item(good, 4)->toolTip().toStdString();
        EXPECT_EQ(list->item(good, 8)->text(), QString::number(expectedOutput(wornTape()).size()));
    }
    {
        // Noise alone: no header, and nothing to report.
        synth::FloatRecording noise;
        noise.samples.resize(200000);
        uint32_t x = 7;
        for (float &v : noise.samples) {
            x = x * 1664525 + 1013904223;
            v = static_cast<float>((x >> 24) % 64) / 256.0f - 0.125f;
        }
        const std::string path = dir.file("noise.wav");
        writeBytes(path, synth::wav8(noise));
        ASSERT_NO_FATAL_FAILURE(activate());
        form->Button7->click();
        open(path);
        contentsByKey();
        EXPECT_EQ(list->rowCount(), 0);
        EXPECT_EQ(form->contents->status->text(), "No header found");
        EXPECT_FALSE(form->contents->report->isEnabled());
        EXPECT_FALSE(form->contents->saveAll->isEnabled());
    }
}

TEST_F(ContentsTest, SaveAllMakesTheFolderAndSaysWhatBecameOfEachFile)
{
    // One file damaged among three.
    std::vector<synth::Tape> set = tapes;
    set[1].blockCrcOverride = 0x01;
    const std::string path = recordSet(dir, "set.wav", set);
    open(path);
    contentsByKey();
    ASSERT_EQ(form->contents->list->rowCount(), 3);

    // A folder not there yet is made.
    const std::string folder = dir.file("new/saved");
    dialogs.folders.push_back(folder);
    form->contents->saveAll->click();
    ASSERT_EQ(dialogs.notices().size(), 1u);
    EXPECT_EQ(dialogs.notices()[0],
              "Made the folder " + folder + ".\nSaved 2 files in " + folder +
                  "; 1 not good, not written\n2 BETA: not written, bad block");
    EXPECT_EQ(readBytes(folder + "/01-ALPHA.xex"), expectedOutput(set[0]));
    EXPECT_EQ(readBytes(folder + "/03-GAMMA.xex"), expectedOutput(set[2]));

    // Again: one already there, one whose name another file holds.
    writeBytes(folder + "/03-GAMMA.xex", {1, 2, 3});
    dialogs.boxes.clear();
    dialogs.folders.push_back(folder);
    form->contents->saveAll->click();
    ASSERT_EQ(dialogs.notices().size(), 1u);
    EXPECT_EQ(dialogs.notices()[0],
              "Saved 1 file in " + folder +
                  "; 1 not good, not written\n1 ALPHA: 01-ALPHA.xex was there already with these "
                  "bytes\n2 BETA: not written, bad block\n3 GAMMA: written as 03-GAMMA.2.xex, its "
                  "name was taken");
    EXPECT_EQ(readBytes(folder + "/03-GAMMA.xex"), (std::vector<uint8_t>{1, 2, 3}))
        << "nothing is replaced";
    EXPECT_EQ(readBytes(folder + "/03-GAMMA.2.xex"), expectedOutput(set[2]));
}

TEST_F(ContentsTest, ThePageSaysTheWindowMadeItAndWhichFileFailed)
{
    std::vector<synth::Tape> set = tapes;
    set[1].blockCrcOverride = 0x01;
    open(recordSet(dir, "set.wav", set));
    contentsByKey();
    const std::string page = dir.file("page.html");
    dialogs.saves.push_back(page);
    form->contents->report->click();
    const std::vector<uint8_t> html = readBytes(page);
    const std::string text(html.begin(), html.end());
    EXPECT_NE(text.find("t2000 " T2000_VERSION ", the Tape contents window"), std::string::npos);
    EXPECT_EQ(text.find("t2000-cli"), std::string::npos) << "not the command-line tool";
    const size_t beta = text.find("BETA");
    ASSERT_NE(beta, std::string::npos);
    EXPECT_NE(text.find("bad block", beta), std::string::npos) << "the failed file and why";
}

TEST_F(ContentsTest, DecoderAndChannelAreChosenAndRemembered)
{
    const std::string path = dir.file("worn.wav");
    writeBytes(path, wornRecording());
    open(path);
    contentsByKey();
    TapeContents *c = form->contents;
    EXPECT_EQ(c->methodChoice->currentText(), "auto");
    EXPECT_EQ(c->channelChoice->currentText(), "as Open chose");
    const auto okFiles = [&] {
        const auto &files = c->scanned()->files;
        return std::count_if(files.begin(), files.end(),
                             [](const FileResult &f) { return f.ok(); });
    };
    EXPECT_EQ(okFiles(), 1);

    // The literal walk alone does not read the worn file; the robust
    // decoder does.
    c->methodChoice->setCurrentText("literal");
    c->rescanButton->click();
    ASSERT_NO_FATAL_FAILURE(waitForScan());
    EXPECT_EQ(okFiles(), 0);
    c->methodChoice->setCurrentText("robust");
    c->channelChoice->setCurrentText("left");
    c->rescanButton->click();
    ASSERT_NO_FATAL_FAILURE(waitForScan());
    EXPECT_EQ(okFiles(), 1);

    // A new window starts with the choices made last.
    TapeContents again(dialogs, nullptr);
    EXPECT_EQ(again.methodChoice->currentText(), "robust");
    EXPECT_EQ(again.channelChoice->currentText(), "left");
    QSettings settings(QStringLiteral("t2000"), QStringLiteral("t2000"));
    EXPECT_TRUE(
        settings.fileName().startsWith(QString::fromStdString(std::getenv("XDG_CONFIG_HOME"))))
        << "the tests keep their settings aside";
}
