// Backend tables, the built-in backends and the service point that delivers
// timer ticks and keeps the console current.
#include "platform/backend.h"

#include <time.h>

#include "platform/host/host.h"
#include "platform/pc/pc_internal.h"

namespace {

void memory_present(bool) {}
void memory_poll_input(int timeout_ms) {
    if (timeout_ms > 0) {
        timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}
void memory_nothing() {}

uint8_t empty_read(uint16_t) { return 0xFF; }
void empty_write(uint16_t, uint8_t) {}

// 18.2065 ticks a second: the 1193182 Hz timer divided by 65536.
unsigned long long tick_origin_us = 0;
unsigned long long ticks_delivered = 0;

unsigned long long monotonic_us() { return static_cast<unsigned long long>(host_monotonic_ns() / 1000LL); }

unsigned clock_due() {
    unsigned long long now = monotonic_us();
    if (tick_origin_us == 0) {
        tick_origin_us = now;
        ticks_delivered = 0;
        return 0;
    }
    // ticks = elapsed * 1193182 / 65536 / 1e6
    unsigned long long elapsed = now - tick_origin_us;
    unsigned long long should = elapsed * 1193182ULL / 65536ULL / 1000000ULL;
    if (should <= ticks_delivered) return 0;
    unsigned long long due = should - ticks_delivered;
    ticks_delivered = should;
    return due > 1000 ? 1000u : static_cast<unsigned>(due);
}

// The time from now until the next tick of the host clock is due, in ns.
long clock_ns_to_next() {
    if (tick_origin_us == 0) return -1;
    const unsigned long long elapsed_ns = static_cast<unsigned long long>(host_monotonic_ns()) - tick_origin_us * 1000ULL;
    // The next tick is due at (ticks_delivered + 1) * 65536 / 1193182 s.
    const unsigned long long next_ns = (ticks_delivered + 1) * 65536ULL * 1000000000ULL / 1193182ULL;
    return next_ns > elapsed_ns ? static_cast<long>(next_ns - elapsed_ns) : 0;
}

const ConsoleBackend* console = &memory_console;

const TickSource* ticks = &clock_ticks;

unsigned long long last_present_ms = 0;
unsigned long long last_activity_ms = 0;
volatile bool terminate_requested = false;
void (*terminate_handler)() = nullptr;
bool terminating = false;
void (*service_watcher)() = nullptr;

}  // namespace

const ConsoleBackend memory_console = {memory_present, memory_poll_input, memory_nothing,
                                       memory_nothing, memory_nothing, memory_nothing};
const PortBackend empty_bus = {empty_read, empty_write, memory_nothing, nullptr};
const TickSource clock_ticks = {clock_due};

void platform_set_console(const ConsoleBackend* c) { console = c ? c : &memory_console; }
const ConsoleBackend* platform_console() { return console; }
const PortBackend* platform_port_table = &empty_bus;
unsigned platform_port_calls = 0;
bool platform_port_written = false;
bool platform_port_watched = false;

void platform_set_ports(const PortBackend* p) { platform_port_table = p ? p : &empty_bus; }
void platform_set_ticks(const TickSource* t) {
    ticks = t ? t : &clock_ticks;
    tick_origin_us = 0;
}

long platform_ns_to_next_tick() { return ticks == &clock_ticks ? clock_ns_to_next() : -1; }

void platform_service_point() {
    unsigned due = ticks->due();
    if (due) pc_raise_ticks(due);
    unsigned long long now = host_monotonic_ms();
    if (now - last_present_ms >= 30) {
        last_present_ms = now;
        console->present(false);
    }
    if (service_watcher) service_watcher();
    if (terminate_requested && terminate_handler && !terminating) {
        terminating = true;
        terminate_handler();
    }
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
        console->present(false);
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
    console->present(false);
    console->poll_input(ms);
}

void platform_request_terminate() { terminate_requested = true; }
void host_on_terminate(void (*handler)()) { terminate_handler = handler; }
void host_on_service(void (*watcher)()) { service_watcher = watcher; }

void platform_shutdown() {
    console->shutdown();
    platform_port_table->shutdown();
}
