// What the stages share besides the format's timing table and a symbol's
// place: the averaging length at start.
#pragma once

#include "core/position.h"
#include "core/timing.h"

#include <cstdint>

namespace t2000 {

// The averaging length at start.
constexpr int kDefaultAvrlen = 64;

} // namespace t2000
