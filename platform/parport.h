// Real printer ports through Linux's ppdev.
#pragma once

#include <cstdint>

#include "platform/backend.h"

// Claims the device for the port address (0x278, 0x378 or 0x3BC).  May be
// called once per address.  0, or -1 with a message naming the device.
int parport_attach(uint16_t address, const char* device, char* error, int error_size);
extern const PortBackend parport_bus;
