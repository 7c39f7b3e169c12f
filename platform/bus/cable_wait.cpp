// Waiting for the other end of the virtual cable: the spin, the move away
// from the other end's processor, the yield to a program pinned to the same
// one, the sleep on the other end's futex word
// and the barriers that make its wake-up sure.
#include "platform/bus/cable_wait.h"

#include <algorithm>
#include <cerrno>
#include <linux/membarrier.h>
#include <sched.h>

#include "platform/backend.h"
#include "platform/base/clock.h"

namespace vcable {

namespace {

// Makes every registered program (every KOPEL on a cable) that runs at this
// moment pass a full memory barrier; false where the host refuses it.
bool barrier_everywhere() { return syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL_EXPEDITED, 0, 0) == 0; }

uint8_t own_processor() {
    const int cpu = sched_getcpu();
    return cpu < 0 || cpu >= 255 ? 0 : static_cast<uint8_t>(cpu + 1);
}

// Yields the processor to the other program on it.  A yield that took long
// gave it to other work instead (a busy program on the same processor):
// then the next waits sleep at once, where the other program's write wakes
// this one, rather than yield again.
void give_way() {
    const long long start = host_monotonic_ns();
    sched_yield();
    if (host_monotonic_ns() - start > SLOW_YIELD_NS) cable.no_yield = NO_YIELD_WAITS;
}

// Moves this program off the processor it shares with the other end to
// another one it may run on, and then gives it back every processor it had:
// the scheduler leaves a program where it is.  False where it may run on
// no other one, or moved less than MOVE_EVERY_NS ago.  Only while the
// exchange moves: an idle end's processor byte is of its last exchange.
//
// Left alone, two programs that hand every level over to each other can
// stay on one processor for good: with other work on the rest (a busy
// loop on each), the balance of load looks even, and each level then waits
// for a time slice of that work.  Each end on its own processor runs at the
// speed of the reads whenever both have one.
bool move_away(uint8_t processor) {
    const long long now = host_monotonic_ns();
    if (cable.moved_at != 0 && now - cable.moved_at < MOVE_EVERY_NS) return false;
    cable.moved_at = now;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t elsewhere = allowed;
    CPU_CLR(processor - 1, &elsewhere);
    if (CPU_COUNT(&elsewhere) == 0 || sched_setaffinity(0, sizeof elsewhere, &elsewhere) != 0) return false;
    sched_setaffinity(0, sizeof allowed, &allowed);
    // Where it is now, at once: the other end, looking, would move too.
    store8(END_OFFSET[cable.end] + PROCESSOR, own_processor());
    return true;
}

}  // namespace

// Asks for the barriers of barrier_everywhere to reach this program too.
bool join_barriers() {
    const long offered = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return offered > 0 && (offered & MEMBARRIER_CMD_GLOBAL_EXPEDITED) != 0 &&
           syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0) == 0;
}

// Sleeps until the other end's registers or frame news differ from those
// last seen (Cable::seen), it writes, or `ns` have passed.  False when the
// sleep ran out without a change.
//
// No wake-up can be lost.  The writer stores its register (or its reads
// wanted) and then loads its waiter flag (wake_other); the sleeper stores
// the flag and then loads the registers and the reads wanted.  If each side
// passes a full barrier between its store and its load, at least one of
// them sees the other's store: the writer sees the flag and wakes, or the
// sleeper sees the change and does not sleep.  The sleeper pays for both
// barriers: barrier_everywhere puts one into the writer at that moment,
// wherever it is in its code (a barrier before its store: its load comes
// after it and sees the flag; one after its store: the store is visible to
// the sleeper's load; and a writer off the processor passed one when it
// was switched out).  So the writers, which write four times per byte,
// need no fence at all.  A writer that could not join the barriers
// (cable.fenced false) fences its own stores, as does a sleeper that could
// not make the barrier: then its sleeps are kept to 1 ms, the longest a
// wake-up lost to a writer without its own fence could cost.
//
// Where both programs share one processor, this one pinned to it, and the
// other end is at work (a hand-over in the middle of an exchange), no
// barrier is needed: on one
// processor the writer's store and its look at the flag, and the sleeper's,
// each happen in their order for the other too, and the barrier would cost
// more than the whole hand-over (on a virtual machine, up to a millisecond
// while other registered programs run elsewhere).  Sharing is known from
// the processor bytes, which may be out of date by a move: so such a sleep
// too is kept to 1 ms.
//
// The end given up (its process id back to 0) counts as a change too.
// Between the look and FUTEX_WAIT the writer may still change the word:
// the kernel compares it before it sleeps.  The flag is a byte of that
// same word, so the writer's clearing of the flag ends the sleep too.
bool wait_for_other(size_t other, long ns) {
    bool sure = false;
    if (cable.fenced && !(cable.shared && cable.pinned && !cable.dozing)) {
        store8(other + WAITER, 1);
        sure = barrier_everywhere();   // between the flag and the looks, in both programs
    }
    if (!sure) {
        std::atomic_ref<uint8_t>(*at(other + WAITER)).store(1);
        ns = std::min(ns, WAIT_NS);
    }
    const uint32_t lines = std::atomic_ref<uint32_t>(*word(other + WORD)).load();
    if ((lines & SEEN_BITS) != cable.seen || std::atomic_ref<uint8_t>(*at(other + READS_WANTED)).load() != 0 ||
        load32(other + PID) == 0)
        return true;
    // A pause whose reads have all been made meanwhile (see count_read).
    if (cable.pausing && std::atomic_ref<uint8_t>(*at(END_OFFSET[cable.end] + READS_WANTED)).load() == 0)
        return true;
    timespec timeout{ns / 1000000000L, ns % 1000000000L};
    return futex(other + WORD, FUTEX_WAIT, lines, sleeps_unlimited && sure ? nullptr : &timeout) == 0 ||
           errno != ETIMEDOUT;
}

// The checks of after_unchanged_read from SHARED_SPIN_READS unchanged reads
// on where both ends share a processor, else from SHORT_SPIN_READS on: the
// least number at which any of them can apply.
[[gnu::noinline]] bool spin_checks(size_t other, uint32_t strobes) {
    if (cable.spins == (cable.shared ? SHARED_SPIN_READS : SHORT_SPIN_READS)) {
        // Which processor each end spins on tells whether spinning can see
        // a change at all: on a shared one the other program only runs
        // once this one gives way.
        const uint8_t cpu = own_processor();
        store8(END_OFFSET[cable.end] + PROCESSOR, cpu);
        cable.shared = cpu != 0 && load8(other + PROCESSOR) == cpu;
        if (cable.shared && !cable.pinned && !cable.dozing && move_away(cpu)) {
            cable.shared = false;
            cable.spins = 0;
            return false;
        }
        if (cable.shared) {
            // Pinned to this processor: hand over at once, again and again
            // while the other end is at work.  Each yield lets it run up to
            // its next wait, and a sleep here would wait for a wake-up that
            // costs more than the whole step.  Only once yielding has
            // brought no change for HAND_OVER_NS (the other program is not
            // at the cable) does the reader go on to sleep.  A program free
            // to move goes to another processor (move_away); where it has
            // just done so, it yields once and then sleeps: the scheduler
            // places a woken program on an idle processor, where a program
            // that only yields stays where it is, behind the other one.
            const long long now = host_monotonic_ns();
            if (cable.yields_from == 0) cable.yields_from = now;
            if (cable.pinned && cable.no_yield == 0 && now - cable.yields_from < HAND_OVER_NS) {
                give_way();
                cable.spins = 0;
                return false;
            }
            if (cable.no_yield == 0 && !cable.pinned) give_way();
            else if (cable.no_yield != 0) --cable.no_yield;
            cable.spins = cable.no_yield ? 2 * SHORT_SPIN_READS : SHORT_SPIN_READS;
        }
    }
    const unsigned limit = cable.dozing ? SHORT_SPIN_READS : cable.shared ? 2 * SHORT_SPIN_READS : LONG_SPIN_READS;
    if (cable.spins < limit) return false;
    cable.spins = 0;
    // Only a KOPEL on the other end (it keeps the strobe word) wakes a sleeper.
    const long ns = cable.dozing && (strobes & STROBES_KEPT) ? cable.doze_ns : WAIT_NS;
    const bool changed = wait_for_other(other, ns);
    // Time has passed that the reads did not count: the next port access
    // delivers the ticks that came due meanwhile and shows the screen.
    platform_port_calls |= 0xFF;
    if (changed) {
        cable.dozing = false;
        cable.doze_ns = WAIT_NS;
    } else {
        if (cable.dozing) cable.doze_ns = std::min(2 * cable.doze_ns, DOZE_MAX_NS);
        cable.dozing = true;
    }
    return true;
}

}  // namespace vcable
