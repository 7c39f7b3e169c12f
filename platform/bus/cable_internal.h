// Inside the virtual cable: the layout of the cable's file, the state of
// this program's end, the loads and stores of the shared memory and the
// wake-up of a program that sleeps on this end.
#pragma once

#include <atomic>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <linux/futex.h>
#include <string>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace vcable {

constexpr size_t CABLE_SIZE = 64;
constexpr char MAGIC[8] = {'K', 'O', 'P', 'E', 'L', 'C', 'A', 'B'};
constexpr uint32_t LAYOUT_VERSION = 1;
constexpr size_t END_OFFSET[2] = {16, 32};
constexpr size_t PID = 0, DATA = 4, CONTROL = 5, WAITER = 6;
// A count that this end moves whenever it offers a frame or answers one
// (see FRAMES): a byte of the futex word, so that a program asleep on this
// end wakes for it as for a change of the lines.
constexpr size_t FRAME_NEWS = 7;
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
// 1 while this end's program passes frames beside the levels, in the
// cable's frame file (see FRAMES_ID).
constexpr size_t FRAMES = 14;
// In the header, for each end: the id of the frame file that its program
// passes frames in (64 bits; 0 for none).  Both ends pass frames to each
// other only where the ids agree.
constexpr size_t FRAMES_ID[2] = {48, 56};

// The frame file beside the cable's (its name and ".frames"): a header of
// FRAME_HEADER bytes (the magic, the layout version, the file's id at
// FRAME_FILE_ID), then a box for each end, in which it offers the frames
// it sends; the other end takes them from there.  A box: its state (a
// 64-bit word: the offer's number in bits 32-63, the verdict in bits
// 16-31, the phase in bits 0-1, one of FRAME_OFFERED, FRAME_TAKEN,
// FRAME_ANSWERED or 0), the frame's type and length, a check of the offer
// at BOX_CHECK (a hash of its number, type, length and data, so that a
// frame file written over by anything else never hands a frame over, nor
// the same one twice), and from BOX_DATA on its data.  Only the end that sends writes a box's frame; the state it
// sets to offered (a release store after the frame) and back to 0 with a
// compare-and-swap, the other end to taken with a compare-and-swap before
// it reads the frame and to answered with a compare-and-swap after.  So an
// offer is taken exactly once or taken back, never both.  The taker takes
// only an offer whose number moved on from the last one it took.
constexpr char FRAME_MAGIC[8] = {'K', 'O', 'P', 'E', 'L', 'F', 'R', 'M'};
constexpr uint32_t FRAME_LAYOUT_VERSION = 2;
constexpr size_t FRAME_HEADER = 64;
constexpr size_t FRAME_FILE_ID = 16;
constexpr size_t BOX_STATE = 0, BOX_TYPE = 8, BOX_LENGTH = 10, BOX_CHECK = 16, BOX_DATA = 64;
constexpr size_t BOX_DATA_MAX = 8192;
constexpr size_t BOX_SIZE = BOX_DATA + BOX_DATA_MAX;
constexpr size_t BOX_OFFSET[2] = {FRAME_HEADER, FRAME_HEADER + BOX_SIZE};
constexpr size_t FRAME_FILE_SIZE = FRAME_HEADER + 2 * BOX_SIZE;
constexpr uint32_t STROBES_KEPT = 0x80000000u;
constexpr uint32_t COUNT_MASK = 0x3FFFFFFFu;
// More changes not yet shown than the interlock can make without this end
// (a new program on the other end, a tool): shown from the present one on.
constexpr uint32_t MOST_PENDING = 8;
constexpr uint8_t PAUSE_READS = 4;
// The 32-bit word at DATA (data, control, waiter flag, frame news) is the futex word
// that a program waiting for this end to change sleeps on.
constexpr size_t WORD = DATA;
// The bits of the futex word that a reader compares with what it saw last
// (Cable::seen): all but the waiter flag.
constexpr uint32_t SEEN_BITS = 0xFF00FFFFu;
constexpr uint8_t REST_DATA = 0x0F;
// The longest sleep on an other end that may not wake this one (see
// cable_wait.h), and the first sleep of a reader whose other end is idle.
constexpr long WAIT_NS = 1000000;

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
    // The other end's futex word at the last status read (its SEEN_BITS; on
    // a plain end its data and control).
    uint32_t seen = 0xFFFFFFFF;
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
    // This program may run on one processor only (pinned, or a machine of
    // one): the scheduler cannot move it away from a program it shares that
    // processor with.
    bool pinned = false;
    long long moved_at = 0;       // when it last moved off the other end's processor (0: never)
    long long yields_from = 0;    // the first yield since the last change (0: none)
    bool pausing = false;         // in a pause that waits for the other end's reads
    bool frames = false;          // this program may pass frames (see FRAMES)
    bool frames_failed = false;   // its frame file could not serve
    uint8_t* boxes = nullptr;     // the frame file, mapped (FRAME_FILE_SIZE bytes) once of use
    uint64_t frames_id = 0;       // its id
    uint64_t taken = 0;           // the state of the box whose frame this end took last, as taken
    // This end's count of offers, kept here: what the box shows of it may
    // be written over by another program.
    uint32_t offers = 0;
    bool offer_answered = true;   // the answer to this end's last offer was seen
    uint64_t offer_sum = 0;       // that offer's check
    bool took_any = false;        // an offer of the other end's box taken since the file was mapped
    uint32_t last_taken = 0;      // the number of the last one taken
    uint64_t taken_sum = 0;       // its check
    uint16_t taken_verdict = 0;   // and the verdict it was answered with
    uint64_t refused = 0;         // a state of that box whose frame failed its check (0: none)
    uint64_t rng = 0x9E3779B97F4A7C15ull;
    Idle idle[3];
};

extern Cable cable;
extern bool sleeps_unlimited;   // tests: a lost wake-up hangs
// Set when the cable's file was cut short under the mapping (see
// on_bus_error): CUT_CABLE_FILE, or CUT_FRAME_FILE for its frame file.
extern volatile sig_atomic_t cable_cut;
constexpr sig_atomic_t CUT_CABLE_FILE = 1, CUT_FRAME_FILE = 2;

// The shared memory.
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
// - A box's state is stored with release after its frame and loaded with
//   acquire before it, and changed over with compare-and-swap (see
//   FRAME_MAGIC); the frame news that follows it is written like a
//   register.
// - The futex word is loaded sequentially consistent right before
//   FUTEX_WAIT (the kernel compares it again anyway).
inline uint8_t* at(size_t offset) { return cable.shm + offset; }
inline uint32_t* word(size_t offset) { return reinterpret_cast<uint32_t*>(cable.shm + offset); }

inline uint32_t load32(size_t offset) { return std::atomic_ref<uint32_t>(*word(offset)).load(std::memory_order_acquire); }
inline bool cas32(size_t offset, uint32_t expected, uint32_t desired) {
    return std::atomic_ref<uint32_t>(*word(offset)).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}
inline uint8_t load8(size_t offset) { return std::atomic_ref<uint8_t>(*at(offset)).load(std::memory_order_acquire); }
inline void store8(size_t offset, uint8_t value) {
    std::atomic_ref<uint8_t>(*at(offset)).store(value, std::memory_order_release);
}
inline void store32(size_t offset, uint32_t value) {
    std::atomic_ref<uint32_t>(*word(offset)).store(value, std::memory_order_release);
}
// 64-bit words, in the cable's header (ids) or in the frame file (box
// states): `base` is where the mapping starts.
inline uint64_t* word64(uint8_t* base, size_t offset) { return reinterpret_cast<uint64_t*>(base + offset); }
inline uint64_t load64(uint8_t* base, size_t offset) {
    return std::atomic_ref<uint64_t>(*word64(base, offset)).load(std::memory_order_acquire);
}
inline void store64(uint8_t* base, size_t offset, uint64_t value) {
    std::atomic_ref<uint64_t>(*word64(base, offset)).store(value, std::memory_order_release);
}
inline bool cas64(uint8_t* base, size_t offset, uint64_t expected, uint64_t desired) {
    return std::atomic_ref<uint64_t>(*word64(base, offset))
        .compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}

// A write that the other end may sleep on (a register, the reads wanted):
// followed by the look at the waiter flag in wake_other.  Where the
// sleeper's barrier covers this program (cable.fenced) a plain store does;
// else the store must be sequentially consistent, a full fence.
inline void store8_signalled(size_t offset, uint8_t value) {
    if (cable.fenced) {
        store8(offset, value);
        std::atomic_signal_fence(std::memory_order_seq_cst);   // the compiler keeps the look after it
    } else {
        std::atomic_ref<uint8_t>(*at(offset)).store(value);
    }
}

// Writes this end's control register; a change of the strobe also counts
// in the strobe word, written after the register.
inline void store_control(size_t own, uint8_t value) {
    store8_signalled(own + CONTROL, value);
    if (cable.plain || ((cable.strobes_own ^ value) & 1) == 0) return;
    const uint32_t count = ((cable.strobes_own >> 1) + 1) & COUNT_MASK;
    cable.strobes_own = STROBES_KEPT | (count << 1) | (value & 1u);
    store32(own + STROBES, cable.strobes_own);
}

inline long futex(size_t offset, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word(offset), op, value, timeout, nullptr, 0);
}

// After a write: wake the other program if it sleeps on this end.
inline void wake_other(size_t own) {
    if (std::atomic_ref<uint8_t>(*at(own + WAITER)).load(cable.fenced ? std::memory_order_relaxed
                                                                      : std::memory_order_seq_cst) == 0)
        return;
    store8(own + WAITER, 0);
    futex(own + WORD, FUTEX_WAKE, INT_MAX, nullptr);
}

}  // namespace vcable
