// Compiled with the robust decoder's include roots only: the session lies
// above it and must not be found.
#include "robust/robust.h"
#include "session/scan.h"
