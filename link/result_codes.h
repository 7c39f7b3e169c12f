// Result codes shared by the link, the transfer messages and the receiver's
// answers: signed 16-bit values in one space, 0 for success.  Nothing of the
// program is included here, so that every layer can use them.
#pragma once

#include <cstdint>

constexpr int16_t ERR_FAILED = -1;       // the request failed (the receiver's answer)
constexpr int16_t ERR_NOT_FOUND = -2;    // no such directory (the receiver's answer)
constexpr int16_t ERR_CHECKSUM = -3;     // the frame arrived damaged; repeated by the link (on
                                         // the wire: the receiver's verdict 0xFFFD)
constexpr int16_t ERR_TIMEOUT = -4;      // the other side did not answer within the wait
constexpr int16_t ERR_ROLE_CLASH = -5;   // both computers try to send, or both to receive
constexpr int16_t ERR_ABORTED = -6;      // the user pressed Esc
constexpr int16_t ERR_DISK_FULL = -7;    // the receiving disk is full (the receiver's answer)
constexpr int16_t ERR_OTHER_GONE = -8;   // no one there to wait: the other computer showed nothing
                                         // long past the wait where a frame is never given up
                                         // for time (never on the wire, never repeated)
constexpr int16_t ERR_END_UNSURE = -9;   // the frame sent before this one, counted as taken, may
                                         // not have been: the other side was seen searching where
                                         // the lines cannot tell whether it had taken it.  This
                                         // frame fails (never on the wire, never repeated), and
                                         // with it whatever the two belong to
