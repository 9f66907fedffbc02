// The per-user runtime folder that Qt looks up at start. Under sudo or a
// plain X session XDG_RUNTIME_DIR is often unset, and Qt then warns on every
// start although it goes on with a folder of its own; the program provides
// that folder itself, quietly.
#pragma once

#include <string>

namespace t2000 {

// When XDG_RUNTIME_DIR is unset or empty: uses <temp>/runtime-<user> (the
// folder Qt itself would fall back to), creating it private to the user, and
// sets XDG_RUNTIME_DIR to it, but only when it is a real folder owned by the
// user and private to them (mode 0700), as Qt requires. Otherwise the
// variable stays unset and Qt's own warnings say what is wrong with the
// folder. Returns the folder set, or an empty string when nothing was set.
// Call before the application object is created.
std::string providePrivateRuntimeDir();

} // namespace t2000
