#include "output/writers.h"

#include "core/files.h"
#include "decode/block.h"
#include "decode/header.h"

namespace t2000 {

namespace {

// Appends count bytes of blockdata; a byte the working buffer does not hold
// (only when it is smaller than laid out) is written as 0.
void appendBlock(std::vector<uint8_t> &out, const TapeState &st, int count)
{
    const size_t size = st.workbuf.size();
    for (int i = 0; i < count; ++i) {
        size_t at = kBlockBase + static_cast<size_t>(i);
        out.push_back(at < size ? st.workbuf[at] : 0);
    }
}

void putWord(std::vector<uint8_t> &out, int word)
{
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>((word >> 8) & 0xFF));
}

void writeFile(const std::vector<uint8_t> &bytes, const std::string &path)
{
    OutFile f;
    f.create(path);
    f.write(bytes.data(), bytes.size());
    f.close();
}

} // namespace

std::vector<uint8_t> xexImage(const TapeState &st)
{
    const int from = fieldValue(st, field::FROM);
    const int bytes = fieldValue(st, field::BYTES);
    const int start = fieldValue(st, field::START);
    // From -1 (FROM = BYTES = 0) up to 131,069; the division truncates
    // toward zero, so -1 gives the bytes $FF $00.
    const int end = from + bytes - 1;

    std::vector<uint8_t> out{0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02};
    putWord(out, start);
    putWord(out, from);
    out.push_back(static_cast<uint8_t>(end & 0xFF));
    out.push_back(static_cast<uint8_t>((end / 256) & 0xFF));
    out.reserve(out.size() + static_cast<size_t>(bytes));
    appendBlock(out, st, bytes);
    return out;
}

std::vector<uint8_t> tbaImage(const TapeState &st)
{
    std::vector<uint8_t> out;
    for (const HeaderField &f : headerLayout(true).words)
        putWord(out, fieldValue(st, f));
    const int starp = fieldValue(st, field::STARP);
    out.reserve(out.size() + static_cast<size_t>(starp));
    appendBlock(out, st, starp);
    return out;
}

int64_t outputSize(const TapeState &st)
{
    return headerLayout(st).outputHead + blockCount(st);
}

std::vector<uint8_t> outputImage(const TapeState &st)
{
    return st.isbasic ? tbaImage(st) : xexImage(st);
}

void writeXex(const TapeState &st, const std::string &path)
{
    writeFile(xexImage(st), path);
}

void writeTba(const TapeState &st, const std::string &path)
{
    writeFile(tbaImage(st), path);
}

} // namespace t2000
