// The counted pauses of the link, turned into time.
//
// A pause lets the other computer see a level before this one changes it.
// On the virtual cable the other program's reads can be seen: there a pause
// lasts a short minimum and then until the other end has read what this one
// shows a few times (bounded), however long the host kept it off the
// processor.  On other buses a pause is a fixed time per turn.
#include <time.h>

#include "platform/backend.h"
#include "platform/host.h"
#include "platform/pc.h"
#include "platform/parport.h"
#include "platform/pc_internal.h"
#include "platform/virtual_cable.h"
#include "platform/virtual_cable_internal.h"

namespace {

// One turn of the counted loop.  The link pauses 100 turns at each turn of
// direction of a frame and 1000 turns after each handshake step.
//
// Where the other program's reads cannot be seen (a plain cable, a real
// port), a pause is what keeps a level up while the other computer may be
// off the processor.  Measured on an idle Linux machine, a program that
// spins is kept off its processor for more than 50 microseconds about 80
// times a second, for more than 100 microseconds a few times a second, and
// hardly ever for longer than 200; under load it loses whole time slices
// of milliseconds, which no pause can cover at a bearable cost (the link
// recovers from such a miss instead).  A DOS PC on the other end of a real
// port misses a level only while an interrupt handler runs, tens of
// microseconds at most.  So a turn lasts a microsecond on a plain virtual
// cable (100 microseconds at a turn of a frame, a millisecond after each
// handshake step) and two on a real port, where the frames are much slower
// anyway.
constexpr long DEFAULT_TURN_NS = 10000;
constexpr long PLAIN_TURN_NS = 1000;
constexpr long PARPORT_TURN_NS = 2000;
constexpr long CABLE_TURN_NS = 10;
// The longest a pause waits on the virtual cable for the other end, and
// how long it reads the other end before it starts giving the processor
// away between reads.
constexpr long CABLE_PAUSE_LIMIT_NS = 50000000;
constexpr long CABLE_PAUSE_SPIN_NS = 100000;
constexpr long CABLE_PAUSE_NAP_NS = 20000;
constexpr long SLEEP_FROM_NS = 200000;

long turn_ns = -1;

long now_ns() { return static_cast<long>(host_monotonic_ns()); }

void wait_ns(long total) {
    if (total <= 0) return;
    long end = now_ns() + total;
    if (total >= SLEEP_FROM_NS) {
        timespec ts{total / 1000000000L, total % 1000000000L};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    while (now_ns() < end) {
    }
}

// Until the other end has read this end's lines, or the limit.
void wait_until_read() {
    virtual_cable_want_reads();
    long start = 0;
    for (unsigned reads = 0; !virtual_cable_reads_done(); ++reads) {
        virtual_cable_watch();
        if ((reads & 63) != 63) continue;
        long now = now_ns();
        if (start == 0) start = now;
        if (now - start >= CABLE_PAUSE_LIMIT_NS) return;
        if (now - start >= CABLE_PAUSE_SPIN_NS) {
            timespec nap{0, CABLE_PAUSE_NAP_NS};
            nanosleep(&nap, nullptr);
        }
    }
}

}  // namespace

void pc_set_io_delay_turn_ns(long ns) { turn_ns = ns; }

void pc_io_delay(unsigned turns) {
    const PortBackend* bus = platform_ports();
    const bool plain = bus == &virtual_cable_bus && virtual_cable_plain();
    const bool cable = bus == &virtual_cable_bus && !plain;
    long unit = cable ? CABLE_TURN_NS : plain ? PLAIN_TURN_NS : bus == &parport_bus ? PARPORT_TURN_NS : DEFAULT_TURN_NS;
    if (turn_ns >= 0) unit = turn_ns;
    wait_ns(static_cast<long>(turns) * unit);
    if (cable && turns != 0) wait_until_read();
}
