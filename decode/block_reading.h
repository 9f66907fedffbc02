// How sure one reading of a data block is of each of its bytes, for putting
// several readings of one program together.
//
// A decoder knows, symbol by symbol, whether it read a symbol with certainty,
// read it without certainty but at its place, or read something that may
// have gained or lost a pulse (noise, a dropout, a glitch). Before the first
// such slip every byte sits at its place counted from the block's sync
// pattern. After it the count is lost; when the block's end can be found (a
// long run of sound symbols that stops where the signal does, about where
// the time the damage took says it should), the bytes behind the last slip
// are placed counting back from that end instead. The bytes in between are
// not held; long stretches of sound symbols among them are kept loose, for
// another reading's bytes to place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace t2000 {

enum class ByteHold : uint8_t {
    None,    // not held: its place is lost, or its symbols are not there
    Placed,  // at its place, with a symbol read without certainty
    Certain, // every symbol read with certainty, at its place
};

// A long stretch of sound symbols between two damaged ones, whose place in
// the block is lost: another reading's bytes may place it.
struct LooseRun {
    std::string symbols;          // "0" and "1"
    std::vector<uint8_t> certain; // per symbol: read with certainty
    // Where its first symbol would lie, counted in symbols from the block's
    // first data symbol, had the damage before it neither gained nor lost
    // pulses beyond what the time it took says.
    int64_t nominal = 0;
};

struct BlockReading {
    std::vector<uint8_t> bytes; // the count data bytes and the check byte, 0 where not held
    std::vector<ByteHold> hold; // per byte
    // Bytes from this one on were placed counting back from the block's end;
    // bytes.size() when none were.
    size_t tailFrom = 0;
    std::vector<LooseRun> loose;
    // The sound symbols right before the sync pattern, behind damage, less
    // any pilot tone they open with (its symbols empty: none). Where damage
    // took the block's own sync, the pattern found may lie inside its data:
    // these are then data bytes the count from that pattern misses, for
    // another reading's bytes to place. The pattern's own symbols close it.
    LooseRun lead;
    // When the signal stops behind the bytes read from the sync pattern,
    // short of the count: how many symbols short. The pattern then may lie
    // that far inside the block (its own sync taken by damage), and those
    // bytes as far from their places; 0 when it did not stop so.
    int64_t endShort = 0;
    // Whether the header may claim the block where it was found; else its
    // bytes count only where other readings' bytes place them.
    bool claimed = true;
};

// Whether every byte of the reading is held at its place counted from the
// sync pattern: no slip, no gap, no period outside every class anywhere in
// the block.
bool everyByteHeld(const BlockReading &r);

// How a decoder read one symbol.
struct SymbolRead {
    enum Kind : uint8_t {
        Certain,
        Unsure, // at its place, but read without certainty
        Slip,   // may have gained or lost a pulse
        End,    // not the block's: the signal stopped before it (a gap), or nothing is there
    };
    Kind kind = End;
    char symbol = '0'; // '1' sets the bit
    double start = 0;  // where its pulse starts, in samples
};

// The reading of a block of `count` data bytes whose first data symbol (the
// one after the sync pattern) has the index `data`; read(i) tells how the
// symbol of index i was read, for any i up to `size` (the number of symbols
// read; i == size is End).
BlockReading readBlockSymbols(size_t data, int count, size_t size,
                              const std::function<SymbolRead(size_t)> &read);

// The periods of the literal walk's "0"s and "1"s over a part of the tape,
// learnt as the median period of each kind among its first symbols, and the
// bounds they give: a symbol is read for certain when it is a "0" or a "1"
// whose period lies within those of its kind, and a period much longer than
// a "1" is a gap.
struct PeriodBounds {
    double zero = 11, one = 22;
    bool certain(char c, double period) const
    {
        const double split = (zero + one) / 2;
        return (c == '0' && period >= zero / 2 && period <= split) ||
               (c == '1' && period > split && period <= 1.5 * one);
    }
    bool gap(double period) const { return period > 3 * one; }
};
// Learnt from the "0"s and "1"s among symbols [from, to) of bits; period(i)
// is symbol i's pulse period.
PeriodBounds learnPeriods(std::string_view bits, size_t from, size_t to,
                          const std::function<double(size_t)> &period);

// The literal walk's reading of the block whose sync pattern starts at
// `address` of bits. A symbol counts as certain when it is a "0" or "1"
// whose pulse period (to the next pulse) lies within the bounds of its kind,
// learnt from the block's first symbols; any other symbol may be a slip, and
// a period much longer than a "1" is a gap. start(i) is where symbol i's
// pulse starts, in samples.
BlockReading literalBlockReading(std::string_view bits,
                                 const std::function<int64_t(int64_t)> &start, int64_t address,
                                 int count);

// A data block found without its header (damage took it): where the pilot
// tone before it ends (at its sync pattern, or where damage took that), and
// its symbols as read from there up to the next pilot tone.
struct HeaderlessBlock {
    int64_t sample = -1;
    std::vector<SymbolRead> symbols;
};

// The literal walk's symbols from the sync pattern at `address` on, read as
// literalBlockReading reads them, `most` at most.
std::vector<SymbolRead> literalSymbols(std::string_view bits,
                                       const std::function<int64_t(int64_t)> &start,
                                       int64_t address, size_t most);

// The reading of a block found without its header as a block of `count`
// data bytes.
BlockReading headerlessReading(const HeaderlessBlock &b, int count);

} // namespace t2000
