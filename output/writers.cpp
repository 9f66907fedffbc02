/*
 * Builds the bytes of the program file that a decoded header and block stand for, and stores them.
 * outputImage picks the builder by the header's basic flag; each builder writes its head and then
 * has appendBlock bring the body to the length the header states. outputSize works from the header
 * alone, and writeImage needs only finished bytes and a path.
 */
#include "output/writers.h"

#include "core/files.h"
#include "decode/block.h"
#include "decode/header.h"

#include <algorithm>

namespace t2000 {

namespace {

// Appends count bytes of block; a byte the block does not hold is written
// as 0.
void appendBlock(std::vector<uint8_t> &out, std::span<const uint8_t> block, int count)
{
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
    // A 3-byte block with count 5 gives n = 3, and the resize adds two zeros.
    const size_t n = std::min(block.size(), static_cast<size_t>(std::max(count, 0)));
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    out.resize(out.size() + (static_cast<size_t>(std::max(count, 0)) - n), 0);
}

void putWord(std::vector<uint8_t> &out, int word)
{
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>((word >> 8) & 0xFF));
}

} // namespace

std::vector<uint8_t> xexImage(const Header &h, std::span<const uint8_t> block)
{
    const int from = fieldValue(h, field::FROM);
    const int bytes = fieldValue(h, field::BYTES);
    const int start = fieldValue(h, field::START);
    // From -1 (FROM = BYTES = 0) up to 131,069; the division truncates
    // toward zero, so -1 gives the bytes $FF $00.
    const int end = from + bytes - 1;

    std::vector<uint8_t> out{0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02};
    putWord(out, start);
    putWord(out, from);
    out.push_back(static_cast<uint8_t>(end & 0xFF));
    // A shift would differ for a negative end: -1 >> 8 ends in $FF, not $00.
    out.push_back(static_cast<uint8_t>((end / 256) & 0xFF));
    out.reserve(out.size() + static_cast<size_t>(bytes));
    appendBlock(out, block, bytes);
    return out;
}

std::vector<uint8_t> tbaImage(const Header &h, std::span<const uint8_t> block)
{
    std::vector<uint8_t> out;
    for (const HeaderField &f : headerLayout(true).words)
        putWord(out, fieldValue(h, f));
    const int starp = fieldValue(h, field::STARP);
    out.reserve(out.size() + static_cast<size_t>(starp));
    appendBlock(out, block, starp);
    return out;
}

int64_t outputSize(const Header &h)
{
    return headerLayout(h).outputHead + blockCount(h);
}

std::vector<uint8_t> outputImage(const Header &h, std::span<const uint8_t> block)
{
    return h.basic ? tbaImage(h, block) : xexImage(h, block);
}

void writeImage(const std::vector<uint8_t> &bytes, const std::string &path)
{
    OutFile f;
    f.create(path);
    f.write(bytes.data(), bytes.size());
    f.close();
}

} // namespace t2000
