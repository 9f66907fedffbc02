// Nothing of one recording's decode outlives it: a new Open or a header
// search that finds nothing leaves no header, block list or block behind for
// the writers, and delete bit starts disabled after Open and make. The
// window's command line and the open-file dialog's memory of its filter.
#include "gui/form_fixture.h"

#include "support/tapes.h"
#include "synth/synth.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

using namespace t2000;
using namespace t2000::test;

using FreshOpenTest = FormTest;

TEST_F(FreshOpenTest, NewRecordingLeavesNothingOfTheOldOneToWrite)
{
    const synth::Tape first = sampleTape(0, 60);
    // This takes the first tape as far as a decoded block but writes no file, so out.xex comes
    // from the click on Button5 further down.
    decodeFirstBlock(writeRecording(first, "first.wav"));
    ASSERT_TRUE(dialogs.boxes.empty());
    ASSERT_FALSE(form->Memo2->toPlainText().isEmpty());

    // A recording that holds no tape: nothing to find, nothing to write.
    form->Button7->click();
    // One constant level has no signal to decode. The old symbols, memo, block list and header
    // must be gone after Open alone, as neither average nor make is pressed.
    openBytes(std::vector<uint8_t>(20000, 128), "silence.wav");
    EXPECT_TRUE(form->bits.empty());
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(form->sg1->cell(c, 1).isEmpty()) << c;
    EXPECT_EQ(form->hdr, (std::array<uint8_t, 25>{}));
    // The button writes a file even with a cleared header, so the test can look at what the writer
    // had left to work with.
    form->Button5->click();
    EXPECT_NE(readBytes(dir.file("out.xex")), expectedOutput(first))
        << "the first recording's block is not written beside the second";
    EXPECT_EQ(readBytes(dir.file("out.xex")).size(), 12u) << "an empty header's file";
}

TEST_F(FreshOpenTest, HeaderNotFoundForgetsTheHeaderBefore)
{
    const synth::Tape t = sampleTape(0, 60);
    decodeFirstBlock(writeRecording(t, "tape.wav"));
    ASSERT_TRUE(dialogs.boxes.empty());
    // Puts symbols without a header straight into the form. The search works on bits, so no second
    // recording is needed.
    form->bits = std::string(3000, '1');
    form->Button4->click();
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{"Header not found"});
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    EXPECT_TRUE(form->sg1->cell(0, 1).isEmpty());
    EXPECT_EQ(form->hdr, (std::array<uint8_t, 25>{}));
    EXPECT_TRUE(
        std::all_of(form->blockdata(), form->blockdata() + 60, [](uint8_t b) { return b == 0; }));
}

TEST_F(FreshOpenTest, BlockPastTheSymbolsLeavesNoOlderBlock)
{
    synth::Tape t = sampleTape(0, 60);
    decodeFirstBlock(writeRecording(t, "tape.wav"));
    ASSERT_TRUE(dialogs.boxes.empty());
    // The header now states more bytes than the symbols hold.
    form->hdr[2] = 0xFF;
    form->hdr[3] = 0x7F;
    // The same click succeeded within decodeFirstBlock. It reads the header again, so the changed
    // bytes are enough to make it fail, and the block decoded before must be cleared.
    clickGridCell(0, 1);
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{"Incorect start, or data loss"});
    EXPECT_TRUE(
        std::all_of(form->blockdata(), form->blockdata() + 60, [](uint8_t b) { return b == 0; }));
}

TEST_F(FreshOpenTest, DeleteBitStartsDisabledAfterOpenAndMake)
{
    synth::Tape t = sampleTape(0, 40);
    // The clean tape is synthesized first only to learn where its block begins; the glitch is then
    // placed 30 further on.
    synth::Recording clean = synth::synthesize(t);
    t.glitchAfter = {clean.blockIndex + 30};
    const std::string path = writeRecording(t, "glitch.wav");
    decodeFirstBlock(path);
    const size_t five = form->bits.find('5');
    // Also fails when there is no '5', as npos is larger than any index, and it rules out a '5' in
    // the last place.
    ASSERT_LT(five, form->bits.size() - 1);
    // Scrolls the symbol's row to the top, so y = 3 hits it, and x is the middle of its 7-pixel
    // cell. Symbol 200, for example, is in row 2, column 46, at x = 325.
    form->sb_bits->model().setPosition(static_cast<int>(five / 77));
    clickBits(static_cast<int>(five % 77) * 7 + 3, 3);
    ASSERT_TRUE(form->b_delbit->isEnabled());
    form->Button3->click();
    EXPECT_FALSE(form->b_delbit->isEnabled()) << "make";
    EXPECT_EQ(form->delbitTag, 0);

    // Clicks the same point without searching again, so it relies on make giving the same symbols
    // and leaving the scroll position alone.
    clickBits(static_cast<int>(five % 77) * 7 + 3, 3);
    ASSERT_TRUE(form->b_delbit->isEnabled());
    form->Button7->click();
    open(path);
    EXPECT_FALSE(form->b_delbit->isEnabled()) << "Open";
    EXPECT_EQ(form->delbitTag, 0);
}

TEST_F(FreshOpenTest, RecordingNamedAtStartOpensAsOpenDoes)
{
    const std::string path = writeRecording(sampleTape(0, 40), "start.wav");
    // Goes past the dialog, so no answer is queued here.
    form->openChosen(path);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(form->wav.isOpen());
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button7->isEnabled());
    EXPECT_EQ(form->openFileName, path);
    // The track starts with a maximum of 10, so a larger one must come from the recording's
    // length.
    EXPECT_GT(form->Track1->model().max(), 10);
}

TEST(WindowArgs, HelpVersionAndBadArgumentsNeedNoDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // This test program sets the variable for itself, and the child would inherit it and find a
    // platform that needs no display.
    env.remove("QT_QPA_PLATFORM");
    // Status 0 is for printed information, 1 for a missing display and 2 for a wrong command line.
    // There is no display in any case, so a 2 shows that the arguments are judged first.
    struct Case {
        QStringList args;
        int status;
        QString out;
    } cases[] = {
        {{"--help"}, 0, "Usage: t2000 "},
        {{"-h"}, 0, "Usage: t2000 "},
        {{"--version"}, 0, "t2000 " T2000_VERSION "\n"},
        {{"tape.wav", "-V"}, 0, "t2000 " T2000_VERSION "\n"},
        {{}, 1, ""},
        {{"tape.wav"}, 1, ""},
        {{"--bogus"}, 2, ""},
        {{"a.wav", "b.wav"}, 2, ""},
        {{"-platform", "xcb", "--bogus"}, 2, ""},
    };
    for (const Case &c : cases) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(T2000_WINDOW_BIN), c.args);
        // A program that stayed running with a window would fail here after ten seconds.
        ASSERT_TRUE(p.waitForFinished(10000)) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status) << c.args.join(' ').toStdString();
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // An empty expectation accepts any output; these cases are judged by their status and the
        // error text.
        EXPECT_TRUE(c.out.isEmpty() || out.startsWith(c.out)) << out.toStdString();
        // A wrong command line shows the usage, a missing display says so.
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (c.status == 2) {
            EXPECT_TRUE(err.contains("Usage: t2000 ")) << err.toStdString();
        } else if (c.status == 1) {
            EXPECT_TRUE(err.contains("t2000: no display to show the window on"))
                << err.toStdString();
        }
    }
}

TEST_F(FormTest, OpenDialogStartsWithTheFilterUsedLast)
{
    const std::vector<std::string> filters = {kOpenFilter, kAudioFilter};
    QtDialogs qt(form.get());
    std::vector<QString> shown;
    auto answer = [&](bool chooseSecond) {
        // Must be set up before the dialog opens, as that call blocks: the timer fires in the
        // dialog's own event loop. By then answer() has returned, so its parameter is captured by
        // value.
        QTimer::singleShot(0, [&, chooseSecond] {
            auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            shown.push_back(d->selectedNameFilter());
            if (chooseSecond)
                d->selectNameFilter(d->nameFilters().at(1));
            d->selectFile(QString::fromStdString(dir.file("x.flac")));
            // QFileDialog's accept is protected, so it is invoked by name as a slot.
            QMetaObject::invokeMethod(d, "accept");
        });
    };
    answer(true);
    ASSERT_TRUE(qt.openFileWithFilters(filters, ""));
    // Leaves the filter alone this time; what the dialog shows on opening is what it remembered
    // from the first round.
    answer(false);
    ASSERT_TRUE(qt.openFileWithFilters(filters, ""));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].startsWith("atari kvorn waves")) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith("other audio recordings")) << shown[1].toStdString();
}
