// Real-time scheduling for the frames on a cable that carries levels alone.
//
// On a real printer port, and on the plain virtual cable, a level the other
// computer shows only briefly is gone if this program is off the processor
// at that moment, and ordinary programs take the processor from it for
// whole time slices.  Where the system allows it (CAP_SYS_NICE, or an
// RLIMIT_RTPRIO of at least 10), a frame there runs at real-time priority
// (SCHED_FIFO 10; a real port's with the program's memory locked); elsewhere
// nothing changes, and nothing is said.  The other end never starves: every
// wait of a frame naps once the other side has shown nothing new for a
// while (on the plain cable after about half a millisecond, so that a
// program on the same processor is given it), and a watchdog sends a frame
// that has used a second of processor time back to ordinary priority.
#pragma once

// Enters real-time scheduling for one frame (true) or leaves it (false).
// Quietly does nothing where it is not allowed, or where the cable does
// not carry levels alone (a cable in memory that passes frames, no cable).
void realtime_frame(bool busy);

// Whether the last realtime_frame(true) got real-time priority (tests,
// documents).
bool realtime_granted();
// Whether the watchdog sent the frame under way (or the last one) back to
// ordinary priority (tests).
bool realtime_demoted();
