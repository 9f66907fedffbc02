// A new recording starts clean, also while Open still reads it: the writers
// write nothing of the recording before (nor an empty block with nothing
// open), make, Find header and Open say that Open is still reading, the
// variant a tape-contents load chose, the grid's scroll and the block row
// selected do not carry over, and a tape-contents load stops make first.
#include "gui/form_fixture.h"

#include "app/contents.h"
#include "session/scan.h"
#include "support/audio_cases.h"
#include "support/tapes.h"
#include "synth/synth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>

using namespace t2000;
using namespace t2000::test;

namespace {

class FreshStartTest : public FormTest {
protected:
    void SetUp() override { form->cb_kresli->setChecked(false); }
    void scanContents()
    {
        form->openContents();
        ASSERT_NE(form->contents, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->contents->scanning(); }, 60000));
        ASSERT_NE(form->contents->scanned(), nullptr);
    }
};

} // namespace

TEST_F(FreshStartTest, WritersWithNothingOpenLeaveAFileThereAlone)
{
    const std::vector<uint8_t> there = {1, 2, 3};
    for (const char *name : {"out.xex", "out.tba"}) {
        SCOPED_TRACE(name);
        writeBytes(dir.file(name), there);
        dialogs.boxes.clear();
        const bool basic = std::string(name) == "out.tba";
        form->cb_header->setCurrentIndex(basic ? 3 : 0);
        emit form->cb_header->activated(basic ? 3 : 0);
        (basic ? form->b_TBA : form->Button5)->click();
        EXPECT_EQ(dialogs.notices(), std::vector<std::string>{kNothingToWrite});
        EXPECT_EQ(readBytes(dir.file(name)), there);
        EXPECT_EQ(dialogs.beeps, 0);
    }
}

TEST_F(FreshStartTest, WhileOpenReadsNothingOfTheRecordingBeforeIsWritten)
{
    const synth::Tape first = sampleTape(0, 60);
    decodeFirstBlock(writeRecording(first, "first.wav"));
    ASSERT_EQ(form->sg1->cell(1, 1), form->sg1->cell(2, 1));
    form->Button7->click();

    // A recording Open converts, in a folder of its own.
    const std::string folder = dir.file("second");
    std::filesystem::create_directory(folder);
    const std::string second = folder + "/second.wav";
    writeBytes(second, synth::encodeAudio(
                           synth::synthesize(sampleTape(0, 2000)),
                           audioForm(synth::Container::Wav, synth::SampleType::S16, 96000, 2)));
    bool during = false;
    QTimer::singleShot(0, form.get(), [&] {
        during = form->opening();
        form->Button5->click();
        form->Button3->click();
        form->Button4->click();
        form->Button1->click();
    });
    open(second);
    ASSERT_TRUE(during) << "the presses came while Open read the recording";
    EXPECT_FALSE(std::filesystem::exists(folder + "/out.xex"));
    EXPECT_EQ(dialogs.notices(), (std::vector<std::string>{kNothingToWrite, kStillOpening,
                                                           kStillOpening, kStillOpening}));
    EXPECT_TRUE(dialogs.errors().empty()) << dialogs.errors()[0];
    EXPECT_TRUE(form->wav.isOpen());
    EXPECT_TRUE(form->bits.empty());
}

TEST_F(FreshStartTest, NewRecordingForgetsVariantScrollAndRowOfTheOneBefore)
{
    const ThreeOnATape three = threeOnATape();
    writeBytes(dir.file("three.wav"), three.wav);
    open(dir.file("three.wav"));
    ASSERT_NO_FATAL_FAILURE(scanContents());
    // The TurboBasic file: its variant is chosen for it.
    form->loadScanFile(1);
    ASSERT_EQ(form->cb_header->currentIndex(), 3);
    ASSERT_TRUE(form->b_TBA->isEnabled());
    form->sb_bits->model().setPosition(5);
    form->sg1->setCurrentCell(2, 1);
    form->Button7->click();

    // An ordinary T2000 tape: Find header looks for the variant the user
    // chose, from the grid's first row.
    const synth::Tape t = sampleTape(0, 60);
    openAndMake(writeRecording(t, "plain.wav"));
    EXPECT_EQ(form->cb_header->currentIndex(), 0);
    EXPECT_TRUE(form->Button5->isEnabled());
    EXPECT_FALSE(form->b_TBA->isEnabled());
    EXPECT_EQ(form->sg1->currentRow(), 0);
    EXPECT_EQ(form->sg1->currentColumn(), 0);
    form->sb_bits->model().setPosition(0);
    form->Button4->click();
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    clickGridCell(0, 1);
    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(t));

    // A variant the user picks stays.
    form->Button7->click();
    form->cb_header->setCurrentIndex(2);
    emit form->cb_header->activated(2);
    open(dir.file("plain.wav"));
    EXPECT_EQ(form->cb_header->currentIndex(), 2);
}

TEST_F(FreshStartTest, GridScrollStartsAtTheTop)
{
    openAndMake(writeRecording(sampleTape(0, 300), "long.wav"));
    ASSERT_GT(form->sb_bits->model().max(), 5);
    form->sb_bits->model().setPosition(5);
    form->Button7->click();
    open(dir.file("long.wav"));
    EXPECT_EQ(form->sb_bits->model().position(), 0);
}

TEST_F(FreshStartTest, TapeContentsLoadStopsMakeFirst)
{
    const synth::Tape t = sampleTape(0, 2000);
    open(writeRecording(t, "long.wav"));
    ASSERT_NO_FATAL_FAILURE(scanContents());
    // Drawn, the walk takes long enough to be under way at the load.
    form->cb_kresli->setChecked(true);
    bool during = false;
    QTimer::singleShot(0, form.get(), [&] {
        during = form->making() && form->bits.size() < 1000;
        form->loadScanFile(0);
    });
    form->Button3->click();
    ASSERT_TRUE(during) << "the load came early in make's walk";
    EXPECT_FALSE(form->making());
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
    // The file, with the symbols the scan read, and nothing of make's.
    EXPECT_EQ(form->bits.size(), form->contents->scanned()->bits.size());
    EXPECT_EQ(form->bits, form->contents->scanned()->bits);
    const int row = form->sg1->currentGridRow();
    EXPECT_EQ(form->sg1->cell(1, row), form->sg1->cell(2, row));
    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(t));
}
