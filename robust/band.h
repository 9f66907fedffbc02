// The band limiting the robust decoder's passes share.
#pragma once

#include <span>
#include <vector>

namespace t2000::robust {

// A centred box average smoothing "0" pulses long, minus the baseline: a
// centred box average taken twice (a triangle) baseline pulses long, whose
// ripple on the pulses is far smaller than one box's, so a quiet stretch next
// to a loud one keeps its own zero line. Lengths in samples are rounded to
// odd numbers.
std::vector<float> bandLimit(std::span<const float> x, double smoothing, double baseline,
                             double zeroPulse);

} // namespace t2000::robust
