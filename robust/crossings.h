// Steps 1 and 2 of a pass: the band-limited signal's crossings of a Schmitt
// trigger that follows the local level, and the level itself.
#pragma once

#include "robust/robust.h"

#include <span>
#include <vector>

namespace t2000::robust {

// Crossing times of the band-limited signal; half-wave i lies between
// times[i] and times[i + 1] and is low when (i even) == firstLow.
struct Crossings {
    std::vector<double> times;
    bool firstLow = true;
    std::vector<float> levelLog; // the trigger's level every SymbolStream::kLevelStep samples
};

// The crossings of one pass over the samples, its filters sized for a "0"
// pulse of zeroPulse samples. progress, when given, is told the samples
// passed of all and asked whether to stop (it then throws Stopped).
Crossings findCrossings(std::span<const float> x, double rate, const PassSettings &ps,
                        double zeroPulse, Progress *progress = nullptr);

// The same over the `size` samples of a recording read through `read`: a
// stretch at a time where the settings read the samples only in order
// (readsInOrder()), else all at once.
Crossings findCrossings(const SampleReader &read, int64_t size, double rate, const PassSettings &ps,
                        double zeroPulse, Progress *progress = nullptr);

// Whether a pass with these settings reads the samples only in order: no
// level that looks ahead over the whole recording, no AC restoration.
bool readsInOrder(const PassSettings &ps);

} // namespace t2000::robust
