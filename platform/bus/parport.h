// Real printer ports through Linux's ppdev.
#pragma once

#include <cstdint>

#include "platform/backend.h"

// Claims the device for the port address (0x278, 0x378 or 0x3BC; 0: the
// address the kernel gives the port in its base-addr, when it is one of the
// three, else 0x378).  Never waits for a port that another device holds.
// May be called once per address.  0, or -1 with a message that names the
// device, the cause and what to do about it.
int parport_attach(uint16_t address, const char* device, char* error, int error_size);
// The address the last successful parport_attach took the port at.
uint16_t parport_attached_address();
// The kernel's name and base address of that port, as "parport0, base-addr
// 888 = 0x378"; "" when the kernel does not say.
const char* parport_attached_port();
// Gives every claimed port back to the kernel (PPRELEASE) for a child
// program that may want to print; nothing when none is claimed.
void parport_suspend();
// Claims the ports of parport_suspend again.  A port that another device
// holds meanwhile stays given back, reads as a port with nothing behind it,
// and is claimed at a later access once it is free.
void parport_resume();
extern const PortBackend parport_bus;
