/*
 * Turns a name's bytes into pixels and finds the glyph file for it. doAtascii fills the lookup
 * table, which must be done before atariName uses it to turn each byte into a glyph's place in the
 * font file. findFont only probes for files, so a missing font first shows as an error when
 * atariName opens the path.
 */
#include "views/atari_name.h"

#include "core/files.h"

#include <sys/stat.h>

#ifndef T2000_FONT_DIR_FROM_BIN
#define T2000_FONT_DIR_FROM_BIN "../share/t2000"
#endif

namespace t2000 {

namespace {
constexpr uint8_t kEndOfLine = 0x9B;
constexpr int kCellsPerLine = 38;
constexpr int kGlyphSize = 8;
} // namespace

void doAtascii(std::array<uint8_t, 256> &table)
{
    for (int c = 0; c < 256; ++c) {
        const int b = c & 0x7F;
        int code = b;
        if (b < 32)
            code = b + 64;
        else if (b < 96)
            code = b - 32;
        // Bit 7 is put back once the low seven bits are mapped: $41 gives 65 - 32 = $21, and $C1
        // gives $A1.
        table[static_cast<size_t>(c)] = static_cast<uint8_t>(code | (c & 0x80));
    }
}

std::string fontPath(const std::string &programPath)
{
    const size_t slash = programPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : programPath.substr(0, slash + 1);
    return dir + "/Default.fnt";
}

const char *const kInstalledFontDir = T2000_FONT_DIR_FROM_BIN;

std::string findFont(const std::string &programPath)
{
    // A folder of that name or a failed stat counts as no font; a symbolic link to a regular file
    // counts as one.
    auto isFile = [](const std::string &path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    const std::string beside = fontPath(programPath);
    if (isFile(beside))
        return beside;
    const size_t slash = programPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : programPath.substr(0, slash + 1);
    const std::string installed = dir + kInstalledFontDir + "/Default.fnt";
    return isFile(installed) ? installed : beside;
}

void atariName(Canvas &iname, std::string_view name, const std::array<uint8_t, 256> &atascii,
               const std::string &fontFile)
{
    // Filling before the font is opened means a failed open leaves a white picture, not the
    // previous name. The brush stays white afterwards.
    iname.brush = colour::white;
    iname.fillRect(0, 0, iname.width(), iname.height());

    // On a failure the file is closed by its destructor; the error that ends
    // the drawing is the one reported.
    InFile font;
    font.open(fontFile);
    int col = 0;
    int ln = 0;
    for (char ch : name) {
        const auto code = static_cast<uint8_t>(ch);
        // Tested on the raw byte, because doAtascii's table would turn $9B into the ordinary
        // inverse glyph $DB.
        if (code == kEndOfLine)
            break;
        int glyph = atascii[code];
        const bool inverse = glyph >= 128;
        if (inverse)
            glyph -= 128;
        // Glyph 33 starts at byte 8 * 33 = 264, and the reads below step through its eight rows.
        font.seek(static_cast<int64_t>(kGlyphSize) * glyph);
        for (int r = 0; r < kGlyphSize; ++r) {
            const uint8_t row = font.readByte();
            for (int k = 0; k < kGlyphSize; ++k) {
                const bool set = (row >> (7 - k)) & 1;
                iname.setPixel(kGlyphSize * col + k, kGlyphSize * ln + r,
                               set != inverse ? colour::black : colour::white);
            }
        }
        // The 39th character starts at x 0, y 8. Cells beyond the canvas are clipped by setPixel,
        // but their glyphs are still read.
        if (++col == kCellsPerLine) {
            col = 0;
            ++ln;
        }
    }
    font.close();
}

} // namespace t2000
