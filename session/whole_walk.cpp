/*
 * Hands the walk over the whole recording to the session itself.
 */
#include "session/whole_walk.h"

#include "session/session.h"

namespace t2000 {

void walkWhole(Session &session)
{
    session.makeWhole();
}

} // namespace t2000
