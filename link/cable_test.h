// The cable test: master and slave, wire by wire on all three ports.
#pragma once

#include <cstdint>

int cable_test_mode();
void cable_test_master();
void cable_test_slave();
void cable_test_port(int column, int row, uint16_t port);
void cable_test_line(int column, int row, uint16_t reg_driven, int bit_driven,
                     uint16_t reg_read, int bit_read, const char* label);
bool cable_line_holds(uint16_t reg_driven, int bit_driven, uint16_t reg_read, int bit_read,
                      int level);
void cable_echo_port(uint16_t port);
