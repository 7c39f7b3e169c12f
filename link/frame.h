// Frame transmission: one frame nibble by nibble with its checksum, and the
// receiver's verdict back.
#pragma once

#include <cstdint>

#include "link/timing.h"

// How the last frame this side sent on the levels ended, as the next frame
// it sends needs to know: kept by the connection from one frame to the next.
struct FrameEnd {
    // The verdict was good and read and its last nibble acknowledged, and the
    // receiver has shown nothing since that tells whether it saw that
    // acknowledgement: a computer that shows nothing while it listens may
    // still be waiting for it (it was away just then), and would take the
    // next frame's first level for the end of this one.
    bool unconfirmed = false;
    // The tick at which this side's strobe went down for that acknowledgement.
    uint32_t since = 0;
    // The receiver's data lines at that moment (its verdict's last nibble).
    uint8_t lines = 0;
    // Set by frame_send: the receiver was seen searching for the connection
    // while that frame's end was unconfirmed, sooner than a wait after its
    // acknowledgement: it gave that frame up, and the frame must be sent
    // again before this one.
    bool given_up = false;
};

// Sends one frame on the port: type, length, the data and their checksum,
// then reads the receiver's verdict; the whole frame within wait_ticks.
// `end`, when given, is how the frame before ended; it is updated for the
// next one (see FrameEnd).  Returns the verdict (0 for a frame taken,
// ERR_CHECKSUM for a damaged one), ERR_TIMEOUT, ERR_ABORTED (Esc), or
// ERR_END_UNSURE where the frame before ended unconfirmed and the lines
// cannot tell whether the receiver took it.
int16_t frame_send(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length,
                   uint16_t wait_ticks, FrameEnd* end = nullptr);
// How long a receiver holds its acknowledgement of the checksum's last
// nibble (the turn to the verdict) where the sender shows nothing: kept by
// the connection from one frame to the next, and made longer each time a
// sender of that kind missed it.
struct FrameTurn {
    unsigned hold = TURN_HOLD;
};

// Whether a person is there to end a wait that has no time-out (a verdict
// under way, the last acknowledgement) with Esc: without one (a run in a
// script), such a wait ends with ERR_OTHER_GONE once the count-down has run
// out and the other side has shown nothing for UNATTENDED_QUIET_TICKS.
void frame_set_unattended(bool unattended);
// Whether frame_set_unattended(true) is in force.
bool frame_unattended();

// Receives one frame on the port into type, data and length, and answers
// its verdict; the wait for it and the whole frame within wait_ticks.  capacity: the size of the
// caller's buffer.  A frame announcing more data than that is received to
// its end without storing the excess and answered as damaged.  Returns the
// verdict given (0, or ERR_CHECKSUM for a damaged frame),
// ERR_TIMEOUT or ERR_ABORTED.  `turn`, when given, holds the turn's hold for
// the next frame, and is updated (see FrameTurn).
int16_t frame_receive(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length,
                      uint16_t wait_ticks, uint16_t capacity, FrameTurn* turn = nullptr);
