// Backend tables and the built-in backends.
#include "platform/backend.h"

#include <time.h>

#include "platform/base/clock.h"

namespace {

// Holds the console, port bus and tick source in use, and supplies built-in ones that need no
// hardware: a console that shows nothing, a bus that reads 0xFF and ignores writes, and ticks from
// the host's monotonic clock. Setters given null fall back to these, so calls through the pointers
// they set need no null check.
void memory_present(bool) {}
void memory_poll_input(int timeout_ms) {
    // Sleeps the time-out away, so that a caller polling in a loop does not spin.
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
    // Whole ticks are counted from the origin, not added up per call, so rounding does not
    // accumulate: after 1,000,000 µs should is 18, and with 17 delivered one is due.
    unsigned long long should = elapsed * 1193182ULL / 65536ULL / 1000000ULL;
    if (should <= ticks_delivered) return 0;
    unsigned long long due = should - ticks_delivered;
    ticks_delivered = should;
    // ticks_delivered has already moved to should, so ticks beyond 1000 are dropped and not made
    // up later.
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
    // Zero marks the clock as not started: the next clock_due takes a new origin and returns 0, so
    // the time before it yields no ticks.
    tick_origin_us = 0;
}

unsigned platform_ticks_due() { return ticks->due(); }
long platform_ns_to_next_tick() { return ticks == &clock_ticks ? clock_ns_to_next() : -1; }

void platform_shutdown() {
    console->shutdown();
    platform_port_table->shutdown();
}
