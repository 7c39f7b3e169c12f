// Port access and tick timers: the three printer ports, the port search
// order, the Esc checks of the link and the tick count-downs.
#pragma once

#include <cstdint>

#include "platform/backend.h"

// The base addresses of the three printer ports, in search order.
constexpr uint16_t PORT_278 = PRINTER_PORT_278;
constexpr uint16_t PORT_378 = PRINTER_PORT_378;
constexpr uint16_t PORT_3BC = PRINTER_PORT_3BC;

// The registers of a printer port, as offsets from its base address.
constexpr uint16_t PORT_DATA_OFFSET = 0;      // this side's data lines (written)
constexpr uint16_t PORT_STATUS_OFFSET = 1;    // the other side's lines (read)
constexpr uint16_t PORT_CONTROL_OFFSET = 2;   // this side's strobe (bit 0)
// The status register of the port at base address port.
constexpr uint16_t port_status(uint16_t port) { return static_cast<uint16_t>(port + PORT_STATUS_OFFSET); }
// The control register of the port at base address port.
constexpr uint16_t port_control(uint16_t port) { return static_cast<uint16_t>(port + PORT_CONTROL_OFFSET); }
// The strobe bit of the control register.
constexpr uint8_t CONTROL_STROBE = 0x01;
// The data lines of a port at rest and between two handshake attempts.
constexpr uint8_t REST_LINES = 0x0F;

constexpr int TICK_SLOTS = 30;                // count-downs that can run at once
constexpr uint32_t TICK_FREE = 0xFFFFFFFFu;   // the value of a slot that is not in use

extern uint16_t link_port;       // the port the link uses now
extern uint16_t port_attempts;   // attempts of the port search, counted modulo 3
extern int16_t link_timer;       // the slot of the link's count-down, -1 for none

// Puts every port's data lines at rest and keeps its control register.
void ports_init();
// Gives every port the control register that ports_init found.
void ports_restore();
// Moves link_port on to the next port: 278, 378, 3BC, and round again.
void port_next();
// The port of the next search attempt: the next port, and for a receiver
// one more every third attempt, so that two searching sides meet.
void port_search_step();
// Reads the console input that waits: ERR_ABORTED at an Esc, else 0.
int16_t console_esc_pending();
// True when a key waits and it is Esc; the key is taken either way.
bool esc_pressed();

// The timer tick: every running count-down one tick less, then the
// handler that was there before.
void tick_handler();
// Hooks tick_handler onto the tick and frees every count-down, unless it is
// hooked already; the calls are counted.
void tick_timers_init();
// Hooks tick_handler again, the count-downs kept (after a shell escape).
void tick_timers_resume();
// One call of tick_timers_init or _resume less; puts back the tick handler
// that was there before them.  1, or 0 when none was counted.
int tick_timers_remove();
// A free count-down set to count ticks: its slot, or -1 when none is free.
int tick_timer_alloc(uint32_t count);
// The ticks left in a slot (0 once it has run out), TICK_FREE for a free
// or invalid slot.
uint32_t tick_timer_read(int slot);
// Frees a slot: 0, or -1 for an invalid slot.
int tick_timer_free(int slot);
// Everything the port and tick services keep between calls: the state of
// one computer's link, for a simulation that runs two computers in one
// process and swaps their states at every change of computer.
struct PortAccessState {
    uint16_t port = PORT_278;
    uint16_t attempts = 0;
    int16_t timer = -1;
    uint8_t saved_control[3] = {};
    bool control_saved = false;
    uint32_t slots[TICK_SLOTS];
    uint8_t installed = 0;
    void (*previous_tick)() = nullptr;
    uint32_t ticks_counted = 0;
    PortAccessState() { for (auto& s : slots) s = TICK_FREE; }
};
// Exchanges the services' state with `state`.
void port_access_swap(PortAccessState& state);

// Starts the link's count-down (link_timer) of ticks; interrupts enabled.
void timer_start(int16_t ticks);
// The ticks counted since the start (while the tick is hooked), wrapping.
uint32_t tick_now();
// True once the link's count-down has run out, or when there is none.
bool timer_expired();
