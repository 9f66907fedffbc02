#include "session/session.h"
#include "views/symbol_grid.h"

#include <gtest/gtest.h>

#include <memory>

namespace t2000 {
namespace {

constexpr int kWidth = 545;
constexpr int kHeight = 105;

class SymbolGridTest : public ::testing::Test {
protected:
    struct {
        std::string bits;
    } st;
    SymbolRange sel;
    int cellsperrow = 0;
    Canvas ibits{kWidth, kHeight};

    void show(Canvas &c, int start) { cellsperrow = showBits(st.bits, sel, c, start); }

    // Inside pixel of the cell in column c, row r (never overdrawn by a frame).
    Rgb fillAt(int c, int r) const { return ibits.pixel(7 * c + 3, 7 * r + 3); }
    // The cell's left frame line, which carries its own frame colour.
    Rgb leftLine(int c, int r) const { return ibits.pixel(7 * c, 7 * r + 3); }
    Rgb topLine(int c, int r) const { return ibits.pixel(7 * c + 3, 7 * r); }
};

TEST_F(SymbolGridTest, CellColoursByCharacterAndBlackPastTheEnd)
{
    st.bits = "0125x";
    sel.start = 100; // no frames on the first cells
    sel.length = 0;
    show(ibits, 0);

    EXPECT_EQ(cellsperrow, 77);
    EXPECT_EQ(fillAt(0, 0), colour::green);
    EXPECT_EQ(fillAt(1, 0), colour::red);
    EXPECT_EQ(fillAt(2, 0), colour::lime);
    EXPECT_EQ(fillAt(3, 0), colour::aqua);
    EXPECT_EQ(fillAt(4, 0), colour::aqua); // any other character
    EXPECT_EQ(fillAt(5, 0), colour::black);
    EXPECT_EQ(fillAt(76, 14), colour::black);
    // Whole 6 x 6 square of a cell, and the inside of its frame, in the cell colour.
    for (int y = 1; y <= 6; ++y)
        for (int x = 8; x <= 13; ++x)
            EXPECT_EQ(ibits.pixel(x, y), colour::red) << x << "," << y;
    EXPECT_EQ(leftLine(1, 0), colour::black);
    EXPECT_EQ(topLine(1, 0), colour::black);
}

TEST_F(SymbolGridTest, FramedRangeIncludesBothEndsAndSharesBorders)
{
    st.bits = std::string(200, '0');
    sel.start = 78; // row 1, column 1
    sel.length = 2; // indexes 78, 79, 80
    show(ibits, 0);

    EXPECT_EQ(leftLine(0, 1), colour::black); // index 77
    EXPECT_EQ(leftLine(1, 1), colour::white);
    EXPECT_EQ(topLine(1, 1), colour::white);
    EXPECT_EQ(leftLine(3, 1), colour::white); // index 80 = selstart + sellen
    EXPECT_EQ(leftLine(4, 1), colour::black); // index 81
    // The right line of framed cell 80 is the left line of unframed cell 81,
    // drawn later in black; its bottom line is the top line of cell 157 below.
    EXPECT_EQ(ibits.pixel(7 * 4, 7 + 3), colour::black);
    EXPECT_EQ(ibits.pixel(7 * 3 + 3, 14), colour::black);
    // Conversely the unframed cell 77's right line is overdrawn white by cell 78.
    EXPECT_EQ(ibits.pixel(7, 7 + 3), colour::white);
    // A corner shared by four cells belongs to the last one drawn (index 156).
    EXPECT_EQ(ibits.pixel(7 * 2, 14), colour::black);
    // The cell's fill is unaffected by the frame.
    EXPECT_EQ(fillAt(2, 1), colour::green);
}

TEST_F(SymbolGridTest, EmptyStringFramesIndexZeroOnly)
{
    show(ibits, 0);
    EXPECT_EQ(fillAt(0, 0), colour::black);
    EXPECT_EQ(leftLine(0, 0), colour::white);
    EXPECT_EQ(topLine(0, 0), colour::white);
    // Its right line is cell 1's black left line, the bottom line cell 77's top.
    EXPECT_EQ(ibits.pixel(7, 3), colour::black);
    EXPECT_EQ(ibits.pixel(3, 7), colour::black);
    EXPECT_EQ(leftLine(1, 0), colour::black);
}

TEST_F(SymbolGridTest, StartSelectsTopLeftSymbol)
{
    st.bits = std::string(77, '0') + "15";
    sel.start = -10;
    show(ibits, 77);
    EXPECT_EQ(fillAt(0, 0), colour::red);
    EXPECT_EQ(fillAt(1, 0), colour::aqua);
    EXPECT_EQ(fillAt(2, 0), colour::black);
    EXPECT_EQ(fillAt(0, 1), colour::black);
}

TEST_F(SymbolGridTest, StartBeyondLastSymbolDrawsAllBlack)
{
    st.bits = "0101";
    sel.start = 0;
    sel.length = 3;
    show(ibits, 77 * 5);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 540; ++x)
            ASSERT_EQ(ibits.pixel(x, y), colour::black) << x << "," << y;
}

TEST_F(SymbolGridTest, RightStripIsNeverDrawn)
{
    ibits.brush = colour::buttonFace;
    ibits.fillRect(0, 0, kWidth, kHeight);
    st.bits = std::string(2000, '1');
    sel.start = 0;
    sel.length = 2000;
    show(ibits, 0);
    for (int y = 0; y < kHeight; ++y) {
        EXPECT_EQ(ibits.pixel(539, y), colour::white) << y; // last column's right line
        for (int x = 540; x < kWidth; ++x)
            ASSERT_EQ(ibits.pixel(x, y), colour::buttonFace) << x << "," << y;
    }
    // The last row's bottom line (y = 105) is outside; y = 104 is still inside.
    EXPECT_EQ(ibits.pixel(3, 104), colour::red);
    EXPECT_EQ(ibits.pixel(3, 98), colour::white);
}

TEST_F(SymbolGridTest, CellsPerRowFollowsCanvasWidth)
{
    Canvas narrow(20, 14);
    st.bits = "01";
    show(narrow, 0);
    EXPECT_EQ(cellsperrow, 2);
    show(ibits, 0);
    EXPECT_EQ(cellsperrow, 77);
}

TEST(GridClickIndex, MapsPixelsToOneBasedSymbolNumbers)
{
    struct Case {
        int x, y, scroll, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 1},
        {6, 6, 0, 1},
        {7, 0, 0, 2},  // border line counts to the right
        {0, 7, 0, 78}, // border line counts below
        {538, 0, 0, 77},
        {539, 0, 0, 78},
        {544, 0, 0, 78}, // next row's first symbol
        {544, 104, 0, 77 * 15 + 1},
        {3, 3, 2, 155},
        {10, 10, 1, 156},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gridClickIndex(c.x, c.y, c.scroll, 77), c.expected)
            << c.x << "," << c.y << " scroll " << c.scroll;
    // Before the first draw cellsperrow is 0: only the column counts.
    EXPECT_EQ(gridClickIndex(20, 50, 3, 0), 3);
}

TEST(IsDeletable, OnlyAnExistingFive)
{
    const std::string bits = "0515";
    EXPECT_FALSE(isDeletable(bits, 0));
    EXPECT_FALSE(isDeletable(bits, 1));
    EXPECT_TRUE(isDeletable(bits, 2));
    EXPECT_FALSE(isDeletable(bits, 3));
    EXPECT_TRUE(isDeletable(bits, 4));
    EXPECT_FALSE(isDeletable(bits, 5));
    EXPECT_FALSE(isDeletable(bits, -1));
    EXPECT_FALSE(isDeletable("", 1));
}

// Deleting a symbol as the window does: from the session's symbols and from
// the grid's click table.
class DeleteSymbolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bits() = "01550";
        // make's entries: symbol k (0-based) decoded at 100 + 10k; entry 5 is
        // left over from an earlier, longer run.
        for (int k = 0; k <= 5; ++k)
            positions.set(k, 100 + 10 * k);
    }
    std::string &bits() { return session.state().bits; }
    void deleteSymbol(int idx)
    {
        session.deleteSymbol(idx);
        positions.remove(idx);
    }
    // Where a press on the symbol with 1-based number n moves the track bar.
    int32_t clickTarget(int n) const { return positions.get(n); }

    Session session;
    Positions positions;
};

TEST_F(DeleteSymbolTest, TwoFivesInARowNeedTwoDeletionsAtTheSameIndex)
{
    ASSERT_TRUE(isDeletable(bits(), 3));
    deleteSymbol(3);
    EXPECT_EQ(bits(), "0150");
    EXPECT_TRUE(isDeletable(bits(), 3));
    deleteSymbol(3);
    EXPECT_EQ(bits(), "010");
}

TEST_F(DeleteSymbolTest, OtherSymbolsKeepTheirPositions)
{
    // 1-based symbols 1, 2, 4, 5 read entries 1, 2, 4, 5 before the deletion.
    const int32_t before[] = {clickTarget(1), clickTarget(2), clickTarget(4), clickTarget(5)};
    deleteSymbol(3);
    ASSERT_EQ(bits(), "0150");
    EXPECT_EQ(clickTarget(1), before[0]);
    EXPECT_EQ(clickTarget(2), before[1]);
    EXPECT_EQ(clickTarget(3), before[2]); // the old 4th symbol
    EXPECT_EQ(clickTarget(4), before[3]); // the old 5th symbol
    EXPECT_EQ(positions.get(0), 100);
    EXPECT_EQ(positions.get(5), 0); // the zero behind the written entries moved down
}

TEST_F(DeleteSymbolTest, PastTheEndLeavesSymbolsAndTheirPositions)
{
    deleteSymbol(5); // the last symbol
    ASSERT_EQ(bits(), "0155");
    const int32_t before[] = {clickTarget(1), clickTarget(2), clickTarget(3), clickTarget(4)};
    deleteSymbol(5); // pressed again: nothing left at that number
    EXPECT_EQ(bits(), "0155");
    deleteSymbol(100);
    EXPECT_EQ(bits(), "0155");
    EXPECT_EQ(clickTarget(2), before[1]);
    EXPECT_EQ(clickTarget(3), before[2]);
    EXPECT_EQ(clickTarget(4), before[3]);
}

// The session's own places follow a deletion so that every remaining
// symbol's pulse is still found where it was.
TEST_F(DeleteSymbolTest, PulsesOfTheOtherSymbolsStayWhereTheyWere)
{
    session.state().windows.assign({1492, 1500, 1510, 1520, 1530});
    std::vector<int64_t> pulses;
    for (int64_t k : {0, 1, 3})
        pulses.push_back(symbolSample(session.state(), k));
    deleteSymbol(3); // the 1-based 3rd symbol, a "5"
    ASSERT_EQ(bits(), "0150");
    EXPECT_EQ(symbolSample(session.state(), 0), pulses[0]);
    EXPECT_EQ(symbolSample(session.state(), 1), pulses[1]);
    EXPECT_EQ(symbolSample(session.state(), 2), pulses[2]); // the old 4th symbol
}

TEST(DeleteSymbolTable, LastEntryOfThePositionTableStays)
{
    Positions positions;
    constexpr int64_t last = static_cast<int64_t>(Positions::kTableSize) - 1; // 524,280
    positions.set(last, 7);
    positions.set(last - 1, 5);

    positions.remove(last); // nothing moves at the last entry
    EXPECT_EQ(positions.get(last - 1), 5);
    EXPECT_EQ(positions.get(last), 7);

    positions.remove(last - 1);
    EXPECT_EQ(positions.get(last - 1), 7);
    EXPECT_EQ(positions.get(last), 7); // moved down and also stays
}

} // namespace
} // namespace t2000
