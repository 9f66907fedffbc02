#include "output/writers.h"

#include "core/files.h"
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
    const int from = hdrWord(st, 0);
    const int bytes = hdrWord(st, 2);
    // From -1 (FROM = BYTES = 0) up to 131,069; the division truncates
    // toward zero, so -1 gives the bytes $FF $00.
    const int end = from + bytes - 1;

    std::vector<uint8_t> out{0xFF,
                             0xFF,
                             0xE0,
                             0x02,
                             0xE1,
                             0x02,
                             st.hdr[4],
                             st.hdr[5],
                             st.hdr[0],
                             st.hdr[1],
                             static_cast<uint8_t>(end & 0xFF),
                             static_cast<uint8_t>((end / 256) & 0xFF)};
    out.reserve(out.size() + static_cast<size_t>(bytes));
    appendBlock(out, st, bytes);
    return out;
}

std::vector<uint8_t> tbaImage(const TapeState &st)
{
    std::vector<uint8_t> out(st.hdr.begin() + 7, st.hdr.begin() + 21);
    const int starp = hdrWord(st, 19);
    out.reserve(out.size() + static_cast<size_t>(starp));
    appendBlock(out, st, starp);
    return out;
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
