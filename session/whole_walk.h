// The walk of a whole recording: make's steps from the start of the
// recording to its end, across silence, noise and the gaps between files
// (the window's make ends at the first long gap, where a tape's first file
// ends). bits and positions are filled as make fills them, so that the
// header search, the block check and the grid read them alike.
#pragma once

namespace t2000 {

class Session;

// Walks the session's open recording from track position 0 to the track's
// maximum, or until the session's progress says to stop. The session's
// onStep is called once per step. Errors of a track move end the walk and
// reach the caller. Open and average come first, as for make.
void walkWhole(Session &session);

} // namespace t2000
