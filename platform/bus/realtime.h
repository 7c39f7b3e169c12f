// Real-time scheduling for the frames on a real printer port.
//
// On a real port a level the other computer shows only briefly is gone if
// this program is off the processor at that moment, and ordinary programs
// take the processor from it for whole time slices.  Where the system
// allows it (CAP_SYS_NICE, or an RLIMIT_RTPRIO of at least 1), a frame on a
// real port runs at real-time priority with the program's memory locked;
// elsewhere nothing changes.  Never on the virtual cable, where the other
// program may need the same processor.
#pragma once

// Enters real-time scheduling for one frame (true) or leaves it (false).
// Quietly does nothing where it is not allowed or the ports are not real.
void realtime_frame(bool busy);

// Whether the last realtime_frame(true) got real-time priority (tests,
// documents).
bool realtime_granted();
