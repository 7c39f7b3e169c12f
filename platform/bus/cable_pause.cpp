// The link's pauses on the virtual cable.
#include "platform/bus/cable_pause.h"

#include <algorithm>
#include <cstdint>
#include <time.h>

#include "platform/bus/cable_internal.h"
#include "platform/bus/cable_lines.h"
#include "platform/base/clock.h"

namespace vcable {

// The link pauses 100 turns at each turn of direction of a frame and 1000
// turns after each handshake step, so that the other program sees a level
// before this one changes it.  Here the other program's reads can be seen:
// a pause lasts CABLE_TURN_NS a turn and then until the other end has read
// this end's lines PAUSE_READS times (for at most PAUSE_LIMIT_NS), however
// long the host kept it off the processor.  Not so on a plain cable, or
// with a tool on the other end that keeps no strobe word: there a pause is
// what keeps a level up while the other program may be off the processor.
// Measured on an idle Linux machine, a program that spins is kept off its
// processor for more than 50 microseconds about 80 times a second, for more
// than 100 microseconds a few times a second, and hardly ever for longer
// than 200; under load it loses whole time slices of milliseconds, which
// no pause can cover at a bearable cost (the link recovers from such a miss
// instead).  So a turn on a plain cable lasts PLAIN_TURN_NS: 100
// microseconds at a turn of a frame, a millisecond after a handshake step.
namespace {

constexpr long CABLE_TURN_NS = 10;
constexpr long PLAIN_TURN_NS = 1000;
constexpr long PAUSE_LIMIT_NS = 50000000;
// How long a pause reads the other end before it starts giving the
// processor away between reads, and for how long each time: 20
// microseconds at first, twice as long after each nap up to 16 milliseconds
// (the other program is then not about to read: it is off the processor,
// or it is a program that does not read the port now, such as one in its
// menu).
constexpr long PAUSE_SPIN_NS = 100000;
constexpr long PAUSE_NAP_NS = 20000;
constexpr long PAUSE_NAP_MAX_NS = 16000000;

// Asks the program on the other end for a few reads of this end's lines as
// they are now, waking it if it sleeps.
void want_reads(size_t own) {
    store8_signalled(own + READS_WANTED, PAUSE_READS);
    wake_other(own);
}

// True once those reads have been made, or when nobody that counts them
// (a program that keeps the strobe word) is on the other end.
bool reads_done(size_t own) {
    const size_t other = END_OFFSET[1 - cable.end];
    if (load32(other + PID) == 0 || (load32(other + STROBES) & STROBES_KEPT) == 0) return true;
    return load8(own + READS_WANTED) == 0;
}

}  // namespace

void cable_pause(unsigned turns, long turn_ns) {
    pc_wait_ns(static_cast<long>(turns) * (turn_ns >= 0 ? turn_ns : cable.plain ? PLAIN_TURN_NS : CABLE_TURN_NS));
    if (!cable.shm || cable.end < 0 || cable.plain || turns == 0) return;
    const size_t own = END_OFFSET[cable.end];
    want_reads(own);
    long start = 0;
    long nap_ns = PAUSE_NAP_NS;
    // A sleep on the other end's lines meanwhile ends with its last read.
    cable.pausing = true;
    for (unsigned reads = 0; !reads_done(own); ++reads) {
        // The reads of the other end go on meanwhile: it may pause as well.
        (void)cable_read(static_cast<uint16_t>(cable.base + 1));
        if ((reads & 63) != 63) continue;
        const long now = static_cast<long>(host_monotonic_ns());
        if (start == 0) start = now;
        if (now - start >= PAUSE_LIMIT_NS) break;
        if (now - start >= PAUSE_SPIN_NS) {
            timespec nap{0, nap_ns};
            nanosleep(&nap, nullptr);
            nap_ns = std::min(2 * nap_ns, PAUSE_NAP_MAX_NS);
        }
    }
    cable.pausing = false;
}

}  // namespace vcable
