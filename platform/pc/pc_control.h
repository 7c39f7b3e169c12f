// The emulated PC as the platform drives it from outside the program's own
// calls: ticks raised, the state at power-on, a resident INT 1Ah program,
// the shift state, and one computer's processor exchanged for another's.
#pragma once

#include <cstddef>
#include <cstdint>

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
// The shift state that INT 16h 02h reports.
extern uint8_t numlock_state;
