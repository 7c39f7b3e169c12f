// Inside the platform: what the virtual cable tells the link's pauses.
#pragma once

// Asks the program on the other end for a few reads of this end's lines as
// they are now (it makes them while it waits or pauses).
void virtual_cable_want_reads();
// True once those reads have been made, or when nobody is on the other end.
bool virtual_cable_reads_done();
// One read of the other end's lines, as a waiting program makes it.
void virtual_cable_watch();
