// Compiled with the session's include roots only: the reports lie above it
// and must not be found.
#include "report/html.h"
#include "session/scan.h"
