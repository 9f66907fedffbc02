// The files the two decoders read, in the one form the session reports them
// (FileResult), and the auto rule that puts the literal walk's reading of a
// file and the robust decoder's together. decode runs these for the one file
// it reports, scan for every file of a tape.
#pragma once

#include "core/timing.h"
#include "session/file_result.h"
#include "signal/signal_state.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace t2000 {

// Readings whose headers start within this many samples of each other are
// of one header: half a second.
inline constexpr int64_t kSameHeaderReach = timing::kSampleRate / 2;

// Fills in what the walk's symbols say of the file whose header is f.entry:
// its fields, where its header, block and the pilot tone before it lie, and,
// unless the header is bad, its header and block bytes as read.
void describeLiteral(FileResult &f, const SignalState &st);

// The literal walk's file for the header entry e of a whole-recording walk,
// described as describeLiteral does. ruled: under auto a block is ok only
// by the acceptance rule's placement (a refused one is a bad block), and a
// block read over a slip waits for the robust decoder (slipCheckOf).
FileResult literalFile(const SignalState &st, const TapeEntry &e, bool ruled);

// Pilot symbols in a row before a block: far fewer than the shortest pilot
// tone, far more than a block's data holds in a row.
inline constexpr size_t kPilotRun = 256;

// Where the block behind a header whose block was not found begins, looked
// for in symbols [from, bound) of the walk: where the first long pilot tone
// ends (at the sync pattern, or at damage that took it); without one, the
// first sync pattern; -1 when there is none.
int64_t blockBehind(const SignalState &st, int64_t from, int64_t bound);

// The data blocks on the walk's symbols that no header claims (damage took
// theirs): each sync pattern behind a long pilot tone that is neither the
// block of a header with a sound check before it nor the first such pattern
// behind one whose block was not found.
std::vector<HeaderlessBlock> literalHeaderless(const SignalState &st,
                                               const std::vector<FileResult> &files);

// The same on the symbols of the robust decoder's first pass, for files read
// by it (their samples tell which blocks they claim).
std::vector<HeaderlessBlock> robustHeaderless(const SignalState &st, const robust::Recovery &rec,
                                              const std::vector<FileResult> &files);

// The bytes of the file the walk's block at the symbol `address` makes.
std::vector<uint8_t> literalImage(const SignalState &st, const Header &h, int address);

// The slip check of a literal block whose check bytes agree: None when every
// byte kept its place; else Unconfirmed when auto takes the block only on
// the robust decoder's word (ruled), Passed when it is taken on its check.
SlipCheck slipCheckOf(const BlockReading &reading, bool ruled);

// The robust decoder's file rf of the recovery rec, in the session's form;
// with keep, the recovered file itself is kept (for the window).
FileResult robustFile(const SignalState &st, const robust::Recovery &rec,
                      const robust::RecoveredFile &rf, bool keep);

// The header of f as read (its headerBytes) in the layout of its variant;
// std::nullopt for a file without one.
std::optional<Header> headerOf(const FileResult &f);

// Whether two readings are of the same header of the tape.
bool sameHeader(const FileResult &a, const FileResult &b);

// The auto rule for one file both decoders read. A file the literal walk
// read ok stays as it is. Otherwise the robust decoder's reading, when ok,
// takes its place, except that a literal block held back over a slip
// (SlipCheck::Unconfirmed) that the robust decoder read with the same bytes
// is confirmed and stays; the robust file then says it replaced one
// (SlipCheck::Replaced). A robust reading that is not ok leaves the literal
// file, which learns where the robust decoder lost it (unfit) when it does
// not know. literal may be a file without a header (the walk found none).
void takeRobust(FileResult &literal, FileResult robust);

} // namespace t2000
