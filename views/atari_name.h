// A tape's program name drawn with the Atari character set, and the table
// that turns ATASCII codes into the character set's glyph numbers.
#pragma once

#include "views/canvas.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace t2000 {

// Fills table with the internal (screen) code of every ATASCII code:
// $00-$1F -> $40-$5F, $20-$5F -> $00-$3F, $60-$7F unchanged, and the same for
// $80-$FF with the inverse-video bit 7 kept.
void doAtascii(std::array<uint8_t, 256> &table);

// The font file beside the program: the directory part of programPath, up to
// and including its last '/', followed by "/Default.fnt".
std::string fontPath(const std::string &programPath);

// The font the window reads: the one beside the program (fontPath) when it
// is there, as in the build tree; else the installed one, in the data folder
// that kInstalledFontDir names relative to the program's folder
// (<prefix>/share/t2000 for <prefix>/bin). When neither is there, the one
// beside the program, so that the error names where the font belongs.
std::string findFont(const std::string &programPath);
extern const char *const kInstalledFontDir;

// Fills the whole canvas white and draws name in 8 x 8 cells, 38 to a line,
// stopping at the first end-of-line character ($9B). A code with bit 7 set in
// its glyph number is drawn inverse (white on black). The glyphs are read from
// fontFile, 8 bytes per glyph with bit 7 the leftmost pixel. Throws IOError
// when the file cannot be opened or a glyph reaches past its end; the pixels
// drawn up to then stay. The file is closed in every case.
void atariName(Canvas &iname, std::string_view name, const std::array<uint8_t, 256> &atascii,
               const std::string &fontFile);

} // namespace t2000
