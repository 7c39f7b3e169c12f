// The virtual cable: a 64-byte file in shared memory with one record per
// end.  Each program plugs one of its printer ports into one end; the
// status register of that port shows the other end's data and strobe lines.
#include "platform/bus/virtual_cable.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/bus/host_pace.h"
#include "platform/pc/pc_internal.h"

namespace {

constexpr size_t CABLE_SIZE = 64;
constexpr char MAGIC[8] = {'K', 'O', 'P', 'E', 'L', 'C', 'A', 'B'};
constexpr uint32_t LAYOUT_VERSION = 1;
constexpr size_t END_OFFSET[2] = {16, 32};
constexpr size_t PID = 0, DATA = 4, CONTROL = 5, WAITER = 6;
// The strobe word: bit 0 the strobe (control bit 0) as it is now, bits
// 1-30 the count of its changes, bit 31 set by a program that keeps the
// word (a tool that only writes the control register leaves it 0).  One
// word, so that a reader always gets a level and a count that belong
// together.  A reader steps through the changes one read at a time, so
// that a strobe pulse shorter than the reader's time off the processor is
// still seen, as a program polling a real port would see it.
constexpr size_t STROBES = 8;
// Reads wanted: set by a program that pauses until the other end has read
// its lines as they are now; each such read by the other end counts it down.
constexpr size_t READS_WANTED = 12;
// The processor this end's program last spun on, plus one (0: not known).
constexpr size_t PROCESSOR = 13;
constexpr uint32_t STROBES_KEPT = 0x80000000u;
constexpr uint32_t COUNT_MASK = 0x3FFFFFFFu;
// More changes not yet shown than the interlock can make without this end
// (a new program on the other end, a tool): shown from the present one on.
constexpr uint32_t MOST_PENDING = 8;
constexpr uint8_t PAUSE_READS = 4;
// The 32-bit word at DATA (data, control, waiter flag, 0) is the futex word
// that a program waiting for this end to change sleeps on.
constexpr size_t WORD = DATA;
constexpr uint8_t REST_DATA = 0x0F;

// ---- Waiting for the other end ------------------------------------------
//
// A status read that shows the same lines as the read before, with nothing
// else to show (no strobe change still to step through, no reads wanted),
// is an unchanged read.  After so many of them in a row the reader:
//
//   the other end               unchanged reads      then
//   ------------------------    -----------------    ---------------------------
//   at work, other processor    LONG_SPIN_READS      sleep until it writes, 1 ms at most
//   on this same processor      SHARED_SPIN_READS    yield; after 2 x SHORT_SPIN_READS sleep
//     (a yield that took long:  the next NO_YIELD_WAITS sleep at once instead)
//   idle (a sleep ran out)      doze_reads()         sleep, 1 ms doubling up to 64 ms
//
// A moving exchange thus goes at the speed of the reads, a wait between
// two frames (the other program at work on its files) does not pay for a
// wake-up, and a program that waits gives the processor away and is woken
// at once by the other end's next write.  Sleeps longer than 1 ms are only
// taken where the other end is a KOPEL (it keeps the strobe word, and so
// wakes a sleeper) and where this program can make the wake-up sure (see
// wait_for_other); a tool that never wakes anybody is read again every
// millisecond.  The reads between two long sleeps grow with them (200 a
// millisecond of sleep, as between the sleeps of 1 ms), so that the link's
// own idle check (its keyboard and its count-down, once per 80,000
// unchanged reads) still comes every 0.4 s or so.
constexpr unsigned SHORT_SPIN_READS = 200;
constexpr unsigned SHARED_SPIN_READS = 16;
constexpr long SLOW_YIELD_NS = 200000;
constexpr unsigned NO_YIELD_WAITS = 256;
constexpr unsigned LONG_SPIN_READS = 24000;
constexpr long WAIT_NS = 1000000;
constexpr long DOZE_MAX_NS = 64000000;
constexpr unsigned DOZE_READS_PER_MS = 200;
// An unplugged port, or a cable without a program on the other end (where
// nothing can move whatever this program writes): after this many unchanged
// reads the clock is looked at, and once nothing has changed for
// IDLE_AFTER_MS each such look sleeps EMPTY_SLEEP_NS: nobody to answer
// there, and a program that plugs in later is seen within that time, which
// its connection search (steps of several ticks) easily waits for.
constexpr unsigned IDLE_CHECK_READS = 256;
constexpr unsigned long long IDLE_AFTER_MS = 50;
// On a plain cable the other program is there but may answer only after a
// while (the link gives it a few ticks before it draws its conclusions),
// so the reads are slowed down only after a longer quiet time.
constexpr unsigned long long PLAIN_IDLE_AFTER_MS = 300;
constexpr long IDLE_SLEEP_NS = 4000000;
constexpr long EMPTY_SLEEP_NS = 10000000;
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

struct Idle {
    uint8_t last = 0;
    bool fresh = true;
    unsigned unchanged = 0;
    unsigned long long last_change_ms = 0;
};

struct Cable {
    int fd = -1;
    uint8_t* shm = nullptr;
    std::string path;
    int end = -1;
    uint16_t base = 0;
    int slot = -1;                // the plugged port's slot (printer_register)
    // Wake-ups made sure by the sleeper's barrier (membarrier): this
    // program's writes need no fence of their own (see wait_for_other).
    bool fenced = false;
    uint32_t strobes_own = 0;     // this end's strobe word as last written
    int32_t pid = 0;
    double noise = 0.0;
    bool plain = false;           // levels only: no strobe word, no reads wanted, no wake-ups
    unsigned plain_unchanged = 0;  // reads of a plain cable without a change
    uint32_t seen = 0xFFFFFFFF;   // the other end's data and control at the last status read
    uint32_t strobes_seen = 0;    // the other end's strobe changes shown so far
    bool strobes_known = false;
    unsigned spins = 0;
    unsigned look_in = 0;         // reads until the next look at the other end's id and wish for reads
    bool other_there = false;     // a program held the other end at the last look
    bool wanted_open = false;     // it wished for reads at the last look
    bool dozing = true;           // the last sleep ran out: the other end is idle
    long doze_ns = WAIT_NS;       // the length of the next sleep while dozing
    bool shared = false;          // both ends spun on the same processor when last looked at
    unsigned no_yield = 0;        // waits still to sleep at once instead of yielding
    uint64_t rng = 0x9E3779B97F4A7C15ull;
    Idle idle[3];
};

Cable cable;
bool sleeps_unlimited = false;   // tests: a lost wake-up hangs

// Set when the cable's file was cut short under the mapping (see on_bus_error).
volatile sig_atomic_t cable_cut = 0;
struct sigaction before_guard {};
bool guarded = false;

// ---- The shared memory ----------------------------------------------------
//
// Why each access has the ordering it has:
// - The process ids are taken and given back with compare-and-swap
//   (acquire and release: the registers written at the plug-in are seen by
//   whoever sees the id).
// - A register or the strobe word is written with a release store and read
//   with an acquire load: the data lines are written before the strobe, the
//   strobe word after the control register, and a reader loads the strobe
//   word first and the data after it, so a strobe change is never seen
//   with older data.  Nothing more is needed for the levels themselves.
// - The waiter flag against the registers is the one place where a store
//   must be ordered before a later load on both sides (a writer stores a
//   register and then looks at the flag; a sleeper stores the flag and then
//   looks at the registers).  See wait_for_other for how that is paid for.
// - The reads wanted are counted down with a compare-and-swap, so that two
//   reads never take the same count.
// - The processor byte is a hint for the waiting policy only: release and
//   acquire, like the registers, and a stale value costs a yield at most.
// - The futex word is loaded sequentially consistent right before
//   FUTEX_WAIT (the kernel compares it again anyway).
uint8_t* at(size_t offset) { return cable.shm + offset; }
uint32_t* word(size_t offset) { return reinterpret_cast<uint32_t*>(cable.shm + offset); }

uint32_t load32(size_t offset) { return std::atomic_ref<uint32_t>(*word(offset)).load(std::memory_order_acquire); }
bool cas32(size_t offset, uint32_t expected, uint32_t desired) {
    return std::atomic_ref<uint32_t>(*word(offset)).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}
uint8_t load8(size_t offset) { return std::atomic_ref<uint8_t>(*at(offset)).load(std::memory_order_acquire); }
void store8(size_t offset, uint8_t value) {
    std::atomic_ref<uint8_t>(*at(offset)).store(value, std::memory_order_release);
}
void store32(size_t offset, uint32_t value) {
    std::atomic_ref<uint32_t>(*word(offset)).store(value, std::memory_order_release);
}

// A write that the other end may sleep on (a register, the reads wanted):
// followed by the look at the waiter flag in wake_other.  Where the
// sleeper's barrier covers this program (cable.fenced) a plain store does;
// else the store must be sequentially consistent, a full fence.
void store8_signalled(size_t offset, uint8_t value) {
    if (cable.fenced) {
        store8(offset, value);
        std::atomic_signal_fence(std::memory_order_seq_cst);   // the compiler keeps the look after it
    } else {
        std::atomic_ref<uint8_t>(*at(offset)).store(value);
    }
}

// Writes this end's control register; a change of the strobe also counts
// in the strobe word, written after the register.
void store_control(size_t own, uint8_t value) {
    store8_signalled(own + CONTROL, value);
    if (cable.plain || ((cable.strobes_own ^ value) & 1) == 0) return;
    const uint32_t count = ((cable.strobes_own >> 1) + 1) & COUNT_MASK;
    cable.strobes_own = STROBES_KEPT | (count << 1) | (value & 1u);
    store32(own + STROBES, cable.strobes_own);
}

long futex(size_t offset, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word(offset), op, value, timeout, nullptr, 0);
}

// Makes every registered program (every KOPEL on a cable) that runs at this
// moment pass a full memory barrier; false where the host refuses it.
bool barrier_everywhere() { return syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL_EXPEDITED, 0, 0) == 0; }

// Asks for the barriers of barrier_everywhere to reach this program too.
bool join_barriers() {
    const long offered = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    return offered > 0 && (offered & MEMBARRIER_CMD_GLOBAL_EXPEDITED) != 0 &&
           syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_GLOBAL_EXPEDITED, 0, 0) == 0;
}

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

// Sleeps until the other end's registers differ from `seen` (data and
// control as one word), it writes, or `ns` have passed.  False when the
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
// The end given up (its process id back to 0) counts as a change too.
// Between the look and FUTEX_WAIT the writer may still change the word:
// the kernel compares it before it sleeps.  The flag is a byte of that
// same word, so the writer's clearing of the flag ends the sleep too.
bool wait_for_other(size_t other, long ns) {
    bool sure = false;
    if (cable.fenced) {
        store8(other + WAITER, 1);
        sure = barrier_everywhere();   // between the flag and the looks, in both programs
    }
    if (!sure) {
        std::atomic_ref<uint8_t>(*at(other + WAITER)).store(1);
        ns = std::min(ns, WAIT_NS);
    }
    const uint32_t lines = std::atomic_ref<uint32_t>(*word(other + WORD)).load();
    if ((lines & 0xFFFF) != cable.seen || std::atomic_ref<uint8_t>(*at(other + READS_WANTED)).load() != 0 ||
        load32(other + PID) == 0)
        return true;
    timespec timeout{ns / 1000000000L, ns % 1000000000L};
    return futex(other + WORD, FUTEX_WAIT, lines, sleeps_unlimited ? nullptr : &timeout) == 0 || errno != ETIMEDOUT;
}

// After a write: wake the other program if it sleeps on this end.
void wake_other(size_t own) {
    if (std::atomic_ref<uint8_t>(*at(own + WAITER)).load(cable.fenced ? std::memory_order_relaxed
                                                                      : std::memory_order_seq_cst) == 0)
        return;
    store8(own + WAITER, 0);
    futex(own + WORD, FUTEX_WAKE, INT_MAX, nullptr);
}

uint64_t next_random() {
    cable.rng ^= cable.rng << 13;
    cable.rng ^= cable.rng >> 7;
    cable.rng ^= cable.rng << 17;
    return cable.rng;
}

// A process that has ended but not yet been reaped by its parent (a
// zombie) still answers kill(pid, 0); it will never use the cable again.
bool holder_runs(uint32_t pid) {
    if (pid == 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return true;
    char line[512];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return true;
    // The state follows the command name in parentheses, which may itself
    // hold spaces and parentheses: look after the last ')'.
    const char* close = std::strrchr(line, ')');
    if (!close || close[1] != ' ') return true;
    const char state = close[2];
    return state != 'Z' && state != 'X';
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
        timespec ts{0, answered ? IDLE_SLEEP_NS : EMPTY_SLEEP_NS};
        nanosleep(&ts, nullptr);
    }
}

// Counts down the other end's wish for reads of its present lines (see
// READS_WANTED): this read has seen them.
void count_read(size_t other, uint8_t wanted) {
    std::atomic_ref<uint8_t>(cable.shm[other + READS_WANTED])
        .compare_exchange_strong(wanted, static_cast<uint8_t>(wanted - 1));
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
// data and control registers (the other end writes them the other way
// round).
struct OtherLines {
    uint8_t wanted;
    uint32_t strobes;
    uint8_t data;
    uint8_t control;
    uint32_t registers() const { return static_cast<uint32_t>(data | (control << 8)); }
};

OtherLines load_other(size_t other, bool look) {
    OtherLines l{};
    l.wanted = look ? load8(other + READS_WANTED) : 0;
    l.strobes = load32(other + STROBES);
    l.data = load8(other + DATA);
    l.control = load8(other + CONTROL);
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

// The reads of unchanged lines a dozing reader makes between two sleeps.
unsigned doze_reads() {
    return std::max(SHORT_SPIN_READS, static_cast<unsigned>(cable.doze_ns / 1000000 * DOZE_READS_PER_MS));
}

// The checks of after_unchanged_read from SHARED_SPIN_READS unchanged reads
// on, the least number at which any of them can apply.
[[gnu::noinline]] bool spin_checks(size_t other, uint32_t strobes) {
    if (cable.spins == (cable.shared ? SHARED_SPIN_READS : SHORT_SPIN_READS)) {
        // Which processor each end spins on tells whether spinning can see
        // a change at all: on a shared one the other program only runs
        // once this one gives way.
        const uint8_t cpu = own_processor();
        store8(END_OFFSET[cable.end] + PROCESSOR, cpu);
        cable.shared = cpu != 0 && load8(other + PROCESSOR) == cpu;
        if (cable.shared) {
            if (cable.no_yield == 0) give_way();
            else --cable.no_yield;
            cable.spins = cable.no_yield ? 2 * SHORT_SPIN_READS : SHORT_SPIN_READS;
        }
    }
    const unsigned limit = cable.dozing ? doze_reads() : cable.shared ? 2 * SHORT_SPIN_READS : LONG_SPIN_READS;
    if (cable.spins < limit) return false;
    cable.spins = 0;
    // Only a KOPEL on the other end (it keeps the strobe word) wakes a sleeper.
    const long ns = cable.dozing && (strobes & STROBES_KEPT) ? cable.doze_ns : WAIT_NS;
    if (wait_for_other(other, ns)) {
        cable.dozing = false;
        cable.doze_ns = WAIT_NS;
    } else {
        if (cable.dozing) cable.doze_ns = std::min(2 * cable.doze_ns, DOZE_MAX_NS);
        cable.dozing = true;
    }
    return true;
}

// One more unchanged read (see the table above): true when the reader slept
// and must load the lines again.  The first reads of a spin only count.
bool after_unchanged_read(size_t other, uint32_t strobes) {
    if (++cable.spins < SHARED_SPIN_READS) return false;
    return spin_checks(other, strobes);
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
    const uint8_t level = (lines.strobes & STROBES_KEPT) ? static_cast<uint8_t>(lines.strobes & 1) : (lines.control & 1);
    return with_noise(status_byte(lines.data, static_cast<uint8_t>(level ^ (pending & 1))));
}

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

// ---- Pauses -----------------------------------------------------------------
//
// The link pauses 100 turns at each turn of direction of a frame and 1000
// turns after each handshake step, so that the other program sees a level
// before this one changes it.  Here the other program's reads can be seen:
// a pause lasts CABLE_TURN_NS a turn and then until the other end has read
// this end's lines PAUSE_READS times (for at most PAUSE_LIMIT_NS), however
// long the host kept it off the processor.  Not so on a plain cable, or
// with a tool on the other end that keeps no strobe word: there a pause is
// what keeps a level up while the other program may be off the processor.
// Measured on an idle Linux machine, a program that spins is kept off its
// processor for more than 50 microseconds about 80 times a second, for more
// than 100 microseconds a few times a second, and hardly ever for longer
// than 200; under load it loses whole time slices of milliseconds, which
// no pause can cover at a bearable cost (the link recovers from such a miss
// instead).  So a turn on a plain cable lasts PLAIN_TURN_NS: 100
// microseconds at a turn of a frame, a millisecond after a handshake step.
constexpr long CABLE_TURN_NS = 10;
constexpr long PLAIN_TURN_NS = 1000;
constexpr long PAUSE_LIMIT_NS = 50000000;
// How long a pause reads the other end before it starts giving the
// processor away between reads, and for how long each time: 20
// microseconds at first, twice as long after each nap up to a millisecond
// (the other program is then not about to read: it is off the processor,
// or it is a program that does not read the port now, such as one in its
// menu).
constexpr long PAUSE_SPIN_NS = 100000;
constexpr long PAUSE_NAP_NS = 20000;
constexpr long PAUSE_NAP_MAX_NS = 1000000;

// Asks the program on the other end for a few reads of this end's lines as
// they are now, waking it if it sleeps.
void want_reads(size_t own) {
    store8_signalled(own + READS_WANTED, PAUSE_READS);
    wake_other(own);
}

// True once those reads have been made, or when nobody that counts them
// (a program that keeps the strobe word) is on the other end.
bool reads_done(size_t own) {
    const size_t other = END_OFFSET[1 - cable.end];
    if (load32(other + PID) == 0 || (load32(other + STROBES) & STROBES_KEPT) == 0) return true;
    return load8(own + READS_WANTED) == 0;
}

void cable_pause(unsigned turns, long turn_ns) {
    pc_wait_ns(static_cast<long>(turns) * (turn_ns >= 0 ? turn_ns : cable.plain ? PLAIN_TURN_NS : CABLE_TURN_NS));
    if (!cable.shm || cable.end < 0 || cable.plain || turns == 0) return;
    const size_t own = END_OFFSET[cable.end];
    want_reads(own);
    long start = 0;
    long nap_ns = PAUSE_NAP_NS;
    for (unsigned reads = 0; !reads_done(own); ++reads) {
        // The reads of the other end go on meanwhile: it may pause as well.
        (void)cable_read(static_cast<uint16_t>(cable.base + 1));
        if ((reads & 63) != 63) continue;
        const long now = static_cast<long>(host_monotonic_ns());
        if (start == 0) start = now;
        if (now - start >= PAUSE_LIMIT_NS) return;
        if (now - start >= PAUSE_SPIN_NS) {
            timespec nap{0, nap_ns};
            nanosleep(&nap, nullptr);
            nap_ns = std::min(2 * nap_ns, PAUSE_NAP_MAX_NS);
        }
    }
}

void cable_close() {
    if (cable_cut && cable.shm) {
        std::fprintf(stderr,
                     "kopel: %s was cut short while in use: the cable counts as unplugged, and the program "
                     "ended\n",
                     cable.path.c_str());
        cable_cut = 0;
    }
    if (cable.shm) {
        // Only the process that took the end gives it back (a child that
        // inherited the mapping does not).
        if (cable.end >= 0 && cable.pid == static_cast<int32_t>(getpid())) {
            size_t own = END_OFFSET[cable.end];
            store8(own + DATA, REST_DATA);
            store_control(own, 0);
            store8(own + READS_WANTED, 0);
            store8(own + PROCESSOR, 0);
            store32(own + STROBES, 0);
            cas32(own + PID, static_cast<uint32_t>(cable.pid), 0);
            // A reader asleep on this end sees it free (the swap is a full
            // barrier between the release and the look at the flag).
            if (!cable.plain) wake_other(own);
        }
        munmap(cable.shm, CABLE_SIZE);
    }
    if (cable.fd >= 0) close(cable.fd);
    Cable fresh;
    cable = fresh;
}

int fail(char* error, int error_size, const std::string& text) {
    std::snprintf(error, static_cast<size_t>(error_size), "%s", text.c_str());
    cable_close();
    return -1;
}

// Creates the cable file with its header unless it exists (or in place of
// the one there when replace is set); the file appears under its name
// complete or not at all.
int create_cable(const std::string& path, std::string& why, bool replace = false, mode_t mode = 0600) {
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    uint8_t header[CABLE_SIZE] = {};
    std::memcpy(header, MAGIC, sizeof MAGIC);
    header[8] = static_cast<uint8_t>(LAYOUT_VERSION);
    bool written = fchmod(fd, mode) == 0 && write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
    int saved = errno;
    close(fd);
    int result = 0;
    if (!written) {
        why = std::strerror(saved);
        result = -1;
    } else if (replace ? rename(temp.c_str(), path.c_str()) != 0
                       : link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        result = -1;
    }
    unlink(temp.c_str());
    return result;
}

// A bus error on the cable's page: its file was cut short (truncated) under
// the mapping.  The page is put back as private zeroes, so that the read or
// write that faulted, and every later one, goes on as on a cable whose other
// end is free; the program is asked to end as it does on a signal.  A bus
// error elsewhere goes to whatever handled it before.
void on_bus_error(int, siginfo_t* info, void*) {
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    const long page = sysconf(_SC_PAGESIZE);
    if (cable.shm && at >= cable.shm && at < cable.shm + page &&
        mmap(cable.shm, CABLE_SIZE, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
            MAP_FAILED) {
        cable_cut = 1;
        platform_request_terminate();
        return;
    }
    // The faulting instruction runs again and meets the handler before.
    sigaction(SIGBUS, &before_guard, nullptr);
}

// A cable file that cannot serve (cut short, grown, or with a damaged
// header): replaced by a fresh one when no running program holds an end of
// it.  Starters that find it at the same time take turns on a lock of the
// old file; the second finds it replaced.  `fault` says what is wrong with
// it.  0 when the name now leads to a usable file (open it again), or -1
// with the reason.
int replace_unusable(const std::string& path, int fd, const struct stat& st, const std::string& fault,
                     std::string& why) {
    if (flock(fd, LOCK_EX) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat now;
    if (lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return 0;
    for (size_t end : END_OFFSET) {
        uint32_t holder = 0;
        if (pread(fd, &holder, sizeof holder, static_cast<off_t>(end + PID)) == static_cast<ssize_t>(sizeof holder) &&
            holder != 0 && holder != static_cast<uint32_t>(getpid()) && holder_runs(holder)) {
            why = fault + ", and is in use by process " + std::to_string(holder);
            return -1;
        }
    }
    return create_cable(path, why, true, st.st_mode & 0666);
}

// True when a 64-byte cable file holds the header of this layout.
bool header_sound(int fd) {
    uint8_t head[12];
    uint32_t version = 0;
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    std::memcpy(&version, head + 8, sizeof version);
    return std::memcmp(head, MAGIC, sizeof MAGIC) == 0 && version == LAYOUT_VERSION;
}

// A directory that only this user can write in: a real directory (not a
// link) owned by the effective user, writable by nobody else.
bool own_directory(const std::string& dir) {
    struct stat st;
    return !dir.empty() && dir[0] == '/' && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

std::string virtual_cable_dir(std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && own_directory(runtime)) return runtime;
    const std::string uid = std::to_string(geteuid());
    if (own_directory("/run/user/" + uid)) return "/run/user/" + uid;
    // No runtime directory: one of this user's own in shared memory, or,
    // where another user has taken that name first, one in this user's
    // home, which nobody else can take.
    const std::string dir = "/dev/shm/kopel-" + uid;
    struct stat st;
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
            if ((st.st_mode & 077) != 0) chmod(dir.c_str(), 0700);
            return dir;
        }
    }
    const char* home = std::getenv("HOME");
    if (home && own_directory(home)) {
        const std::string cache = std::string(home) + "/.cache";
        const std::string mine = cache + "/kopel";
        (void)mkdir(cache.c_str(), 0700);
        (void)mkdir(mine.c_str(), 0700);
        if (own_directory(mine)) return mine;
    }
    why = dir + ": belongs to another user, and no directory of this user's own was found (set XDG_RUNTIME_DIR "
                "to a directory of your own, or name a shared cable file with --cable-file)";
    return "";
}

std::string virtual_cable_path(const char* name) {
    if (name && name[0] == '/') return name;
    std::string why;
    std::string dir = virtual_cable_dir(why);
    return dir.empty() ? "" : dir + "/kopel-cable-" + (name ? name : "");
}

void virtual_cable_sleep_without_limit(bool on) { sleeps_unlimited = on; }

void virtual_cable_catch_cuts() {
    if (guarded) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_bus_error;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &before_guard) == 0) guarded = true;
}

int virtual_cable_open(const char* name, uint16_t port, double noise, char* error, int error_size, bool plain) {
    cable_close();
    std::string label = std::string("virtual cable \"") + (name ? name : "") + "\"";
    // A cable named by its file's path is shared: whoever may open that
    // file plugs in, whoever made it.
    const bool shared = name && name[0] == '/';
    if (!name || !*name || (!shared && std::strchr(name, '/')))
        return fail(error, error_size, label + ": a cable name must not be empty or contain \"/\"");
    if (printer_register(port).slot < 0 || (port & 3) != 0)
        return fail(error, error_size, label + ": the plugged port must be 278, 378 or 3BC");
    std::string place_problem;
    std::string path = shared ? std::string(name) : virtual_cable_dir(place_problem);
    if (path.empty()) return fail(error, error_size, label + ": " + place_problem);
    if (!shared) path += std::string("/kopel-cable-") + name;

    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::string why;
        if (create_cable(path, why, false, shared ? 0660 : 0600) != 0)
            return fail(error, error_size, path + ": cannot be created: " + why);
        fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail(error, error_size, path + ": cannot be opened: " + std::strerror(errno));
    cable.fd = fd;
    cable.path = path;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error, error_size, path + ": not a KOPEL cable (expected a 64-byte file)");
    if (!shared && st.st_uid != geteuid()) return fail(error, error_size, path + ": belongs to another user");
    const bool sized = st.st_size == static_cast<off_t>(CABLE_SIZE);
    if (!sized || !header_sound(fd)) {
        std::string why;
        const std::string fault = !sized ? "has " + std::to_string(st.st_size) + " bytes, not 64"
                                         : "is not a KOPEL cable of layout version 1 (its header is damaged)";
        if (replace_unusable(path, fd, st, fault, why) != 0) return fail(error, error_size, path + ": " + why);
        close(fd);
        cable.fd = fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(CABLE_SIZE) ||
            (!shared && st.st_uid != geteuid()))
            return fail(error, error_size, path + ": not a KOPEL cable (expected a 64-byte file)");
    }
    if (!shared && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    void* map = mmap(nullptr, CABLE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return fail(error, error_size, path + ": cannot be mapped: " + std::strerror(errno));
    cable.shm = static_cast<uint8_t*>(map);
    uint32_t version = 0;
    std::memcpy(&version, cable.shm + 8, sizeof version);
    if (std::memcmp(cable.shm, MAGIC, sizeof MAGIC) != 0 || version != LAYOUT_VERSION)
        return fail(error, error_size, path + ": not a KOPEL cable of layout version 1");

    cable.pid = static_cast<int32_t>(getpid());
    for (int end = 0; end < 2 && cable.end < 0; ++end) {
        size_t at = END_OFFSET[end] + PID;
        uint32_t holder = load32(at);
        if (holder == static_cast<uint32_t>(cable.pid)) continue;
        if ((holder == 0 || !holder_runs(holder)) && cas32(at, holder, static_cast<uint32_t>(cable.pid)))
            cable.end = end;
    }
    if (cable.end < 0) {
        char text[160];
        std::snprintf(text, sizeof text, ": both ends are in use (by processes %u and %u)",
                      static_cast<unsigned>(load32(END_OFFSET[0] + PID)),
                      static_cast<unsigned>(load32(END_OFFSET[1] + PID)));
        return fail(error, error_size, label + text);
    }
    size_t own = END_OFFSET[cable.end];
    cable.plain = plain;
    store8(own + DATA, REST_DATA);
    // The count goes on from where the end's last program left it, so that a
    // reader that still remembers it sees no false change.
    cable.strobes_own = plain ? 0 : STROBES_KEPT | (load32(own + STROBES) & ~STROBES_KEPT);
    store32(own + STROBES, cable.strobes_own);
    store_control(own, 0);
    // A program on the other end may still sleep on this end, woken by its
    // last holder no more: wake it to see the new one (a plain end wakes
    // nobody; a sleeper facing it sleeps 1 ms at most).
    if (plain) store8(own + WAITER, 0);
    else wake_other(own);
    store8(own + READS_WANTED, 0);
    store8(own + PROCESSOR, 0);
    cable.base = port;
    cable.slot = printer_register(port).slot;
    cable.fenced = !plain && join_barriers();
    cable.noise = noise;
    host_request_short_turns();
    cable.rng ^= static_cast<uint64_t>(cable.pid) * 0x100000001B3ull ^ static_cast<uint64_t>(time(nullptr));
    if (cable.rng == 0) cable.rng = 1;
    return 0;
}

const PortBackend virtual_cable_bus = {cable_read, cable_write, cable_close, cable_pause};
