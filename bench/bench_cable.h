// Shared by the benchmarks: one side of a two-process run, plugged into a
// virtual cable with the memory console and the host clock's ticks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "control/startup.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/test_double.h"
#include "platform/virtual_cable.h"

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
