// The tape-contents window, driven by keys as a user drives it: Ctrl+T scans
// the open recording and lists its files, the arrow keys and Return load one
// into the main window, and to XEX then writes that file's bytes. Save all
// and Report write what the scan found.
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

#include <algorithm>

using namespace t2000;
using namespace t2000::test;

namespace {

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

TEST_F(ContentsTest, StopEndsTheScanAndCloseForgetsTheList)
{
    open(multiThree());
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_NE(form->contents, nullptr);
    form->contents->stopButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->contents->scanning(); }, 60000));
    EXPECT_EQ(form->contents->scanned(), nullptr) << "a stopped scan lists nothing";
    EXPECT_EQ(form->contents->list->rowCount(), 0);

    // Asked again, it scans; close forgets the list it made.
    ASSERT_NO_FATAL_FAILURE(activate());
    QTest::keyClick(form.get(), Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->contents->scanning(); }, 60000));
    EXPECT_EQ(form->contents->list->rowCount(), 3);
    form->Button7->click();
    EXPECT_EQ(form->contents->list->rowCount(), 0);
    EXPECT_FALSE(form->contents->saveAll->isEnabled());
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

    // The window closed during a scan: the scan is ended and waited for, and
    // the busy cursor goes with it.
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
