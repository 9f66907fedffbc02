// Compiled with the signal stages' include roots only: drawing lies above
// them and must not be found.
#include "signal/pulses.h"
#include "views/wave_picture.h"
