// Compiled with the audio import's include roots only: the signal stages lie
// above it and must not be found.
#include "audio/import.h"
#include "signal/levels.h"
