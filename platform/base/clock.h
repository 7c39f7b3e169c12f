// The host's monotonic clock and the waits measured on it: what every part
// of the platform paces itself by.
#pragma once

// The time of a monotonic clock from an arbitrary origin, in nanoseconds /
// in milliseconds.
long long host_monotonic_ns();
unsigned long long host_monotonic_ms();

// Waits `ns` nanoseconds: sleeps through the most of a long wait, spins
// the rest (and all of a short one).  For the port backends' pauses.
void pc_wait_ns(long ns);
