// The link as a freshly started program has it, for tests that run the
// real link in-process or on a virtual cable.
#pragma once

#include <cstdint>

// Puts the link's globals back to their values at start (port 0x278, no
// attempts, no count-down, not connected, searching, no role, no retries),
// forgets the line disturbances seen and unhooks the tick timers.
void link_state_reset();

// Plugs this process into the virtual cable `name` at `port` (a plain end
// with `plain`) with real clock ticks, default settings and a fresh link
// with its ports and tick timers set up.  0, or -1 with the reason in error.
int link_plug_in(const char* name, uint16_t port, bool plain, char* error, int error_size);
