// The platform's service point: where the timer ticks that fell due are
// delivered and the console is kept current, run from the platform's own
// entry points.
#pragma once

#include "platform/backend.h"

// Delivers the ticks that are due (when interrupts are enabled) and keeps
// the console up to date.  The platform calls it from its own entry points.
void platform_service_point();
// The cheap service point of the port path (inline, like the rest of it):
// the real work only every 256 calls (platform_port_calls).
inline void platform_port_service_point() {
    if ((++platform_port_calls & 0xFF) == 0) platform_service_point();
}
// For a wait on the tick count-down with nothing else to watch: runs the
// service point, then gives the processor away for about a millisecond.
void platform_idle_wait();
