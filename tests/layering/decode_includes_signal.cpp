// Compiled with the block decoder's include roots only: the signal stages lie
// beside it and must not be found.
#include "decode/header.h"
#include "signal/levels.h"
