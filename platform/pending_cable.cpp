// Placeholder cable backends until the virtual cable and ppdev land: the
// port is plugged into nothing.
#include <cstdio>

#include "platform/parport.h"
#include "platform/virtual_cable.h"

int virtual_cable_open(const char*, uint16_t, double, char*, int) { return 0; }
const PortBackend virtual_cable_bus = empty_bus;
int parport_attach(uint16_t, const char* device, char* error, int error_size) {
    std::snprintf(error, static_cast<size_t>(error_size), "%s: real ports are not available", device);
    return -1;
}
const PortBackend parport_bus = empty_bus;
