// Inside the platform: what its pieces tell each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/backend.h"
#include "platform/pc/pc.h"

// Ticks fell due: run the INT 1Ch vector for each, now or once interrupts
// are enabled.
void pc_raise_ticks(unsigned n);
// A resident program hooked on INT 1Ah, with the bytes it occupies from its
// vector on (nullptr removes it).
using Int1aHandler = void (*)(CpuRegs& regs);
void pc_install_resident_int1a(Int1aHandler handler, FarAddress vector, const uint8_t* image,
                               size_t size);
// The interrupt flag, the ticks waiting for it and the INT 1Ch vector: the
// state of one computer's processor, for a simulation that runs two
// computers in one process and swaps their states.
struct PcInterruptState {
    bool enabled = true;
    unsigned pending = 0;
    bool in_handler = false;
    TickVector vector = nullptr;   // nullptr: the BIOS's own
    unsigned port_calls = 0;
};
// Exchanges the processor's state with `state`.
void pc_interrupt_swap(PcInterruptState& state);
// Back to the state at power-on.
void pc_reset();
void bios_reset();

// Keyboard activity, for the pacing of idle polls.
void platform_note_key();
// A signal (SIGTERM, SIGHUP, SIGINT) asked for the end: the next service
// point runs the handler set with host_on_terminate.
void platform_request_terminate();
// How long a poll of an empty keyboard may wait: 0 while the program is
// busy, a few milliseconds once nothing has happened for a while.
int platform_idle_poll_ms();
// Shows the screen as it stands and sleeps until a key comes or `ms` have
// passed (a program that only waits for a key).
void platform_key_sleep(int ms);
// The shift state that INT 16h 02h reports.
extern uint8_t numlock_state;
// Length of one turn of pc_io_delay in nanoseconds (benchmarks, tests).
void pc_set_io_delay_turn_ns(long ns);
// Waits `ns` nanoseconds: sleeps through the most of a long wait, spins
// the rest (and all of a short one).  For the port backends' pauses.
void pc_wait_ns(long ns);
