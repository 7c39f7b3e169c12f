// The service point that delivers timer ticks and keeps the console
// current, and the pacing of the keyboard poll that shares its clock.
#include "platform/pc/service_point.h"

#include <time.h>

#include "platform/backend.h"
#include "platform/base/clock.h"
#include "platform/base/hooks.h"
#include "platform/pc/pc_control.h"
#include "platform/pc/pc_internal.h"

namespace {
unsigned long long last_present_ms = 0;
unsigned long long last_activity_ms = 0;
}  // namespace

void platform_service_point() {
    unsigned due = platform_ticks_due();
    if (due) pc_raise_ticks(due);
    unsigned long long now = host_monotonic_ms();
    if (now - last_present_ms >= 30) {
        last_present_ms = now;
        platform_console()->present(false);
    }
    host_run_service_hooks();
}

void platform_idle_wait() {
    platform_service_point();
    timespec ts{0, 1000000};
    nanosleep(&ts, nullptr);
}

// The keyboard poll's sleeps once nothing has happened for so long.
constexpr unsigned long long QUIET_MS = 250, LONG_QUIET_MS = 2000;
constexpr int QUIET_POLL_MS = 10, LONG_QUIET_POLL_MS = 25;
// The longest sleep of a poll while a real port is being watched.
constexpr int WATCHED_POLL_MS = 4;

// A port write only raises a flag (it is on the fast path of the link);
// the next keyboard poll turns it into the time of the last activity.
void platform_note_key() { last_activity_ms = host_monotonic_ms(); }

int platform_idle_poll_ms() {
    // A program that polls the keyboard while nothing has happened for a
    // quarter of a second is waiting for the user: let it sleep a little
    // between polls instead of spinning.
    unsigned long long now = host_monotonic_ms();
    if (last_activity_ms == 0 || platform_port_written) last_activity_ms = now;
    platform_port_written = false;
    if (now - last_present_ms >= 5) {
        last_present_ms = now;
        platform_console()->present(false);
    }
    // After seconds of it the sleeps grow to 25 ms: a key ends them at once.
    // A loop that looks at a real port between its polls (the cable test's
    // slave) sleeps 4 ms at most, so that it answers a change of the other
    // computer within a few milliseconds, a small part of the tick or more
    // that the other side gives it.
    const unsigned long long quiet_ms = now - last_activity_ms;
    int ms = quiet_ms > LONG_QUIET_MS ? LONG_QUIET_POLL_MS : quiet_ms > QUIET_MS ? QUIET_POLL_MS : 0;
    if (platform_port_watched && ms > WATCHED_POLL_MS) ms = WATCHED_POLL_MS;
    platform_port_watched = false;
    return ms;
}

void platform_key_sleep(int ms) {
    last_present_ms = host_monotonic_ms();
    platform_console()->present(false);
    platform_console()->poll_input(ms);
}
