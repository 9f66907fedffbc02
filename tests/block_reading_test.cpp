// How sure a reading of a block is of each byte: the bytes before damage
// placed from the sync pattern, those behind it from the block's end, and the
// stretches between two damaged ones left loose.
#include "decode/block_reading.h"

#include <gtest/gtest.h>

#include <random>

namespace t2000 {
namespace {

// A block's symbols as a decoder read them, pulse periods 11 and 22
// samples: sync, data bytes and check byte, then a gap, then noise.
struct Read {
    std::vector<SymbolRead> symbols;
    std::vector<uint8_t> bytes; // the data bytes and the check byte
    size_t data = 10;           // the first data symbol

    explicit Read(size_t count, uint32_t seed)
    {
        std::mt19937 gen(seed);
        uint8_t check = 0xFF;
        for (size_t k = 0; k < count; ++k) {
            bytes.push_back(static_cast<uint8_t>(gen()));
            check ^= bytes.back();
        }
        bytes.push_back(check);
        for (char c : std::string("1011111111"))
            add(c, SymbolRead::Certain);
        for (uint8_t b : bytes)
            for (int k = 7; k >= 0; --k)
                add((b >> k) & 1 ? '1' : '0', SymbolRead::Certain);
        add('5', SymbolRead::End); // behind the gap
    }
    void add(char c, SymbolRead::Kind kind)
    {
        const double start =
            symbols.empty() ? 0 : symbols.back().start + (symbols.back().symbol == '1' ? 22 : 11);
        symbols.push_back({kind, c, start});
    }
    // Damage over the symbols [from, from + lost): `gained` short junk
    // readings that take the same time.
    void damage(size_t from, size_t lost, size_t gained)
    {
        const double t0 = symbols[from].start, t1 = symbols[from + lost].start;
        std::vector<SymbolRead> junk;
        for (size_t k = 0; k < gained; ++k)
            junk.push_back({SymbolRead::Slip, '5', t0 + (t1 - t0) * k / gained});
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(from),
                      symbols.begin() + static_cast<std::ptrdiff_t>(from + lost));
        symbols.insert(symbols.begin() + static_cast<std::ptrdiff_t>(from), junk.begin(),
                       junk.end());
    }
    BlockReading reading() const
    {
        return readBlockSymbols(data, static_cast<int>(bytes.size()) - 1, symbols.size(),
                                [&](size_t i) { return symbols[i]; });
    }
};

// Every byte held holds the block's value.
void expectRight(const BlockReading &r, const Read &d)
{
    ASSERT_EQ(r.bytes.size(), d.bytes.size());
    for (size_t k = 0; k < r.bytes.size(); ++k) {
        if (r.hold[k] != ByteHold::None) {
            EXPECT_EQ(r.bytes[k], d.bytes[k]) << "byte " << k;
        }
    }
}

TEST(BlockReading, ASoundBlockIsCertainThroughout)
{
    const Read d(50, 1);
    const BlockReading r = d.reading();
    expectRight(r, d);
    EXPECT_EQ(r.tailFrom, r.bytes.size());
    for (ByteHold h : r.hold)
        EXPECT_EQ(h, ByteHold::Certain);
}

TEST(BlockReading, BehindDamageTheBytesArePlacedFromTheEnd)
{
    // Symbols gained, and symbols lost.
    for (size_t gained : {60, 3}) {
        SCOPED_TRACE(gained);
        Read d(100, 2);
        d.damage(d.data + 8 * 40 + 3, 30, gained);
        const BlockReading r = d.reading();
        expectRight(r, d);
        EXPECT_EQ(r.hold[20], ByteHold::Certain);
        EXPECT_EQ(r.hold[40], ByteHold::None);
        EXPECT_EQ(r.hold[39], ByteHold::Placed); // beside the damage
        EXPECT_LE(r.tailFrom, 46u);
        EXPECT_EQ(r.hold[60], ByteHold::Certain);
        EXPECT_EQ(r.hold[100], ByteHold::Certain); // the check byte
        EXPECT_TRUE(r.loose.empty());
    }
}

TEST(BlockReading, BetweenTwoDamagedStretchesTheSymbolsAreLoose)
{
    Read d(200, 3);
    d.damage(d.data + 8 * 50, 40, 70);
    const size_t second = d.data + 8 * 120 + 30; // 30 symbols more than written there
    d.damage(second, 20, 20);
    const BlockReading r = d.reading();
    expectRight(r, d);
    EXPECT_EQ(r.hold[55], ByteHold::None);
    EXPECT_EQ(r.hold[150], ByteHold::Certain);
    ASSERT_EQ(r.loose.size(), 1u);
    // Its nominal place is where it lies, give or take what the time says.
    const int64_t lies = 8 * 50 + 40 + 8; // behind the first damage, past the guard
    EXPECT_NEAR(static_cast<double>(r.loose[0].nominal), static_cast<double>(lies), 16);
}

TEST(BlockReading, WithoutAnEndBehindTheDamageNothingIsPlacedFromIt)
{
    Read d(100, 4);
    d.damage(d.data + 8 * 40, 30, 60);
    d.symbols.back() = {SymbolRead::Certain, '1', d.symbols.back().start}; // no gap
    for (int k = 0; k < 400; ++k)
        d.add(k % 3 ? '1' : '0', SymbolRead::Certain);
    const BlockReading r = d.reading();
    expectRight(r, d);
    EXPECT_EQ(r.tailFrom, r.bytes.size());
    for (size_t k = 40; k < r.hold.size(); ++k)
        EXPECT_EQ(r.hold[k], ByteHold::None) << k;
}

} // namespace
} // namespace t2000
