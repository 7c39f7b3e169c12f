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
#include "platform/pc_internal.h"
#include "platform/virtual_cable.h"
#include "platform/virtual_cable_internal.h"

namespace {

// One turn of the counted loop.  The link pauses 100 turns at each turn of
// direction of a frame and 1000 turns after each handshake step.
constexpr long DEFAULT_TURN_NS = 10000;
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
    bool cable = platform_ports() == &virtual_cable_bus;
    long unit = turn_ns >= 0 ? turn_ns : cable ? CABLE_TURN_NS : DEFAULT_TURN_NS;
    wait_ns(static_cast<long>(turns) * unit);
    if (cable && turns != 0) wait_until_read();
}
