// The PC hardware as the program sees it: I/O ports, the interrupt flag,
// interrupt vectors, text video memory and a little conventional memory.
//
// Everything here is emulated on the host.  Printer ports are served by the
// port backend chosen at start (empty bus, virtual cable, ppdev); the speaker
// ports 0x42, 0x43 and 0x61 by a model of the timer gate; every other port
// reads 0xFF and ignores writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/backend.h"
#include "platform/pc/service_point.h"

// ---- I/O ports ------------------------------------------------------------
// The ports that are not a printer port's registers (the speaker's model,
// 0xFF elsewhere).
uint8_t pc_inp_other(uint16_t port);
void pc_outp_other(uint16_t port, uint8_t value);
// Reads a port.  Inline: the link reads a printer port's status several
// times for every nibble it takes, and a call more is a fair share of the
// time the other end of a fast cable takes to answer.
inline uint8_t pc_inp(uint16_t port) {
    platform_port_service_point();
    if (is_printer_register(port)) return platform_ports()->read(port);
    return pc_inp_other(port);
}
// Writes a port (inline, as pc_inp).
inline void pc_outp(uint16_t port, uint8_t value) {
    platform_port_written = true;
    if (is_printer_register(port)) platform_ports()->write(port, value);
    else pc_outp_other(port, value);
}

// Pause of the link's counted timing loops: `turns` turns of an empty loop.
// On the PC a turn took as long as the processor made it; here each turn
// lasts a fixed time, long enough that the other computer sees a level
// before it changes even when the host is loaded.  Longer pauses give the
// processor away instead of spinning.
void pc_io_delay(unsigned turns);
// Length of one turn of pc_io_delay in nanoseconds, a negative length for
// the bus's own (benchmarks, tests).
void pc_set_io_delay_turn_ns(long ns);

// ---- Interrupt flag ---------------------------------------------------------
// The timer tick (INT 1Ch) is delivered only while interrupts are enabled;
// a tick that falls due while they are disabled waits until they are enabled.
void pc_disable();                 // CLI
void pc_enable();                  // STI
bool pc_interrupts_enabled();
// Save the flag and disable / put a saved flag back (PUSHF; CLI / POPF).
bool pc_save_disable();
void pc_restore(bool enabled);

// ---- Interrupt vectors ----------------------------------------------------
// INT 1Ch handlers are plain functions.  The handler that the BIOS installs
// does nothing; a chained handler calls the previous one at its end.
using TickVector = void (*)();
TickVector pc_get_tick_vector();            // reads 0000:0070h
void pc_set_tick_vector(TickVector handler);
TickVector pc_bios_tick_handler();          // the BIOS's own, for tests

// A far address, segment and offset.
struct FarAddress {
    uint16_t segment;
    uint16_t offset;
};

// Software interrupt registers (only what the program uses).
struct CpuRegs {
    uint8_t ah = 0, al = 0;
    uint8_t bh = 0, bl = 0;
    uint8_t ch = 0, cl = 0;
    uint8_t dh = 0, dl = 0;
};

// INT 1Ah: BIOS clock services, or a resident program that hooked it.
void pc_int1a(CpuRegs& regs);
// The vector of INT 1Ah as DOS function 35h reports it.
FarAddress pc_get_int1a_vector();
// Reads n bytes of conventional memory at a far address.  Memory that no
// resident program occupies reads as zeros.
void pc_read_far(FarAddress at, void* out, size_t n);

// ---- Text video memory ----------------------------------------------------
// Cells of the text screen at segment 0xB800 (colour) or 0xB000 (mono):
// character in the low byte, attribute in the high byte, 80 cells a row,
// room for 56 rows.  Any other segment yields a scratch area nobody sees.
constexpr int VIDEO_COLUMNS = 80;
constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_MEMORY_ROWS = 56;
constexpr int VIDEO_MEMORY_CELLS = VIDEO_COLUMNS * VIDEO_MEMORY_ROWS;
constexpr uint16_t VIDEO_SEGMENT_COLOUR = 0xB800;
constexpr uint16_t VIDEO_SEGMENT_MONO = 0xB000;
constexpr uint8_t VIDEO_MODE_MONO = 7;   // the monochrome text mode
// The segment of the text screen in a video mode: mono for mode 7, colour
// for every other.
constexpr uint16_t video_segment_of_mode(uint8_t mode) {
    return mode == VIDEO_MODE_MONO ? VIDEO_SEGMENT_MONO : VIDEO_SEGMENT_COLOUR;
}
uint16_t* pc_video_memory(uint16_t segment);

// ---- Speaker --------------------------------------------------------------
// Each time the gate bits of port 0x61 close after having been opened, the
// tone that sounded is recorded: the divisor loaded into timer channel 2 and
// the number of busy pauses the program counted meanwhile (reported through
// pc_speaker_pause).
struct ToneRecord {
    uint16_t divisor;
    uint16_t length;
};
void pc_speaker_pause();   // one busy pause of the tone loop
int pc_tone_count();       // tones recorded so far
ToneRecord pc_tone(int index);
void pc_tones_clear();
