// The link on a plain cable, where a level that came and went while a
// program was off the processor is gone: against a hand-made other side
// that pauses as briefly as a fast PC, with this side made to miss exactly
// the level that the other side shows only for a moment.
#include <gtest/gtest.h>

#include <string>
#include <time.h>
#include <vector>

#include "cable_pair.h"
#include "raw_wire.h"
#include "link/result_codes.h"
#include "tui/prompts.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/pc/pc.h"
#include "platform/bus/virtual_cable.h"

namespace {

constexpr uint16_t PORT = RAW_PORT;

// This side's port, made to leave the processor for a while right after
// chosen writes: the nap_at-th write to the control register (0: none),
// or every write to the data register.
// With slow_after_nap, every read after that nap takes 50 microseconds, as
// on a cable or a machine that slows a reader down.
int control_writes = 0;
int nap_at = 0;
bool nap_after_data = false;
bool slow_after_nap = false;
bool slow_reads = false;
uint8_t nap_read(uint16_t port) {
    if (slow_reads) {
        timespec ts{0, 50000};
        nanosleep(&ts, nullptr);
    }
    return virtual_cable_bus.read(port);
}
void nap_write(uint16_t port, uint8_t value) {
    virtual_cable_bus.write(port, value);
    if (port == PORT + 2 && ++control_writes == nap_at) {
        nap_ms(50);
        slow_reads = slow_after_nap;
    }
    if (port == PORT && nap_after_data) nap_ms(50);
}
void nap_shutdown() { virtual_cable_bus.shutdown(); }
const PortBackend nap_bus = {nap_read, nap_write, nap_shutdown, nullptr};

// Receives a frame of `length` data bytes with its data lines at `lines`
// while it listens, and answers it good.
std::string raw_receive(size_t length, uint8_t lines) {
    pc_outp(PORT, lines);
    for (size_t i = 0; i < length + 6; ++i)
        if (raw_listen() < 0) return "stalled";
    bare_turns(100);
    if (!raw_drive(0) || !raw_drive(0)) return "verdict not taken";
    return "answered";
}

TEST(PlainWire, AVerdictHandedOverCountsWhenTheSendersLastAcknowledgementIsMissed) {
    // The sender reads the verdict of its first frame and at once begins the
    // next one, while the receiver is off the processor: it never sees the
    // sender's strobe down between the two frames.  The first frame was
    // taken, and the second arrives whole.
    auto r = run_pair({PORT,
                       [] {
                           std::string first = raw_frame(frame_bytes(3, {1, 2, 3}));
                           return first + " / " + raw_frame(frame_bytes(5, {7, 9}));
                       },
                       false, false, true},
                      {PORT,
                       [] {
                           platform_set_ports(&nap_bus);
                           // 9 bytes listened, two control writes each, then
                           // the verdict's four: nap after the last of them.
                           nap_at = 22;
                           std::string first = receive_report();
                           return first + " / " + receive_report();
                       },
                       false, false, true});
    EXPECT_EQ(r.a, "verdict 0000 / verdict 0000");
    EXPECT_EQ(r.b, "result 0 type 3 length 3 datasum 0006 / result 0 type 5 length 2 datasum 0010");
}

TEST(PlainWire, TheSenderTakesTheVerdictItFindsDrivenAfterMissingTheTurn) {
    // The receiver acknowledges the last checksum nibble and drives its
    // verdict at once, while the sender is off the processor.  Its data
    // lines change at the turn (0x0F to the verdict's 0), so the sender
    // reads the verdict and both sides agree on the frame; also when its
    // reads are slow from then on, so that the reads of a single idle
    // interval would outlast the whole wait.  (Where the lines show the
    // same before and after the turn, nothing tells the sender the turn was
    // made: the frame fails on both sides, as the link simulation checks.)
    for (const bool slow : {false, true}) {
        auto r = run_pair({PORT,
                           [&] {
                               platform_set_ports(&nap_bus);
                               // 9 bytes driven, two control writes each.
                               nap_at = 18;
                               slow_after_nap = slow;
                               const uint8_t data[3] = {4, 5, 6};
                               return text("sent %ld", frame_send(PORT, 2, data, 3, slow ? 36 : 91));
                           },
                           false, false, true},
                          {PORT, [&] { return raw_receive(3, 0x0F); }, false, false, true});
        EXPECT_EQ(r.a, "sent 0") << (slow ? "slow reads" : "");
        EXPECT_EQ(r.b, "answered") << (slow ? "slow reads" : "");
    }
}

TEST(PlainWire, AFrameThatKeepsMovingIsTakenHoweverLongItTakes) {
    // A sender that stops for a while inside the frame, so that the frame
    // outlasts most of the receiver's wait or all of it: it keeps moving,
    // so it is taken and answered good either way.
    // 20 ticks are 1.1 s.  The receiver begins once the frame has begun,
    // so that the time the two programs take to start does not count.
    for (const long stall_ms : {300L, 950L}) {
        auto r = run_pair({PORT, [&] { return raw_frame(frame_bytes(3, {1, 1}), stall_ms); }, false, false, true},
                          {PORT,
                           [] {
                               if (!raw_wait(1)) return std::string("no frame");
                               return receive_report(4096, 20);
                           },
                           false, false, true});
        EXPECT_EQ(r.a, "verdict 0000") << stall_ms << " ms";
        EXPECT_EQ(r.b, "result 0 type 3 length 2 datasum 0002") << stall_ms << " ms";
    }
}

TEST(PlainWire, AReceiverGivesUpAFrameWhenTheOtherSideSearchesForTheConnection) {
    // The other side has given the connection up and searches for it again:
    // the receiver still waiting for a frame sees its attempts come and go
    // on the data lines and leaves the frame to join it, long before its
    // own count-down runs out.
    auto r = run_pair({PORT,
                       [] {
                           link_port = PORT;
                           port_searching = false;
                           link_role = ROLE_SENDER;
                           link_connect();
                           return std::string();
                       },
                       true, false, true},
                      {PORT,
                       [] {
                           std::string report = receive_report(4096, 91);
                           return report + (tick_timer_read(link_timer) > 0 ? " before the wait ran out" : "");
                       },
                       false, false, true});
    EXPECT_EQ(r.b, text("result %ld type 0 length 0 datasum 0000", ERR_TIMEOUT) + " before the wait ran out");
}

// The other side's handshake as the wire has it: each count shown until the
// other side shows it too (or the next count, should this side be the one
// that missed a level on a loaded machine), a bare pause, the next; then
// `role_shown`, and the lines at rest once `role_wanted` was seen.
std::string raw_handshake(uint16_t role_shown, uint16_t role_wanted) {
    pc_outp(PORT + 2, 0);
    auto lines = [](uint8_t status) { return (status >> 3) & 0x0F; };
    for (uint16_t i = 0; i < 16; ++i) {
        pc_outp(PORT, uint8_t(i));
        auto ahead = [&](uint8_t s) { return i < 15 ? lines(s) == i + 1 : lines(s) == 1 || lines(s) == 2; };
        if (!read_until([&](uint8_t s) { return lines(s) == i || ahead(s); }, 2))
            return text("stopped at %ld", i);
        bare_turns(1000);
    }
    pc_outp(PORT, uint8_t(role_shown));
    const bool seen = read_until([&](uint8_t s) { return lines(s) == role_wanted; }, 1);
    bare_turns(1000);
    pc_outp(PORT, 0x0F);
    nap_ms(300);
    return seen ? "connected" : "no role";
}

TEST(PlainWire, HandshakeStepsMissedAreCaughtUp) {
    // This side leaves the processor after every value it shows, so that it
    // never sees the other side's count before the other has gone on to the
    // next one: it takes the step from the next count and catches up.
    auto r = run_pair({PORT,
                       [] {
                           platform_set_ports(&nap_bus);
                           nap_after_data = true;
                           link_port = PORT;
                           link_role = ROLE_SENDER;
                           return text("handshake %ld", link_handshake());
                       },
                       false, false, true},
                      {PORT, [] { return raw_handshake(ROLE_RECEIVER, ROLE_SENDER); }, false, false, true});
    EXPECT_EQ(r.a, "handshake 0");
    EXPECT_EQ(r.b, "connected");
}

// The other side's handshake on a machine that keeps it off the processor:
// it looks at the lines only every 5 ms, so it misses a value shown for a
// shorter time, and then (as the wire has it) gives the attempt up after
// its step time and counts anew.  The attempts it made until connected.
std::string slow_handshake() {
    pc_outp(PORT + 2, 0);
    auto lines = [] { return unsigned(pc_inp(PORT + 1) >> 3) & 0x0Fu; };
    auto see = [&](unsigned value) {
        for (int look = 0; look < 33; ++look, nap_ms(5))
            if (lines() == value) return true;
        return false;
    };
    for (int attempt = 1; attempt <= 10; ++attempt) {
        bool counted = true;
        for (uint16_t i = 0; i < 16 && counted; ++i) {
            pc_outp(PORT, uint8_t(i));
            counted = see(i);
        }
        if (counted) {
            pc_outp(PORT, uint8_t(ROLE_RECEIVER));
            if (see(ROLE_SENDER)) {
                nap_ms(20);
                pc_outp(PORT, 0x0F);
                return text("connected at attempt %ld", attempt);
            }
        }
        pc_outp(PORT, 0x0F);
        nap_ms(100);
    }
    return "not connected";
}

TEST(PlainWire, AfterAFailedAttemptTheValuesAreHeldUntilTheOtherSideGoesOn) {
    // A short pause after each step is missed by an other side that looks
    // only now and then; from the second attempt on, each value stays until
    // the other side has visibly taken it.
    auto r = run_pair({PORT,
                       [] {
                           link_port = PORT;
                           port_searching = false;
                           link_role = ROLE_SENDER;
                           return text("connect %ld", link_connect());
                       },
                       false, false, true},
                      {PORT, [] { return slow_handshake(); }, false, false, true});
    EXPECT_EQ(r.a, "connect 0");
    // The holds after failed attempts let it connect by the third attempt
    // at the latest: the third holds each value up to 32 ms, long enough
    // for naps of 5 ms that a loaded machine stretches.
    EXPECT_TRUE(r.b == "connected at attempt 1" || r.b == "connected at attempt 2" ||
                r.b == "connected at attempt 3")
        << r.b;
}

TEST(PlainWire, OnlyTheOtherSideInTheSameRoleIsAClash) {
    // After the sixteen counts the other side shows this side's own role (a
    // clash), or counts again from 0 as after a missed step (an attempt to
    // be made again).
    struct Case {
        uint16_t shown;
        int16_t result;
    };
    for (const Case& c : {Case{ROLE_SENDER, ERR_ROLE_CLASH}, Case{0, ERR_TIMEOUT}}) {
        auto r = run_pair({PORT,
                           [] {
                               link_port = PORT;
                               link_role = ROLE_SENDER;
                               return text("handshake %ld", link_handshake());
                           },
                           false, false, true},
                          {PORT, [&] { return raw_handshake(c.shown, 0xFF); }, false, false, true});
        EXPECT_EQ(r.a, text("handshake %ld", c.result)) << "shown " << c.shown;
    }
}

// The status line as it stood when this side's first frame began (its
// first strobe up), with the writes passed on to the cable.
std::string status_at_frame;
void status_noting_write(uint16_t port, uint8_t value) {
    if (port == PORT + 2 && value == 1 && status_at_frame.empty()) status_at_frame = screen_text(2 + 2, 2 + 2, 58);
    virtual_cable_bus.write(port, value);
}
const PortBackend status_noting_bus = {nap_read, status_noting_write, nap_shutdown, nullptr};

TEST(PlainWire, ASenderThatMissedTheRoleConnectsOnlyOnceItsFrameIsAnswered) {
    // The other side counts to 15 and then shows its lines at rest instead
    // of a role, and does not answer the frame that follows: nothing is
    // taken as connected, nothing counts as a repetition, and the search
    // goes on until a handshake with the other side's role connects.
    auto r = run_pair({PORT,
                       [] {
                           platform_set_ports(&status_noting_bus);
                           open_window(2, 2, 60, 6, " Link ");
                           link_role = ROLE_SENDER;
                           const uint8_t data[2] = {7, 9};
                           const int16_t result = link_send(4, data, 2, 18);
                           return text("sent %ld retries %ld port %lX", result, link_retry_total, link_port) +
                                  " / " + status_at_frame + " / " + screen_text(4, 4, 58);
                       },
                       false, false, true},
                      {PORT,
                       [] {
                           const std::string first = raw_handshake(0x0F, 0xFF);
                           const std::string second = raw_handshake(ROLE_RECEIVER, ROLE_SENDER);
                           return first + " / " + second + " / " + raw_receive(2, 0x0F);
                       },
                       false, false, true});
    EXPECT_EQ(r.a, "sent 0 retries 0 port 378 / Zoek naar verbinding, poort adr = 378 / "
                   "Verbinding geslaagd, poort adr = 378");
    EXPECT_EQ(r.b, "no role / connected / answered");
}

// A status register whose reads show one data line flipped every `every`
// reads (0: never).
int disturb_every = 0;
long status_reads = 0;
uint8_t disturbed_read(uint16_t) {
    const uint8_t clean = 0x87 | (5 << 3);
    ++status_reads;
    return disturb_every && status_reads % disturb_every == 0 ? uint8_t(clean ^ 0x10) : clean;
}
void quiet_write(uint16_t, uint8_t) {}
void quiet_shutdown() {}
const PortBackend disturbed_bus = {disturbed_read, quiet_write, quiet_shutdown, nullptr};

TEST(PlainWire, TheAgreementWantedFollowsTheDisturbancesSeen) {
    // Two agreeing reads on a clean line, three from a rate of about 0.0015
    // disturbed reads, four from 0.02; the rule relaxes once the line is
    // clean again, and every value read is the undisturbed one.
    struct Case {
        int every;
        int agreement;
    };
    platform_set_ports(&disturbed_bus);
    line_reading_reset();
    EXPECT_EQ(line_agreement(), 3) << "before the line has been seen clean";
    for (const Case& c : {Case{0, 2}, Case{2000, 2}, Case{300, 3}, Case{20, 4}, Case{0, 2}}) {
        disturb_every = c.every;
        int wrong = 0;
        for (int i = 0; i < 200000; ++i)
            if (line_nibble(line_settle(PORT + 1, pc_inp(PORT + 1))) != 5) ++wrong;
        EXPECT_EQ(line_agreement(), c.agreement) << "one disturbed read in " << c.every;
        EXPECT_EQ(wrong, 0) << "one disturbed read in " << c.every;
    }
    // A clean line that turns noisy (one read in 100) is read with three
    // agreeing reads within a few hundred nibbles, not a whole window later.
    disturb_every = 100;
    int nibbles = 0;
    while (line_agreement() < 3 && nibbles < 100000) {
        (void)line_settle(PORT + 1, pc_inp(PORT + 1));
        ++nibbles;
    }
    EXPECT_LT(nibbles, 1000);

    // A bus whose reads are never disturbed: the read made is taken as it is.
    static const PortBackend exact_bus = {disturbed_read, quiet_write, quiet_shutdown, nullptr,
                                          false,          nullptr,     nullptr,        [](uint16_t) { return true; }};
    platform_set_ports(&exact_bus);
    disturb_every = 0;
    const long reads_before = status_reads;
    const uint8_t first = pc_inp(PORT + 1);
    EXPECT_EQ(line_settle(PORT + 1, first), first);
    EXPECT_EQ(status_reads - reads_before, 1);
    platform_set_ports(nullptr);
}

}  // namespace
