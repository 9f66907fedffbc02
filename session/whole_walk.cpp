#include "session/whole_walk.h"

#include "session/headless.h"

namespace t2000 {

void walkWhole(HeadlessSession &session)
{
    session.makeWhole();
}

} // namespace t2000
