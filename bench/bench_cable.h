// Shared by the benchmarks: one side of a two-process run, plugged into a
// virtual cable with the memory console and the host clock's ticks.
#pragma once

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "control/startup.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/test_double.h"
#include "platform/bus/virtual_cable.h"

inline void bench_plug(const std::string& cable_name, uint16_t port, double noise) {
    test_platform_reset();
    char error[256];
    if (virtual_cable_open(cable_name.c_str(), port, noise, error, sizeof error) != 0) {
        std::fprintf(stderr, "%s\n", error);
        _exit(2);
    }
    platform_set_ports(&virtual_cable_bus);
    platform_set_ticks(&clock_ticks);
    platform_set_console(&memory_console);
    settings_defaults(settings);
    ports_init();
    tick_timers_init();
}

// Pins this process to the nth processor it may use (nothing for a
// negative nth, or where there are not so many).
inline void bench_pin_to(int nth) {
    cpu_set_t allowed;
    if (nth < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (seen++ == nth) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
    }
}
