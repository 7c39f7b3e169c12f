// The counted pauses of the link, turned into time.
//
// A pause lets the other computer see a level before this one changes it.
// How long a turn lasts, and whether a pause can wait for the other side's
// reads, is the bus's business: the port backend's pause entry.  A bus
// without one pauses a fixed time per turn.
#include <time.h>

#include "platform/backend.h"
#include "platform/host/host.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_internal.h"

namespace {

constexpr long DEFAULT_TURN_NS = 10000;
// Waits from this length on sleep through the most of their time, and spin
// the last WAKE_MARGIN_NS: a sleeper wakes late, here 80-100 microseconds
// as a rule and up to 140 (measured with nanosleep on a virtual machine),
// so a wait that slept to its end ran a third too long at 200
// microseconds.  A shorter wait spins all of its time; the link's pauses
// that short come in the midst of a frame, where it spins anyway.
constexpr long SLEEP_FROM_NS = 1000000;
constexpr long WAKE_MARGIN_NS = 150000;

long turn_ns = -1;

long now_ns() { return static_cast<long>(host_monotonic_ns()); }

}  // namespace

void pc_wait_ns(long total) {
    if (total <= 0) return;
    const long end = now_ns() + total;
    if (total >= SLEEP_FROM_NS) {
        const long sleep = total - WAKE_MARGIN_NS;
        timespec ts{sleep / 1000000000L, sleep % 1000000000L};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    while (now_ns() < end) {
    }
}

void pc_set_io_delay_turn_ns(long ns) { turn_ns = ns; }

void pc_io_delay(unsigned turns) {
    const PortBackend* bus = platform_ports();
    if (bus->pause) bus->pause(turns, turn_ns);
    else pc_wait_ns(static_cast<long>(turns) * (turn_ns >= 0 ? turn_ns : DEFAULT_TURN_NS));
}
