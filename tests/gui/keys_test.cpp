// The keyboard as a user drives it: key events go to the widget that has the
// focus in the active window. Tab and Shift+Tab pass through the block list
// without selecting a row; the track bar's keys move it the way the
// platform's track bar does.
#include "gui/form_fixture.h"

#include "support/tapes.h"
#include "synth/synth.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace t2000;
using namespace t2000::test;

namespace {

uint8_t ramp(size_t i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

} // namespace

class KeysTest : public FormTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(activate()); }
    static void shiftTab() { key(Qt::Key_Backtab, Qt::ShiftModifier); }

    void loadAndFind(const synth::Tape &t)
    {
        std::string path = dir.file("tape.wav");
        synth::writeFile(path, synth::synthesize(t, {}).wav);
        form->cb_kresli->setChecked(false);
        openAndMake(path);
        form->Button4->click();
        ASSERT_FALSE(form->sg1->cell(0, 1).isEmpty());
        ASSERT_NE(form->sg1->cell(0, 1), "---");
    }

    // The grid's texts, the current cell and the highlighted range: what a
    // block check would change.
    struct GridState {
        std::vector<QString> cells;
        int row, col, selstart, sellen;
        bool operator==(const GridState &) const = default;
    };
    GridState gridState() const
    {
        GridState s{{},
                    form->sg1->currentGridRow(),
                    form->sg1->currentColumn(),
                    form->selstart,
                    form->sellen};
        for (int r = 1; r < 10; ++r)
            for (int c = 0; c < 3; ++c)
                s.cells.push_back(form->sg1->cell(c, r));
        return s;
    }

    // Walks Memo2 -> sg1 -> to XEX by Tab and back by Shift+Tab, checking
    // that no box is shown and no row is checked on the way.
    void tabThroughGrid()
    {
        GridState before = gridState();
        size_t boxes = dialogs.boxes.size();
        form->Memo2->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), form->Memo2);

        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), form->sg1) << "Tab from the memo";
        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), form->Button5) << "Tab from the grid";
        shiftTab();
        EXPECT_EQ(QApplication::focusWidget(), form->sg1) << "Shift+Tab from to XEX";
        shiftTab();
        EXPECT_EQ(QApplication::focusWidget(), form->Memo2) << "Shift+Tab from the grid";

        EXPECT_EQ(dialogs.boxes.size(), boxes) << "no box shown";
        EXPECT_TRUE(gridState() == before) << "no row selected or checked";
    }
};

TEST_F(KeysTest, TabLeavesAnEmptyGridWithoutABox)
{
    tabThroughGrid();
}

TEST_F(KeysTest, TabLeavesAFilledGridWithoutCheckingARow)
{
    // A good block and one that runs past the end of the symbols: a check of
    // the first would fill its row, of the second show a box.
    for (size_t count : {40, 3000}) {
        SCOPED_TRACE(count);
        synth::Tape t = sampleTape(0, 40);
        if (count != 40)
            t.countOverride = static_cast<uint16_t>(count);
        ASSERT_NO_FATAL_FAILURE(loadAndFind(t));
        ASSERT_NO_FATAL_FAILURE(tabThroughGrid());
        if (form->wav.isOpen())
            form->Button7->click();
    }
}

TEST_F(KeysTest, ArrowKeysStillSelectAfterTabbingIn)
{
    ASSERT_NO_FATAL_FAILURE(loadAndFind(sampleTape(0, 40)));
    form->Memo2->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->sg1);
    ASSERT_EQ(form->sg1->cell(1, 1), "---") << "Find header's placeholder";
    // Right moves to column 1 of row 1: a keyboard move checks the row.
    key(Qt::Key_Right);
    EXPECT_EQ(form->sg1->currentColumn(), 1);
    EXPECT_TRUE(form->sg1->cell(1, 1).startsWith("$"));
    EXPECT_EQ(form->sg1->cell(1, 1), form->sg1->cell(2, 1));
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(KeysTest, TrackBarKeysMoveLikeThePlatformsTrackBar)
{
    std::vector<uint8_t> rec(1536 + 561 + 100, 0xAA);
    for (size_t i = 1536; i < rec.size(); ++i)
        rec[i] = ramp(i - 1536);
    std::string path = dir.file("r.wav");
    writeBytes(path, rec);
    open(path);
    ASSERT_EQ(form->Track1->model().max(), 100);

    RangeControl &model = form->Track1->model();
    int calls = 0;
    std::function<void()> handler = model.onChange;
    model.onChange = [&] {
        ++calls;
        handler();
    };

    struct Case {
        Qt::Key key;
        int from, to;
    };
    const Case cases[] = {
        {Qt::Key_PageDown, 10, 12}, {Qt::Key_PageUp, 10, 8}, {Qt::Key_PageDown, 99, 100},
        {Qt::Key_PageUp, 1, 0},     {Qt::Key_Right, 10, 15}, {Qt::Key_Down, 10, 15},
        {Qt::Key_Left, 10, 5},      {Qt::Key_Up, 10, 5},     {Qt::Key_Home, 10, 0},
        {Qt::Key_End, 10, 100},
    };
    form->Track1->setFocus(Qt::OtherFocusReason);
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        SCOPED_TRACE(c.from);
        model.setPosition(c.from);
        ASSERT_EQ(QApplication::focusWidget(), form->Track1);
        calls = 0;
        QTest::keyPress(QApplication::focusWidget(), c.key);
        EXPECT_EQ(model.position(), c.to);
        EXPECT_EQ(form->Track1->value(), c.to) << "the thumb shows the position";
        EXPECT_EQ(calls, 1) << "the step runs the change handler once";
        EXPECT_EQ(form->samples()[0], ramp(static_cast<size_t>(c.to)))
            << "the window is read at the new position";
        QTest::keyRelease(QApplication::focusWidget(), c.key);
        EXPECT_EQ(model.position(), c.to);
        EXPECT_EQ(calls, 2) << "the release ends the move with one more notification";
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    model.onChange = handler;
}
