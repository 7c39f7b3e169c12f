/*
 * Brings the in-process link to a fresh state and joins it to a port backend, such as the virtual
 * cable.
 */
#include "link_state.h"

#include "control/startup.h"
#include "link/connection.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/bus/virtual_cable.h"

void link_state_reset() {
    while (tick_timers_remove()) {
    }
    link_reset();
}

int link_plug_in(const char* name, uint16_t port, bool plain, char* error, int error_size) {
    // A cable that does not open leaves backend, settings and link as they were.
    if (virtual_cable_open(name, port, 0.0, error, error_size, plain) != 0) return -1;
    link_plug_in_bus(&virtual_cable_bus);
    return 0;
}

void link_plug_in_bus(const PortBackend* bus) {
    platform_set_ports(bus);
    platform_set_ticks(&clock_ticks);
    settings_defaults(settings);
    link_state_reset();
    ports_init();
    tick_timers_init();
}
