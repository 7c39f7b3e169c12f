// Inside the virtual cable: the link's pauses on it.
#pragma once

namespace vcable {

// Pauses `turns` turns of turn_ns each (the cable's own length when
// negative), and then, on a cable with a KOPEL on the other end, until that
// program has read this end's present lines a few times (50 ms at most).
void cable_pause(unsigned turns, long turn_ns);

}  // namespace vcable
