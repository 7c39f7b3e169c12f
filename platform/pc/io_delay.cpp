// The counted pauses of the link, turned into time.
//
// A pause lets the other computer see a level before this one changes it.
// How long a turn lasts, and whether a pause can wait for the other side's
// reads, is the bus's business: the port backend's pause entry.  A bus
// without one pauses a fixed time per turn.
#include "platform/pc/pc.h"

#include "platform/backend.h"
#include "platform/base/clock.h"

namespace {

constexpr long DEFAULT_TURN_NS = 10000;
long turn_ns = -1;

}  // namespace

void pc_set_io_delay_turn_ns(long ns) { turn_ns = ns; }

void pc_io_delay(unsigned turns) {
    const PortBackend* bus = platform_ports();
    if (bus->pause) bus->pause(turns, turn_ns);
    else pc_wait_ns(static_cast<long>(turns) * (turn_ns >= 0 ? turn_ns : DEFAULT_TURN_NS));
}
