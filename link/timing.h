// The link's timing: every wait, pause and hold of the frames and the
// handshake, in one place.  Counted pauses are in turns of pc_io_delay (a
// turn lasts about 1 µs on the virtual cable's plain end and 2 µs on a real
// port), waits in timer ticks (18.2 a second).
#pragma once

#include <cstdint>

// ---- Frames -----------------------------------------------------------------

// The wait of one frame attempt, in ticks (about five seconds), where the
// user names none.
constexpr int16_t DEFAULT_WAIT_TICKS = 91;
// The pause at each turn of a frame (from data to verdict, and after the
// verdict): the other side changes its lines over.
constexpr int TURN_PAUSE = 100;
// A wait for a strobe level checks Esc and the count-down after this many
// bursts of POLL_BURST reads (80,000 reads, one idle interval), and, once
// it has lasted over a whole tick (IDLE_AFTER_TICKS changes of the tick),
// at every new tick as well: where the reads do not stand for time (a
// reader that sleeps between a few of them), a long wait is still looked
// at, and a wait of an exchange that keeps moving never lasts that long.
constexpr int POLL_BURSTS = 5000;
constexpr unsigned IDLE_AFTER_TICKS = 2;
constexpr int POLL_BURST = 16;
// Watch::keen_control is written every this many bursts and one (4096 reads).
constexpr int KEEN_BURSTS = 255;
// A wait with a time-out gives the exchange up only once the count-down has
// run out and it has moreover seen nothing for this many ticks (at least
// 55 ms): longer than another program may be off its processor.
constexpr uint32_t SILENCE_TICKS = 2;
// How long a side holds a level that the other side answers with nothing
// it can see (6 ms on a plain cable, 12 on a real port): longer than the
// interrupts of another computer and the accesses of a slow port.
// HOLD_STEP turns between two looks.
constexpr unsigned SHORT_LEVEL_HOLD = 6000;
constexpr unsigned HOLD_STEP = 20;
// A receiver waiting for a frame shows its waiting value once the wait has
// lasted this many ticks.
constexpr uint32_t WAITING_AFTER_TICKS = 4;

// ---- The handshake -----------------------------------------------------------

// The wait of one handshake step for the other side's value, in ticks.
constexpr int16_t HANDSHAKE_STEP_TICKS = 3;
// The rest between two attempts on a port already found, in ticks: the
// other side, still inside a frame, sees its lines go to the rest value and
// back and gives that frame up.
constexpr int16_t REST_TICKS = 2;
// Where the bus lets a rest go by without reads (PortBackend::rest), it
// does so in steps of at most this many nanoseconds (about a tick; a real
// port ends each just past the next tick), the count-down looked at after
// each.
constexpr long REST_STEP_NS = 60000000;
// The pause after a handshake step, so that the other side sees it.
constexpr unsigned LINK_PAUSE_COUNT = 1000;
// After failed attempts each value is held, while the other side still
// shows its own, up to HOLD_ROUNDS pauses of HOLD_TURNS by the number of
// attempts failed in a row (the first attempt is not slowed down).
constexpr unsigned HOLD_TURNS = 100;
constexpr int HOLD_ROUNDS[] = {0, 80, 320};
// The role value and the last count stand until the other side visibly goes
// on, at most this long (longer than another computer's interrupts);
// ROLE_HOLD_STEP turns between two looks.
constexpr unsigned ROLE_HOLD_TURNS = 6000;
constexpr unsigned ROLE_HOLD_STEP = 20;

// ---- The cable test ------------------------------------------------------------

// The ticks a level driven by the cable test is given to come back.
constexpr int16_t CABLE_SETTLE_TICKS = 2;
