// The robust decoder on the session's open recording: the samples it reads
// (the import's decoded floats at their own rate, or the 8-bit samples of a
// file read byte by byte, made into floats for the stretch being read and
// let go after), and its files in the form the scan and the decode report
// them.
#pragma once

#include "decode/acceptance.h"
#include "decode/block_reading.h"
#include "decode/tape_scan.h"
#include "robust/recover.h"
#include "session/file_result.h"
#include "session/method.h"
#include "session/pictures.h"
#include "signal/signal_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace t2000 {

// The literal walk's reading of the block whose sync pattern starts at the
// symbol `address` of st's symbols, for a block of `count` data bytes.
BlockReading literalReading(const SignalState &st, int64_t address, int count);

// The acceptance rule's placement (decode/acceptance.h) of the block whose
// sync starts at the symbol `address` of st's symbols, behind the header of
// the variant whose pattern starts at the symbol `header`, for a block of
// `count` data bytes, timed by where the walk read each pulse.
Refusal literalPlacement(const SignalState &st, int64_t header, int variant, int64_t address,
                         int count);

// Runs the robust decoder over the open recording of st, for a variant 0-3
// or kAnyVariant.
// progress, when given, is told how far the decoder has come after each
// stream it reads and asked before each whether to stop: told to stop, these
// throw Stopped.
robust::Recovery recoverRobust(SignalState &st, int variant, Progress *progress = nullptr);

// The same over the stretches of the recording between `from` and `to` (in
// samples of the 44,100 Hz form the walk reads), each read on its own; every
// position in the result counts from the recording's start. Stretches
// shorter than a quarter of a second hold no file and are not read. The
// first stream holds only what the first stretch's first pass learned (its
// lengths and level), the others are the streams the files came from
// (robust::recoverStretches). progress is told of the stretches' samples read.
robust::Recovery recoverRobust(SignalState &st, int variant,
                               const std::vector<std::pair<int64_t, int64_t>> &stretches,
                               Progress *progress = nullptr);

// A sample of the recording at its own rate as a sample of the 44,100 Hz
// form the walk reads (counted from the first sample after the WAV head).
int64_t walkSample(const SignalState &st, double nativeSample);

// Where a recovered file lies, from the symbol positions of the stream that
// read it, in samples of the walk's form; all -1 when the stream is not there.
FileSpan recoveredSpan(const SignalState &st, const robust::Recovery &rec,
                       const robust::RecoveredFile &f);

// What the robust decoder learned of the recording, for the reports: the
// pulse lengths (samples at the recording's rate) and the signal level of
// its reading of the whole recording, or, where it read only stretches,
// around the first file it found. None where it found no file: then it
// learned nothing of the tape's pulses (a gap, a clean tape's silence, a
// file that is no recording), and its centres are only its guesses.
struct Learned {
    robust::PulseLengths lengths;
    double level = 0;
};
std::optional<Learned> learnedOf(const robust::Recovery &rec);

// Where the damage lies in the literal walk's file f that is not ok: in its
// header (a bad header) or in its data block (a bad block); none for a file
// ok or without a block.
std::optional<DamagePlace> literalDamage(const SignalState &st, const FileResult &f);

// The same for a file the robust decoder read from the stream s and could
// not recover; reading is its block's reading, when it has one.
std::optional<DamagePlace> robustDamage(const SignalState &st, const robust::SymbolStream &s,
                                        const robust::RecoveredFile &rf,
                                        const BlockReading *reading);

} // namespace t2000
