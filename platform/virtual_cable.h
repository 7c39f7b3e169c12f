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
// Takes a bus error on the cable's page (its file cut short while in use)
// as the cable being unplugged: the program is asked to end as on a signal
// and says so when the cable is closed.  Call once the other handlers of
// the program are in place; other bus errors go on to them.
void virtual_cable_catch_cuts();
// For tests: sleeps waiting for the other end without any time limit, so
// that a lost wake-up would hang the program instead of costing a little time.
void virtual_cable_sleep_without_limit(bool on);
extern const PortBackend virtual_cable_bus;
