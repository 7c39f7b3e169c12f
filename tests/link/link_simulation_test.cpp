// The link between two computers simulated in step (tests/link/sim): every
// pair of this program's ends with the computers it meets, both ways, over
// many seeds of schedules, and the faults once found, each as the setup
// that showed it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/timing.h"
#include "link_sim.h"
#include "slow_test.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SWEEP_SANITIZED 1
#endif

// Seeds per pair: a few thousand in all, fewer under the sanitizers, which
// run the same code many times slower.
#ifdef SWEEP_SANITIZED
constexpr int SEEDS = 4;
#else
constexpr int SEEDS = 150;
#endif

struct Pair {
    const char* requester;
    const char* responder;
};

void PrintTo(const Pair& p, std::ostream* os) { *os << p.requester << " to " << p.responder; }

std::string pair_name(const Pair& p) {
    std::string name = std::string(p.requester) + "_to_" + p.responder;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

class LinkSimulation : public ::testing::TestWithParam<Pair> {};

// Nothing lost, doubled, taken that was not handed over, or damaged, and
// both ends at the end of their traffic, for every schedule: quiet hosts,
// the default mix of absences, and the harsh one with absences at the
// chosen points.  A stall over a second comes only after a level that one
// end missed while it was away (the wire then leaves it unable to see what
// the other did, and both sides repeat the frame); between two programs of
// this kind there is none.
SLOW_TEST_P(LinkSimulation, KeepsEveryPromiseUnderEverySchedule) {
    const Pair& p = GetParam();
    const bool both_kopel = std::string(p.requester).rfind("kopel", 0) == 0 &&
                            std::string(p.responder).rfind("kopel", 0) == 0;
    long stalls = 0;
    for (int i = 0; i < SEEDS; ++i) {
        SimSetup setup;
        setup.requester = sim_profile(p.requester);
        setup.responder = sim_profile(p.responder);
        ASSERT_TRUE(setup.requester && setup.responder);
        setup.seed = static_cast<uint64_t>(1000 + i);
        setup.harshness = i % 10 == 0 ? 0 : i % 3 == 0 ? 2 : 1;
        const SimResult r = sim_run(setup);
        ASSERT_TRUE(sim_clean(r)) << r.failure << "\n" << r.trace << "replay: " << sim_replay_command(setup);
        ASSERT_EQ(r.unexplained_stalls, 0) << "a stall of " << r.longest_stall_s
                                           << " s after no missed level; replay: " << sim_replay_command(setup);
        stalls += r.stalls;
        if (both_kopel) {
            EXPECT_EQ(r.stalls, 0) << "replay: " << sim_replay_command(setup);
        }
    }
    RecordProperty("stalls", static_cast<int>(stalls));
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkSimulation,
                         ::testing::Values(Pair{"kopel-cable", "kopel-cable"}, Pair{"kopel-ppdev", "kopel-ppdev"},
                                           Pair{"kopel-frames", "kopel-frames"}, Pair{"kopel-frames", "kopel-cable"},
                                           Pair{"kopel-cable", "kopel-frames"}, Pair{"kopel-frames", "pentium"},
                                           Pair{"kopel-cable", "8088"}, Pair{"8088", "kopel-cable"},
                                           Pair{"kopel-ppdev", "286"}, Pair{"286", "kopel-ppdev"},
                                           Pair{"kopel-ppdev", "486"}, Pair{"486", "kopel-ppdev"},
                                           Pair{"kopel-cable", "pentium"}, Pair{"pentium", "kopel-cable"},
                                           Pair{"kopel-ppdev", "pentium"}, Pair{"pentium", "kopel-ppdev"},
                                           Pair{"kopel-ppdev", "386sx"}, Pair{"386sx", "kopel-ppdev"}),
                         [](const ::testing::TestParamInfo<Pair>& info) { return pair_name(info.param); });

// A DOS computer's own schedules within what the link is built for: away
// up to 5 ms (10 ms on a real port, where the holds last twice as long) at
// the worst places, right after its own strobe changes and its role; a
// resident program at every tick; interrupts of up to 50 ms inside frames
// longer than the other side's wait.  Each sweep has bounds on what it
// counts besides the promises: failed frames, role clashes, repetitions
// and stalls over a second, so that a rule that only keeps the frames
// from failing or the wire from standing still is tested too.
struct Bounded {
    const char* what;
    SimSetup setup;
    int seeds;
    long max_failed, max_clashes, max_repetitions, max_stalls;   // -1: no bound
};

// Quiet Linux ends and a run of many frames, so that the DOS end's
// schedule meets each place of a frame many times.
SimSetup busy_dos(const char* requester, const char* responder, SimAwayAt at, long away_us, int every) {
    SimSetup s;
    s.requester = sim_profile(requester);
    s.responder = sim_profile(responder);
    s.harshness = 0;
    s.messages = 30;
    s.dos_away_at = at;
    s.dos_away_ns = -away_us * 1000;
    s.dos_away_every = every;
    return s;
}

#ifdef SWEEP_SANITIZED
constexpr int BOUNDED_SEEDS = 1;
#else
constexpr int BOUNDED_SEEDS = 12;
#endif

TEST(LinkSimulation, KeepsItsCountsWithinBoundsUnderDosSchedules) {
    std::vector<Bounded> sweeps;
    const int n = BOUNDED_SEEDS;
    // Away right after the verdict's last strobe change, before the
    // sender's last acknowledgement: held for it.
    sweeps.push_back({"away up to 5 ms after its verdict, in 1 frame of 4",
                      busy_dos("kopel-cable", "386sx", SimAwayAt::last, 5000, 4), n, 0, 0, 0, 0});
    sweeps.push_back({"away up to 10 ms after its verdict, in 1 frame of 4 (a real port)",
                      busy_dos("kopel-ppdev", "486", SimAwayAt::last, 10000, 4), n, 0, 0, 0, 0});
    // Away right after the checksum's last nibble or its acknowledgement:
    // the turn to the verdict.  A sender away past the receiver's hold
    // there costs the frame (a repetition on each side, a stall of a
    // wait), and the hold grows: two such frames a run at most.
    for (const bool dos_sends : {true, false})
        sweeps.push_back({"away up to 5 ms at the turn to the verdict, in 1 frame of 4",
                          dos_sends ? busy_dos("386sx", "kopel-cable", SimAwayAt::turn, 5000, 4)
                                    : busy_dos("kopel-cable", "386sx", SimAwayAt::turn, 5000, 4),
                          n, 0, 0, 4 * n, 2 * n});
    sweeps.push_back({"away up to 10 ms at the turn to the verdict, in 1 frame of 4 (a real port)",
                      busy_dos("486", "kopel-ppdev", SimAwayAt::turn, 10000, 4), n, 0, 0, 4 * n, 2 * n});
    // Away right after showing its role: the role value is held for it,
    // however long that computer is away (up to a second).
    for (const bool dos_sends : {true, false})
        sweeps.push_back({"away up to 5 ms after showing its role, in 1 handshake of 2",
                          dos_sends ? busy_dos("386sx", "kopel-cable", SimAwayAt::role, 5000, 2)
                                    : busy_dos("kopel-cable", "386sx", SimAwayAt::role, 5000, 2),
                          n, 0, 0, 0, 0});
    for (const bool dos_sends : {true, false})
        sweeps.push_back({"away up to 50 ms after showing its role, in 1 handshake of 2",
                          dos_sends ? busy_dos("286", "kopel-ppdev", SimAwayAt::role, 50000, 2)
                                    : busy_dos("kopel-cable", "286", SimAwayAt::role, 50000, 2),
                          n, 0, 0, 0, 0});
    {
        // A resident program of 5 ms at every tick (and short interrupts):
        // no frame fails.  A count it misses during the first search costs
        // that search a round of the ports, so stalls are not bounded here.
        for (const bool dos_sends : {true, false}) {
            Bounded b{"a resident program of 5 ms at every tick",
                      busy_dos(dos_sends ? "386sx" : "kopel-cable", dos_sends ? "kopel-cable" : "386sx",
                               SimAwayAt::last, 0, 1),
                      n, 0, 0, 0, -1};
            b.setup.dos_tsr_ns = 5000000;
            b.setup.dos_interrupt_max_ns = 500000;
            sweeps.push_back(b);
        }
    }
    for (const bool dos_sends : {true, false}) {
        // Frames of 4096 bytes from or to an 8088 outlast a wait of two
        // ticks, and interrupts of up to 50 ms fall inside them: a frame
        // that keeps moving is never given up, however long it takes.
        Bounded b{"interrupts of up to 50 ms in frames longer than the wait",
                  busy_dos(dos_sends ? "8088" : "kopel-cable", dos_sends ? "kopel-cable" : "8088", SimAwayAt::last,
                           0, 1),
                  (n + 3) / 4, 0, 0, 0, 0};
        b.setup.messages = 1;
        b.setup.file_bytes = 40960;
        b.setup.dos_interrupt_max_ns = 50000000;
        (dos_sends ? b.setup.responder_wait : b.setup.requester_wait) = 2;
        sweeps.push_back(b);
    }
    for (Bounded& b : sweeps) {
        long failed = 0, clashes = 0, repetitions = 0, stalls = 0;
        std::string first_counted;
        for (int i = 0; i < b.seeds; ++i) {
            b.setup.seed = static_cast<uint64_t>(1 + i);
            const SimResult r = sim_run(b.setup);
            // A broken promise ends this sweep, not the others.
            if (!sim_clean(r)) {
                ADD_FAILURE() << b.what << ": " << r.failure << "\nreplay: " << sim_replay_command(b.setup);
                break;
            }
            failed += r.frames_failed;
            clashes += r.clashes;
            repetitions += r.repetitions;
            stalls += r.stalls;
            if (first_counted.empty() && (r.frames_failed || r.clashes || r.repetitions || r.stalls))
                first_counted = sim_replay_command(b.setup);
        }
        const std::string where = std::string(b.what) + " (" + b.setup.requester->name + " to " +
                                  b.setup.responder->name + "); first seed with a count: " + first_counted;
        auto within = [](long count, long bound) { return bound < 0 || count <= bound; };
        EXPECT_TRUE(within(failed, b.max_failed)) << failed << " frames failed: " << where;
        EXPECT_TRUE(within(clashes, b.max_clashes)) << clashes << " role clashes: " << where;
        EXPECT_TRUE(within(repetitions, b.max_repetitions)) << repetitions << " repetitions: " << where;
        EXPECT_TRUE(within(stalls, b.max_stalls)) << stalls << " stalls over a second: " << where;
    }
}

// A DOS computer's interrupts of every length, from none to a second, at
// the worst places: right after the verdict's last strobe change (where the
// sender's last acknowledgement is the one level that lets the receiver
// leave its frame), a resident program at every tick, long interrupts
// anywhere, and the seed's own choice of all of them.  However long a DOS
// end is away, no frame may be lost or doubled; a frame may fail or be
// repeated.
TEST(LinkSimulation, DosInterruptsOfEveryLengthLoseNothing) {
#ifdef SWEEP_SANITIZED
    constexpr int seeds = 1;
#else
    constexpr int seeds = 6;
#endif
    struct Harsh {
        const char* what;
        SimSetup setup;
    };
    std::vector<Harsh> sweeps;
    sweeps.push_back({"away 8 ms after its verdict, in 1 frame of 4",
                      busy_dos("kopel-cable", "486", SimAwayAt::last, 0, 4)});
    sweeps.back().setup.dos_away_ns = 8000000;
    sweeps.push_back({"away 14 ms after its verdict, in 1 frame of 4 (a real port)",
                      busy_dos("kopel-ppdev", "386sx", SimAwayAt::last, 0, 4)});
    sweeps.back().setup.dos_away_ns = 14000000;
    for (const char* kopel : {"kopel-cable", "kopel-ppdev"})
        sweeps.push_back({"away up to a second after its verdict, in 1 frame of 8",
                          busy_dos(kopel, "386sx", SimAwayAt::last, 1000000, 8)});
    for (const bool dos_sends : {true, false}) {
        Harsh tsr{"a resident program of 8 ms at every tick",
                  busy_dos(dos_sends ? "386sx" : "kopel-cable", dos_sends ? "kopel-cable" : "386sx", SimAwayAt::last,
                           0, 1)};
        tsr.setup.dos_tsr_ns = 8000000;
        tsr.setup.blocks = 3;
        sweeps.push_back(tsr);
        Harsh long_ones{"interrupts of up to a second, 1 in 2 of them",
                        busy_dos(dos_sends ? "486" : "kopel-ppdev", dos_sends ? "kopel-ppdev" : "486",
                                 SimAwayAt::last, 0, 1)};
        long_ones.setup.dos_long_interrupt_ns = 1000000000;
        long_ones.setup.dos_long_every = 2;
        sweeps.push_back(long_ones);
        Harsh seeded{"the seed's DOS schedules (harshness 3)",
                     busy_dos(dos_sends ? "386sx" : "kopel-cable", dos_sends ? "kopel-cable" : "386sx",
                              SimAwayAt::last, 0, 1)};
        seeded.setup.harshness = 3;
        sweeps.push_back(seeded);
    }
    for (Harsh& h : sweeps)
        for (int i = 0; i < seeds; ++i) {
            h.setup.seed = static_cast<uint64_t>(1 + i);
            const SimResult r = sim_run(h.setup);
            if (!sim_clean(r)) {
                ADD_FAILURE() << h.what << " (" << h.setup.requester->name << " to " << h.setup.responder->name
                              << "): " << r.failure << "\nreplay: " << sim_replay_command(h.setup);
                break;
            }
        }
}

// The faults that the link once had, each with the setup that showed it;
// quiet hosts, so that nothing but the fault's own cause is at work.
struct Fault {
    const char* what;
    SimSetup setup;
    bool stalls_allowed = false;
};

SimSetup quiet(const char* requester, const char* responder, uint64_t seed) {
    SimSetup s;
    s.requester = sim_profile(requester);
    s.responder = sim_profile(responder);
    s.seed = seed;
    s.harshness = 0;
    s.messages = 4;
    s.max_block = 3;
    return s;
}

TEST(LinkSimulationFaults, EachFaultOnceFoundStaysMended) {
    std::vector<Fault> faults;
    {
        // The receiver acknowledges the checksum's last nibble only after
        // a while (an interrupt): the sender once took the lines that stood
        // still for the verdict's first nibble, and files were lost or
        // every one failed.
        Fault f{"a late acknowledgement at the turn", quiet("kopel-cable", "pentium", 40)};
        f.setup.messages = 6;
        f.setup.dos_ack_delay_ns = -25000000;
        faults.push_back(f);
        Fault g{"a late acknowledgement at the turn, every time", quiet("kopel-cable", "pentium", 3)};
        g.setup.dos_ack_delay_ns = 20000000;
        faults.push_back(g);
    }
    {
        // A slow sender whose frame outlasts the receiver's wait: once
        // answered as damaged for coming late, never delivered.
        Fault f{"a frame longer than the wait", quiet("8088", "kopel-cable", 2)};
        f.setup.max_block = 4096;
        f.setup.messages = 3;
        f.setup.responder_wait = 5;
        faults.push_back(f);
    }
    {
        // Replies of three bytes: once refused as too long for the reply
        // buffer, so that every request failed.
        Fault f{"a reply of three bytes", quiet("kopel-cable", "pentium", 1)};
        f.setup.reply_length = 3;
        faults.push_back(f);
    }
    for (const char* kopel_first : {"requester", "responder"}) {
        // The other side shows its role only for its link pause, and this
        // side is away just then: once it started the handshake again while
        // the other side waited out its whole frame wait.
        const bool first = std::string(kopel_first) == "requester";
        Fault f{"a role value missed at the end of the handshake",
                first ? quiet("kopel-cable", "pentium", 1) : quiet("pentium", "kopel-cable", 1)};
        f.setup.away_after_role_ns = 3000000;
        faults.push_back(f);
    }
    {
        // A reader whose port accesses take 200 microseconds: the turn's
        // strobe stood for 100 microseconds only and was missed on every
        // frame.
        Fault f{"a slow reader at the turn", quiet("slow-port", "kopel-cable", 1)};
        f.setup.messages = 2;
        faults.push_back(f);
    }
    {
        // Frames passed whole: the other end begins to pass them while this
        // one already waits for a frame.  A wait that had looked for the
        // frame file only as it began missed the offer, and both stood
        // still for the whole frame wait.
        Fault f{"an offer made while the other end waited by the levels alone", quiet("kopel-frames", "kopel-frames", 3)};
        f.setup.away_at_box_ns = 3000000;
        faults.push_back(f);
    }
    for (const char* kopel : {"kopel-cable", "kopel-ppdev"}) {
        // A DOS receiver away longer than the sender's hold right after its
        // verdict's last strobe change, in one frame of four: it missed the
        // last acknowledgement, took the next frame's first level for the
        // end of the frame before, gave that one up and took the next in
        // its place, while the sender counted both.  Blocks went missing.
        Fault f{"a receiver away just after its verdict", quiet(kopel, "486", 2)};
        f.setup.harshness = 1;
        f.setup.dos_away_ns = std::string(kopel) == "kopel-cable" ? 8000000 : 14000000;
        f.setup.dos_away_at = SimAwayAt::last;
        f.setup.dos_away_every = 4;
        f.setup.blocks = 6;
        f.stalls_allowed = true;
        faults.push_back(f);
        // The same with a receiver whose wait runs out before it is back:
        // it gives that frame up and searches for the connection while the
        // sender's next frame waits; the frame goes again.
        Fault g{"a receiver away just after its verdict, past its wait", quiet(kopel, "486", 2)};
        g.setup = f.setup;
        g.setup.responder_wait = 2;
        g.stalls_allowed = true;
        faults.push_back(g);
    }
    for (const Fault& f : faults) {
        const SimResult r = sim_run(f.setup);
        EXPECT_TRUE(sim_clean(r)) << f.what << ": " << r.failure << "\nreplay: " << sim_replay_command(f.setup);
        EXPECT_EQ(r.frames_failed, 0) << f.what << "; replay: " << sim_replay_command(f.setup);
        // Where the receiver was away after its verdict, the sender waits
        // for the end of the frame before, over a second each time.
        if (!f.stalls_allowed) {
            EXPECT_EQ(r.stalls, 0) << f.what << ": longest " << r.longest_stall_s
                                   << " s; replay: " << sim_replay_command(f.setup);
        }
    }
}

// A program of this kind away for up to 0.3 s right before its last
// acknowledgement of a verdict (a loaded host), in 1 frame of 4, against a
// DOS computer whose wait of 2 ticks runs out meanwhile: that computer
// gives the frame up while this side counts it as taken.  After a reply or
// a request it then waits in the receiving role for it still, where this
// side waits for the next frame: this side turns sender and sends it again,
// and no session ends on a role clash.  After a data block the next frame
// finds it searching; where the lines cannot tell which frame it gave up
// (away after the acknowledgement as well, 1.3 s), the next one fails, and
// the frame before is disowned, never lost or doubled.
TEST(LinkSimulationFaults, AFrameTheOtherSideGaveUpIsSentAgainOrFailedAndEndsNoSession) {
#ifdef SWEEP_SANITIZED
    constexpr uint64_t seeds = 1;
#else
    constexpr uint64_t seeds = 5;
#endif
    struct Case {
        const char* what;
        SimSetup setup;
        bool may_fail;
    };
    std::vector<Case> cases;
    auto away_before_ack = [](const char* requester, const char* responder) {
        SimSetup s = busy_dos(requester, responder, SimAwayAt::last, 0, 1);
        s.away_before_ack_ns = -300000000;
        s.away_before_ack_every = 4;
        (sim_profile(requester)->kind == SimKind::dos ? s.requester_wait : s.responder_wait) = 2;
        return s;
    };
    cases.push_back({"replies given up", away_before_ack("486", "kopel-cable"), false});
    cases.push_back({"replies given up (a real port)", away_before_ack("286", "kopel-ppdev"), false});
    cases.push_back({"requests and data given up", away_before_ack("kopel-cable", "486"), false});
    cases.push_back({"requests and data given up (a real port)", away_before_ack("kopel-ppdev", "386sx"), false});
    Case unsure{"data given up, then away past the wait", away_before_ack("kopel-cable", "486"), true};
    unsure.setup.requester_wait = 2;
    unsure.setup.away_after_ack_ns = 1300000000;
    cases.push_back(unsure);
    // A receiver with the shortest wait either program allows (1 s) takes a
    // data block, and its wait for the next runs out while this side is
    // away after its acknowledgement (up to 1.3 s): seen searching, it is
    // not taken for one that gave the block up (sent again, it came twice).
    Case shortest{"a receiver of the shortest wait, this side away after its acknowledgement",
                  busy_dos("kopel-cable", "486", SimAwayAt::last, 0, 1), true};
    shortest.setup.requester_wait = DEFAULT_WAIT_TICKS;
    shortest.setup.responder_wait = SHORTEST_WAIT_TICKS;
    shortest.setup.away_after_ack_ns = -1300000000;
    shortest.setup.away_before_ack_every = 4;
    cases.push_back(shortest);
    // Away before every last acknowledgement, a short session: the quit
    // request, after which nothing comes, is given up too and found so.
    Case last{"the last frame given up", away_before_ack("kopel-cable", "486"), false};
    last.setup.messages = 2;
    last.setup.away_before_ack_every = 1;
    cases.push_back(last);
    for (Case& c : cases) {
        long failed = 0;
        for (uint64_t seed = 1; seed <= seeds; ++seed) {
            c.setup.seed = seed;
            const SimResult r = sim_run(c.setup);
            const std::string where = std::string(c.what) + " (" + c.setup.requester->name + " to " +
                                      c.setup.responder->name + "); replay: " + sim_replay_command(c.setup);
            EXPECT_TRUE(sim_clean(r)) << r.failure << "\n" << where;
            EXPECT_EQ(r.clashes, 0) << where;
            if (!c.may_fail) {
                EXPECT_EQ(r.frames_failed, 0) << where;
            }
            failed += r.frames_failed;
        }
        if (c.may_fail) {
            EXPECT_GT(failed, 0) << c.what;
        }
    }
}

// Frames passed whole beside the levels, with waits of two ticks and each
// end away for up to 0.4 s between the look that decides and its step on
// the box (three seeds, one under the sanitizers): the receiver takes offers that the sender is giving up, and
// finds offers taken back that it was about to take.  Each frame is still
// taken exactly once or reported failed, never both.
TEST(LinkSimulationFaults, AnOfferIsTakenOnceOrTakenBackNeverBoth) {
    long taken_back = 0, too_late_to_take_back = 0, too_late_to_take = 0;
#ifdef SWEEP_SANITIZED
    constexpr uint64_t RACE_SEEDS = 1;
#else
    constexpr uint64_t RACE_SEEDS = 3;
#endif
    for (uint64_t seed = 1; seed <= RACE_SEEDS; ++seed) {
        SimSetup s = quiet("kopel-frames", "kopel-frames", seed);
        s.harshness = 1;
        s.messages = 6;
        s.max_block = 300;
        s.requester_wait = s.responder_wait = 2;
        s.away_at_box_ns = 400000000;
        const SimResult r = sim_run(s);
        ASSERT_TRUE(sim_clean(r)) << r.failure << "\n" << r.trace << "replay: " << sim_replay_command(s);
        EXPECT_EQ(r.unexplained_stalls, 0) << "replay: " << sim_replay_command(s);
        taken_back += r.offers_taken_back;
        too_late_to_take_back += r.take_backs_too_late;
        too_late_to_take += r.takes_too_late;
    }
    EXPECT_GT(taken_back, 0);
    EXPECT_GT(too_late_to_take_back, 0);
    EXPECT_GT(too_late_to_take, 0);
}

// The checker: a DOS sender away 1.5 s after showing its role (longer than
// the receiver holds its own), in 1 handshake of 3, misses the receiver's
// role and reports a role clash for that frame (as it should: the roles
// were not seen).  Such a frame is
// failed, not lost, and the next one of the same type and length taken
// after it is not taken for it damaged.
TEST(LinkSimulationFaults, AFrameFailedWithAClashIsNeitherLostNorDamaged) {
    SimSetup s = busy_dos("386sx", "kopel-cable", SimAwayAt::role, 0, 3);
    s.dos_away_ns = 1500000000;
    s.messages = 2;
    s.file_bytes = 3000;
    s.max_block = 300;
    long clashes = 0;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        s.seed = seed;
        const SimResult r = sim_run(s);
        ASSERT_TRUE(sim_clean(r)) << r.failure << "\nreplay: " << sim_replay_command(s);
        EXPECT_EQ(r.frames_failed, r.clashes) << "replay: " << sim_replay_command(s);
        clashes += r.clashes;
    }
    EXPECT_GT(clashes, 0);
}

// The simulation itself: a run is the same run every time, and without
// absences two programs of this kind repeat nothing.
SLOW_TEST(LinkSimulationFaults, ASeedIsTheSameRunEveryTime) {
    SimSetup s = quiet("kopel-cable", "8088", 7);
    s.harshness = 2;
    s.messages = 6;
    s.max_block = 300;
    const SimResult a = sim_run(s);
    const SimResult b = sim_run(s);
    EXPECT_EQ(a.frames_sent, b.frames_sent);
    EXPECT_EQ(a.repetitions, b.repetitions);
    EXPECT_EQ(a.handshakes, b.handshakes);
    EXPECT_DOUBLE_EQ(a.seconds, b.seconds);
    const SimResult c = sim_run(quiet("kopel-cable", "kopel-cable", 3));
    EXPECT_TRUE(sim_clean(c)) << c.failure;
    EXPECT_EQ(c.repetitions, 0);
    EXPECT_GT(c.frames_sent, 8);
}

}  // namespace
