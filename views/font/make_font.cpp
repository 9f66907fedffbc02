// Builds Default.fnt from its text source.
//
//   make_font <source.txt> <Default.fnt>
//
// The source holds 128 glyphs, each a header line "# <number> <name>" followed
// by eight rows of eight characters, "#" for a set pixel and "." for a clear
// one. Empty lines and lines that begin with ";" are ignored. The output is
// 1,024 bytes: byte r of glyph g at offset 8g + r, bit 7 the leftmost pixel.
//
// Any malformed source (a row of the wrong width or with other characters, a
// glyph with too few or too many rows, a number out of range or given twice, a
// glyph missing) is reported with its line and fails the build; no output file
// is left behind then.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr int kGlyphs = 128;
constexpr int kRows = 8;

struct Glyph {
    int rows = 0;
    int line = 0; // header line, 0 while undefined
    std::array<uint8_t, kRows> bytes{};
};

class Parser {
public:
    explicit Parser(std::string source) : source_(std::move(source)) {}

    bool parse(std::istream &in)
    {
        std::string text;
        while (std::getline(in, text)) {
            ++line_;
            while (!text.empty() &&
                   (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
                text.pop_back();
            if (text.empty() || text[0] == ';')
                continue;
            if (text.rfind("# ", 0) == 0) {
                if (!header(text.substr(2)))
                    return false;
            } else if (!row(text)) {
                return false;
            }
        }
        if (!finishGlyph())
            return false;
        for (int g = 0; g < kGlyphs; ++g)
            if (glyphs_[g].line == 0)
                return fail(0, "glyph " + std::to_string(g) + " is missing");
        return true;
    }

    const std::array<Glyph, kGlyphs> &glyphs() const { return glyphs_; }

private:
    bool fail(int line, const std::string &message)
    {
        std::cerr << source_;
        if (line > 0)
            std::cerr << ':' << line;
        std::cerr << ": error: " << message << '\n';
        return false;
    }

    bool header(const std::string &rest)
    {
        if (!finishGlyph())
            return false;
        std::istringstream words(rest);
        std::string number;
        words >> number;
        if (number.empty() || number.size() > 3 ||
            number.find_first_not_of("0123456789") != std::string::npos)
            return fail(line_, "expected a glyph number after \"# \"");
        const int g = std::stoi(number);
        if (g >= kGlyphs)
            return fail(line_, "glyph number " + number + " is out of range 0 to 127");
        if (glyphs_[g].line != 0)
            return fail(line_, "glyph " + number + " is defined twice (first at line " +
                                   std::to_string(glyphs_[g].line) + ")");
        glyphs_[g].line = line_;
        current_ = g;
        return true;
    }

    bool row(const std::string &text)
    {
        if (current_ < 0)
            return fail(line_, "pixel row before the first glyph header");
        Glyph &glyph = glyphs_[current_];
        if (glyph.rows == kRows)
            return fail(line_, "glyph " + std::to_string(current_) + " has more than 8 rows");
        if (text.size() != kRows)
            return fail(line_, "row has " + std::to_string(text.size()) + " pixels instead of 8");
        uint8_t byte = 0;
        for (int k = 0; k < kRows; ++k) {
            if (text[k] == '#')
                byte |= static_cast<uint8_t>(0x80 >> k);
            else if (text[k] != '.')
                return fail(line_, "row may hold only '.' and '#'");
        }
        glyph.bytes[glyph.rows++] = byte;
        return true;
    }

    bool finishGlyph()
    {
        if (current_ >= 0 && glyphs_[current_].rows != kRows)
            return fail(glyphs_[current_].line, "glyph " + std::to_string(current_) + " has " +
                                                    std::to_string(glyphs_[current_].rows) +
                                                    " rows instead of 8");
        current_ = -1;
        return true;
    }

    std::string source_;
    std::array<Glyph, kGlyphs> glyphs_{};
    int current_ = -1;
    int line_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_font <source.txt> <Default.fnt>\n";
        return 2;
    }
    const std::string source = argv[1];
    const std::string output = argv[2];
    std::error_code ec;
    std::filesystem::remove(output, ec);

    std::ifstream in(source);
    if (!in) {
        std::cerr << source << ": error: cannot open the font source\n";
        return 1;
    }
    Parser parser(source);
    if (!parser.parse(in))
        return 1;

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    for (const Glyph &glyph : parser.glyphs())
        out.write(reinterpret_cast<const char *>(glyph.bytes.data()), kRows);
    out.close();
    if (!out) {
        std::cerr << output << ": error: cannot write the font\n";
        std::filesystem::remove(output, ec);
        return 1;
    }
    return 0;
}
