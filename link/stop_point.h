// For the tests only: a program that ends itself, as at SIGKILL, at a
// chosen point of its frames, so that a test can see what the other
// computer does with a sender that vanished just there.  Armed by the
// environment variable KOPEL_TEST_KILL_AT=POINT[:N], which is meant for the
// tests and nothing else; without it nothing is checked but one flag.
//
//   POINT       where the program ends                     N counts
//   handshake   at count 8 of a handshake attempt          its handshake attempts
//   between     before a frame it sends begins             the frames it sends
//   data        at the middle byte of a frame's data       the frames it sends
//   verdict1-4  a good or bad verdict's nibble 1 to 4      the frames it sends
//               shown to it and not yet acknowledged
//   ack         right after the verdict's last             the frames it sends
//               acknowledgement
//   reply       before its own verdict of a frame it       the frames it receives
//               received whole
//
// N is 1 when left out.  KOPEL_TEST_PAUSE_AT=POINT[:N[:MS]] names a point
// in the same way at which the program stands still for MS milliseconds
// (1500 when left out), as a process stopped from outside and continued;
// both may be given.
#pragma once

#include <cstdint>

enum class StopPoint : uint8_t { none, handshake, between, data, verdict, ack, reply };

// True when KOPEL_TEST_KILL_AT or KOPEL_TEST_PAUSE_AT names a point.
extern bool stop_point_armed;

// Reads KOPEL_TEST_KILL_AT and KOPEL_TEST_PAUSE_AT; false (and nothing
// armed) when neither is set or names a point; one that names none is
// told on standard error.
bool stop_point_arm();
// The program reached `point` (`nibble`: the verdict's nibble, 1 or 2 within
// the byte at link_place); it ends or stands still there when that is a
// point chosen.
void stop_point_reached(StopPoint point, unsigned nibble);
inline void stop_point(StopPoint point, unsigned nibble = 0) {
    if (stop_point_armed) stop_point_reached(point, nibble);
}
