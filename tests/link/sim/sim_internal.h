// Inside the simulation: the two ends, their clocks, the wire, and what the
// two kinds of end call to reach it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "link/connection.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "link_sim.h"
#include "platform/pc/pc_control.h"

// The port that the cable is on at both ends.
constexpr uint16_t SIM_CABLE_PORT = 0x378;
// One BIOS tick: 65536 periods of the 1193182 Hz timer.
constexpr double SIM_TICK_NS = 65536.0 / 1193182.0 * 1e9;

// A frame as one end saw it end: the role of the call, its result, and the
// frame's bytes (type, then the data).
struct SimFrame {
    uint16_t role;
    int16_t result;
    uint16_t type;
    uint16_t length;             // the frame's length
    std::vector<uint8_t> data;   // what the end kept of its data
    long at_ns;
};

struct SimEnd {
    const SimProfile* profile = nullptr;
    int index = 0;
    std::mt19937_64 random;
    long t = 0;               // this end's clock, in nanoseconds
    bool started = false, done = false;
    // The stack it runs on.
    std::vector<unsigned char> stack;
    void* sp = nullptr;
    void* asan_fake = nullptr;
    // Its lines as it drives them, on the cable's port.
    uint8_t data = 0x0F, control = 0;
    // The ticks its timer has delivered, and the time of its first.
    long tick_phase = 0;
    long ticks_delivered = 0;
    // The program's state while the other end runs (a KOPEL end).
    PortAccessState ports;
    ConnectionState connection;
    LineReadingState lines;
    PcInterruptState processor;
    int16_t wait_ticks = 91;
    // What takes it off the link: a Linux end's absences, a DOS end's
    // interrupts.
    long next_absence_at = 0;
    long slice_end = 0;        // no absence before this (a time slice after the last)
    bool absent_next = false;  // an absence at the next access (chosen after a write)
    double absence_after_write = 0;
    long mean_gap_ns = 0;
    long longest_absence = 0;
    // A DOS end's schedules (SimSetup, or chosen by the seed at harshness
    // 3): its interrupts, its resident program at every tick and the ticks
    // it has run at, and its absences right after its own writes.
    long interrupt_max = 0;
    long long_interrupt = 0;
    int long_every = 20;
    long tsr = 0;
    long tsr_ticks = 0;
    long away = 0;
    int away_every = 1;
    SimAwayAt away_at = SimAwayAt::last;
    long start = 0;          // when it started
    // A KOPEL end on the virtual cable: the reads without a change, for its
    // naps as the cable takes them.
    unsigned unchanged = 0;
    uint8_t last_seen = 0xFF;
    long last_change_at = 0;
    // Whether it has read the other end's lines since they last changed,
    // and the times at which it missed a level (the other end changed a
    // line again before this end had read it).
    bool read_since_change[2] = {true, true};   // the other end's data lines, its strobe
    std::vector<long> missed;
    // Its box of frames offered beside the levels (a KOPEL end that passes
    // frames): the state word as the virtual cable keeps it, and the frame.
    uint64_t box_state = 0;
    uint16_t box_type = 0;
    std::vector<uint8_t> box_data;
    uint64_t taken = 0;           // the other end's box state as this end took it
    double frames_whole = 0;      // the chance that a frame goes whole where it may
    // It has opened the frame file (as the virtual cable does: a sender
    // when a frame first goes faster whole, the other end once it sees it).
    bool box_open = false;
    long taken_back = 0, take_back_late = 0, take_late = 0;   // see SimResult
    // What it did.
    std::vector<SimFrame> frames;
    long handshakes = 0, repetitions = 0;
};

struct Sim {
    SimSetup setup;
    std::mt19937_64 random;
    SimEnd end[2];
    int current = -1;
    void* main_sp = nullptr;
    void* main_asan_fake = nullptr;
    const void* main_stack_bottom = nullptr;
    size_t main_stack_size = 0;
    long limit_ns = 0;
    bool aborted = false;
    // The wire's history, for the trace: every level written.
    struct Event {
        long t;
        int end;
        char what;      // 'd' data, 'c' control, 'a' away, 'f' frame ended, 'b' a box changed
        int value;
        long extra;
    };
    std::vector<Event> events;
    // The script the requester sends; the responder answers every request.
    struct Message {
        uint16_t type;
        std::vector<uint8_t> payload;
    };
    std::vector<Message> script;
    long script_bytes = 0;
    // Stalls, measured as the strobes move: the last move, and the times of
    // the frames taken (see measure_stalls).
    long last_motion = -1;
    long stalls = 0, unexplained_stalls = 0;
    double longest_stall_s = 0;
    long stall_began = -1;
    std::vector<long> good_frames;
};

extern Sim* sim;

// Keeps an event of the wire's history (and, for a strobe or a box, measures
// the stall it ends).
void sim_event(const Sim::Event& event);

// ---- What an end calls ------------------------------------------------------
// Reads the other end's lines as the status register of the cable's port
// shows them (bits 3-6 its data lines, bit 7 its strobe).
uint8_t sim_status(SimEnd& e);
// Drives this end's data lines or strobe.
void sim_write_data(SimEnd& e, uint8_t value);
void sim_write_control(SimEnd& e, uint8_t value);
// A port access of another port: nothing behind it.
void sim_other_access(SimEnd& e);
// A counted pause of `turns` turns.
void sim_pause(SimEnd& e, unsigned long turns, long turn_ns);
// The ticks this end's timer has counted so far.
long sim_ticks(const SimEnd& e);
// Gives the other end its turn when this one's clock has passed it.
void sim_yield(SimEnd& e);
// A DOS end right after one of its own writes at `at`: away there when its
// schedule says so (`frame_chosen`: this frame is one of those chosen).
void sim_dos_after_write(SimEnd& e, SimAwayAt at, bool frame_chosen);
// A DOS end begins a frame attempt: true when this frame is one of those
// its schedule is away in.
bool sim_dos_frame_chosen(SimEnd& e);
// Records a frame that a link call ended with.
void sim_frame(SimEnd& e, uint16_t role, int16_t result, uint16_t type, const uint8_t* data, uint16_t length,
               uint16_t kept);

// ---- The DOS end ------------------------------------------------------------
// The requester's and the responder's traffic on a computer written from
// the wire description.
void dos_requester(SimEnd& e);
void dos_responder(SimEnd& e);
