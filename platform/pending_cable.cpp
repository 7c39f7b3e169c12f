// Placeholder cable backends until the virtual cable and ppdev land.
#include <cstdio>

#include "platform/parport.h"
#include "platform/virtual_cable.h"

int virtual_cable_open(const char*, uint16_t, double, char* error, int error_size) {
    std::snprintf(error, static_cast<size_t>(error_size), "the virtual cable is not available");
    return -1;
}
const PortBackend virtual_cable_bus = empty_bus;
int parport_attach(uint16_t, const char* device, char* error, int error_size) {
    std::snprintf(error, static_cast<size_t>(error_size), "%s: real ports are not available", device);
    return -1;
}
const PortBackend parport_bus = empty_bus;
