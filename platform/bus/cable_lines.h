// Inside the virtual cable: what the plugged port reads and what its
// writes do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bus/cable_internal.h"

namespace vcable {

// The register's value as the cable shows it now (0xFF for the ports with
// nothing behind them).
uint8_t cable_read(uint16_t port);
// Drives the plugged port's data or control register; other ports ignore it.
void cable_write(uint16_t port, uint8_t value);
// True for the plugged port's status on a cable without noise and not a
// plain end: a read loads what the other end stored, never a disturbed line.
bool cable_exact(uint16_t port);
// True when the port is the plugged one and no running program holds the
// other end (PortBackend::gone).
bool cable_other_gone(uint16_t port);

}  // namespace vcable
