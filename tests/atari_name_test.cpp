/*
 * Checks how Atari character codes become glyph numbers, where the font file is looked up, and
 * which pixels a name leaves on a canvas. The drawing tests share a fixture that writes a numbered
 * font to a temporary folder and paints the canvas red, then read cells back as font bytes and
 * compare them. Failure cases also check the error, the pixels left behind and the open file
 * count. The last test runs on the real font instead of the numbered one.
 */
#include "views/atari_name.h"

#include "core/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

namespace t2000 {
namespace {

// Larger than the area names fill, 38 cells of 8 pixels (304) by three lines (24), so the tests
// can check that the rest stays white.
constexpr int kWidth = 449;
constexpr int kHeight = 33;

std::array<uint8_t, 256> atasciiTable()
{
    std::array<uint8_t, 256> table{};
    doAtascii(table);
    return table;
}

TEST(DoAtascii, ConvertsEveryRangeAndKeepsTheInverseBit)
{
    const auto table = atasciiTable();
    // The pairs sit at the ends of each range: $00-$1F moves up by $40, $20-$5F down by $20,
    // $60-$7F stays. Bit 7 passes through: 193 is 128 + 65, 65 gives 33, and 33 + 128 is 161.
    const std::pair<int, int> cases[] = {
        {0x00, 0x40}, {0x1F, 0x5F}, {0x20, 0x00}, {0x5F, 0x3F}, {0x60, 0x60}, {0x7F, 0x7F},
        {0x80, 0xC0}, {0x9F, 0xDF}, {0xA0, 0x80}, {0xDF, 0xBF}, {0xE0, 0xE0}, {0xFF, 0xFF},
        {32, 0},      {65, 33},     {97, 97},     {0, 64},      {27, 91},     {193, 161},
    };
    for (auto [code, internal] : cases)
        EXPECT_EQ(table[code], internal) << "ATASCII " << code;
    // The conversion is a permutation, so no two codes share a glyph.
    std::set<int> seen(table.begin(), table.end());
    EXPECT_EQ(seen.size(), 256u);
}

TEST(FontPath, DirectoryWithSeparatorThenLiteralName)
{
    // The directory keeps its trailing slash and the appended name brings its own, hence the
    // double slash.
    EXPECT_EQ(fontPath("/opt/t2000/bin/t2000"), "/opt/t2000/bin//Default.fnt");
    EXPECT_EQ(fontPath("/t2000"), "//Default.fnt");
    EXPECT_EQ(fontPath("t2000"), "/Default.fnt");
}

// In the build tree the font lies beside the program; installed, in the data
// folder beside the programs' folder.
TEST(FontPath, BesideTheProgramElseInstalled)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "share/t2000");
    const std::string program = dir.file("bin/t2000");
    // Results are compared as strings, not as paths, so the double slash has to be spelled out
    // here too.
    const std::string beside = dir.file("bin//Default.fnt");
    const std::string installed = dir.file("bin/") + kInstalledFontDir + "/Default.fnt";
    EXPECT_EQ(std::string(kInstalledFontDir), "../share/t2000");

    // The folder passes through three states, no font, installed only, then both; only the last
    // one shows which place wins.
    EXPECT_EQ(findFont(program), beside) << "neither: the error names the place beside";
    test::writeBytes(dir.file("share/t2000/Default.fnt"), {1});
    EXPECT_EQ(findFont(program), installed);
    test::writeBytes(dir.file("bin/Default.fnt"), {2});
    EXPECT_EQ(findFont(program), beside) << "the one beside comes first";
}

// A font whose glyph g has g in its top row, so every drawn cell tells which
// glyph it shows, and a few fixed rows below.
std::vector<uint8_t> numberedFont(size_t size = 1024)
{
    std::vector<uint8_t> font(size);
    for (size_t i = 0; i < size; ++i) {
        // Eight bytes per glyph, so 1024 bytes number glyphs 0 to 127; byte 264 is the top row of
        // glyph 33. A smaller size may cut the last glyph short.
        const auto g = static_cast<uint8_t>(i / 8);
        const uint8_t rows[8] = {g, 0x80, 0x01, 0xFF, 0x00, 0xAA, 0x55, 0xF0};
        font[i] = rows[i % 8];
    }
    return font;
}

class AtariNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("Default.fnt");
        test::writeBytes(path, numberedFont());
        // Something other than white, so the initial fill shows.
        iname.brush = colour::red;
        iname.fillRect(0, 0, kWidth, kHeight);
    }

    // The glyph row as drawn in cell (col, ln): set bits are foreground.
    uint8_t drawnRow(int col, int ln, int r, bool inverse) const
    {
        uint8_t byte = 0;
        for (int k = 0; k < 8; ++k) {
            const Rgb p = iname.pixel(8 * col + k, 8 * ln + r);
            // Red left over from SetUp means the drawing never reached this pixel.
            if (p != colour::black && p != colour::white)
                ADD_FAILURE() << "pixel " << 8 * col + k << "," << 8 * ln + r << " not drawn";
            // Looking for white in an inverse cell gives back the font's own byte either way: top
            // row $21 of glyph 33 has pixels 2 and 7 black when normal, white when inverse.
            if (p == (inverse ? colour::white : colour::black))
                byte |= static_cast<uint8_t>(0x80 >> k);
        }
        return byte;
    }

    // The glyph number comes without the inverse bit: code $C1 is checked as glyph 33 with inverse
    // set, not as 161.
    void expectCell(int col, int ln, int glyph, bool inverse) const
    {
        const auto font = numberedFont();
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(drawnRow(col, ln, r, inverse), font[8 * glyph + r])
                << "cell " << col << "," << ln << " row " << r;
    }

    // The right and bottom edges are exclusive.
    bool allWhite(int x0, int y0, int x1, int y1) const
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (iname.pixel(x, y) != colour::white)
                    return false;
        return true;
    }

    // GoogleTest builds a new fixture for each test, so folder, font and canvas are not shared
    // between tests.
    test::TempDir dir;
    std::string path;
    Canvas iname{kWidth, kHeight};
    const std::array<uint8_t, 256> atascii = atasciiTable();
};

TEST_F(AtariNameTest, NormalAndInverseCharacters)
{
    // The space also ends the hex escape; an "a" directly after \xC1 would be taken as another hex
    // digit.
    atariName(iname, "A\xC1 a\x1B", atascii, path);
    expectCell(0, 0, 33, false);
    expectCell(1, 0, 33, true);                  // inverse "A": white foreground on black
    EXPECT_EQ(iname.pixel(8, 0), colour::black); // a clear bit of an inverse glyph is black
    expectCell(2, 0, 0, false);
    expectCell(3, 0, 97, false);
    expectCell(4, 0, 91, false);
    EXPECT_TRUE(allWhite(40, 0, kWidth, kHeight));
    EXPECT_TRUE(allWhite(0, 8, 40, kHeight));
}

TEST_F(AtariNameTest, EveryHighCodeIsTheInverseOfItsLowCode)
{
    for (int c = 128; c < 256; ++c) {
        if (c == 0x9B) // end of line, never drawn
            continue;
        // Built from a character list because the first name starts with code 0, which would end a
        // C string.
        const std::string name = {static_cast<char>(c - 128), static_cast<char>(c)};
        atariName(iname, name, atascii, path);
        for (int r = 0; r < 8; ++r)
            ASSERT_EQ(drawnRow(1, 0, r, true), drawnRow(0, 0, r, false))
                << "code " << c << " row " << r;
    }
}

TEST_F(AtariNameTest, EndOfLineStopsTheName)
{
    // Kept as a string of its own, since in "\x9BABC" the letters would count as hex digits of the
    // escape.
    const std::string eol = "\x9B";
    atariName(iname, eol + "ABC", atascii, path);
    EXPECT_TRUE(allWhite(0, 0, kWidth, kHeight));

    atariName(iname, "AB" + eol + "CD", atascii, path);
    expectCell(1, 0, 34, false);
    EXPECT_TRUE(allWhite(16, 0, kWidth, kHeight));
}

TEST_F(AtariNameTest, LongNameWrapsAfter38And76Characters)
{
    // Character i is ATASCII 32 + i mod 64, which is glyph i mod 64.
    std::string name;
    for (int i = 0; i < 110; ++i)
        name += static_cast<char>(32 + i % 64);
    atariName(iname, name, atascii, path);
    // Character 38 opens the second line with glyph 38, and character 76 the third with glyph 76 -
    // 64 = 12.
    for (int i = 0; i < 110; ++i)
        expectCell(i % 38, i / 38, i % 64, false);
    EXPECT_TRUE(allWhite(304, 0, kWidth, kHeight)); // only x < 304 is drawn
    EXPECT_TRUE(allWhite(0, 24, kWidth, kHeight));
    EXPECT_TRUE(allWhite(8 * 34, 16, 304, 24)); // the third line holds 34 characters
}

TEST_F(AtariNameTest, MissingFontThrowsAndLeavesTheNameWhite)
{
    try {
        atariName(iname, "ABC", atascii, dir.file("none.fnt"));
        FAIL() << "no error";
    } catch (const IOError &e) {
        EXPECT_EQ(e.reason(), IOError::Reason::FileNotFound);
        EXPECT_STREQ(e.what(), "File not found");
    }
    // The canvas was red before the call, so the white fill must happen even when the font cannot
    // be opened.
    EXPECT_TRUE(allWhite(0, 0, kWidth, kHeight));
}

size_t openFiles()
{
    // The listing itself holds a descriptor that is counted too, so only the comparison of two
    // calls means something.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

TEST_F(AtariNameTest, ShortFontKeepsThePixelsDrawnBeforeTheFailedRead)
{
    // Glyph 33 ("A") ends after its row 4; glyph 1 ("!") is whole.
    test::writeBytes(path, numberedFont(8 * 33 + 5));
    const size_t before = openFiles();
    try {
        // The font has 269 bytes: "!" reads bytes 8 to 15, while the first "A" needs 264 to 271
        // and fails at its sixth row. The second "A" must therefore stay undrawn.
        atariName(iname, "!AA", atascii, path);
        FAIL() << "no error";
    } catch (const IOError &e) {
        EXPECT_EQ(e.reason(), IOError::Reason::ReadBeyondEnd);
        EXPECT_STREQ(e.what(), "Read beyond end of file");
    }
    expectCell(0, 0, 1, false);
    const auto font = numberedFont();
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(drawnRow(1, 0, r, false), font[8 * 33 + r]) << r;
    EXPECT_TRUE(allWhite(8, 5, 16, 8));
    EXPECT_TRUE(allWhite(16, 0, kWidth, kHeight));
    EXPECT_EQ(openFiles(), before); // the font file was closed

    // A glyph wholly past the end: positioning succeeds, the first read fails.
    EXPECT_THROW(atariName(iname, "z", atascii, path), IOError);
    // White again, because the new call cleared the cells drawn by the previous one.
    EXPECT_TRUE(allWhite(0, 0, kWidth, kHeight));
    EXPECT_EQ(openFiles(), before);
}

TEST(DefaultFont, HasAllGlyphsAndDrawsText)
{
    const std::string path = test::programDir() + "/Default.fnt";
    const std::vector<uint8_t> font = test::readBytes(path);
    // 128 glyphs of 8 bytes; stopping here keeps the glyph lookups below within the data.
    ASSERT_EQ(font.size(), 1024u);
    auto glyph = [&](int g) {
        return std::vector<uint8_t>(font.begin() + 8 * g, font.begin() + 8 * g + 8);
    };
    EXPECT_EQ(glyph(0), std::vector<uint8_t>(8, 0)); // space is blank
    std::set<std::vector<uint8_t>> distinct;
    for (int g = 0; g < 128; ++g)
        distinct.insert(glyph(g));
    EXPECT_EQ(distinct.size(), 128u) << "two glyphs look the same";

    Canvas iname(kWidth, kHeight);
    const auto atascii = atasciiTable();
    atariName(iname, "A ", atascii, path);
    // The shape of the "A" is up to the font, so it is enough that something black appears, while
    // the cell of the space must stay white.
    int black = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            black += iname.pixel(x, y) == colour::black;
    EXPECT_GT(black, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x)
            ASSERT_EQ(iname.pixel(x, y), colour::white);
}

} // namespace
} // namespace t2000
