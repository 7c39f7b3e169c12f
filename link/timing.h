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
// it must wait for; each hold ends early where the other side shows that it
// went on (a program of this kind does), HOLD_STEP turns between two looks,
// and a computer that shows nothing keeps it to its end, on every frame.
// - TURN_HOLD: the receiver's acknowledgement of the checksum's last
//   nibble (0.4 ms on a plain cable, 0.8 on a real port): longer than two
//   accesses of a slow port.  A sender that misses it all the same (away
//   longer, just then) costs both sides a repeated frame, never a lost one,
//   and the hold grows (TURN_HOLD_MAX).
// - VERDICT_HOLD: the sender's acknowledgement of the verdict's last
//   nibble.  A receiver that was away longer than that just after its
//   verdict is found and served by the sender's next frame
//   (END_PHASE_TICKS).
constexpr unsigned TURN_HOLD = 400;
// After each frame whose sender missed the turn's hold, the hold is four
// times as long, up to this (24 ms on a plain cable): a computer whose
// interrupts often come just then costs a frame or two, then no more.
constexpr unsigned TURN_HOLD_MAX = 24000;
constexpr unsigned VERDICT_HOLD = 100;
constexpr unsigned HOLD_STEP = 20;
// A sender whose last frame's end is unconfirmed (the receiver showed
// nothing after the last acknowledgement) shows the next frame's first
// level, unanswered, and takes it back in turns of this many ticks (55-110
// ms, longer than a resident program's turn at a tick), until the receiver
// shows where it is.
constexpr unsigned END_PHASE_TICKS = 2;
// The shortest wait for a frame that this program (--wait=1) or the other
// computer (its default 91 ticks, or tens of seconds) can be given, in
// ticks: a receiver that took a frame searches no sooner than this after
// it (see frame_send).
constexpr uint32_t SHORTEST_WAIT_TICKS = 18;
// Without a person to press Esc, a wait that gives nothing up for time ends
// once the count-down has run out and the other side has shown nothing for
// this many ticks (about 1.5 s) as well.
constexpr uint32_t UNATTENDED_QUIET_TICKS = 27;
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
// The role value stands until the other side visibly goes on (every
// program writes its data lines to rest once connected), at most this many
// ticks (at least 1.15 s): longer than another computer's longest
// interrupt, after which it reads them again.  A computer that missed it
// would take the next lines for the other's role and report both computers
// in one role.  The last count stands so as well, up to COUNT_HOLD_TICKS (a
// computer that misses it only fails that attempt).  ROLE_HOLD_STEP turns
// between two looks.
constexpr uint32_t ROLE_HOLD_TICKS = 22;
constexpr uint32_t COUNT_HOLD_TICKS = 1;
constexpr unsigned ROLE_HOLD_STEP = 20;
// While it holds, a side shows HOLD_MARK (a value that is neither a role nor
// what the other side holds for) for HOLD_MARK_ROUNDS looks in every
// HOLD_MARK_EVERY: a program of this kind holding in turn sees it and goes
// on.
constexpr uint8_t HOLD_MARK = 0x0E;
constexpr unsigned HOLD_MARK_ROUNDS = 3;
constexpr unsigned HOLD_MARK_EVERY = 32;

// ---- The cable test ------------------------------------------------------------

// The most the master gives a level it drives to come back, in ticks; it
// goes on as soon as the slave has visibly copied it.
constexpr int16_t CABLE_WAIT_TICKS = 6;
