// The host's monotonic clock and the waits measured on it.
#include "platform/base/clock.h"

#include <time.h>

namespace {

// Waits from this length on sleep through the most of their time, and spin
// the last WAKE_MARGIN_NS: a sleeper wakes late, here 80-100 microseconds
// as a rule and up to 140 (measured with nanosleep on a virtual machine),
// so a wait that slept to its end ran a third too long at 200
// microseconds.  A shorter wait spins all of its time; the link's pauses
// that short come in the midst of a frame, where it spins anyway.
constexpr long SLEEP_FROM_NS = 1000000;
constexpr long WAKE_MARGIN_NS = 150000;

long now_ns() { return static_cast<long>(host_monotonic_ns()); }

}  // namespace

long long host_monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

unsigned long long host_monotonic_ms() { return static_cast<unsigned long long>(host_monotonic_ns() / 1000000LL); }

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
