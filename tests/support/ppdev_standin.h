// A stand-in for Linux's ppdev on two PCs whose printer ports are joined by
// a cable, for the ppdev backend in tests: as the kernel, it claims a port
// for one device at a time and lets PPCLAIM sleep while another holds it
// (holding the machine's one ppdev lock meanwhile, so that every other
// access on that machine waits too), lists the port's active device and
// base address as /proc/sys/dev/parport does, and refuses the register
// calls of a device that has not claimed.
//
// The stand-in lives in a directory DIR:
//   DIR/cable                      both machines' registers, shared
//   DIR/pcK/parport0               machine K's port (K = 0 or 1)
//   DIR/pcK/parport1               a device without a port (PPCLAIM: ENXIO)
//   DIR/pcK/lp0                    the printer driver's device (PPCLAIM: EINVAL)
//   DIR/pcK/proc/parport0/...      base-addr and devices/active
// A device file without any permission bits refuses to open (EACCES),
// whoever asks.
#pragma once

#include <cstdint>

#include "platform/bus/parport_internal.h"

// How the cable joins the two ports: the five-wire cable of the program's
// own description (Strobe, pin 1, to Busy, pin 11), or the commercial
// PLIP cable (Data 4, pin 6, to Busy; pin 1 unconnected).
enum class StandinWiring { strobe_to_busy, data4_to_busy };

// Any other cable: for each of the five inputs of a machine's port, the
// other machine's output that drives it.  STANDIN_D0 + i is Data i (pins 2
// to 6 for i = 0 to 4), STANDIN_STROBE pin 1, STANDIN_OPEN no wire (the
// input floats high, as a real port's does).
constexpr int8_t STANDIN_D0 = 0, STANDIN_STROBE = 8, STANDIN_OPEN = -1;
struct StandinInputs {
    int8_t error, select, pe, ack, busy;   // status bits 3 to 7
};
// The cable of the program's own description, as StandinInputs.
constexpr StandinInputs STANDIN_RIGHT_CABLE = {STANDIN_D0 + 0, STANDIN_D0 + 1, STANDIN_D0 + 2, STANDIN_D0 + 3,
                                               STANDIN_STROBE};
// From now on machine `reader` sees the other machine's outputs through
// `inputs`, in place of the wiring its program names.
void ppdev_standin_cable(const char* dir, int reader, const StandinInputs& inputs);
// Machine `machine`'s outputs reach the other machine `lag_ns` after they
// were written (a program that answers late), or with `first_only` only the
// first write after a second without one (a program that wakes up late
// after a rest, then keeps up); 0 at once.
void ppdev_standin_lag(const char* dir, int machine, long lag_ns, bool first_only = false);

// Makes the stand-in's files in DIR (which must exist) with both ports at
// base address `base` (as the kernel shows it, e.g. 0x378).  0, or -1.
int ppdev_standin_create(const char* dir, unsigned base);
// The system calls of machine `machine` of the stand-in in DIR: each
// register access takes `access_ns` nanoseconds, as an ioctl on a real port.
const ParportOps* ppdev_standin_ops(const char* dir, int machine, StandinWiring wiring, long access_ns);
// Drives machine `machine`'s registers from outside the program under test
// (tests): its data and control register.
void ppdev_standin_drive(const char* dir, int machine, uint8_t data, uint8_t control);
// Machine `machine`'s data and control register as its program drove them.
void ppdev_standin_lines(const char* dir, int machine, uint8_t& data, uint8_t& control);
// The register accesses the ops have served in this process so far.
unsigned long ppdev_standin_accesses();
