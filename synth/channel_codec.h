// The channel's lossy codecs: samples encoded by libsndfile (MPEG layer III
// through LAME, Ogg Opus) at a constant bit rate and decoded again.
#pragma once

#include "synth/channel.h"

#include <vector>

namespace t2000::synth {

// The samples through the codec at the rate, in their own time and length:
// the decoder's delay, measured once for each setting, is taken out. Throws
// std::invalid_argument where libsndfile cannot write or read the codec.
std::vector<float> codecPass(const std::vector<float> &in, int rate, Codec codec, int kbps);

} // namespace t2000::synth
