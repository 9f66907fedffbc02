// Compiled with the block decoder's include roots only: the window's header
// lies above it and must not be found.
#include "app/form.h"
#include "decode/block.h"
