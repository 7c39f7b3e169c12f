// Two computers on a plain wire, simulated in step.
//
// Both ends run their real link code in one process, each on a stack of its
// own, and take turns at every port access: the end whose simulated clock is
// behind runs, so that a read sees exactly the levels written before it.
// The wire carries levels only.  A KOPEL end is the program's own link,
// messages and all, reached through the port, pause and tick tables of the
// platform; a DOS end is a computer written from the wire description
// alone.  A seeded scheduler chooses what the hosts do to them: how long
// each port access and each counted pause turn takes (by a profile of the
// computer), when a Linux end is off its processor and for how long (at
// random, and at chosen points: after its own writes, at the turns of a
// frame, at the end of a handshake), and when a DOS end runs its
// interrupts.  Every run is checked: each frame the sending side counted as
// handed over was taken by the other exactly once and in order, nothing was
// taken that the sending side reported as failed or never sent, and no
// frame arrived different.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What kind of program runs at one end.
enum class SimKind { kopel, dos };

// A computer: the time of a port access and of one turn of a counted pause,
// and what takes it off the link.
struct SimProfile {
    const char* name;
    SimKind kind;
    long access_ns;        // one read or write of a port register
    long turn_ns;          // one turn of a counted pause (the turn pause, the link pause)
    bool linux_host;       // can be kept off its processor at any access, up to 50 ms
    long interrupt_max_ns; // a DOS computer: its interrupts last up to this long
    // This program on the virtual cable passing frames whole beside the
    // levels where the other end does too: a frame goes either way, as the
    // seed chooses for each one.
    bool frames = false;
    // A real port: the rest between two handshake attempts is slept, up to
    // just past the next tick, without reads (PortBackend::rest).
    bool rests = false;
};

// The profiles by name: "8088", "286", "486", "pentium" (DOS computers
// running the program written from the wire description), "kopel-cable"
// (this program on the virtual cable's plain end), "kopel-frames" (this
// program on the virtual cable, passing frames whole beside the levels
// where the other end does too) and "kopel-ppdev" (this program on a real
// port through ppdev).  nullptr for an unknown name.
const SimProfile* sim_profile(const std::string& name);
// Every profile's name, DOS computers first.
std::vector<std::string> sim_profile_names();

// Where a DOS end is away right after its own write (SimSetup::dos_away_at).
enum class SimAwayAt {
    strobe,   // any change of its strobe
    last,     // the last strobe change of a frame: the verdict's as receiver, the acknowledgement of the
              // verdict's last nibble as sender
    turn,     // the last strobe change before the turn: the checksum's last nibble as sender, its
              // acknowledgement as receiver
    role,     // showing its role value at the end of the handshake
};
// Its name on the command line ("strobe", "last", "turn", "role"); false for another.
bool sim_away_at(const std::string& name, SimAwayAt& at);
const char* sim_away_at_name(SimAwayAt at);

// One run: who is at each end, who sends the requests, and the seed.
struct SimSetup {
    const SimProfile* requester = nullptr;   // sends the requests and the file data
    const SimProfile* responder = nullptr;   // answers them
    uint64_t seed = 1;
    // How hard the hosts are on the Linux ends: 0 leaves them on their
    // processors throughout, 1 is the default mix, 2 chooses more and
    // longer absences at the chosen points, 3 is 2 and moreover gives each
    // DOS end the schedules of a busy DOS computer, chosen by the seed
    // (interrupts of up to a second now and then, a resident program at
    // every tick, absences right after its own strobe changes).
    int harshness = 1;
    int messages = 0;          // 0: chosen by the seed
    int max_block = 0;         // 0: chosen by the seed (up to 4096)
    int reply_length = 2;      // bytes in each reply of a DOS responder
    bool trace = false;        // keep the levels of both ends for the report
    int requester_wait = 0, responder_wait = 0;   // frame waits in ticks; 0: chosen by the seed
    long dos_ack_delay_ns = 0; // a DOS responder waits this long before it
                               // acknowledges the checksum's last nibble
    long away_after_role_ns = 0;   // a Linux end leaves its processor this long once it shows its role
    long away_at_box_ns = 0;       // an end passing frames is away up to this long before it takes an
                                   // offer or takes its own back
    // A Linux end that sends is away this long right before its last
    // acknowledgement of a verdict (negative: up to that long, chosen anew
    // each time), in one frame of away_before_ack_every: the receiver,
    // whose own wait may run out meanwhile, cannot see it.
    long away_before_ack_ns = 0;
    long away_after_ack_ns = 0;      // the same right after it
    int away_before_ack_every = 1;   // (for both)
    // What a DOS computer does besides the link (its interrupts and its
    // resident programs); at harshness 3 the seed chooses these for each
    // DOS end where they are left at 0.
    long dos_interrupt_max_ns = 0; // its ordinary interrupts last up to this long; 0: the profile's
    long dos_long_interrupt_ns = 0;   // now and then (one interrupt in dos_long_every) one of up to this
    int dos_long_every = 20;          // long, from 5 ms up, shorter ones more often
    long dos_tsr_ns = 0;           // a resident program runs this long at every tick; negative: up to
                                   // that long, chosen anew at each tick
    // Away this long right after one of its own writes (negative: up to that
    // long, chosen anew each time), where dos_away_at says, in one frame of
    // dos_away_every (with SimAwayAt::strobe: at one strobe change of that
    // many).
    long dos_away_ns = 0;
    int dos_away_every = 1;
    SimAwayAt dos_away_at = SimAwayAt::last;
    // The traffic: data blocks per file (0: 0 to 3, chosen by the seed), and
    // files of exactly this many bytes in blocks of max_block (or 4096),
    // every message a file (0: the mix of requests and files).
    int blocks = 0;
    long file_bytes = 0;
};

// What a run did.
struct SimResult {
    long frames_sent = 0;      // frames the sending side counted as handed over
    long frames_failed = 0;    // frames the sending side reported as failed
    long lost = 0;             // counted as handed over, never taken
    long doubled = 0;          // taken more than once
    long phantom = 0;          // taken although reported as failed, or never sent
    long damaged = 0;          // taken different from what was sent
    long repetitions = 0;      // frame repetitions, both ends
    long handshakes = 0;       // handshake attempts, both ends
    long offers_taken_back = 0;    // frames offered beside the levels and taken back untaken
    long take_backs_too_late = 0;  // of the attempts to take one back, those that found it taken
    long takes_too_late = 0;       // attempts to take an offer that found it taken back
    long clashes = 0;          // link calls ended with a role clash, both ends
    long timeouts = 0;         // link calls ended with a time-out (after all their attempts), both ends
    long stalls = 0;           // times over one second in which neither end moved its strobe
    long unexplained_stalls = 0;   // of them, those that followed no level missed by an end
    double longest_stall_s = 0;
    double longest_absence_s = 0;
    bool finished = false;     // both ends came to the end of their traffic
    bool ended_by_clash = false;   // a program's end ended its run on a role clash, as one without a
                                   // person does
    double seconds = 0;        // simulated time of the run
    long bytes = 0;            // bytes of the frames handed over, both ways
    double kb_per_s = 0;       // of them, from the first frame's end to the last's
    long data_bytes = 0;       // bytes of file data handed over (data blocks)
    double data_seconds = 0;   // simulated time from the later end's start to the last frame handed over
    double data_kb_per_s = 0;  // data_bytes over data_seconds
    std::string failure;       // what went wrong, empty for a clean run
    std::string trace;         // the levels before the first fault, when asked for
};

// Runs one simulation.
SimResult sim_run(const SimSetup& setup);
// True when the run kept every promise of the link: nothing lost, doubled,
// taken that was not handed over, or damaged, no session ended by a role
// clash, and both ends finished.
bool sim_clean(const SimResult& result);
// The command that runs the setup again, with a trace.
std::string sim_replay_command(const SimSetup& setup);
