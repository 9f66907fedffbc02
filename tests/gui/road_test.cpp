// The road of one recording through the window: make, Find header, the block
// list, selecting a block, repairing the symbol string with the grid, and
// writing out.xex or out.tba — on synthesized tapes of every variant.
#include "gui/form_fixture.h"

#include "support/tapes.h"
#include "synth/synth.h"
#include "views/canvas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

using namespace t2000;
using namespace t2000::test;

namespace {

// The sample tape with a name that ends in an end-of-line byte.
synth::Tape tape(int variant, size_t bytes = 300)
{
    synth::Tape t = sampleTape(variant, bytes);
    t.name = {'G', 'A', 'M', 'E', 0x9B};
    return t;
}

std::string hex4(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

std::string wordLine(const std::string &label, unsigned v)
{
    return label + hex4(v) + " (" + std::to_string(v) + ")";
}

std::string byteLine(const std::string &label, unsigned v)
{
    return label + hex4(v).substr(2) + " (" + std::to_string(v) + ")";
}

std::string cell(uint8_t b)
{
    return "$" + hex4(b).substr(2) + " (" + std::to_string(b) + ")";
}

uint8_t xorAll(const std::vector<uint8_t> &v, size_t from, size_t to)
{
    uint8_t x = 0;
    for (size_t i = from; i < to; ++i)
        x ^= v[i];
    return x;
}

} // namespace

class RoadTest : public FormTest {
protected:
    synth::Recording load(const synth::Tape &t, const synth::Signal &s = {})
    {
        synth::Recording rec = synth::synthesize(t, s);
        std::string path = dir.file("tape" + std::to_string(++n_) + ".wav");
        synth::writeFile(path, rec.wav);
        form->cb_kresli->setChecked(false);
        if (form->wav.isOpen())
            form->Button7->click();
        openAndMake(path);
        return rec;
    }
    void pick(int item)
    {
        form->cb_header->setCurrentIndex(item);
        emit form->cb_header->activated(item);
    }
    // Index of the recording's symbol i in the walked symbol string.
    static int walkIndex(const synth::Recording &rec, size_t i)
    {
        size_t first = 0;
        while (rec.pulseStart[first] <= 1536)
            ++first;
        return static_cast<int>(i - first);
    }

private:
    int n_ = 0;
};

TEST_F(RoadTest, EveryVariantWritesTheBytesOnTheTape)
{
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        synth::Tape t = tape(variant);
        synth::Recording rec = load(t);
        ASSERT_EQ(form->bits, rec.expectedWalk());
        pick(variant);
        form->Button4->click();
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;

        std::vector<uint8_t> hb = synth::headerBytes(t);
        uint8_t crc = hb.back();
        std::vector<std::string> memo;
        if (variant < 3) {
            memo = {wordLine("FROM:   $", t.from), wordLine("BYTES:  $", unsigned(t.data.size())),
                    wordLine("START:  $", t.start), byteLine("CRC:    $", crc),
                    byteLine("CALC:   $", crc)};
        } else {
            const char *labels[] = {"LOMEM:  $", "VNT:    $", "VNTE:   $",
                                    "VVT:    $", "STMTAB: $", "STMCUR: $"};
            for (int w = 0; w < 6; ++w)
                memo.push_back(wordLine(labels[w], t.basicWords[w]));
            memo.push_back(wordLine("STARP:  $", unsigned(t.data.size())));
            memo.push_back(byteLine("CRC:    $", crc));
            memo.push_back(byteLine("CALC:   $", crc));
        }
        EXPECT_EQ(memoLines(), memo);
        EXPECT_EQ(crc, xorAll(hb, 0, hb.size() - 1) ^ 0) << "synthesized check byte";

        // The name is drawn: black glyph pixels on white, one line.
        const Canvas &name = form->i_name->canvas();
        ASSERT_TRUE(name.hasBitmap());
        int black = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x)
                black += name.pixel(x, y) == colour::black;
        EXPECT_GT(black, 20);
        EXPECT_EQ(name.pixel(40, 4), colour::white) << "drawing stops at $9B";

        int block = walkIndex(rec, rec.blockIndex);
        ASSERT_EQ(form->sg1->cell(0, 1).toStdString(), std::to_string(block));
        clickGridCell(0, 1);
        std::vector<uint8_t> bb = synth::blockBytes(t);
        EXPECT_EQ(form->sg1->cell(1, 1).toStdString(), cell(bb.back()));
        EXPECT_EQ(form->sg1->cell(2, 1).toStdString(), cell(bb.back()));
        EXPECT_EQ(form->selstart, block + 10);

        if (variant < 3) {
            ASSERT_TRUE(form->Button5->isEnabled());
            form->Button5->click();
            EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(t));
        } else {
            ASSERT_TRUE(form->b_TBA->isEnabled());
            form->b_TBA->click();
            EXPECT_EQ(readBytes(dir.file("out.tba")), expectedOutput(t));
        }
        EXPECT_EQ(dialogs.beeps, variant + 1);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(RoadTest, DemoRecordingRoundTrips)
{
    // The sample recording the build writes for new users.
    synth::Tape t = synth::demoTape();
    form->cb_kresli->setChecked(false);
    openAndMake(std::string(T2000_SAMPLES_DIR) + "/demo.wav");
    EXPECT_EQ(form->bits, synth::synthesize(t).expectedWalk());
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), T2000_SAMPLES_DIR));
    std::filesystem::current_path(dir.path()); // write out.xex in the scratch folder
    form->Button4->click();
    clickGridCell(0, 1);
    EXPECT_EQ(form->sg1->cell(1, 1), form->sg1->cell(2, 1));
    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(t));
}

TEST_F(RoadTest, DamagedBlockShowsDifferingCheckBytes)
{
    synth::Tape t = tape(0);
    synth::Recording clean = synth::synthesize(t);
    // Flip one data bit: the symbol 10 + 8 * 5 + 3 of the block.
    t.flipSymbols = {clean.blockIndex + 10 + 8 * 5 + 3};
    load(t);
    form->Button4->click();
    clickGridCell(0, 1);
    EXPECT_NE(form->sg1->cell(1, 1), form->sg1->cell(2, 1));
    // The writer does not judge: the damaged block is written as decoded.
    form->Button5->click();
    std::vector<uint8_t> out = readBytes(dir.file("out.xex"));
    std::vector<uint8_t> want = expectedOutput(tape(0));
    ASSERT_EQ(out.size(), want.size());
    EXPECT_EQ(out[12 + 5], want[12 + 5] ^ 0x10);
}

TEST_F(RoadTest, SpuriousFiveIsRepairedWithTheGrid)
{
    synth::Tape t = tape(0);
    synth::Recording clean = synth::synthesize(t);
    size_t at = clean.blockIndex + 10 + 8 * 20 + 4; // inside the data
    t.glitchAfter = {at};
    synth::Recording rec = load(t);
    ASSERT_EQ(form->bits, rec.expectedWalk());
    int five = walkIndex(rec, at + 1);
    ASSERT_EQ(form->bits[static_cast<size_t>(five)], '5');

    form->Button4->click();
    clickGridCell(0, 1);
    EXPECT_NE(form->sg1->cell(1, 1), form->sg1->cell(2, 1)) << "the extra symbol shifts the bits";

    // Scroll the grid to the row of the "5" and click its cell.
    int row = five / 77;
    form->sb_bits->model().setPosition(row);
    int pos = form->positions.get(five + 1);
    int laterPos = form->positions.get(five + 41); // what a click on symbol five + 40 reads
    clickBits((five % 77) * 7 + 3, 3);
    EXPECT_EQ(form->delbitTag, five + 1);
    EXPECT_TRUE(form->b_delbit->isEnabled());
    EXPECT_EQ(form->Track1->model().position(), pos) << "the clicked pulse is brought back";
    form->b_delbit->click();
    EXPECT_EQ(form->bits.find('5'), form->bits.size() - 1) << "only the final 5 is left";

    // A click on a later symbol, now one place further up, still goes where
    // it went before.
    int later = five + 39;
    form->sb_bits->model().setPosition(later / 77);
    clickBits((later % 77) * 7 + 3, 3);
    EXPECT_EQ(form->Track1->model().position(), laterPos);

    clickGridCell(0, 1);
    EXPECT_EQ(form->sg1->cell(1, 1), form->sg1->cell(2, 1));
    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(tape(0)));
}

TEST_F(RoadTest, GridClicksMapToSymbols)
{
    synth::Recording rec = load(tape(0, 40));
    ASSERT_GT(form->bits.size(), 300u);
    // Symbol k (0-based) on row r of the visible grid; its click reads
    // positions[k + 1] and enables delete bit exactly for a "5".
    for (int k : {0, 5, 76, 77, 150}) {
        form->sb_bits->model().setPosition(0);
        clickBits((k % 77) * 7 + 2, (k / 77) * 7 + 2);
        EXPECT_EQ(form->delbitTag, k + 1);
        EXPECT_EQ(form->Track1->model().position(), form->positions.get(k + 1));
        EXPECT_EQ(form->b_delbit->isEnabled(), form->bits[static_cast<size_t>(k)] == '5');
    }
    // x 539 to 544 gives the first symbol of the next row.
    clickBits(541, 2);
    EXPECT_EQ(form->delbitTag, 78);
    // The last symbol ("5"): its next entry was never written and reads 0.
    int last = static_cast<int>(form->bits.size()) - 1;
    form->sb_bits->model().setPosition(last / 77);
    clickBits((last % 77) * 7 + 2, 2);
    EXPECT_EQ(form->Track1->model().position(), 0);
    EXPECT_TRUE(form->b_delbit->isEnabled());
    // Past the end: no symbol, delete bit disabled.
    clickBits(76 * 7 + 2, 14 * 7 + 2);
    EXPECT_FALSE(form->b_delbit->isEnabled());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(RoadTest, DeletingTwoFivesTakesTwoPresses)
{
    synth::Tape t = tape(0, 40);
    synth::Recording clean = synth::synthesize(t);
    t.glitchAfter = {clean.blockIndex + 30};
    synth::Recording rec = load(t);
    int five = walkIndex(rec, clean.blockIndex + 31);
    ASSERT_EQ(form->bits[static_cast<size_t>(five)], '5');
    form->bits.insert(static_cast<size_t>(five), "5"); // two in a row
    std::string before = form->bits;
    form->sb_bits->model().setPosition(five / 77);
    clickBits((five % 77) * 7 + 3, 3);
    form->b_delbit->click();
    EXPECT_EQ(form->bits.size(), before.size() - 1);
    EXPECT_TRUE(form->b_delbit->isEnabled()) << "stays enabled with the same index";
    form->b_delbit->click();
    EXPECT_EQ(form->bits.size(), before.size() - 2);
    EXPECT_NE(form->bits[static_cast<size_t>(five)], '5');
}

TEST_F(RoadTest, FailuresAndNotices)
{
    // No header on a plain tone.
    synth::Tape t = tape(0, 40);
    synth::Recording rec = load(t);
    std::string bits = form->bits;
    form->bits = std::string(3000, '1');
    form->Button4->click();
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{"Header not found"});
    EXPECT_EQ(form->blocksync, "1011111111");
    EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
    form->bits = bits;
    dialogs.boxes.clear();

    // A selection of an empty row: the conversion message, with its full stop.
    form->Button4->click();
    clickGridCell(0, 2);
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"'' is not a valid integer value."});
    EXPECT_NE(form->sg1->currentRow(), 1) << "the current cell stays where it was";
    dialogs.boxes.clear();

    // A header stating more bytes than the tape holds.
    t.countOverride = 2000;
    load(t);
    form->Button4->click();
    clickGridCell(0, 1);
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{"Incorect start, or data loss"});
    EXPECT_EQ(form->badstart, 0) << "the check that follows clears it";
    EXPECT_EQ(form->sg1->cell(1, 1), "---") << "the row keeps the texts the block list left";
    dialogs.boxes.clear();

    // An output name that cannot be created: the error, no beep.
    std::filesystem::create_directory(dir.file("out.xex"));
    form->Button5->click();
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"Access denied."});
    EXPECT_EQ(dialogs.beeps, 0);
}

TEST_F(RoadTest, EmptyRegionListsNothing)
{
    synth::Tape t = tape(0, 40);
    load(t);
    form->bits.resize(form->bits.size() / 2); // the block is gone
    form->Button4->click();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(form->sg1->cell(c, 1), "---");
    clickGridCell(0, 1);
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"'---' is not a valid integer value."});
}

TEST_F(RoadTest, SecondWriteReplacesTheFile)
{
    load(tape(0, 100));
    form->Button4->click();
    clickGridCell(0, 1);
    writeBytes(dir.file("out.xex"), std::vector<uint8_t>(5000, 0x77));
    form->Button5->click();
    EXPECT_EQ(readBytes(dir.file("out.xex")), expectedOutput(tape(0, 100)));
}

TEST_F(RoadTest, GridSelectionByMouseAndKeyboard)
{
    // Two good blocks: the tape's own and a copy of it further on.
    synth::Tape t = tape(0, 40);
    load(t);
    form->Button4->click();
    int first = std::stoi(form->sg1->cell(0, 1).toStdString());
    size_t blockLen = 10 + 8 * 40 + 8;
    std::string block = form->bits.substr(static_cast<size_t>(first), blockLen);
    int second = first + static_cast<int>(blockLen) + 20;
    form->bits = form->bits.substr(0, static_cast<size_t>(first) + blockLen) +
                 std::string(20, '1') + block + "5";
    form->Button4->click();
    ASSERT_EQ(form->sg1->cell(0, 2).toStdString(), std::to_string(second));

    clickGridCell(0, 1);
    QString crc = form->sg1->cell(1, 1);
    ASSERT_FALSE(crc.isEmpty());
    // A click on the cell that is current already checks the block again.
    form->sg1->setCell(1, 1, "x");
    clickGridCell(0, 1);
    EXPECT_EQ(form->sg1->cell(1, 1), crc);
    // The arrow key moves to the next row and checks its block.
    form->sg1->setFocus();
    QTest::keyClick(form->sg1, Qt::Key_Down);
    EXPECT_EQ(form->sg1->currentGridRow(), 2);
    EXPECT_EQ(form->sg1->cell(1, 2), form->sg1->cell(2, 2));
    EXPECT_FALSE(form->sg1->cell(1, 2).isEmpty());
    EXPECT_EQ(form->selstart, second + 10);
    // Down again: row 3 is empty, the conversion fails, the cell stays.
    QTest::keyClick(form->sg1, Qt::Key_Down);
    EXPECT_EQ(form->sg1->currentGridRow(), 2);
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"'' is not a valid integer value."});
}

TEST_F(RoadTest, BlockListShowsNineRowsAndKeepsOlderOnes)
{
    load(tape(0, 40));
    form->Button4->click();
    int first = std::stoi(form->sg1->cell(0, 1).toStdString());
    // Eleven syncs in a row from the first: rows 1 to 9 list the first nine.
    std::string bits = form->bits;
    std::string eleven;
    for (int k = 0; k < 11; ++k)
        eleven += "1011111111";
    form->bits = bits.substr(0, static_cast<size_t>(first)) + eleven +
                 bits.substr(static_cast<size_t>(first));
    form->Button4->click();
    for (int row = 1; row <= 9; ++row)
        EXPECT_EQ(form->sg1->cell(0, row).toStdString(), std::to_string(first + 10 * (row - 1)))
            << row;
    EXPECT_EQ(form->sg1->rowCount(), 9) << "nine candidate rows below the heading";

    // Fewer occurrences the next time: the surplus rows keep their texts.
    form->bits = bits;
    form->Button4->click();
    EXPECT_EQ(form->sg1->cell(0, 1).toStdString(), std::to_string(first));
    EXPECT_EQ(form->sg1->cell(0, 5).toStdString(), std::to_string(first + 40));
}

TEST_F(RoadTest, IncorrectStartStillSelectsTheCell)
{
    synth::Tape t = tape(0, 40);
    t.countOverride = 3000;
    load(t);
    form->Button4->click();
    clickGridCell(0, 1);
    EXPECT_EQ(dialogs.notices(), std::vector<std::string>{"Incorect start, or data loss"});
    EXPECT_EQ(form->sg1->currentGridRow(), 1);
    EXPECT_EQ(form->sellen, 3000 * 8);
}
