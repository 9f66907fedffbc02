// Executable and BASIC file writers.
//
// out.xex, an Atari DOS binary load file (12 + BYTES bytes):
//   off  len    value
//   0    2      $FF $FF           load-file marker
//   2    2      $E0 $02           first segment start: RUNAD ($02E0)
//   4    2      $E1 $02           first segment end ($02E1)
//   6    2      START lo, hi      the run address (hdr 4, 5)
//   8    2      FROM lo, hi       second segment start (hdr 0, 1)
//   10   2      end lo, hi        end = FROM + BYTES - 1 as a signed int;
//                                 lo = end & $FF, hi = (end / 256) & $FF
//                                 (FROM = BYTES = 0 gives $FF $00)
//   12   BYTES  block[0 .. BYTES-1]
//
// out.tba, a TurboBasic program file (14 + STARP bytes):
//   off  len    value
//   0    14     LOMEM, VNT, VNTE, VVT, STMTAB, STMCUR, STARP as hdr holds
//               them (hdr 7 .. 20, low byte first)
//   14   STARP  block[0 .. STARP-1]
//
// The writers take whatever header and block they are given; nothing checks that a
// header was found or a block was checked.
#pragma once

#include "core/state.h"
#include "decode/header.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace t2000 {

// The bytes of out.xex: the 12-byte head and BYTES bytes of block.
std::vector<uint8_t> xexImage(const Header &h, std::span<const uint8_t> block);
// The bytes of out.tba: the 14 pointer bytes and STARP bytes of block.
std::vector<uint8_t> tbaImage(const Header &h, std::span<const uint8_t> block);
// The bytes of the file the header's layout calls for: out.tba's for the
// TurboBasic layout, out.xex's for the T2000 one. A block shorter than the
// header states is written as if followed by zeros.
std::vector<uint8_t> outputImage(const Header &h, std::span<const uint8_t> block);
// The size of the file the header gives: the head and the block.
int64_t outputSize(const Header &h);

// Create or truncate the file, write the bytes byte by byte and close it. A
// failure throws IOError naming the reason; the bytes stored before it stay
// in the file. The caller beeps only when this returns.
void writeImage(const std::vector<uint8_t> &bytes, const std::string &path);

} // namespace t2000
