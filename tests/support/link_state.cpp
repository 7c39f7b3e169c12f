#include "link_state.h"

#include "control/startup.h"
#include "link/connection.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/bus/virtual_cable.h"

void link_state_reset() {
    while (tick_timers_remove()) {
    }
    link_port = PORT_278;
    port_attempts = 0;
    link_timer = -1;
    link_connected = false;
    port_searching = true;
    link_role = 0;
    link_retry_total = 0;
    line_reading_reset();
}

int link_plug_in(const char* name, uint16_t port, bool plain, char* error, int error_size) {
    if (virtual_cable_open(name, port, 0.0, error, error_size, plain) != 0) return -1;
    platform_set_ports(&virtual_cable_bus);
    platform_set_ticks(&clock_ticks);
    settings_defaults(settings);
    link_state_reset();
    ports_init();
    tick_timers_init();
    return 0;
}
