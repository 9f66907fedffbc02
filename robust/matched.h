// A sequence reader matched to the recording's own pulse shapes.
//
// A lossy codec at a low bit rate keeps each pulse's energy and its place on
// the time grid, but smears its phase and replaces the highs by noise of the
// same energy: a square shape, which weighs the highs as much as the
// fundamental, correlates with the noise the codec made as well as with the
// pulse. The shapes of a "0", a "1" and a pilot pulse as this recording plays
// them are learned from the stretch itself: the average of the signal, over
// the stretch's level, across the symbols its first stream read with
// certainty, where the codec's noise, which differs from pulse to pulse,
// averages out.
// The stretch is then cut into the string of those shapes and gaps that
// leaves the least squared error (a Gaussian likelihood, the learned shapes
// against the noise measured about them), by dynamic programming as the
// sequence reader does, each length weighed by a prior about the learned
// period. How sure a symbol is comes from the best other reading through it,
// the gap in squared error over the noise power being its log-likelihood
// ratio. The shapes and the weights of the error differ from the sequence
// reader's square ones, so the two err apart.
//
// Where its stream reads the block its own header states within a symbol of
// the header's count but not with certainty, the stretch is read once more
// held to that count (robust/counted.h), as the sequence reader does.
#pragma once

#include "robust/robust.h"

#include <span>
#include <vector>

namespace t2000::robust {

// The pieces each learned shape is cut into along its period: the shape is
// a constant over each piece, so its correlation with the signal is read
// off the signal's integral as the square shapes' is.
inline constexpr int kShapePieces = 8;

// The shape of one kind of pulse over its period, one level per piece, in
// units of the local level.
using PulseShape = std::vector<double>;

// The shapes the stretch plays ("0", "1", pilot), learned over the symbols
// the guide read with certainty, and the noise power about them; empty
// shapes when the guide holds too few certain symbols of a kind. x is the
// band-limited stretch divided by its level.
struct LearnedShapes {
    PulseShape zero, one, pilot;
    double noise = 0;
    bool learned() const { return !zero.empty() && !one.empty() && !pilot.empty(); }
};
LearnedShapes learnShapes(const SymbolStream &guide, std::span<const float> x);

// The stretch read as the sequence of its learned shapes, guided by the
// stretch's first stream; an empty stream where the guide's lengths leave no
// room for timing or it holds too few certain symbols to learn from.
SymbolStream matchedStream(const SymbolStream &guide, std::span<const float> samples,
                           Progress *progress = nullptr);

} // namespace t2000::robust
