// What the plugged port of the virtual cable reads and what its writes do:
// the status read with its strobe word and its wish for reads, the plain
// cable's levels only, the disturbed reads, and the slowing down of reads
// of a port where nothing changes.
#include "platform/bus/cable_lines.h"

#include <algorithm>
#include <time.h>

#include "platform/backend.h"
#include "platform/bus/cable_file.h"
#include "platform/bus/cable_wait.h"
#include "platform/bus/host_pace.h"
#include "platform/base/clock.h"

namespace vcable {

namespace {

// An unplugged port, or a cable without a program on the other end (where
// nothing can move whatever this program writes): after this many unchanged
// reads the clock is looked at, and once nothing has changed for
// IDLE_AFTER_MS each such look sleeps (idle_sleep_ns): until the next tick,
// or EMPTY_SLEEP_NS where the ticks are a test's.  A quiet other end that
// is there sleeps IDLE_SLEEP_NS.
constexpr unsigned IDLE_CHECK_READS = 256;
constexpr unsigned long long IDLE_AFTER_MS = 50;
// On a plain cable the other program is there but may answer only after a
// while (the link gives it a few ticks before it draws its conclusions),
// so the reads are slowed down only after a longer quiet time.
constexpr unsigned long long PLAIN_IDLE_AFTER_MS = 300;
constexpr long IDLE_SLEEP_NS = 4000000;
constexpr long EMPTY_SLEEP_NS = 10000000;
// A port without a cable: see idle_sleep_ns.
constexpr long MIN_EMPTY_SLEEP_NS = 1000000;
constexpr long MAX_EMPTY_SLEEP_NS = 56000000;
constexpr long TICK_MARGIN_NS = 200000;
// A reader of a plain cable sleeps briefly after this many reads (a power
// of two) without a change: late enough that a level the other program
// shows only briefly in answer to this one's write is not missed for it,
// soon enough that two programs on one processor take turns, and on a
// loaded one the host wakes a sleeper before the busy programs, where a
// program that only yielded would wait behind them for whole time slices.
constexpr unsigned PLAIN_SPIN_READS = 2048;
constexpr long PLAIN_NAP_NS = 20000;
// After this program's own write it does not nap for this many reads
// (about half a millisecond): the other side answers a write at once and
// may show its answer only for a pause of 100 microseconds, and a nap on a
// virtual machine's clock can last that long.
constexpr unsigned PLAIN_SPIN_AFTER_WRITE = 16384;

// A status read loads the other end's registers and strobe word, and no
// more: every further load of the shared line on the way from the other
// end's write to this end's answer costs time (on fast processors, two
// loads more a read slowed the exchange by about a quarter).  Its process
// id (has it gone?) and its wish for reads (see READS_WANTED) are looked
// at every LOOK_EVERY_READS reads, at every read while it wishes for reads
// or nobody is there, and after every sleep: a read learns of them at most
// that many reads late, and a pause that waits for reads lasts as many
// reads longer at most.
constexpr unsigned LOOK_EVERY_READS = 16;
// A read that follows an unchanged read first tells the processor that it
// spins (host_spin_hint): the spin then leaves the shared line alone for a
// moment, and the other end's next write gets through sooner.  Not at the
// first read after a change, which is on the way to this end's answer (the
// hint takes about as long as the other end's answer on fast processors),
// and only in the first SHORT_SPIN_READS of a spin and not while dozing: a
// longer spin waits for an other end at other work, where an answer seen a
// few nanoseconds sooner gains nothing and the hint would make each of the
// reads counted out between two sleeps (see the table above) several
// times longer, and the waiting dearer.
constexpr unsigned HINT_FROM_READS = 1;

uint64_t next_random() {
    cable.rng ^= cable.rng << 13;
    cable.rng ^= cable.rng >> 7;
    cable.rng ^= cable.rng << 17;
    return cable.rng;
}

// How long a quiet port sleeps.  A port with no cable, and the cable while
// nobody holds its other end, show nothing new until a program plugs in
// there: they sleep until the next tick is due (at least a millisecond).
// A wait for them ends at a tick anyway, and the tick and the keyboard are
// looked at then; a program that plugs in is seen a tick late at most,
// which its connection search, in steps of several ticks, waits for.
long idle_sleep_ns(int slot, bool answered) {
    if (slot != cable.slot || !cable.shm || !answered) {
        const long to_tick = platform_ns_to_next_tick();
        if (to_tick >= 0) return std::clamp(to_tick + TICK_MARGIN_NS, MIN_EMPTY_SLEEP_NS, MAX_EMPTY_SLEEP_NS);
    }
    return answered ? IDLE_SLEEP_NS : EMPTY_SLEEP_NS;
}

void idle_pace(int slot, uint8_t value, bool answered = false) {
    Idle& idle = cable.idle[slot];
    if (value != idle.last) {
        idle.last = value;
        idle.unchanged = 0;
        idle.fresh = true;
        return;
    }
    if (++idle.unchanged < IDLE_CHECK_READS) return;
    idle.unchanged = 0;
    unsigned long long now = host_monotonic_ms();
    if (idle.fresh) {
        idle.fresh = false;
        idle.last_change_ms = now;
    } else if (now - idle.last_change_ms > (cable.plain ? PLAIN_IDLE_AFTER_MS : IDLE_AFTER_MS)) {
        timespec ts{0, idle_sleep_ns(slot, answered)};
        nanosleep(&ts, nullptr);
        platform_port_calls |= 0xFF;   // the next access delivers the ticks that came due
    }
}

// Counts down the other end's wish for reads of its present lines (see
// READS_WANTED): this read has seen them.  The read that makes the last
// one wakes the other program if it sleeps: it pauses until then, and
// would otherwise sleep its time out (the reads change none of this end's
// lines).
void count_read(size_t other, uint8_t wanted) {
    if (std::atomic_ref<uint8_t>(cable.shm[other + READS_WANTED])
            .compare_exchange_strong(wanted, static_cast<uint8_t>(wanted - 1)) &&
        wanted == 1)
        wake_other(END_OFFSET[cable.end]);
}

// A plain cable carries the levels and nothing else, as a real one does: a
// reader sees the other end's registers as they are at the moment of the
// read.  A reader that keeps seeing the same lines naps now and then (the
// other program may need the processor) and, once nothing has changed for
// a while, is slowed down as on an unplugged port.
uint8_t plain_status(size_t other, bool& idle_pace_it) {
    const uint8_t control = load8(other + CONTROL);
    const uint8_t data = load8(other + DATA);
    const auto registers = static_cast<uint32_t>(data | (control << 8));
    if (registers != cable.seen) {
        cable.seen = registers;
        if (cable.plain_unchanged >= PLAIN_SPIN_AFTER_WRITE) cable.plain_unchanged = PLAIN_SPIN_AFTER_WRITE;
        else cable.plain_unchanged = 0;
    } else if (++cable.plain_unchanged >= PLAIN_SPIN_AFTER_WRITE &&
               (cable.plain_unchanged & (PLAIN_SPIN_READS - 1)) == 0) {
        timespec nap{0, PLAIN_NAP_NS};
        nanosleep(&nap, nullptr);
    }
    idle_pace_it = true;
    return static_cast<uint8_t>(((data & 0x0F) << 3) | ((control & 1) << 7) | 0x07);
}

// A read disturbed on the way with the chance cable.noise: one of the
// four data lines shows wrong.
[[gnu::noinline]] uint8_t disturbed(uint8_t status) {
    if (static_cast<double>(next_random() >> 11) * (1.0 / 9007199254740992.0) < cable.noise)
        status ^= static_cast<uint8_t>(0x08 << (next_random() & 3));
    return status;
}
uint8_t with_noise(uint8_t status) { return cable.noise > 0.0 ? disturbed(status) : status; }

// The other end's lines as one status read loads them: the wish for reads
// first (at a look, see LOOK_EVERY_READS), then the strobe word, then the
// futex word with the data and control registers and the frame news (the
// other end writes them the other way round).
struct OtherLines {
    uint8_t wanted;
    uint32_t strobes;
    uint32_t word;
    uint8_t data() const { return static_cast<uint8_t>(word); }
    uint8_t control() const { return static_cast<uint8_t>(word >> 8); }
    // What tells a change: the registers and the frame news, not the
    // waiter flag.
    uint32_t registers() const { return word & SEEN_BITS; }
};

OtherLines load_other(size_t other, bool look) {
    OtherLines l{};
    l.wanted = look ? load8(other + READS_WANTED) : 0;
    l.strobes = load32(other + STROBES);
    l.word = load32(other + WORD);
    return l;
}

// The strobe changes of the other end counted but not yet shown.  A reader
// that has not looked before, or is more than MOST_PENDING behind, starts
// from the present one.
uint32_t strobes_pending(uint32_t strobes) {
    if ((strobes & STROBES_KEPT) == 0) {
        cable.strobes_known = false;
        return 0;
    }
    const uint32_t count = (strobes >> 1) & COUNT_MASK;
    if (!cable.strobes_known) {
        cable.strobes_seen = count;
        cable.strobes_known = true;
    }
    const uint32_t pending = (count - cable.strobes_seen) & COUNT_MASK;
    if (pending > MOST_PENDING) {
        cable.strobes_seen = count;
        return 0;
    }
    return pending;
}

// The status byte of the null-printer wiring: the other end's data lines 0-3
// on bits 3-6, its strobe on bit 7, bits 0-2 pulled up.
uint8_t status_byte(uint8_t data, uint8_t strobe) {
    return static_cast<uint8_t>(((data & 0x0F) << 3) | ((strobe & 1) << 7) | 0x07);
}

// Whether a program holds the other end: looked at every LOOK_EVERY_READS
// reads, and at every read while nobody does (see LOOK_EVERY_READS).
[[gnu::noinline]] bool look_for_other(size_t other) {
    cable.look_in = LOOK_EVERY_READS;
    cable.other_there = load32(other + PID) != 0;
    if (!cable.other_there) {
        cable.strobes_known = false;
        cable.look_in = 0;
    }
    return cable.other_there;
}

uint8_t plugged_status(bool& idle_pace_it) {
    const size_t other = END_OFFSET[1 - cable.end];
    idle_pace_it = true;
    bool look = cable.look_in == 0 || cable.wanted_open;
    if (look ? !look_for_other(other) : !cable.other_there) return 0x7F;
    --cable.look_in;
    if (cable.plain) return with_noise(plain_status(other, idle_pace_it));
    idle_pace_it = false;
    if (cable.spins >= HINT_FROM_READS && cable.spins < SHORT_SPIN_READS && !cable.dozing) host_spin_hint();
    OtherLines lines{};
    uint32_t pending = 0;
    for (;;) {
        lines = load_other(other, look);
        // The page replaced under this read (see on_bus_error): nobody there.
        if (cable_cut && !look_for_other(other)) return 0x7F;
        if (look) cable.wanted_open = lines.wanted != 0;
        pending = strobes_pending(lines.strobes);
        if (lines.registers() != cable.seen) {
            cable.seen = lines.registers();
            cable.spins = 0;
            cable.yields_from = 0;
            cable.dozing = false;
            cable.doze_ns = WAIT_NS;
            break;
        }
        if (pending != 0 || lines.wanted != 0 || !after_unchanged_read(other, lines.strobes)) break;
        // After a sleep: the other end may have gone, or wish for reads.
        look = true;
        if (!look_for_other(other)) return 0x7F;
    }
    // Changes counted but not yet shown are shown one a read: the strobe is
    // the present one with the changes still to show undone.
    if (pending != 0) {
        cable.strobes_seen = (cable.strobes_seen + 1) & COUNT_MASK;
        --pending;
    }
    if (lines.wanted != 0 && pending == 0) count_read(other, lines.wanted);
    const uint8_t level =
        (lines.strobes & STROBES_KEPT) ? static_cast<uint8_t>(lines.strobes & 1) : (lines.control() & 1);
    return with_noise(status_byte(lines.data(), static_cast<uint8_t>(level ^ (pending & 1))));
}

}  // namespace

uint8_t cable_read(uint16_t port) {
    const PrinterRegister reg = printer_register(port);
    if (reg.slot < 0) return 0xFF;
    if (cable.shm && reg.slot == cable.slot) {
        const size_t own = END_OFFSET[cable.end];
        switch (reg.reg) {
        case 0: return load8(own + DATA);
        case 1: {
            bool pace = false;
            const uint8_t value = plugged_status(pace);
            if (pace) idle_pace(reg.slot, value, cable.other_there);
            return value;
        }
        case 2: return load8(own + CONTROL);
        default: return 0xFF;
        }
    }
    idle_pace(reg.slot, 0xFF, true);
    return 0xFF;
}

// A plain end is kept as a plain wire reads, with the reads a disturbed
// line wants.
bool cable_exact(uint16_t port) {
    return cable.shm && !cable.plain && cable.noise == 0.0 && printer_register(port).slot == cable.slot;
}

bool cable_other_gone(uint16_t port) {
    if (!cable.shm || printer_register(port).slot != cable.slot) return false;
    const uint32_t holder = load32(END_OFFSET[1 - cable.end] + PID);
    return holder == 0 || !holder_runs(holder);
}

void cable_write(uint16_t port, uint8_t value) {
    const PrinterRegister reg = printer_register(port);
    if (!cable.shm || reg.slot != cable.slot) return;
    // A program that drives the port expects an answer: its reads are not
    // slowed down as on an idle port, and on a plain cable it spins for a
    // while before it naps, so that a level shown only briefly in answer is
    // seen.  Not so while nobody is on the other end: nothing can answer.
    const size_t own = END_OFFSET[cable.end];
    if (cable.other_there) {
        cable.idle[reg.slot].unchanged = 0;
        cable.idle[reg.slot].fresh = true;
        cable.plain_unchanged = 0;
    }
    switch (reg.reg) {
    case 0: store8_signalled(own + DATA, value); break;
    case 2: store_control(own, value); break;
    default: return;
    }
    if (!cable.plain) wake_other(own);
}

}  // namespace vcable
