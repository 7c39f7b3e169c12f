// Inside the virtual cable: waiting for the other end, by spinning,
// giving the processor away or sleeping until it writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bus/cable_internal.h"

namespace vcable {

// A status read that shows the same lines as the read before, with nothing
// else to show (no strobe change still to step through, no reads wanted),
// is an unchanged read.  After so many of them in a row the reader:
//
//   the other end               unchanged reads      then
//   ------------------------    -----------------    ---------------------------
//   at work, other processor    LONG_SPIN_READS      sleep until it writes, 1 ms at most
//   on this same processor      SHARED_SPIN_READS    move to another processor this
//                                                      program may run on (at most every
//                                                      MOVE_EVERY_NS); pinned, or moved just
//                                                      now: yield; after 2 x SHORT_SPIN_READS sleep
//     (a yield that took long:  the next NO_YIELD_WAITS sleep at once instead)
//   idle (a sleep ran out)      SHORT_SPIN_READS     sleep, 1 ms doubling up to 64 ms
//
// A moving exchange thus goes at the speed of the reads, a wait between
// two frames (the other program at work on its files) does not pay for a
// wake-up, and a program that waits gives the processor away and is woken
// at once by the other end's next write.  Sleeps longer than 1 ms are only
// taken where the other end is a KOPEL (it keeps the strobe word, and so
// wakes a sleeper) and where this program can make the wake-up sure (see
// wait_for_other); a tool that never wakes anybody is read again every
// millisecond.  Between two sleeps a dozing reader reads SHORT_SPIN_READS
// times, however long the sleeps: a sleep makes the next port access
// deliver the ticks that came due meanwhile, and the link's waits look at
// the keyboard and their count-down at every new tick, so nothing that
// waits counts on the reads alone.
constexpr unsigned SHORT_SPIN_READS = 200;
constexpr unsigned SHARED_SPIN_READS = 4;
constexpr long SLOW_YIELD_NS = 200000;
constexpr long long HAND_OVER_NS = 2000000;
constexpr unsigned NO_YIELD_WAITS = 256;
constexpr long long MOVE_EVERY_NS = 50000000;
constexpr unsigned LONG_SPIN_READS = 24000;
constexpr long DOZE_MAX_NS = 64000000;

// Sleeps until the other end's registers or frame news differ from those
// last seen, it writes, or ns have passed; false when the sleep ran out
// without a change.
bool wait_for_other(size_t other, long ns);
// Asks for the barriers of the sleepers to reach this program too; true
// when the host allows it (this program's writes then need no fence).
bool join_barriers();
// The checks of after_unchanged_read (the yield, the sleep); true when the
// reader slept and must load the lines again.
bool spin_checks(size_t other, uint32_t strobes);

// One more unchanged read (see the table above): true when the reader slept
// and must load the lines again.  The first reads of a spin only count.
inline bool after_unchanged_read(size_t other, uint32_t strobes) {
    if (++cable.spins < (cable.shared ? SHARED_SPIN_READS : SHORT_SPIN_READS)) return false;
    return spin_checks(other, strobes);
}

}  // namespace vcable
