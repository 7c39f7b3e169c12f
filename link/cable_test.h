// The cable test: master and slave, wire by wire on all three ports.
#pragma once

#include <cstdint>

#include "link/timing.h"

// The test mode: asks for master or slave until the user leaves; returns
// what closing its window returned.
int cable_test_mode();
// The master: tests the five wires of every port against a slave on the
// other computer, one result line each (nothing after Esc at the question).
void cable_test_master();
// The slave: copies its inputs back onto its outputs on every port until Esc.
void cable_test_slave();
// Tests the five wires of one port, its heading on the row and a line each
// below it; a PLIP cable (see link/cable_check.h) is named on row 1.
void cable_test_port(int column, int row, uint16_t port);
// Tests one wire, both levels, and writes its label and "Ok" or the fault at
// column, row; returns CABLE_LINE_OK, or the level at which it failed
// (the level 0 is tested only once the level 1 has held).
constexpr int CABLE_LINE_OK = 0, CABLE_LINE_FAILS_AT_1 = 1, CABLE_LINE_FAILS_AT_0 = 2;
int cable_test_line(int column, int row, uint16_t reg_driven, int bit_driven,
                     uint16_t reg_read, int bit_read, const char* label);
// Drives bit_driven of reg_driven to level (the whole register, the other
// bits 0), gives the slave up to CABLE_WAIT_TICKS to copy it back, and
// tells whether bit_read of reg_read shows the level in every one of its
// samples.
bool cable_line_holds(uint16_t reg_driven, int bit_driven, uint16_t reg_read, int bit_read,
                      int level);
// One round of the slave on one port: the other side's data lines and
// strobe, as the status register shows them, go back out on this side's.
void cable_echo_port(uint16_t port);
