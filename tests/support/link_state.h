// The link as a freshly started program has it, for tests that run the
// real link in-process or on a virtual cable.
#pragma once

#include <cstdint>

// Unhooks the tick timers and puts the link back as a freshly started
// program has it (link_reset).
void link_state_reset();

// Plugs this process into the virtual cable `name` at `port` (a plain end
// with `plain`) with real clock ticks, default settings and a fresh link
// with its ports and tick timers set up.  0, or -1 with the reason in error.
int link_plug_in(const char* name, uint16_t port, bool plain, char* error, int error_size);
// The same on a port backend already set up (a real port's).
struct PortBackend;
void link_plug_in_bus(const PortBackend* bus);
