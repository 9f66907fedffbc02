// A reader for pulses a channel's loss of the highs has moved: the stretch
// equalised by a filter learned from the stretch itself, then read by
// crossings.
//
// A head that has lost the highs (a wide or worn gap, spacing, azimuth) and
// the playback equalisation round every pulse and smear it into its
// neighbours: a "0" between two "1"s is pulled longer, one between two
// "0"s keeps its length, so its crossings move by what lies around it and
// no single class bound reads them all. The channel is the same all along
// the stretch, so it can be undone: the stretch's first stream reads most
// symbols right, their square shapes at a timing that follows the tape's
// speed smoothly are what the tape holds, and the linear filter that turns
// the samples into those shapes with the least error (a short FIR, solved
// from the samples' autocorrelation) is the channel's inverse where the
// signal rises above the hiss. Under heavy hiss the guide reads too few of
// the symbols right to teach it well: the filter is learned once more from
// the crossings of the stretch it equalised. The equalised stretch is read
// by a default pass of crossings, and where a header was found and its file
// failed, by the sequence reader and the matched sequence reader.
#pragma once

#include "robust/robust.h"

#include <span>
#include <vector>

namespace t2000::robust {

// The square shapes the guide's symbols stand for, at a timing that follows
// its pulse starts smoothly, over the samples; weight[i] is 1 where the
// guide read every symbol around sample i as data or pilot, else 0. At the
// guide's level, its pulses negative (positive when it is inverted).
struct Shapes {
    std::vector<float> ideal;
    std::vector<uint8_t> weight;
};
Shapes guideShapes(const SymbolStream &guide, size_t samples);

// The filter of `taps` (odd) taps, centred, that turns y into the shapes with
// the least squared error where they are weighed; ridge is the share of the
// signal's power added to the diagonal. Empty when nothing is weighed.
std::vector<double> learnEqualiser(std::span<const float> y, const Shapes &shapes, int taps,
                                   double ridge);

// y through the centred filter.
std::vector<float> applyEqualiser(std::span<const float> y, const std::vector<double> &filter);

// The stretch equalised and read by a default pass of crossings, guided by
// the stretch's first stream; an empty stream where the guide holds too few
// symbols to learn from.
SymbolStream equalisedStream(const SymbolStream &guide, std::span<const float> samples,
                             Progress *progress = nullptr);

// The same stretch equalised, read by the sequence reader (sequenceStream())
// guided by the crossings of the equalised stretch: hiss that the filter
// lifted with the highs moves crossings, not the fit of whole shapes.
SymbolStream equalisedSequenceStream(const SymbolStream &guide, std::span<const float> samples,
                                     Progress *progress = nullptr);

// The same stretch equalised, read as the sequence of its own learned pulse
// shapes (matchedStream()) guided by the crossings of the equalised stretch:
// what the filter could not square, and the hiss it coloured, the learned
// shapes and their noise weigh as the stretch plays them.
SymbolStream equalisedMatchedStream(const SymbolStream &guide, std::span<const float> samples,
                                    Progress *progress = nullptr);

} // namespace t2000::robust
