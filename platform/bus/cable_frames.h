// Inside the virtual cable: frames handed over whole beside the levels
// between two programs that both pass them, in the frame file beside the
// cable's (see FRAME_MAGIC in cable_internal.h).
#pragma once

#include "platform/backend.h"

namespace vcable {

// The cable's frame path (FramePath in backend.h).
extern const FramePath cable_frame_path;
// Opens (or makes) the frame file of the plugged cable, empties this end's
// box and tells the other end that this one passes frames: true, or false
// where the file cannot serve (frames then go by the levels alone).  The
// frame path calls it when the file is first of use.
bool frames_start();
// Stops passing frames and lets the file go; `give_back`: the other end is
// told and the box emptied (not by a child that only inherited the
// mapping).  Safe to call when frames are not passed.
void frames_stop(bool give_back);

}  // namespace vcable
