// The main window: start state, enabling rules, the controls' notification
// rules, and the recording window (Open, close, track moves, waveform).
#include "gui/form_fixture.h"
#include "signal/window.h"

#include "core/errors.h"
#include "views/canvas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

using namespace t2000;
using namespace t2000::test;

namespace {

// The size is that of the whole file. With 1536 + 561 + 100 bytes there are 661 samples: one
// window of 561, and 100 further positions for the track. The sample function counts from 0 at
// byte 1536.
std::vector<uint8_t> recording(size_t size, uint8_t (*sample)(size_t))
{
    std::vector<uint8_t> b(size, 0xAA); // bytes before 1536 are never read
    for (size_t i = 1536; i < size; ++i)
        b[i] = sample(i - 1536);
    return b;
}

// The factor 7 is odd, so 256 samples in a row all differ and a window read from a slightly wrong
// place shows up. ramp(0) is 3, and ramp(40) is 283, which wraps to 27.
uint8_t ramp(size_t i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

// Counts a control's change notifications while keeping the handler.
struct ChangeCounter {
    RangeControl &model;
    int calls = 0;
    std::function<void()> saved;
    // The old handler is copied before it is replaced, and it is called without a check, so the
    // control must already have one. The new handler holds this object's address, so the counter
    // has to stay where it was created.
    explicit ChangeCounter(RangeControl &m) : model(m), saved(m.onChange)
    {
        model.onChange = [this] {
            ++calls;
            saved();
        };
    }
    // Puts the handler back before the counter it points to is gone; the form outlives the
    // counter.
    ~ChangeCounter() { model.onChange = saved; }
};

} // namespace

TEST_F(FormTest, StartState)
{
    struct Ctl {
        QWidget *w;
        QRect geometry;
        const char *caption;
        bool enabled;
    };
    const Ctl ctls[] = {
        {form->Button1, {16, 8, 73, 25}, "Open", true},
        {form->Button7, {16, 32, 73, 25}, "close", false},
        {form->Button2, {88, 8, 73, 25}, "average", true},
        {form->Button3, {168, 8, 65, 25}, "make", true},
        {form->Button6, {240, 8, 57, 25}, "stop", true},
        {form->Button4, {368, 8, 73, 25}, "Find header", true},
        {form->Button5, {504, 8, 75, 25}, "to XEX", true},
        {form->b_TBA, {504, 32, 75, 25}, "to TBA", false},
        {form->b_delbit, {472, 336, 75, 25}, "delete bit", false},
        {form->cb_kresli, {304, 16, 57, 17}, "draw", true},
        {form->ud_avr, {144, 40, 41, 17}, nullptr, true},
        {form->cb_header, {344, 32, 145, 21}, nullptr, true},
        {form->Track1, {16, 64, 561, 17}, nullptr, true},
        {form->Image1, {16, 88, 561, 129}, nullptr, true},
        {form->I_bits, {16, 224, 545, 105}, nullptr, true},
        {form->sb_bits, {562, 224, 17, 105}, nullptr, true},
        {form->i_name, {16, 336, 449, 33}, nullptr, true},
        {form->Memo2, {16, 376, 185, 153}, nullptr, true},
        {form->sg1, {208, 376, 257, 153}, nullptr, true},
        {form->Bevel_im1, {15, 87, 563, 131}, nullptr, true},
        {form->Bevel_bits, {15, 223, 547, 107}, nullptr, true},
    };
    for (const Ctl &c : ctls) {
        EXPECT_EQ(c.w->geometry(), c.geometry) << c.w->metaObject()->className();
        EXPECT_EQ(c.w->isEnabled(), c.enabled) << c.w->metaObject()->className();
        // Only buttons and the check box carry a caption to compare; the other rows have a null
        // one.
        if (auto *b = qobject_cast<QAbstractButton *>(c.w); b && c.caption) {
            EXPECT_EQ(b->text().toStdString(), c.caption);
        }
    }
    EXPECT_TRUE(form->windowTitle().startsWith("T2000 tape decoder"));
    // 600 x 574 with an ordinary window frame: a client area of 592 x 540.
    EXPECT_EQ(form->pos(), QPoint(251, 117));
    EXPECT_EQ(form->size(), QSize(592, 540));
    EXPECT_TRUE(form->cb_kresli->isChecked());
    ASSERT_EQ(form->cb_header->count(), 4);
    const char *items[] = {"$03 - T2000 (common)", "$00 - T2000 (rare)", "$3A - T2000 (Atmas4)",
                           "$03 - TurboBasic (TLO)"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form->cb_header->itemText(i).toStdString(), items[i]);
    EXPECT_EQ(form->cb_header->currentIndex(), 0);
    EXPECT_EQ(form->ud_avr->position(), 64);
    EXPECT_EQ(form->l_avr->text(), "64");
    EXPECT_EQ(form->l_avr->pos(), QPoint(192, 40));
    EXPECT_EQ(form->Track1->model().min(), 0);
    EXPECT_EQ(form->Track1->model().max(), 10);
    EXPECT_EQ(form->Track1->model().position(), 0);
    EXPECT_EQ(form->sb_bits->model().max(), 100);
    EXPECT_EQ(form->sg1->cell(0, 0), "Address");
    EXPECT_EQ(form->sg1->cell(1, 0), "Crc");
    EXPECT_EQ(form->sg1->cell(2, 0), "Calc");
    for (int r = 1; r < 10; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(form->sg1->cell(c, r).isEmpty());
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    EXPECT_FALSE(form->Image1->canvas().hasBitmap());
    EXPECT_FALSE(form->i_name->canvas().hasBitmap());
    ASSERT_TRUE(form->I_bits->canvas().hasBitmap());
    // QColor's rgb() has the alpha in its top byte, while the canvas colours compared here are
    // plain 24-bit values.
    Rgb face = form->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    EXPECT_EQ(form->I_bits->canvas().pixel(0, 0), face);
    // The last pixel of the 545 x 105 grid, so the two corners together show that the bitmap
    // covers the whole control.
    EXPECT_EQ(form->I_bits->canvas().pixel(544, 104), face);
    EXPECT_EQ(form->avrlen, 64);
    EXPECT_EQ(form->winlen, 561);
    EXPECT_EQ(form->cellsperrow, 0);
    EXPECT_EQ(form->atascii[65], 33) << "the ATASCII table is built at start";
    EXPECT_EQ(form->ud_avr->focusPolicy(), Qt::NoFocus);
}

TEST_F(FormTest, HeaderItemEnablesOneOutputButton)
{
    // Goes to item 3 and back, then repeats item 2, so the buttons are seen switching both ways
    // and staying put when the choice is the same.
    for (int item : {3, 0, 3, 1, 2, 2}) {
        form->cb_header->setCurrentIndex(item);
        // A combo box emits activated only for a user's choice, not for setCurrentIndex, so the
        // test sends it itself.
        emit form->cb_header->activated(item);
        EXPECT_EQ(form->b_TBA->isEnabled(), item == 3) << item;
        EXPECT_EQ(form->Button5->isEnabled(), item != 3) << item;
    }
}

TEST_F(FormTest, TrackBarNotifiesOnlyRealProgramChanges)
{
    std::string path = dir.file("r.wav");
    writeBytes(path, recording(1536 + 561 + 100, ramp));
    open(path);
    // Installed after open(), so notifications caused by opening are not counted.
    ChangeCounter count(form->Track1->model());
    RangeControl &t = form->Track1->model();
    t.setPosition(0);
    EXPECT_EQ(count.calls, 0) << "same position: no notification";
    t.setPosition(40);
    EXPECT_EQ(count.calls, 1);
    EXPECT_EQ(form->samples()[0], ramp(40)) << "the handler ran before the setter returned";
    // The move from 40 to the clamped 100 is still a real change, hence the second call.
    t.setPosition(1000);
    EXPECT_EQ(t.position(), 100) << "clamped to the maximum";
    EXPECT_EQ(count.calls, 2);
    t.setMax(-5);
    EXPECT_EQ(t.max(), 100) << "a maximum below the minimum is ignored";
    EXPECT_EQ(t.min(), 0);
    EXPECT_EQ(form->Track1->minimum(), 0) << "the view keeps its range too";
    EXPECT_EQ(count.calls, 2);
    // The position stands at 100, so the new maximum pulls it down to 50 and gives the third call.
    t.setMax(50);
    EXPECT_EQ(t.position(), 50);
    EXPECT_EQ(count.calls, 3) << "a range that clamps the position notifies";
}

TEST_F(FormTest, TrackBarNotifiesEveryUserScroll)
{
    std::string path = dir.file("r.wav");
    writeBytes(path, recording(1536 + 561 + 100, ramp));
    open(path);
    form->Track1->setFocus();
    ChangeCounter count(form->Track1->model());
    QTest::keyClick(form->Track1, Qt::Key_Right);
    EXPECT_EQ(form->Track1->model().position(), 5) << "arrow keys move by 5";
    EXPECT_EQ(count.calls, 2) << "the step and the release";
    // A press and release on the thumb that moves nothing still notifies.
    QStyleOptionSlider opt;
    opt.initFrom(form->Track1);
    QPoint thumb = form->Track1->rect().center();
    // Drops the two calls of the arrow key, so that the release is counted alone.
    count.calls = 0;
    int before = form->Track1->model().position();
    QTest::mouseRelease(form->Track1, Qt::LeftButton, {}, thumb);
    EXPECT_EQ(form->Track1->model().position(), before);
    EXPECT_EQ(count.calls, 1) << "the end of a drag notifies at the same position";
}

TEST_F(FormTest, ScrollBarNotifiesOnlyRealChanges)
{
    ChangeCounter count(form->sb_bits->model());
    // Unlike the track bar, this control stays silent when a user scroll ends where it began.
    form->sb_bits->onUserScroll(0);
    EXPECT_EQ(count.calls, 0) << "a user move to the same position";
    form->sb_bits->onUserScroll(3);
    EXPECT_EQ(count.calls, 1);
    // cellsperrow is 0 until the grid is first drawn. Cells are 7 pixels wide, and 545 / 7 gives
    // 77 whole cells.
    EXPECT_EQ(form->cellsperrow, 77) << "the change handler drew the grid";
    form->sb_bits->model().setPosition(3);
    EXPECT_EQ(count.calls, 1);
    form->sb_bits->model().setMax(2);
    EXPECT_EQ(form->sb_bits->model().position(), 2);
    EXPECT_EQ(count.calls, 2) << "a maximum that clamps the position notifies";
    // The widget follows the model.
    EXPECT_EQ(form->sb_bits->value(), 2);
    EXPECT_EQ(form->sb_bits->maximum(), 2);
}

TEST_F(FormTest, UpDownSetsTheAveragingLength)
{
    form->ud_avr->right()->click();
    EXPECT_EQ(form->avrlen, 65);
    EXPECT_EQ(form->l_avr->text(), "65");
    // From 65, the first 65 clicks reach 0 and the other 55 must leave it there rather than go
    // negative.
    for (int i = 0; i < 120; ++i)
        form->ud_avr->left()->click();
    EXPECT_EQ(form->avrlen, 0);
    EXPECT_EQ(form->l_avr->text(), "0");
    // A marker text: the handler would overwrite it with the number, so finding it unchanged shows
    // that no notification came.
    form->l_avr->setText("x");
    form->ud_avr->left()->click();
    EXPECT_EQ(form->l_avr->text(), "x") << "no move at the end: no notification";
}

TEST_F(FormTest, OpenReadsAndDrawsTheFirstWindow)
{
    // 2,397 bytes: less the 1,536 in front and one window of 561, this leaves 300 as the track's
    // maximum.
    std::vector<uint8_t> bytes = recording(1536 + 561 + 300, ramp);
    std::string path = openBytes(bytes);
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button7->isEnabled());
    EXPECT_EQ(form->Track1->model().max(), 300);
    EXPECT_EQ(dialogs.filters.back(), "atari kvorn waves (44kHz 8bit mono)|*.wav");
    EXPECT_EQ(std::filesystem::current_path(), dir.path()) << "working folder follows the file";
    // Open fills the buffer beyond the 561 samples that are drawn, so all 861 samples of this file
    // are expected.
    for (int i = 0; i < 561 + 300; ++i)
        ASSERT_EQ(form->samples()[i], ramp(i)) << i;
    const Canvas &img = form->Image1->canvas();
    for (int i = 0; i < 561; ++i) {
        // A sample's row is half its value, so 0 to 255 falls on rows 0 to 127. That is why row
        // 128 of the 129 can hold only background.
        ASSERT_EQ(img.pixel(i, ramp(i) / 2), colour::aqua) << i;
        // A row 40 further down, wrapped at 128, can't be the sample's own. For the first sample,
        // 3, the point is on row 1 and the row tested is 41.
        int other = (ramp(i) / 2 + 40) % 128;
        ASSERT_EQ(img.pixel(i, other), colour::black) << i;
    }
    EXPECT_EQ(img.pixel(10, 128), colour::black) << "row 128 only background";
    EXPECT_TRUE(dialogs.boxes.empty());

    // close: data and picture stay, a later move raises "File not open".
    form->Button7->click();
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button7->isEnabled());
    EXPECT_EQ(img.pixel(0, ramp(0) / 2), colour::aqua);
    // The handler runs after the model has moved, so its error does not take the position back.
    form->Track1->onUserScroll(7);
    ASSERT_EQ(dialogs.errors(), std::vector<std::string>{"File not open."});
    EXPECT_EQ(dialogs.boxes.back().title, "T2000 tape decoder");
    EXPECT_EQ(form->Track1->model().position(), 7) << "the track keeps its new position";

    // The dialog starts from the path chosen last.
    open(path);
    // The fake records the path it is given before it answers, so this one was remembered from the
    // first open.
    EXPECT_EQ(dialogs.initialPaths.back(), path);
}

TEST_F(FormTest, OpenCancelledChangesNothing)
{
    // No answer is queued, which the fake reports as a cancelled dialog.
    form->Button1->click();
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button7->isEnabled());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormTest, OpenFailuresNameTheReason)
{
    open(dir.file("missing.wav"));
    ASSERT_EQ(dialogs.errors(), std::vector<std::string>{"File not found."});
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button7->isEnabled());
    EXPECT_FALSE(form->wav.isOpen());

    std::filesystem::create_directory(dir.file("folder.wav"));
    // The failed open before this left Button1 enabled, so no close is needed. A folder does exist
    // under its name, so the reason differs from that of a missing file.
    open(dir.file("folder.wav"));
    EXPECT_EQ(dialogs.errors().back(), "Access denied.");
    EXPECT_FALSE(form->wav.isOpen());
}

TEST_F(FormTest, ReadOnlyRecordingOpens)
{
    std::string path = dir.file("ro.wav");
    writeBytes(path, recording(3000, ramp));
    ::chmod(path.c_str(), 0444);
    // With mode 0444 an ordinary user can't open the file for writing, so the form has to ask for
    // reading only.
    open(path);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(form->wav.isOpen());
}

TEST_F(FormTest, ShortRecordingsKeepOlderSamples)
{
    // Exactly 2,097 bytes: range 0..0, the one window read whole, the
    // samples behind it keep their values.
    std::fill(form->samples(), form->samples() + 1024, 0x11);
    // 2,097 - 1,536 - 561 is 0, the smallest size that still gives a valid maximum. The fill value
    // marks what the read did not touch: index 560 is the last fresh sample, 561 the first old
    // one.
    openBytes(recording(2097, ramp), "a.wav");
    EXPECT_EQ(form->Track1->model().max(), 0);
    EXPECT_EQ(form->samples()[560], ramp(560));
    EXPECT_EQ(form->samples()[561], 0x11);
    form->Button7->click();

    // 2,096 bytes: the maximum stays as it was (0 now), 560 fresh samples.
    std::fill(form->samples(), form->samples() + 1024, 0x22);
    // One byte less would make the maximum -1. The control ignores a maximum below its minimum, so
    // the earlier 0 remains.
    openBytes(recording(2096, ramp), "b.wav");
    EXPECT_EQ(form->Track1->model().max(), 0);
    EXPECT_EQ(form->samples()[559], ramp(559));
    EXPECT_EQ(form->samples()[560], 0x22);
    form->Button7->click();

    // 1,536 bytes: nothing to read, no error.
    std::fill(form->samples(), form->samples() + 1024, 0x33);
    openBytes(std::vector<uint8_t>(1536, 9), "c.wav");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form->samples()[0], 0x33);
    // The window is drawn from the buffer even when nothing was read: the old value 0x33 is 51 and
    // lands on row 25.
    EXPECT_EQ(form->Image1->canvas().pixel(0, 0x33 / 2), colour::aqua);
}

TEST_F(FormTest, FirstOpenOfShortFileKeepsRangeTen)
{
    // 464 samples are fewer than one window, so the computed maximum would be -97 and is ignored.
    // The control keeps the 10 it had at start.
    openBytes(recording(2000, ramp));
    EXPECT_EQ(form->Track1->model().max(), 10);
    form->Track1->onUserScroll(10); // reads past the end: nothing, no error
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormTest, OpenClampsAPositionBeyondTheNewRange)
{
    std::string big = dir.file("big.wav");
    writeBytes(big, recording(1536 + 561 + 500, ramp));
    open(big);
    // This position survives the close and lies outside the next recording's range of 0 to 100.
    form->Track1->model().setPosition(400);
    form->Button7->click();
    std::string small = dir.file("small.wav");
    // A different pattern from ramp, so samples left from the first recording can't pass for the
    // new ones.
    writeBytes(small, recording(1536 + 561 + 100, [](size_t i) { return uint8_t(255 - i % 200); }));
    ChangeCounter count(form->Track1->model());
    open(small);
    EXPECT_EQ(form->Track1->model().position(), 100);
    // Setting the new maximum moves the track from 400 to 100, and that notification reads the
    // window there.
    EXPECT_EQ(count.calls, 1) << "the clamped move re-read the last window";
    // Sample 100 is 155, while the start of the recording would give 255, so the value tells which
    // window is in the buffer.
    EXPECT_EQ(form->samples()[0], uint8_t(255 - 100 % 200))
        << "Open's own read found nothing more and left the last window";
}

TEST_F(FormTest, RecordingBeyondTheTrackSaysTheRestIsNotRead)
{
    // A sparse file of 2.5 GB: its windows read as zeros and cost no disk.
    const std::string path = dir.file("long.wav");
    writeBytes(path, recording(4096, ramp));
    // Growing the file keeps its first 4,096 bytes, so the first window still holds the ramp.
    std::filesystem::resize_file(path, 2'500'000'000);
    open(path);
    // The full range would be 2,499,997,903, more than a 32-bit int can hold. The track stops
    // 2,048 below the largest int, 2,147,483,647.
    EXPECT_EQ(form->Track1->model().max(), 2147481599);
    EXPECT_EQ(form->samples()[0], ramp(0)) << "the first window is read as for any recording";
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{kBeyondTrackNotice});

    form->Button7->click();
    // Forgets the notice of the long recording, so the final check sees only what the second open
    // brings.
    dialogs.boxes.clear();
    writeBytes(path, recording(4096, ramp)); // an ordinary length: no notice
    open(path);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormTest, OpenWithinTheRangeReadsFromTheStart)
{
    std::string path = dir.file("r.wav");
    writeBytes(path, recording(1536 + 561 + 500, ramp));
    // 5 lies within the starting range of 0 to 10, so the move is accepted although there is
    // nothing to read.
    form->Track1->onUserScroll(5); // no recording: error, track moved
    dialogs.boxes.clear();
    ChangeCounter count(form->Track1->model());
    open(path);
    // The range grows to 500 around position 5, so nothing is clamped and the handler does not
    // run. The track then shows 5 while the buffer starts at sample 0.
    EXPECT_EQ(count.calls, 0);
    EXPECT_EQ(form->Track1->model().position(), 5);
    EXPECT_EQ(form->samples()[0], ramp(0)) << "Open reads the window at byte 1536";
}

TEST_F(FormTest, DrawOffOnlyReads)
{
    std::string path = dir.file("r.wav");
    writeBytes(path, recording(1536 + 561 + 500, ramp));
    open(path);
    // Row 1, where the first sample was drawn. After the move the first sample is 191, which
    // belongs on row 95, so a redraw would change this pixel.
    Rgb before = form->Image1->canvas().pixel(0, ramp(0) / 2);
    form->cb_kresli->setChecked(false);
    form->Track1->model().setPosition(100);
    EXPECT_EQ(form->samples()[0], ramp(100));
    EXPECT_EQ(form->Image1->canvas().pixel(0, ramp(0) / 2), before)
        << "the image keeps its picture";
    // Holds only when the level is 0 or 1, as any higher bit would make the two sides differ.
    EXPECT_EQ(form->levels()[0], 0u + (form->levels()[0] & 1)) << "marks are still made";
}

TEST_F(FormTest, MovingWithoutRecordingDrawsNothing)
{
    // The handler fails before it draws, so the image still has no bitmap at all.
    form->Track1->onUserScroll(3);
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"File not open."});
    EXPECT_FALSE(form->Image1->canvas().hasBitmap());
}

// The cases follow one rule: a full stop is added when the last character sorts after '.' in
// ASCII. Letters, digits and '?' do; '.', '-' and ')' do not, and an empty text stays empty.
TEST(ErrorBox, AddsFullStopAfterLettersAndDigits)
{
    EXPECT_EQ(errorBoxText("File not found"), "File not found.");
    EXPECT_EQ(errorBoxText("'---' is not a valid integer value"),
              "'---' is not a valid integer value.");
    EXPECT_EQ(errorBoxText("count 7"), "count 7.");
    EXPECT_EQ(errorBoxText("done."), "done.");
    EXPECT_EQ(errorBoxText("what?"), "what?.") << "'?' sorts after '.'";
    EXPECT_EQ(errorBoxText("a-"), "a-") << "'-' sorts before '.'";
    EXPECT_EQ(errorBoxText("(x)"), "(x)");
    EXPECT_EQ(errorBoxText(""), "");
}
