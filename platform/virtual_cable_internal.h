// Inside the platform: what the virtual cable tells the link's pauses.
#pragma once

// True when the program on the other end has read what this end shows now
// (it is waiting on it), or when there is nobody on the other end.
bool virtual_cable_seen_by_other();
// One read of the other end's lines, as a waiting program makes it (so
// that the other end learns that this one has seen what it shows).
void virtual_cable_watch();
