// The counted pauses of the link, turned into time.
#include <time.h>

#include "platform/pc.h"
#include "platform/pc_internal.h"

namespace {

// One turn of the counted loop.  The link pauses 100 turns at each turn of
// direction of a frame and 1000 turns after each handshake step.
constexpr long DEFAULT_TURN_NS = 10000;
constexpr long SLEEP_FROM_NS = 200000;

long turn_ns = -1;

long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

}  // namespace

void pc_set_io_delay_turn_ns(long ns) { turn_ns = ns; }

void pc_io_delay(unsigned turns) {
    if (turn_ns < 0) turn_ns = DEFAULT_TURN_NS;
    long total = static_cast<long>(turns) * turn_ns;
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
