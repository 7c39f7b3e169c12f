// Frame transmission: one frame nibble by nibble with its checksum, and the
// receiver's verdict back.
#pragma once

#include <cstdint>

#include "link/timing.h"

// Sends one frame on the port: type, length, the data and their checksum,
// then reads the receiver's verdict; the whole frame within wait_ticks.
// Returns the verdict (0 for a frame taken, ERR_CHECKSUM for a damaged one),
// ERR_TIMEOUT or ERR_ABORTED (Esc).
int16_t frame_send(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length,
                   uint16_t wait_ticks);
// Receives one frame on the port into type, data and length, and answers
// its verdict; the wait for it and the whole frame within wait_ticks.  capacity: the size of the
// caller's buffer.  A frame announcing more data than that is received to
// its end without storing the excess and answered as damaged.  Returns the
// verdict given (0, or ERR_CHECKSUM for a damaged frame),
// ERR_TIMEOUT or ERR_ABORTED.
int16_t frame_receive(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length,
                      uint16_t wait_ticks, uint16_t capacity);
