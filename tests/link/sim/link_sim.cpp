// Two computers on a plain wire, simulated in step (see link_sim.h).
//
// Time: every end has its own clock.  A port access happens at the moment
// its end's clock shows and costs that end the profile's access time; a
// counted pause costs its turns.  The end whose clock is behind runs, so
// when an end reads, every write of the other end before that moment has
// been made and none after it: the read sees the wire exactly as it was.
// Ends change over only when the running end's clock passes the other's.
#include "link_sim.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "control/startup.h"
#include "link/frame.h"
#include "link/result_codes.h"
#include "platform/backend.h"
#include "platform/test_double.h"
#include "sim_internal.h"
#include "transfer/messages.h"
#include "tui/window.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#endif
#ifdef SIM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

Sim* sim = nullptr;

// ---- Changing over between the ends ---------------------------------------------
//
// Each end runs on a stack of its own; a change-over keeps the callee-saved
// registers on the stack being left and takes them from the one entered.

extern "C" void sim_switch_stack(void** save_sp, void* next_sp);
asm(R"(
    .text
    .globl sim_switch_stack
    .type sim_switch_stack, @function
sim_switch_stack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size sim_switch_stack, .-sim_switch_stack
    .section .note.GNU-stack,"",@progbits
    .text
)");

namespace {

constexpr size_t STACK_BYTES = 512 * 1024;
constexpr long MS = 1000000;

// The state of the program's link globals belongs to the end that runs:
// swapped in when it starts running, out when it stops.
void swap_program_state(SimEnd& e) {
    if (e.profile->kind != SimKind::kopel) return;
    port_access_swap(e.ports);
    connection_swap(e.connection);
    line_reading_swap(e.lines);
    pc_interrupt_swap(e.processor);
    // The frame wait the program's messages use, which the settings give
    // them at its start.
    const int16_t wait = messages_wait();
    messages_set_wait(e.wait_ticks);
    e.wait_ticks = wait;
}

void enter(void** save, void*& fake, const void* bottom, size_t size, void* next) {
#ifdef SIM_ASAN
    __sanitizer_start_switch_fiber(&fake, bottom, size);
#else
    (void)fake;
    (void)bottom;
    (void)size;
#endif
    sim_switch_stack(save, next);
#ifdef SIM_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
}

// From end `from` (or the scheduler, -1) to end `to` (or the scheduler).
void change_over(int from, int to) {
    if (from == to) return;
    if (from >= 0) swap_program_state(sim->end[from]);
    if (to >= 0) swap_program_state(sim->end[to]);
    sim->current = to;
    void** save = from >= 0 ? &sim->end[from].sp : &sim->main_sp;
    void*& fake = from >= 0 ? sim->end[from].asan_fake : sim->main_asan_fake;
    if (to >= 0) {
        SimEnd& e = sim->end[to];
        enter(save, fake, e.stack.data(), e.stack.size(), e.sp);
    } else {
        enter(save, fake, sim->main_stack_bottom, sim->main_stack_size, sim->main_sp);
    }
}

void run_traffic(SimEnd& e);

extern "C" void sim_end_entry() {
#ifdef SIM_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    SimEnd& e = sim->end[sim->current];
    run_traffic(e);
    e.done = true;
    sim_event({e.t, e.index, 'x', 0, 0});
    // Never returns: the other end, or the scheduler, goes on.
    const int other = 1 - e.index;
    change_over(e.index, sim->end[other].done || !sim->end[other].started ? -1 : other);
    __builtin_trap();
}

void prepare_stack(SimEnd& e) {
    e.stack.assign(STACK_BYTES, 0);
    auto top = reinterpret_cast<uintptr_t>(e.stack.data() + e.stack.size()) & ~uintptr_t{15};
    auto* slot = reinterpret_cast<void**>(top);
    *--slot = nullptr;                                      // the entry's return address: none
    *--slot = reinterpret_cast<void*>(&sim_end_entry);      // where the first change-over goes
    for (int i = 0; i < 6; ++i) *--slot = nullptr;          // rbp rbx r12-r15
    e.sp = slot;
}

long uniform(std::mt19937_64& r, long low, long high) {
    return low + static_cast<long>(r() % static_cast<uint64_t>(high - low + 1));
}
double unit(std::mt19937_64& r) { return static_cast<double>(r() >> 11) / 9007199254740992.0; }

// ---- What takes an end off the link ---------------------------------------------

// The length of one absence of a Linux end: mostly short, now and then a
// time slice or several.
long absence_length(SimEnd& e) {
    const double u = unit(e.random);
    const int harsh = sim->setup.harshness;
    if (u < (harsh >= 2 ? 0.4 : 0.6)) return uniform(e.random, 5000, 100000);
    if (u < (harsh >= 2 ? 0.75 : 0.9)) return uniform(e.random, 100000, 5 * MS);
    return uniform(e.random, 5 * MS, 50 * MS);
}

void note_absence(SimEnd& e, long length) {
    sim_event({e.t, e.index, 'a', 0, length});
    e.t += length;
    e.longest_absence = std::max(e.longest_absence, length);
    e.slice_end = e.t + MS;
}

// Before each access: the host may have kept the end away.
void before_access(SimEnd& e) {
    if (e.profile->linux_host) {
        if (sim->setup.harshness == 0) return;
        if (e.t < e.slice_end) {
            e.absent_next = false;
            return;
        }
        if (e.absent_next || e.t >= e.next_absence_at) {
            e.absent_next = false;
            note_absence(e, absence_length(e));
            e.next_absence_at = e.t + static_cast<long>(-std::log(1.0 - unit(e.random)) * e.mean_gap_ns);
        }
    } else {
        // A resident program that runs at every tick of the timer, for each
        // tick gone by since the last access.
        if (e.tsr) {
            while (e.tsr_ticks < sim_ticks(e)) {
                ++e.tsr_ticks;
                note_absence(e, e.tsr > 0 ? e.tsr : uniform(e.random, 0, -e.tsr));
            }
        }
        if (e.t >= e.next_absence_at) {
            // A DOS computer's interrupt (a resident program, the disk
            // cache); now and then a long one (a floppy, a cache writing
            // behind), the shorter of them more often.
            long length = 0;
            if (e.long_interrupt > 5 * MS && e.random() % static_cast<uint64_t>(e.long_every) == 0)
                length = static_cast<long>(5.0 * MS * std::pow(static_cast<double>(e.long_interrupt) / (5.0 * MS),
                                                               unit(e.random)));
            else
                length = uniform(e.random, 10000, e.interrupt_max);
            note_absence(e, length);
            e.next_absence_at = e.t + static_cast<long>(-std::log(1.0 - unit(e.random)) * e.mean_gap_ns);
        }
        e.slice_end = e.t;
    }
}

void after_write(SimEnd& e) {
    if (e.profile->linux_host && sim->setup.harshness > 0 && unit(e.random) < e.absence_after_write)
        e.absent_next = true;
}

}  // namespace

// ---- The wire's history -------------------------------------------------------

namespace {

// A stall: a time in which neither end moved its strobe or changed a box
// of frames passed whole, from the first change to the last (handshakes
// leave the strobes down; a frame moves them for every nibble, however
// slowly, or its box at its offer and its answer).  Measured at each move.
void measure_stall(long t) {
    const long last = sim->last_motion;
    sim->last_motion = t;
    if (last < 0) return;
    const double gap = static_cast<double>(t - last) / 1e9;
    if (gap > 1.0) {
        ++sim->stalls;
        // After a level that one end missed since the last frame taken:
        // the wire then left it unable to tell what the other did, and the
        // ends find each other again only once their waits run out.
        long since = 0;
        for (long f : sim->good_frames)
            if (f <= last && f > since) since = f;
        bool missed = false;
        for (const SimEnd& e : sim->end)
            for (long m : e.missed)
                if (m >= since - MS && m <= t) missed = true;
        if (!missed) ++sim->unexplained_stalls;
        if (gap > sim->longest_stall_s) sim->stall_began = last;
    }
    sim->longest_stall_s = std::max(sim->longest_stall_s, gap);
}

// A long run keeps only its recent history (and what a trace needs).
constexpr size_t EVENTS_KEPT = size_t{1} << 20;

}  // namespace

void sim_event(const Sim::Event& event) {
    if (event.what == 'c' || event.what == 'b') measure_stall(event.t);
    if (sim->events.size() >= 2 * EVENTS_KEPT && !sim->setup.trace && !std::getenv("LINK_SIM_WHOLE_TRACE")) {
        // The latest, and the few around the longest stall so far if it
        // lies in what goes.
        const size_t cut = sim->events.size() - EVENTS_KEPT;
        size_t at = 0;
        while (at < cut && sim->events[at].t < sim->stall_began) ++at;
        std::vector<Sim::Event> kept;
        kept.reserve(2 * EVENTS_KEPT);
        if (sim->stall_began >= 0 && at < cut)
            kept.assign(sim->events.begin() + static_cast<long>(at > 100 ? at - 100 : 0),
                        sim->events.begin() + static_cast<long>(std::min(cut, at + 300)));
        kept.insert(kept.end(), sim->events.begin() + static_cast<long>(cut), sim->events.end());
        sim->events.swap(kept);
    }
    sim->events.push_back(event);
}

// ---- The wire -----------------------------------------------------------------

void sim_yield(SimEnd& e) {
    if (e.t > sim->limit_ns) {
        sim->aborted = true;
        change_over(e.index, -1);
    }
    SimEnd& o = sim->end[1 - e.index];
    if (o.done || e.t <= o.t) return;
    change_over(e.index, o.index);
}

// A line of this end changes: the other end missed the level before if it
// has not read since.
void line_changed(SimEnd& e, int line) {
    SimEnd& o = sim->end[1 - e.index];
    if (!o.read_since_change[line]) o.missed.push_back(e.t);
    o.read_since_change[line] = false;
}

uint8_t sim_status(SimEnd& e) {
    before_access(e);
    e.read_since_change[0] = e.read_since_change[1] = true;
    const SimEnd& o = sim->end[1 - e.index];
    const uint8_t value = static_cast<uint8_t>(((o.data & 0x0F) << 3) | ((o.control & 1) << 7) | 0x07);
    e.t += e.profile->access_ns;
    sim_yield(e);
    return value;
}

void sim_write_data(SimEnd& e, uint8_t value) {
    before_access(e);
    const bool role = (e.data & 0x0F) == 0x0F && (value == 1 || value == 2);
    if ((value & 0x0F) != (e.data & 0x0F)) {
        sim_event({e.t, e.index, 'd', value & 0x0F, 0});
        line_changed(e, 0);
    }
    if (role && e.profile->linux_host && sim->setup.away_after_role_ns) {
        e.data = value;
        note_absence(e, sim->setup.away_after_role_ns);
    }
    e.data = value;
    e.t += e.profile->access_ns;
    after_write(e);
    sim_yield(e);
}

void sim_write_control(SimEnd& e, uint8_t value) {
    before_access(e);
    if ((value & 1) != (e.control & 1)) {
        sim_event({e.t, e.index, 'c', value & 1, 0});
        line_changed(e, 1);
    }
    e.control = value;
    e.t += e.profile->access_ns;
    after_write(e);
    sim_yield(e);
}

bool sim_dos_frame_chosen(SimEnd& e) {
    if (!e.away || e.away_at == SimAwayAt::strobe) return false;
    return e.away_every <= 1 || e.random() % static_cast<uint64_t>(e.away_every) == 0;
}

void sim_dos_after_write(SimEnd& e, SimAwayAt at, bool frame_chosen) {
    if (!e.away) return;
    bool away = false;
    if (e.away_at == SimAwayAt::strobe)
        away = at != SimAwayAt::role &&
               (e.away_every <= 1 || e.random() % static_cast<uint64_t>(e.away_every) == 0);
    else
        away = at == e.away_at && frame_chosen;
    if (!away) return;
    note_absence(e, e.away > 0 ? e.away : uniform(e.random, 0, -e.away));
    e.slice_end = e.t;
    sim_yield(e);
}

void sim_other_access(SimEnd& e) {
    before_access(e);
    e.t += e.profile->access_ns;
    sim_yield(e);
}

void sim_pause(SimEnd& e, unsigned long turns, long turn_ns) {
    e.t += static_cast<long>(turns) * turn_ns;
    sim_yield(e);
}

long sim_ticks(const SimEnd& e) {
    if (e.t < e.tick_phase) return 0;
    return static_cast<long>(static_cast<double>(e.t - e.tick_phase) / SIM_TICK_NS) + 1;
}

void sim_frame(SimEnd& e, uint16_t role, int16_t result, uint16_t type, const uint8_t* data, uint16_t length,
               uint16_t kept) {
    SimFrame f{role, result, type, length, {}, e.t};
    if (data && kept) f.data.assign(data, data + kept);
    e.frames.push_back(std::move(f));
    if (result == 0) sim->good_frames.push_back(e.t);
    sim_event({e.t, e.index, 'f', result, role});
}

namespace {

// ---- A KOPEL end: the program's own port, pause and tick tables ----------------------

SimEnd& running() { return sim->end[sim->current]; }

uint8_t kopel_read(uint16_t port) {
    SimEnd& e = running();
    const PrinterRegister reg = printer_register(port);
    if (reg.slot != 1) {
        sim_other_access(e);
        return 0xFF;
    }
    if (reg.reg == 0) {
        sim_other_access(e);
        return e.data;
    }
    if (reg.reg == 2) {
        sim_other_access(e);
        return e.control;
    }
    const uint8_t value = sim_status(e);
    // The virtual cable's plain end naps now and then on lines that do not
    // change, and slows a reader down once they have stood still for long.
    if (e.profile->access_ns < 500) {
        if (value != e.last_seen) {
            e.last_seen = value;
            e.last_change_at = e.t;
            e.unchanged = e.unchanged >= 16384 ? 16384 : 0;
        } else if (e.t - e.last_change_at > 300 * MS) {
            if ((++e.unchanged & 255) == 0) e.t += 4 * MS;
        } else if (++e.unchanged >= 16384 && (e.unchanged & 2047) == 0) {
            e.t += 60000;
        }
    }
    return value;
}

void kopel_write(uint16_t port, uint8_t value) {
    SimEnd& e = running();
    const PrinterRegister reg = printer_register(port);
    e.unchanged = 0;
    e.last_change_at = e.t;
    if (reg.slot != 1) return sim_other_access(e);
    if (reg.reg == 0) return sim_write_data(e, value);
    if (reg.reg == 2) {
        // The last acknowledgement of a verdict: away before it or after it,
        // as the setup says, in one frame of so many.
        const SimSetup& s = sim->setup;
        const bool last_ack = (s.away_before_ack_ns || s.away_after_ack_ns) && e.profile->linux_host &&
                              (value & 1) == 0 && (e.control & 1) == 1 && link_place.role == ROLE_SENDER &&
                              link_place.field == LinkField::verdict && link_place.index == 1 &&
                              (s.away_before_ack_every <= 1 ||
                               e.random() % static_cast<uint64_t>(s.away_before_ack_every) == 0);
        auto away = [&](long length) {
            if (!length) return;
            note_absence(e, length > 0 ? length : uniform(e.random, 0, -length));
            e.slice_end = e.t;
            sim_yield(e);
        };
        if (last_ack) away(s.away_before_ack_ns);
        sim_write_control(e, value);
        if (last_ack) away(s.away_after_ack_ns);
        return;
    }
    sim_other_access(e);
}

void kopel_shutdown() {}

void kopel_pause(unsigned turns, long) {
    SimEnd& e = running();
    sim_pause(e, turns, e.profile->turn_ns);
}

// A rest on a real port: slept up to just past the next tick, no reads.
// Elsewhere the link reads meanwhile.
void kopel_rest(long ns) {
    SimEnd& e = running();
    if (!e.profile->rests) return;
    const double since = static_cast<double>(e.t - e.tick_phase);
    const long to_tick = e.t < e.tick_phase ? e.tick_phase - e.t
                                            : static_cast<long>(SIM_TICK_NS - std::fmod(since, SIM_TICK_NS)) + 1;
    e.t += std::min(ns, to_tick + 200000);
    platform_port_calls |= 0xFF;
    sim_yield(e);
}

// ---- Frames beside the levels: the virtual cable's boxes, one step a call -------------

constexpr uint64_t PHASE_BITS = 3;

bool passes_frames(const SimEnd& e) { return e.profile->kind == SimKind::kopel && e.profile->frames; }

// Every step on a box is an access of its own: the other end may run, or
// the host keep this one away, between any two of them.
void box_step(SimEnd& e) {
    before_access(e);
    e.t += e.profile->access_ns;
    after_write(e);
    sim_yield(e);
}

// Off the processor between the look that decided and the step on the
// box (with away_at_box_ns): between seeing an offer and taking it, or
// between giving the wait up and taking the offer back, so that the other
// end may take the same step first.
void away_at_box(SimEnd& e) {
    if (!sim->setup.away_at_box_ns) return;
    note_absence(e, uniform(e.random, 0, sim->setup.away_at_box_ns));
    sim_yield(e);
}

void box_changed(SimEnd& e, int value) { sim_event({e.t, e.index, 'b', value, 0}); }

bool sim_frames_open(uint16_t) {
    SimEnd& e = running();
    const SimEnd& o = sim->end[1 - e.index];
    if (passes_frames(e) && o.box_open) e.box_open = true;
    const bool open = e.box_open && o.box_open;
    box_step(e);
    return open;
}

bool sim_frames_faster(uint16_t) {
    SimEnd& e = running();
    const bool whole = passes_frames(e) && unit(e.random) < e.frames_whole;
    // The other end may look for the frame file before this one has made it.
    if (whole && !e.box_open) away_at_box(e);
    if (whole) e.box_open = true;
    box_step(e);
    return whole;
}

bool sim_frames_offer(uint16_t, uint16_t type, const uint8_t* data, uint16_t length) {
    SimEnd& e = running();
    before_access(e);
    e.box_type = type;
    e.box_data.assign(data, data + length);
    e.box_state = (((e.box_state >> 32) + 1) << 32) | FRAME_OFFERED;
    box_changed(e, FRAME_OFFERED);
    e.t += e.profile->access_ns;
    after_write(e);
    sim_yield(e);
    return true;
}

int sim_frames_offered(uint16_t, uint16_t* verdict) {
    SimEnd& e = running();
    const uint64_t state = e.box_state;
    box_step(e);
    const int phase = static_cast<int>(state & PHASE_BITS);
    if (phase == FRAME_ANSWERED && verdict) *verdict = static_cast<uint16_t>(state >> 16);
    return phase;
}

bool sim_frames_withdraw(uint16_t) {
    SimEnd& e = running();
    away_at_box(e);
    before_access(e);
    bool done = false;
    if ((e.box_state & PHASE_BITS) == FRAME_OFFERED) {
        e.box_state = (e.box_state >> 32) << 32;
        box_changed(e, 0);
        done = true;
        ++e.taken_back;
    } else {
        ++e.take_back_late;
    }
    e.t += e.profile->access_ns;
    sim_yield(e);
    return done;
}

bool sim_frames_waiting(uint16_t) {
    SimEnd& e = running();
    const SimEnd& o = sim->end[1 - e.index];
    if (passes_frames(e) && o.box_open) e.box_open = true;
    const bool waiting = e.box_open && o.box_open && (o.box_state & PHASE_BITS) == FRAME_OFFERED;
    box_step(e);
    return waiting;
}

bool sim_frames_take(uint16_t, uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity) {
    SimEnd& e = running();
    SimEnd& o = sim->end[1 - e.index];
    away_at_box(e);
    before_access(e);
    bool taken = false;
    if ((o.box_state & PHASE_BITS) == FRAME_OFFERED) {
        o.box_state = (o.box_state & ~PHASE_BITS) | FRAME_TAKEN;
        e.taken = o.box_state;
        box_changed(e, FRAME_TAKEN);
        *type = o.box_type;
        *length = static_cast<uint16_t>(o.box_data.size());
        std::copy_n(o.box_data.begin(), std::min<size_t>(o.box_data.size(), capacity), data);
        taken = true;
    } else {
        ++e.take_late;
    }
    e.t += e.profile->access_ns;
    sim_yield(e);
    return taken;
}

void sim_frames_answer(uint16_t, uint16_t verdict) {
    SimEnd& e = running();
    SimEnd& o = sim->end[1 - e.index];
    before_access(e);
    if (o.box_state == e.taken) {
        o.box_state = ((e.taken >> 32) << 32) | (static_cast<uint64_t>(verdict) << 16) | FRAME_ANSWERED;
        box_changed(e, FRAME_ANSWERED);
    }
    e.t += e.profile->access_ns;
    after_write(e);
    sim_yield(e);
}

const FramePath sim_frame_path = {sim_frames_open,     sim_frames_faster,  sim_frames_offer, sim_frames_offered,
                                  sim_frames_withdraw, sim_frames_waiting, sim_frames_take,  sim_frames_answer};

// The virtual cable (not its plain end): its reads are never disturbed,
// and the link reads them once.
bool kopel_exact(uint16_t) { return running().profile->frames; }

const PortBackend sim_bus = {kopel_read, kopel_write, kopel_shutdown, kopel_pause,
                             false,      nullptr,     kopel_rest,     kopel_exact};
// Where an end passes frames: the same with the frame path.
const PortBackend sim_bus_frames = {kopel_read,  kopel_write,     kopel_shutdown, kopel_pause,
                                    false,       &sim_frame_path, kopel_rest,     kopel_exact};

unsigned sim_due() {
    if (sim->current < 0) return 0;
    SimEnd& e = running();
    const long ticks = sim_ticks(e);
    const long due = ticks - e.ticks_delivered;
    e.ticks_delivered = ticks;
    return static_cast<unsigned>(due);
}
const TickSource sim_tick_source = {sim_due};

void kopel_watch(uint16_t role, int16_t result, uint16_t type, const uint8_t* data, uint16_t length,
                 uint16_t kept) {
    sim_frame(running(), role, result, type, data, length, kept);
}

// A run without a person ends where a link call ends with a role clash
// (the batch mode's status 6): so do the program's ends here, and the run
// fails.
bool session_ended(SimEnd& e, int16_t result) {
    if (result != ERR_ROLE_CLASH) return false;
    sim->ended_by_clash = e.index + 1;
    sim->limit_ns = std::min(sim->limit_ns, e.t + 1000 * MS);
    return true;
}

void kopel_requester(SimEnd& e) {
    for (const Sim::Message& m : sim->script) {
        const auto n = static_cast<uint16_t>(m.payload.size());
        const char* text = reinterpret_cast<const char*>(m.payload.data());
        int16_t result = 0;
        switch (m.type) {
        case MSG_OPEN_FILE: result = request_open_file(text); break;
        case MSG_DIR_EXISTS: result = request_dir_exists(text); break;
        case MSG_MAKE_DIR: result = request_make_dir(text); break;
        case MSG_CLOSE_FILE:
            result = request_close_file(static_cast<uint16_t>(m.payload[0] | (m.payload[1] << 8)),
                                        static_cast<uint16_t>(m.payload[2] | (m.payload[3] << 8)), m.payload[4]);
            break;
        case MSG_FILE_DATA: result = send_file_data(m.payload.data(), n); break;
        case MSG_QUIT: result = request_quit(); break;
        default: break;
        }
        if (session_ended(e, result)) return;
    }
}

void kopel_responder(SimEnd& e) {
    int16_t tag = 100;
    static uint8_t buffer[DATA_BLOCK_SIZE];
    for (;;) {
        uint16_t type = 0, length = 0;
        const int16_t got = get_request(&type, buffer, &length);
        if (session_ended(e, got)) return;
        if (got != 0) continue;
        if (type == MSG_QUIT) return;
        if (type == MSG_FILE_DATA) continue;
        if (session_ended(e, send_reply(tag++))) return;
    }
}

void run_traffic(SimEnd& e) {
    const bool requester = e.index == 0;
    if (e.profile->kind == SimKind::dos) {
        if (requester) dos_requester(e);
        else dos_responder(e);
        return;
    }
    // The program's start: ports at rest, the tick hooked.
    ports_init();
    tick_timers_init();
    if (requester) kopel_requester(e);
    else kopel_responder(e);
    while (tick_timers_remove()) {
    }
}

// ---- The script -------------------------------------------------------------------

void make_script() {
    std::mt19937_64& r = sim->random;
    const int count = sim->setup.messages > 0 ? sim->setup.messages : static_cast<int>(uniform(r, 3, 12));
    const long max_block = sim->setup.max_block > 0     ? sim->setup.max_block
                           : sim->setup.file_bytes > 0 ? DATA_BLOCK_SIZE
                                                       : (unit(r) < 0.2 ? 4096 : 300);
    int seq = 0;
    auto text = [&](uint16_t type, const char* what) {
        char name[64];
        std::snprintf(name, sizeof name, "SIM\\%s%05d.DAT", what, seq++);
        std::vector<uint8_t> p(name, name + std::strlen(name) + 1);
        sim->script.push_back({type, p});
    };
    const long file_bytes = sim->setup.file_bytes;
    for (int i = 0; i < count; ++i) {
        if (file_bytes > 0) {
            // A file of exactly so many bytes, in full blocks.
            text(MSG_OPEN_FILE, "F");
            for (long at = 0; at < file_bytes; at += max_block) {
                std::vector<uint8_t> p(static_cast<size_t>(std::min(max_block, file_bytes - at)));
                for (auto& x : p) x = static_cast<uint8_t>(r());
                if (p.size() >= 2) {
                    p[0] = static_cast<uint8_t>(seq);
                    p[1] = static_cast<uint8_t>(seq >> 8);
                }
                ++seq;
                sim->script.push_back({MSG_FILE_DATA, p});
            }
            std::vector<uint8_t> info = {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8), 0, 0, 0x20, 0};
            ++seq;
            sim->script.push_back({MSG_CLOSE_FILE, info});
            continue;
        }
        const double u = unit(r);
        if (u < 0.15) {
            text(MSG_DIR_EXISTS, "D");
        } else if (u < 0.25) {
            text(MSG_MAKE_DIR, "M");
        } else {
            text(MSG_OPEN_FILE, "F");
            const long blocks = sim->setup.blocks > 0 ? sim->setup.blocks : uniform(r, 0, 3);
            for (long b = 0; b < blocks; ++b) {
                const long n = unit(r) < 0.3 ? max_block : uniform(r, 1, max_block);
                std::vector<uint8_t> p(static_cast<size_t>(n));
                for (auto& x : p) x = static_cast<uint8_t>(r());
                // Every block its own: its first bytes count the blocks.
                if (n >= 2) {
                    p[0] = static_cast<uint8_t>(seq);
                    p[1] = static_cast<uint8_t>(seq >> 8);
                }
                ++seq;
                sim->script.push_back({MSG_FILE_DATA, p});
            }
            std::vector<uint8_t> info = {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq >> 8), 0, 0, 0x20, 0};
            ++seq;
            sim->script.push_back({MSG_CLOSE_FILE, info});
        }
    }
    sim->script.push_back({MSG_QUIT, {}});
    for (const Sim::Message& m : sim->script) sim->script_bytes += static_cast<long>(m.payload.size()) + 6;
}

// ---- The checks ---------------------------------------------------------------------

std::string describe(const SimFrame& f) {
    char text[96];
    std::snprintf(text, sizeof text, "type %u length %zu result %d at %.6f s", f.type, f.data.size(), f.result,
                  static_cast<double>(f.at_ns) / 1e9);
    return text;
}

// One direction: the frames `from` sent against those `to` took.
void check_direction(const SimEnd& from, const SimEnd& to, uint16_t sender_role, SimResult& r) {
    std::vector<const SimFrame*> sent, taken;
    for (const SimFrame& f : from.frames)
        if (f.role == sender_role) sent.push_back(&f);
    for (const SimFrame& f : to.frames)
        if (f.role != sender_role && f.result == 0) taken.push_back(&f);
    // A receiving end keeps only what its buffer holds: that much is compared.
    auto shape = [](const SimFrame* a, const SimFrame* b) { return a->type == b->type && a->length == b->length; };
    auto same = [&](const SimFrame* a, const SimFrame* b) {
        return shape(a, b) && b->data.size() <= a->data.size() &&
               std::equal(b->data.begin(), b->data.end(), a->data.begin());
    };
    size_t j = 0;
    for (size_t k = 0; k < sent.size(); ++k) {
        const SimFrame* s = sent[k];
        const SimFrame* next = k + 1 < sent.size() ? sent[k + 1] : nullptr;
        // A frame counted as handed over whose successor failed with
        // ERR_END_UNSURE may or may not have been taken: the link said so,
        // and failed the successor (and so the file).
        const bool disowned = s->result == 0 && next && next->result == ERR_END_UNSURE;
        const bool counted = s->result == 0 && !disowned;
        if (counted) {
            ++r.frames_sent;
            r.bytes += static_cast<long>(s->data.size()) + 6;
            if (s->type == MSG_FILE_DATA) r.data_bytes += static_cast<long>(s->data.size());
        } else {
            ++r.frames_failed;
        }
        const bool here = j < taken.size() && same(s, taken[j]);
        if (here && j + 1 < taken.size() && same(s, taken[j + 1]) && s->length >= 2) {
            ++r.doubled;
            if (r.failure.empty()) r.failure = "doubled: " + describe(*s);
            j += 2;
            continue;
        }
        // A frame that failed (a role clash, its attempts used up, or
        // disowned) and was not taken, followed later by one of the same
        // type and length that was.
        if (!here && !counted && j < taken.size() && shape(s, taken[j])) {
            bool later = false;
            for (size_t x = k + 1; x < sent.size() && !later; ++x) later = same(sent[x], taken[j]);
            if (later) continue;
        }
        if (!here && j < taken.size() && shape(s, taken[j])) {
            ++r.damaged;
            if (r.failure.empty()) r.failure = "taken different from what was sent: " + describe(*s);
            ++j;
            continue;
        }
        if (counted && !here) {
            ++r.lost;
            if (r.failure.empty())
                r.failure = "lost: " + describe(*s) + (j < taken.size() ? "; next taken " + describe(*taken[j]) : "");
            continue;
        }
        if (s->result != 0 && here) {
            ++r.phantom;
            if (r.failure.empty()) r.failure = "taken though reported failed: " + describe(*s);
        }
        if (here) ++j;
    }
    for (; j < taken.size(); ++j) {
        ++r.phantom;
        if (r.failure.empty()) r.failure = "taken, never sent: " + describe(*taken[j]);
    }
}

std::string trace_text() {
    std::string out;
    char line[128];
    // Around the longest stall if there was one, else the end.
    size_t from = sim->events.size() > 400 ? sim->events.size() - 400 : 0;
    size_t to = sim->events.size();
    if (std::getenv("LINK_SIM_WHOLE_TRACE")) from = 0;
    else if (sim->stall_began >= 0) {
        size_t at = 0;
        while (at < sim->events.size() && sim->events[at].t < sim->stall_began) ++at;
        from = at > 100 ? at - 100 : 0;
        to = std::min(sim->events.size(), at + 300);
    }
    for (size_t i = from; i < to; ++i) {
        const Sim::Event& ev = sim->events[i];
        const char* who = ev.end == 0 ? "requester" : "responder";
        switch (ev.what) {
        case 'd': std::snprintf(line, sizeof line, "%12.6f %s data %X\n", ev.t / 1e9, who, ev.value); break;
        case 'c': std::snprintf(line, sizeof line, "%12.6f %s strobe %d\n", ev.t / 1e9, who, ev.value); break;
        case 'a':
            std::snprintf(line, sizeof line, "%12.6f %s away %.3f ms\n", ev.t / 1e9, who, ev.extra / 1e6);
            break;
        case 'b': std::snprintf(line, sizeof line, "%12.6f %s box %d\n", ev.t / 1e9, who, ev.value); break;
        case 'f':
            std::snprintf(line, sizeof line, "%12.6f %s %s ends %d\n", ev.t / 1e9, who,
                          ev.extra == ROLE_SENDER ? "send" : "receive", ev.value);
            break;
        default: std::snprintf(line, sizeof line, "%12.6f %s done\n", ev.t / 1e9, who); break;
        }
        out += line;
    }
    return out;
}

// A DOS end's schedules: as the setup gives them, and at harshness 3 those
// it leaves open chosen by the seed, each for about half the runs.
void dos_schedules(SimEnd& e) {
    const SimSetup& s = sim->setup;
    const bool chosen = s.harshness >= 3;
    e.interrupt_max = s.dos_interrupt_max_ns > 0 ? s.dos_interrupt_max_ns : e.profile->interrupt_max_ns;
    e.long_interrupt = s.dos_long_interrupt_ns;
    e.long_every = std::max(1, s.dos_long_every);
    if (!e.long_interrupt && chosen && unit(e.random) < 0.5) e.long_interrupt = 1000 * MS;
    e.tsr = s.dos_tsr_ns;
    if (!e.tsr && chosen) {
        const double u = unit(e.random);
        const long length = uniform(e.random, 100000, 10 * MS);
        e.tsr = u < 0.25 ? length : u < 0.5 ? -length : 0;
    }
    // Never longer than a tick: it would never return.
    e.tsr = std::clamp(e.tsr, -40 * MS, 40 * MS);
    e.tsr_ticks = sim_ticks(e);
    e.away = s.dos_away_ns;
    e.away_every = s.dos_away_every;
    e.away_at = s.dos_away_at;
    if (!e.away && chosen && unit(e.random) < 0.5) {
        const SimAwayAt points[] = {SimAwayAt::strobe, SimAwayAt::last, SimAwayAt::turn, SimAwayAt::role};
        e.away_at = points[e.random() % 4];
        e.away = uniform(e.random, MS, 20 * MS) * (unit(e.random) < 0.5 ? 1 : -1);
        e.away_every = static_cast<int>(uniform(e.random, 1, e.away_at == SimAwayAt::strobe ? 200 : 8));
    }
}

void init_end(SimEnd& e, int index, const SimProfile* profile, int wait) {
    e = SimEnd{};
    e.index = index;
    e.profile = profile;
    e.random.seed(sim->random());
    e.tick_phase = uniform(e.random, 0, static_cast<long>(SIM_TICK_NS));
    // A program starts some time after the other.
    e.t = uniform(e.random, 0, 200 * MS);
    e.start = e.t;
    e.last_change_at = e.t;
    e.wait_ticks = static_cast<int16_t>(wait);
    if (profile->linux_host) {
        e.mean_gap_ns = uniform(e.random, 2, 200) * MS;
        e.absence_after_write = sim->setup.harshness >= 2 ? unit(e.random) * 0.01 : unit(e.random) * 0.001;
        e.next_absence_at = e.t + uniform(e.random, 0, e.mean_gap_ns);
    } else {
        // A few interrupts a second.
        e.mean_gap_ns = uniform(e.random, 100, 1000) * MS;
        e.next_absence_at = e.t + uniform(e.random, 0, e.mean_gap_ns);
        dos_schedules(e);
    }
    // Mostly whole, now and then by the levels: the two ways mixed.
    if (profile->frames) e.frames_whole = 0.5 + 0.5 * unit(e.random);
}

int chosen_wait(int asked, std::mt19937_64& r) {
    if (asked > 0) return asked;
    const double u = unit(r);
    return u < 0.7 ? 91 : u < 0.85 ? 36 : 182;
}

}  // namespace

SimResult sim_run(const SimSetup& setup) {
    Sim state;
    sim = &state;
    state.setup = setup;
    state.random.seed(setup.seed * 0x9E3779B97F4A7C15ULL + 1);
    state.limit_ns = 300L * 1000 * MS;
    {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        void* bottom = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &bottom, &size);
        pthread_attr_destroy(&attr);
        state.main_stack_bottom = bottom;
        state.main_stack_size = size;
    }
    test_platform_reset();
    win_init();
    settings_defaults(settings);
    platform_set_ports(setup.requester->frames || setup.responder->frames ? &sim_bus_frames : &sim_bus);
    platform_set_ticks(&sim_tick_source);
    link_watch = kopel_watch;
    const int wait0 = chosen_wait(setup.requester_wait, state.random);
    const int wait1 = chosen_wait(setup.responder_wait, state.random);
    init_end(state.end[0], 0, setup.requester, wait0);
    init_end(state.end[1], 1, setup.responder, wait1);
    make_script();
    // Time enough for the traffic at the pace of the slower port.
    state.limit_ns += state.script_bytes * (50000 + 20 * std::max(setup.requester->access_ns, setup.responder->access_ns));
    for (SimEnd& e : state.end) prepare_stack(e);
    // Runs whichever end is behind until both are done.
    for (;;) {
        SimEnd* next = nullptr;
        for (SimEnd& e : state.end)
            if (!e.done && (!next || e.t < next->t)) next = &e;
        if (!next || state.aborted) break;
        next->started = true;
        state.end[1 - next->index].started = true;
        change_over(-1, next->index);
        if (state.aborted) break;
        // The requester is done and the responder missed the quit request:
        // it would wait for ever; the run ends a while later.
        if (state.end[0].done && !state.end[1].done) state.limit_ns = std::min(state.limit_ns, state.end[1].t + 30 * 1000 * MS);
    }
    link_watch = nullptr;
    platform_set_ports(nullptr);
    platform_set_ticks(nullptr);
    SimResult r;
    r.finished = state.end[0].done && state.end[1].done;
    check_direction(state.end[0], state.end[1], ROLE_SENDER, r);
    check_direction(state.end[1], state.end[0], ROLE_SENDER, r);
    r.ended_by_clash = state.ended_by_clash != 0;
    if (r.ended_by_clash)
        r.failure = std::string("a role clash ended the ") + (state.ended_by_clash == 1 ? "requester" : "responder") +
                    "'s session" + (r.failure.empty() ? "" : "; " + r.failure);
    if (r.failure.empty() && !r.finished) r.failure = "did not finish within the simulated time";
    for (const SimEnd& e : state.end) {
        r.repetitions += e.repetitions;
        r.handshakes += e.handshakes;
        r.offers_taken_back += e.taken_back;
        r.take_backs_too_late += e.take_back_late;
        r.takes_too_late += e.take_late;
        for (const SimFrame& f : e.frames) {
            r.clashes += f.result == ERR_ROLE_CLASH;
            r.timeouts += f.result == ERR_TIMEOUT;
        }
        r.longest_absence_s = std::max(r.longest_absence_s, static_cast<double>(e.longest_absence) / 1e9);
        r.seconds = std::max(r.seconds, static_cast<double>(e.t) / 1e9);
    }
    // The program's ends count their repetitions in link_retry_total.
    for (const SimEnd& e : state.end)
        if (e.profile->kind == SimKind::kopel) {
            r.repetitions += e.connection.retry_total;
            r.handshakes += e.connection.handshakes;
        }
    r.stalls = state.stalls;
    r.unexplained_stalls = state.unexplained_stalls;
    r.longest_stall_s = state.longest_stall_s;
    long first = -1, last = -1;
    for (const SimEnd& e : state.end)
        for (const SimFrame& f : e.frames)
            if (f.result == 0 && f.role == ROLE_SENDER) {
                if (first < 0 || f.at_ns < first) first = f.at_ns;
                if (f.at_ns > last) last = f.at_ns;
            }
    if (last > first) r.kb_per_s = static_cast<double>(r.bytes) / (static_cast<double>(last - first) / 1e9) / 1000.0;
    // File data, from the moment both ends run to the last frame handed over.
    const long began = std::max(state.end[0].start, state.end[1].start);
    if (last > began) {
        r.data_seconds = static_cast<double>(last - began) / 1e9;
        r.data_kb_per_s = static_cast<double>(r.data_bytes) / r.data_seconds / 1000.0;
    }
    if (setup.trace || !r.failure.empty()) r.trace = trace_text();
    sim = nullptr;
    return r;
}

bool sim_clean(const SimResult& r) {
    return r.lost == 0 && r.doubled == 0 && r.phantom == 0 && r.damaged == 0 && r.finished && !r.ended_by_clash;
}

std::string sim_replay_command(const SimSetup& s) {
    char text[256];
    std::snprintf(text, sizeof text, "build/tests/link_sim --requester=%s --responder=%s --harshness=%d --seed=%" PRIu64
                  " --trace", s.requester->name, s.responder->name, s.harshness, s.seed);
    std::string out = text;
    if (s.messages) out += " --messages=" + std::to_string(s.messages);
    if (s.max_block) out += " --max-block=" + std::to_string(s.max_block);
    if (s.reply_length != 2) out += " --reply-length=" + std::to_string(s.reply_length);
    if (s.dos_ack_delay_ns) out += " --ack-delay-us=" + std::to_string(s.dos_ack_delay_ns / 1000);
    if (s.requester_wait) out += " --requester-wait=" + std::to_string(s.requester_wait);
    if (s.responder_wait) out += " --responder-wait=" + std::to_string(s.responder_wait);
    if (s.away_after_role_ns) out += " --away-after-role-us=" + std::to_string(s.away_after_role_ns / 1000);
    if (s.away_at_box_ns) out += " --away-at-box-us=" + std::to_string(s.away_at_box_ns / 1000);
    if (s.away_after_ack_ns) out += " --away-after-ack-us=" + std::to_string(s.away_after_ack_ns / 1000);
    if (s.away_before_ack_ns || s.away_after_ack_ns) {
        if (s.away_before_ack_ns) out += " --away-before-ack-us=" + std::to_string(s.away_before_ack_ns / 1000);
        if (s.away_before_ack_every != 1) out += " --away-before-ack-every=" + std::to_string(s.away_before_ack_every);
    }
    if (s.dos_interrupt_max_ns) out += " --interrupt-max-us=" + std::to_string(s.dos_interrupt_max_ns / 1000);
    if (s.dos_long_interrupt_ns) out += " --long-interrupt-us=" + std::to_string(s.dos_long_interrupt_ns / 1000);
    if (s.dos_long_interrupt_ns && s.dos_long_every != 20) out += " --long-every=" + std::to_string(s.dos_long_every);
    if (s.dos_tsr_ns) out += " --tsr-us=" + std::to_string(s.dos_tsr_ns / 1000);
    if (s.dos_away_ns) {
        out += " --away-us=" + std::to_string(s.dos_away_ns / 1000) + " --away-at=" + sim_away_at_name(s.dos_away_at);
        if (s.dos_away_every != 1) out += " --away-every=" + std::to_string(s.dos_away_every);
    }
    if (s.blocks) out += " --blocks=" + std::to_string(s.blocks);
    if (s.file_bytes) out += " --file-bytes=" + std::to_string(s.file_bytes);
    return out;
}

namespace {
const char* const AWAY_AT_NAMES[] = {"strobe", "last", "turn", "role"};
}

bool sim_away_at(const std::string& name, SimAwayAt& at) {
    for (int i = 0; i < 4; ++i)
        if (name == AWAY_AT_NAMES[i]) {
            at = static_cast<SimAwayAt>(i);
            return true;
        }
    return false;
}

const char* sim_away_at_name(SimAwayAt at) { return AWAY_AT_NAMES[static_cast<int>(at)]; }

// ---- Profiles -----------------------------------------------------------------------

namespace {

// Port accesses go over the ISA bus at about a microsecond each on every
// PC from the 286 on; the 8088's are slower still.  An empty counting loop
// turn takes a few processor cycles.  This program on the virtual cable
// reads shared memory; through ppdev every access is a system call.
const SimProfile PROFILES[] = {
    {"8088", SimKind::dos, 8000, 3600, false, 5 * MS},
    {"286", SimKind::dos, 2000, 600, false, 5 * MS},
    // A 386SX at 16 MHz: an ISA access of about a microsecond and the
    // instruction around it (see the profile table of the guide).
    {"386sx", SimKind::dos, 1500, 500, false, 5 * MS},
    {"486", SimKind::dos, 1000, 60, false, 5 * MS},
    {"pentium", SimKind::dos, 700, 10, false, 5 * MS},
    // A port that answers slowly, such as one behind a USB adapter.
    {"slow-port", SimKind::dos, 200000, 10, false, 5 * MS},
    {"kopel-cable", SimKind::kopel, 50, 1000, true, 0},
    {"kopel-frames", SimKind::kopel, 50, 1000, true, 0, true},
    {"kopel-ppdev", SimKind::kopel, 1500, 2000, true, 0, false, true},
};

}  // namespace

const SimProfile* sim_profile(const std::string& name) {
    for (const SimProfile& p : PROFILES)
        if (name == p.name) return &p;
    return nullptr;
}

std::vector<std::string> sim_profile_names() {
    std::vector<std::string> names;
    for (const SimProfile& p : PROFILES) names.push_back(p.name);
    return names;
}
