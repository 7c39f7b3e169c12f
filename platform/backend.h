// Backend tables.  Where the host gives a service in more than one way
// (a real terminal or a memory screen; a virtual cable, a real port or an
// empty bus; real or manual clock ticks), one table of functions is chosen
// at start and every call goes through it.
#pragma once

#include <cstdint>

// The user's screen and keyboard.  Video memory itself lives in the platform;
// the console shows it and turns the user's keys into BIOS key words.
struct ConsoleBackend {
    // Bring the visible screen up to date with video memory and the BIOS
    // cursor; force redraws everything.
    void (*present)(bool force);
    // Wait up to timeout_ms (0: do not wait) for input and put the keys that
    // arrived into the BIOS type-ahead buffer (bios_kbd_stuff).
    void (*poll_input)(int timeout_ms);
    // The long low beep of a key without meaning.
    void (*bell)();
    // Leave the terminal to a child program / take it back.
    void (*suspend)();
    void (*resume)();
    // Give the terminal back as it was found; safe to call more than once.
    void (*shutdown)();
};

// Where a frame offered on a frame path stands (FramePath::offered).
constexpr int FRAME_OFFERED = 1;    // offered, not taken: the offer may still be taken back
constexpr int FRAME_TAKEN = 2;      // the other end is reading it; its answer follows at once
constexpr int FRAME_ANSWERED = 3;   // read, and answered with a verdict

// Frames handed over whole beside the levels, where both ends of a cable
// are programs of this kind that pass them (the virtual cable): each end
// offers the frames it sends in a box of its own, from which the other end
// takes them.  Every call is one step on the shared state.  The levels go
// on as before beside it; a frame path changes nothing a plain wire shows.
struct FramePath {
    // True when both ends of the port's cable pass frames now.
    bool (*open)(uint16_t port);
    // True when a frame is handed over faster whole than by the levels:
    // both programs share one processor that neither can leave, so that
    // each level would wait for the other to be given the processor.
    bool (*faster)(uint16_t port);
    // Offers a frame from this end's box; true, or false when it is longer
    // than a box holds (it then goes by the levels).
    bool (*offer)(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length);
    // Where this end's last offer stands: FRAME_OFFERED, FRAME_TAKEN or
    // FRAME_ANSWERED (its verdict then in verdict); 0 for none.
    int (*offered)(uint16_t port, uint16_t* verdict);
    // Takes this end's offer back unless the other end has taken it: true
    // when it is taken back (the other end will never take it).
    bool (*withdraw)(uint16_t port);
    // True when both ends pass frames now (as open) and the other end
    // offers a frame not yet taken.
    bool (*waiting)(uint16_t port);
    // Takes the frame the other end offers: its type, its length, and its
    // data as far as capacity bytes hold.  False when none is offered (it
    // was taken back).
    bool (*take)(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity);
    // Answers the frame taken last with the verdict.
    void (*answer)(uint16_t port, uint16_t verdict);
};

// A printer-port bus.  read and write get the absolute port address of a
// data (base), status (base + 1) or control (base + 2) register of one of
// the three printer ports.
struct PortBackend {
    // The register's value as the bus shows it now.
    uint8_t (*read)(uint16_t port);
    // Drives the register (data or control; the status register is read-only).
    void (*write)(uint16_t port, uint8_t value);
    // Gives the ports back; safe to call more than once.
    void (*shutdown)();
    // The link's pause of `turns` counted turns on this bus (pc_io_delay):
    // each turn lasts `turn_ns` nanoseconds, or the bus's own length when
    // that is negative.  nullptr: a fixed 10 microseconds a turn.
    void (*pause)(unsigned turns, long turn_ns);
    // True for the ports of the host's own hardware (a real cable behind
    // them), where a level shown briefly is lost to a program off the
    // processor; false for a cable or a bus in memory.
    bool real = false;
    // The bus's frame path, nullptr for none (a real cable, a bus in memory).
    const FramePath* frames = nullptr;
    // Lets about `ns` nanoseconds go by in which the link looks at nothing
    // on the port (the rest between two handshake attempts), without
    // reading it; the next port access then delivers the ticks that came
    // due.  nullptr: the link reads the port meanwhile, as it would spin.
    void (*rest)(long ns) = nullptr;
    // True when a read of the port's status shows exactly what the other end
    // drives, never a disturbed line (a cable in memory without noise): a
    // read needs no second one to be trusted.  nullptr: never.
    bool (*exact)(uint16_t port) = nullptr;
    // True when nobody is at the other end of the port any more: no program
    // holds it, or the one that held it no longer runs (a cable in memory).
    // nullptr: never known (a real cable carries no such news).
    bool (*gone)(uint16_t port) = nullptr;
};

// The base addresses of the three printer ports, in the order of their
// slots (and of the link's port search).
constexpr uint16_t PRINTER_PORT_278 = 0x278;
constexpr uint16_t PRINTER_PORT_378 = 0x378;
constexpr uint16_t PRINTER_PORT_3BC = 0x3BC;
constexpr uint16_t PRINTER_PORTS[3] = {PRINTER_PORT_278, PRINTER_PORT_378, PRINTER_PORT_3BC};

// Where a port address lies among the three printer ports: its slot (0 for
// 0x278, 1 for 0x378, 2 for 0x3BC, -1 for none) and its register (0 data,
// 1 status, 2 control, 3 nothing).
struct PrinterRegister {
    int slot;
    unsigned reg;
};
constexpr PrinterRegister printer_register(uint16_t port) {
    const unsigned reg = port & 3u;
    switch (port & 0xFFFC) {
    case PRINTER_PORT_278: return {0, reg};
    case PRINTER_PORT_378: return {1, reg};
    case PRINTER_PORT_3BC: return {2, reg};
    default: return {-1, reg};
    }
}

// The source of timer ticks.  due() tells how many ticks fell due since the
// last call.
struct TickSource {
    unsigned (*due)();
};

void platform_set_console(const ConsoleBackend* console);
const ConsoleBackend* platform_console();
void platform_set_ports(const PortBackend* ports);
// The port backend in use (inline: it is on the fast path of every port access).
extern const PortBackend* platform_port_table;
inline const PortBackend* platform_ports() { return platform_port_table; }
void platform_set_ticks(const TickSource* ticks);

// Built-in backends.
extern const ConsoleBackend memory_console;   // nothing shown, no key arrives
extern const PortBackend empty_bus;           // every read 0xFF
extern const TickSource clock_ticks;          // 18.2 ticks a second, host clock

// The ticks that fell due since the last call, by the ticks in use.
unsigned platform_ticks_due();
// The time until the next timer tick is due, in ns; -1 where the ticks do
// not come from the host clock (a test's ticks) or none has been counted yet.
long platform_ns_to_next_tick();
// The port accesses counted for the port path's service point
// (platform_port_service_point), which does its work at every 256th: a bus
// that lets time go by without an access sets the low byte, so that the
// next access delivers the ticks that came due.
extern unsigned platform_port_calls;
// Set by every port write: the program is busy, not waiting for the user
// (the keyboard poll's pacing reads and clears it).
extern bool platform_port_written;
// Set by a real port's status reads: a loop that looks at a port between
// its keyboard polls (the cable test's slave), which another computer
// waits on, so that the poll's sleeps stay short.
extern bool platform_port_watched;
// Whether a port is one of a printer port's three registers.
constexpr bool is_printer_register(uint16_t port) {
    const PrinterRegister at = printer_register(port);
    return at.slot >= 0 && at.reg != 3;
}

// Ends every backend: console back to the user, ports released.
void platform_shutdown();
