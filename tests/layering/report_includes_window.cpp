// Compiled with the reports' include roots only: the window lies above them
// and must not be found.
#include "app/form.h"
#include "report/html.h"
