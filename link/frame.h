// Frame transmission: one frame nibble by nibble with its checksum, and the
// receiver's verdict back.
#pragma once

#include <cstdint>

constexpr int TURN_PAUSE = 100;
constexpr int POLL_BURSTS = 5000;
constexpr int POLL_BURST = 16;

int16_t frame_send(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length,
                   uint16_t wait_ticks);
// capacity: the size of the caller's buffer.  A frame announcing more data
// than that is received to its end without storing the excess and answered
// as damaged.
int16_t frame_receive(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length,
                      uint16_t wait_ticks, uint16_t capacity);
