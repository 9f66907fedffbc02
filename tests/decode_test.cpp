/*
 * Checks the path from a recording held as a string of symbols to decoded headers and data blocks.
 * Small helpers build headers and data blocks bit by bit, and the tests put them in a Session's
 * bits and look at what it returns and what it leaves in decoded(). Control runs in a fixed order:
 * findHeader fills the header bytes, layout flags and blocksync, blockCandidates searches for
 * blocksync in a region counted from the header position, selectData judges one address and
 * records the verdict in badstart, and crcTest reads that verdict before it decodes. Tests of a
 * later stage set by hand the state an earlier stage would have left.
 */
#include "decode/block.h"
#include "decode/header.h"
#include "session/session.h"

#include "support/tapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace t2000;
using t2000::test::setT2000;

namespace {

// Bytes as symbols, eight per byte, most significant bit first.
std::string sym(const std::vector<uint8_t> &bytes)
{
    std::string s;
    for (uint8_t b : bytes)
        for (int k = 7; k >= 0; --k)
            s.push_back((b >> k) & 1 ? '1' : '0');
    return s;
}

// The result can serve as the seed of a further call, so a check over several runs of bytes is
// made by nesting, as headerBlock does. An empty vector gives the seed back: the check byte of a
// data block without data is $FF.
uint8_t xorAll(uint8_t seed, const std::vector<uint8_t> &bytes)
{
    for (uint8_t b : bytes)
        seed ^= b;
    return seed;
}

// A whole header block for the variant: pattern, name, fields and a sound
// check byte. fields are the bytes between the name and the check byte.
std::string headerBlock(int item, const std::vector<uint8_t> &name,
                        const std::vector<uint8_t> &fields)
{
    const HeaderVariant &v = headerVariant(item);
    // The check starts from the variant's seed and covers name and fields, but not itself. XORing
    // the name, the fields and this byte into the seed therefore gives zero.
    uint8_t crc = xorAll(xorAll(v.seed, name), fields);
    std::vector<uint8_t> body = name;
    body.insert(body.end(), fields.begin(), fields.end());
    body.push_back(crc);
    // The pattern is joined as symbols because it is 18 long, two leading symbols and two bytes,
    // so it cannot be part of the byte vector.
    return std::string(v.pattern) + sym(body);
}

// Values climb by 7 and wrap at 256: a start of 0x41 gives 0x41, 0x48, 0x4F. As 7 is odd, no value
// repeats within 256 bytes, so a decoder that is off by one byte gives a visible mismatch.
std::vector<uint8_t> counting(size_t n, uint8_t start)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(start + 7 * i);
    return v;
}

// A data block: sync, data and check byte ($FF XOR the data).
std::string dataBlock(const std::vector<uint8_t> &data)
{
    // For n data bytes the block has 10 + 8n + 8 symbols; four bytes make 50. The length rules
    // tested further down count from this size.
    return std::string(kBlockSync) + sym(data) + sym({xorAll(0xFF, data)});
}

// Makes the session look as if a TurboBasic header with this STARP had been found, since that word
// gives the data count in this layout. The low byte comes first: 10000 is $2710, so hdr[19] gets
// $10 and hdr[20] gets $27.
void setStarp(Session &st, int starp)
{
    st.decoded().isbasic = 1;
    st.decoded().hdr[19] = starp & 0xFF;
    st.decoded().hdr[20] = starp >> 8;
}

} // namespace

// ---- conversions ----------------------------------------------------------

TEST(Bin2Dec, Table)
{
    struct Case {
        const char *text;
        uint8_t value;
    };
    // Symbols fill the byte from the top bit down, so a short text is padded with zeros on the
    // right: "01" is 0x40, not 0x01. Only '1' sets a bit, and symbols after the eighth are
    // ignored, which is why "000000011" gives 0x01.
    const Case cases[] = {
        {"", 0x00},         {"1", 0x80},         {"01", 0x40},           {"0000001", 0x02},
        {"10101010", 0xAA}, {"11111111", 0xFF},  {"11115111", 0xF7},     {"55555555", 0x00},
        {"1x1?1 1-", 0xAA}, {"000000011", 0x01}, {"111111110000", 0xFF}, {"00000000111111", 0x00},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bin2dec(c.text), c.value) << '"' << c.text << '"';
}

// The position may lie before the start or past the end of the string, and symbols that are not
// there read as '0' instead of raising an error. Decoding of cut-off headers and blocks rests on
// this.
TEST(ByteAt, SymbolsOutsideBitsCountAsZero)
{
    const std::string bits = "1111111111"; // ten symbols
    EXPECT_EQ(byteAt(bits, 0), 0xFF);
    EXPECT_EQ(byteAt(bits, 2), 0xFF);
    EXPECT_EQ(byteAt(bits, 4), 0xFC); // last six symbols, then two missing
    EXPECT_EQ(byteAt(bits, 9), 0x80);
    EXPECT_EQ(byteAt(bits, 10), 0x00);
    // Three absent symbols and then five ones read as 00011111, which is 0x1F.
    EXPECT_EQ(byteAt(bits, -3), 0x1F); // three before the start
    EXPECT_EQ(byteAt("", 0), 0x00);
}

TEST(Dec2Hex, TwoUppercaseDigits)
{
    EXPECT_EQ(dec2hex(0), "00");
    EXPECT_EQ(dec2hex(3), "03");
    EXPECT_EQ(dec2hex(58), "3A");
    EXPECT_EQ(dec2hex(0xA0), "A0");
    EXPECT_EQ(dec2hex(255), "FF");
}

TEST(HeaderVariant, TableAndPatterns)
{
    EXPECT_STREQ(headerVariant(0).text, "$03 - T2000 (common)");
    EXPECT_STREQ(headerVariant(1).text, "$00 - T2000 (rare)");
    EXPECT_STREQ(headerVariant(2).text, "$3A - T2000 (Atmas4)");
    EXPECT_STREQ(headerVariant(3).text, "$03 - TurboBasic (TLO)");
    for (int item = 0; item < 4; ++item) {
        // The check can start from the type byte alone because the flag byte is $00 and would not
        // change an XOR.
        const HeaderVariant &v = headerVariant(item);
        // "10", the flag byte $00, then the type byte, which is also the seed.
        EXPECT_EQ(std::string(v.pattern), "10" + sym({0x00, v.seed})) << item;
        EXPECT_EQ(v.basic, item == 3);
        EXPECT_EQ(v.namelen, item == 3 ? 110 : 10);
        // hdrlen counts the check byte too: six field bytes plus one, or seventeen plus one.
        EXPECT_EQ(v.hdrlen, item == 3 ? 18 : 7);
    }
    EXPECT_THROW(headerVariant(-1), std::out_of_range);
    EXPECT_THROW(headerVariant(4), std::out_of_range);
}

// ---- header search --------------------------------------------------------

class FindHeaderEachVariant : public ::testing::TestWithParam<int> {};

TEST_P(FindHeaderEachVariant, DecodesFieldsWithMatchingCheck)
{
    const int item = GetParam();
    const HeaderVariant &v = headerVariant(item);
    const auto name = counting(static_cast<size_t>(v.namelen), 0x41);
    // One less than hdrlen, because headerBlock adds the check byte itself.
    const auto fields = counting(static_cast<size_t>(v.hdrlen - 1), 0x90);

    Session st;
    const std::string lead = "0101555011";
    st.state().bits = lead + headerBlock(item, name, fields) + "0000";
    auto found = st.findHeader(item);
    ASSERT_TRUE(found);

    EXPECT_EQ(st.decoded().blocksync, "1011111111");
    // hdrpos counts from 1, so ten leading symbols put the header at 11.
    EXPECT_EQ(found->hdrpos, static_cast<int>(lead.size()) + 1);
    EXPECT_EQ(found->name, std::string(name.begin(), name.end()));
    EXPECT_EQ(st.decoded().isbasic, item == 3 ? 1 : 0);
    EXPECT_EQ(st.decoded().namelen, v.namelen);
    EXPECT_EQ(st.decoded().hdrlen, v.hdrlen);
    EXPECT_EQ(found->highlight.start, found->hdrpos);
    // The length is fixed by the layout and not cut to the end of bits. The short header itself
    // takes 18 + 8 * 17 = 154 symbols and the long one 18 + 8 * 128 = 1042.
    EXPECT_EQ(found->highlight.length, item == 3 ? 1048 : 160);

    // The two layouts share hdr without overlapping: T2000 fields sit in bytes 0 to 5 with the
    // check byte in 6, TurboBasic fields in 7 to 23 with the check byte in 24.
    const size_t base = item == 3 ? 7 : 0;
    for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(st.decoded().hdr[base + i], fields[i]) << "hdr " << base + i;
    const uint8_t stored = st.decoded().hdr[item == 3 ? 24 : 6];
    EXPECT_EQ(found->calc, stored);
    EXPECT_EQ(stored, xorAll(xorAll(v.seed, name), fields));
}

INSTANTIATE_TEST_SUITE_P(Items, FindHeaderEachVariant, ::testing::Values(0, 1, 2, 3));

TEST(FindHeader, FirstOccurrenceWinsEveryTime)
{
    Session st;
    const std::string first = headerBlock(0, counting(10, 1), {0x00, 0x20, 0x10, 0x00, 0x00, 0x20});
    const std::string second =
        headerBlock(0, counting(10, 2), {0x00, 0x30, 0x05, 0x00, 0x00, 0x30});
    st.state().bits = "000" + first + "0000" + second;
    // The second search must give the same answer as the first: findHeader starts from the
    // beginning of bits and does not continue after the last hit. The second header's field bytes
    // differ, so taking it would show.
    for (int press = 0; press < 2; ++press) {
        auto found = st.findHeader(0);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->hdrpos, 4);
        EXPECT_EQ(st.decoded().hdr[1], 0x20);
        EXPECT_EQ(st.decoded().hdr[2], 0x10);
    }
}

TEST(FindHeader, FiveInsideAByteIsAClearBit)
{
    Session st;
    // FROM low byte written as "11115111".
    st.state().bits = std::string(headerVariant(0).pattern) + sym(counting(10, 0)) + "11115111";
    // The header counts as found though bits ends after its first field byte, because only the
    // pattern has to be complete.
    ASSERT_TRUE(st.findHeader(0));
    EXPECT_EQ(st.decoded().hdr[0], 0xF7);
}

TEST(FindHeader, NotFoundChangesOnlyBlocksync)
{
    const std::string pattern = headerVariant(2).pattern;
    // The pattern must match symbol for symbol. A "5" reads as a clear bit inside a field byte,
    // but here, in place of a '0' of the pattern, it prevents the match.
    const std::string cases[] = {
        "",
        pattern.substr(0, 17),                        // one symbol short
        "0000" + pattern.substr(0, 17),               // cut off by the end of bits
        std::string(headerVariant(0).pattern) + "01", // another variant's header
        "100000000005111010" + std::string(200, '0'), // a "5" breaks the pattern
    };
    for (const std::string &bits : cases) {
        Session st;
        st.state().bits = bits;
        // These values differ from what a hit on item 2 would store (isbasic 0, namelen 10, hdrlen
        // 7), so a partial update before the failure would be noticed.
        st.decoded().hdr.fill(0x5A);
        st.decoded().isbasic = 1;
        st.decoded().namelen = 110;
        st.decoded().hdrlen = 18;
        EXPECT_FALSE(st.findHeader(2)) << bits;
        // blocksync is set even when no header is found; the rest of the decoded state stays as it
        // was.
        EXPECT_EQ(st.decoded().blocksync, "1011111111");
        EXPECT_EQ(st.state().bits, bits);
        for (uint8_t b : st.decoded().hdr)
            EXPECT_EQ(b, 0x5A);
        EXPECT_EQ(st.decoded().isbasic, 1);
        EXPECT_EQ(st.decoded().namelen, 110);
        EXPECT_EQ(st.decoded().hdrlen, 18);
    }
}

TEST(FindHeader, HeaderPastTheEndOfBitsDecodesMissingSymbolsAsZero)
{
    Session st;
    st.decoded().hdr.fill(0x77);
    // Three whole name bytes, then the high half of the fourth.
    st.state().bits = std::string(headerVariant(2).pattern) + sym({'A', 'B', 'C'}) + "1111";
    auto found = st.findHeader(2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, std::string("ABC\xF0", 4) + std::string(6, '\0'));
    // Fields and check byte lie wholly past the end, yet they are written as zeros, so no byte of
    // an earlier header survives in this layout's range.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(st.decoded().hdr[i], 0x00) << i;
    for (int i = 7; i < 25; ++i)
        EXPECT_EQ(st.decoded().hdr[i], 0x77) << i;
    // The absent name and field bytes are zeros and leave the XOR alone. The result is 0x8A, while
    // the stored check byte reads 0x00, so a header cut off here shows a mismatch.
    EXPECT_EQ(found->calc, 0x3A ^ 'A' ^ 'B' ^ 'C' ^ 0xF0);

    // Nothing but the pattern: a name of zeros and the bare seed.
    st.state().bits = headerVariant(3).pattern;
    found = st.findHeader(3);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, std::string(110, '\0'));
    EXPECT_EQ(found->calc, 0x03);
}

TEST(FindHeader, EachLayoutKeepsTheOtherLayoutsBytes)
{
    Session st;
    const std::vector<uint8_t> t2000 = {0x00, 0x20, 0x00, 0x01, 0x00, 0x20};
    st.state().bits = headerBlock(0, counting(10, 0x30), t2000);
    ASSERT_TRUE(st.findHeader(0));
    // A copy, not a reference, so that the next findHeader cannot change the values compared
    // against.
    const auto afterT2000 = st.decoded().hdr;

    const auto basic = counting(17, 0xC0);
    st.state().bits = "11" + headerBlock(3, counting(110, 0x20), basic);
    auto found = st.findHeader(3);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->hdrpos, 3);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(st.decoded().hdr[i], afterT2000[i]) << i;
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(st.decoded().hdr[7 + i], basic[i]) << 7 + i;
    const auto afterBasic = st.decoded().hdr;

    st.state().bits = headerBlock(1, counting(10, 0), {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(st.findHeader(1));
    EXPECT_EQ(st.decoded().isbasic, 0);
    // Byte 6 is left out of both loops: it now holds the check byte of the new header, neither a
    // listed field nor an old value.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(st.decoded().hdr[i], i + 1);
    for (int i = 7; i < 25; ++i)
        EXPECT_EQ(st.decoded().hdr[i], afterBasic[i]) << i;
}

// Both variants have the same 18-symbol pattern, so the symbols alone cannot tell them apart and
// the chosen item decides the layout. Item 0 reads only the first ten of the 110 name bytes as the
// name.
TEST(FindHeader, ItemsZeroAndThreeShareAnOccurrence)
{
    const std::string bits = "0110" + headerBlock(3, counting(110, 0x61), counting(17, 0x05));
    Session common, basic;
    common.state().bits = basic.state().bits = bits;
    auto a = common.findHeader(0);
    auto b = basic.findHeader(3);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->hdrpos, 5);
    EXPECT_EQ(b->hdrpos, 5);
    EXPECT_EQ(a->name, b->name.substr(0, 10));
    // The number of lines follows from isbasic, which each session's own findHeader has set.
    EXPECT_EQ(headerMemoLines(common.decoded(), a->calc).size(), 5u);
    EXPECT_EQ(headerMemoLines(basic.decoded(), b->calc).size(), 9u);
    EXPECT_EQ(b->calc, basic.decoded().hdr[24]);
}

TEST(HeaderMemo, T2000Lines)
{
    Session st;
    st.state().bits = headerBlock(0, counting(10, 0), {0x00, 0x20, 0x00, 0x01, 0x3A, 0xFF});
    auto found = st.findHeader(0);
    ASSERT_TRUE(found);
    st.decoded().hdr[6] ^= 0x01; // damage the stored check byte so both lines differ
    // Words are stored low byte first: the last two field bytes, 0x3A and 0xFF, give $FF3A. The
    // CRC line comes from hdr[6] and the CALC line from the argument, so they differ by the
    // flipped bit.
    const std::vector<std::string> want = {
        "FROM:   $2000 (8192)",
        "BYTES:  $0100 (256)",
        "START:  $FF3A (65338)",
        "CRC:    $" + dec2hex(found->calc ^ 1) + " (" + std::to_string(found->calc ^ 1) + ")",
        "CALC:   $" + dec2hex(found->calc) + " (" + std::to_string(found->calc) + ")",
    };
    EXPECT_EQ(headerMemoLines(st.decoded(), found->calc), want);
}

TEST(HeaderMemo, TurboBasicLines)
{
    Session st;
    st.decoded().isbasic = 1;
    // Seven words, low byte first, placed from hdr[7] on. The last pair, 0x10 and 0x27, lands in
    // hdr[19] and hdr[20] and reads as STARP $2710.
    const uint8_t words[14] = {0x00, 0x07, 0x05, 0x00, 0xFF, 0xFF, 0x34,
                               0x12, 0x00, 0x00, 0x01, 0x00, 0x10, 0x27};
    for (int i = 0; i < 14; ++i)
        st.decoded().hdr[7 + i] = words[i];
    st.decoded().hdr[24] = 0x00;
    const std::vector<std::string> want = {
        "LOMEM:  $0700 (1792)",  "VNT:    $0005 (5)", "VNTE:   $FFFF (65535)",
        "VVT:    $1234 (4660)",  "STMTAB: $0000 (0)", "STMCUR: $0001 (1)",
        "STARP:  $2710 (10000)", "CRC:    $00 (0)",   "CALC:   $FF (255)",
    };
    EXPECT_EQ(headerMemoLines(st.decoded(), 0xFF), want);
    // The labels are padded to eight characters so that the values line up in both layouts.
    for (const std::string &line : want)
        EXPECT_EQ(line[8], '$') << line;
}

// ---- block list -----------------------------------------------------------

TEST(BlockCandidates, RegionBounds)
{
    // hdrpos 100: the region is 0-based [2659, 4707).
    const int hdrpos = 100;
    // hdrpos counts from 1, so the header starts at index 99 and the region 2560 symbols after
    // that, at 2659.
    const int begin = hdrpos + 2559;
    const int end = begin + 2048;
    struct Case {
        const char *what;
        int size;
        std::vector<int> syncs;
        std::vector<int> want;
    };
    // A sync counts only if all ten of its symbols lie in the region and in bits. At end - 10 its
    // last symbol is the region's last one; at end - 9 it sticks out by one.
    const Case cases[] = {
        {"first symbol of the region", end + 50, {begin}, {begin}},
        {"starts before the region", end + 50, {begin - 1}, {}},
        {"ends on the region's last symbol", end + 50, {end - 10}, {end - 10}},
        {"ends one past the region", end + 50, {end - 9}, {}},
        {"behind the header, before the region", end, {hdrpos + 200}, {}},
        {"region cut by the end of bits", begin + 30, {begin + 20}, {begin + 20}},
        {"bits ends inside the last sync", begin + 29, {begin + 20}, {}},
        {"empty region", begin, {begin - 10}, {}},
        {"bits shorter than the region start", begin - 1, {}, {}},
        {"two in a row", end, {3000, 3010}, {3000, 3010}},
    };
    for (const Case &c : cases) {
        Session st;
        st.decoded().blocksync = kBlockSync;
        st.state().bits.assign(static_cast<size_t>(c.size), '0');
        for (int at : c.syncs)
            st.state().bits.replace(static_cast<size_t>(at), kBlockSync.size(), kBlockSync);
        // Writing a sync that reaches past the end makes the string longer. Cutting it back gives
        // the wanted case, for example nine symbols of the sync left when size is begin + 29.
        st.state().bits.resize(static_cast<size_t>(c.size), '0');
        EXPECT_EQ(st.blockCandidates(hdrpos), c.want) << c.what;
    }
}

TEST(BlockCandidates, NonOverlappingAllInOrder)
{
    Session st;
    st.decoded().blocksync = kBlockSync;
    // Sharing one symbol: "1011111111" then "011111111" holds a second
    // occurrence at offset 9, which overlaps the first and is skipped.
    st.state().bits = std::string(2560, '0') + "1011111111" + "011111111" + "0";
    EXPECT_EQ(st.blockCandidates(1), (std::vector<int>{2560}));

    // Eleven occurrences: all reported, the caller shows the first nine.
    st.state().bits = std::string(2560, '0');
    std::vector<int> want;
    // Occurrences are 11 symbols apart, at 2560, 2571 and so on to 2670, all well inside the
    // region, so its end does not limit the count.
    for (int i = 0; i < 11; ++i) {
        want.push_back(static_cast<int>(st.state().bits.size()));
        st.state().bits += std::string(kBlockSync) + "5";
    }
    EXPECT_EQ(st.blockCandidates(1), want);

    // With no sync pattern to look for the list is empty, although an empty string would match at
    // any position.
    st.decoded().blocksync.clear();
    EXPECT_TRUE(st.blockCandidates(1).empty());
}

// ---- block selection and check --------------------------------------------

TEST(SelectData, LengthRuleByLayout)
{
    // A whole block is 18 symbols longer than sellen for the T2000 layout and
    // 10 longer for the TurboBasic layout, so that much may be missing.
    struct Case {
        bool basic;
        int count;
        int missing; // symbols of the whole block absent from bits
        bool ok;
    };
    // The block must reach at least address + sellen. With four bytes the whole block is 50
    // symbols and sellen is 32 for T2000 and 40 for TurboBasic, so 18 or 10 symbols may be missing
    // and one more fails.
    const Case cases[] = {
        {false, 4, 0, true}, {false, 4, 18, true}, {false, 4, 19, false}, {true, 4, 0, true},
        {true, 4, 10, true}, {true, 4, 11, false}, {false, 0, 18, true},  {false, 0, 19, false},
        {true, 0, 10, true}, {true, 0, 11, false},
    };
    const int address = 7;
    for (const Case &c : cases) {
        Session st;
        if (c.basic)
            setStarp(st, c.count);
        else
            setT2000(st.decoded(), 0x2000, c.count, 0);
        const std::string block = dataBlock(counting(static_cast<size_t>(c.count), 0x11));
        st.state().bits = std::string(address, '0') + block;
        st.state().bits.resize(st.state().bits.size() - static_cast<size_t>(c.missing));
        const BlockSelection selected = st.selectData(address);
        const bool ok = selected.whole;
        const std::string what = (c.basic ? "basic " : "t2000 ") + std::to_string(c.count) +
                                 " missing " + std::to_string(c.missing);
        EXPECT_EQ(ok, c.ok) << what;
        // selectData writes badstart in both outcomes; crcTest depends on it.
        EXPECT_EQ(st.decoded().badstart, c.ok ? 0 : 1) << what;
        EXPECT_EQ(selected.highlight.start, address + 10) << what;
        // The TurboBasic length takes in the check byte, the T2000 length only the data.
        EXPECT_EQ(selected.highlight.length, (c.basic ? c.count + 1 : c.count) * 8) << what;
    }
}

TEST(CrcTest, BadStartIsClearedAndNothingDecoded)
{
    Session st;
    setT2000(st.decoded(), 0, 2, 0);
    st.state().bits = std::string(5, '0') + std::string(kBlockSync) + "0000"; // 19 < 5 + 16
    // A marker value: it must survive, which shows that the refused block was not decoded into the
    // buffer.
    st.decoded().blockdata()[0] = 0xAB;
    EXPECT_FALSE(st.selectData(5).whole);
    // crcTest returns nothing after a failed selection and resets badstart, so the failure is used
    // up by one call.
    EXPECT_FALSE(st.crcTest(5));
    EXPECT_EQ(st.decoded().badstart, 0);
    EXPECT_EQ(st.decoded().blockdata()[0], 0xAB);
}

TEST(CrcTest, SoundDamagedAndTruncatedBlocks)
{
    Session st;
    setStarp(st, 3);
    const int address = 20;
    st.state().bits = std::string(address, '1') + dataBlock({0x10, 0x20, 0x30}) + "11";
    ASSERT_TRUE(st.selectData(address).whole);
    auto check = st.crcTest(address);
    ASSERT_TRUE(check);
    // The three data bytes cancel out (0x10 ^ 0x20 is 0x30), so the check byte is 0xFF.
    EXPECT_EQ(check->stored, 0xFF ^ 0x10 ^ 0x20 ^ 0x30);
    EXPECT_EQ(check->calc, check->stored);
    EXPECT_EQ(st.decoded().blockdata()[1], 0x20);

    // One symbol of the second data byte read wrong: the cells differ.
    st.state().bits[static_cast<size_t>(address) + 10 + 8 + 3] = '1'; // 0x20 -> 0x30
    check = st.crcTest(address);
    ASSERT_TRUE(check);
    EXPECT_EQ(st.decoded().blockdata()[1], 0x30);
    // The computed value is now 0xEF against a stored 0xFF. A mismatch is still a result: crcTest
    // returns both values and leaves the comparison to the caller.
    EXPECT_NE(checkByteCell(check->calc), checkByteCell(check->stored));
    EXPECT_EQ(check->calc, (0xFF ^ 0x10 ^ 0x30 ^ 0x30));

    // The check byte's last symbols lost: it reads as zeros for them.
    st.state().bits = std::string(address, '1') + dataBlock({0x10, 0x20, 0x30});
    // 38 of the 42 symbols remain, and this layout needs 32, so the selection still passes with
    // half of the check byte gone.
    st.state().bits.resize(st.state().bits.size() - 4);
    ASSERT_TRUE(st.selectData(address).whole);
    check = st.crcTest(address);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->stored, (0xFF ^ 0x10 ^ 0x20 ^ 0x30) & 0xF0);
}

TEST(CrcTest, CountZeroDecodesNothing)
{
    Session st;
    setT2000(st.decoded(), 0x1000, 0, 0);
    st.decoded().blockdata()[0] = 0x99;
    st.state().bits = std::string(kBlockSync) + sym({0x42});
    ASSERT_TRUE(st.selectData(0).whole);
    // Without data the computed value stays at its start, $FF, and the byte right after the sync
    // is taken as the stored check byte.
    auto check = st.crcTest(0);
    ASSERT_TRUE(check);
    EXPECT_EQ(checkByteCell(check->calc), "$FF (255)");
    EXPECT_EQ(checkByteCell(check->stored), "$42 (66)");
    EXPECT_EQ(st.decoded().blockdata()[0], 0x99);
}

TEST(CrcTest, LargestCountDecodesWhole)
{
    Session st;
    // 65535 is the largest count a 16-bit header word can hold. It fills blockbuf exactly to its
    // end, as the size check below shows.
    setT2000(st.decoded(), 0, 65535, 0);
    const auto data = counting(65535, 3);
    st.state().bits = dataBlock(data);
    ASSERT_TRUE(st.selectData(0).whole);
    auto check = st.crcTest(0);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->calc, check->stored);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), st.decoded().blockdata()));
    EXPECT_EQ(st.decoded().blockbuf.size(), static_cast<size_t>(65535));
}

TEST(CheckByteCell, Format)
{
    EXPECT_EQ(checkByteCell(0), "$00 (0)");
    EXPECT_EQ(checkByteCell(0x0A), "$0A (10)");
    EXPECT_EQ(checkByteCell(0x3A), "$3A (58)");
    EXPECT_EQ(checkByteCell(255), "$FF (255)");
}
