// Inside the platform: how the program shares the processor while it
// drives a cable.
#pragma once

// Asks the host's scheduler for short turns on the processor, so that a
// program polling a port is never kept off it for long by other work on a
// loaded machine and sees each level the other end shows.  Best effort:
// nothing happens where the host does not offer it.
void host_request_short_turns();

// Tells the processor that this program spins on memory another processor
// writes: it slows the loop down a little and keeps the processor from
// running ahead into loads that the other's next write then throws away.
// Nothing where the processor has no such hint.
inline void host_spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
