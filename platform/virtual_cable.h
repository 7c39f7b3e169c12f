// The virtual cable: two programs on one machine, each plugging one of its
// printer ports into the same named cable in shared memory.
#pragma once

#include <cstdint>

#include "platform/backend.h"

// Plugs the port (0x278, 0x378 or 0x3BC) into the cable NAME.  `plain`:
// this end carries levels only, as a real cable does (no strobe word, no
// reads wanted, no wake-ups).  0, or -1 with a message in error.
int virtual_cable_open(const char* name, uint16_t port, double noise, char* error,
                       int error_size, bool plain = false);
// True while this program's end of the cable is a plain one.
bool virtual_cable_plain();
extern const PortBackend virtual_cable_bus;
