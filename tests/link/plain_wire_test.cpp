// The link on a plain cable, where a level that came and went while a
// program was off the processor is gone: against a hand-made other side
// that pauses as briefly as a fast PC, with this side made to miss exactly
// the level that the other side shows only for a moment.
#include <gtest/gtest.h>

#include <string>
#include <time.h>
#include <vector>

#include "cable_pair.h"
#include "control/result_codes.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/pc.h"
#include "platform/virtual_cable.h"

namespace {

constexpr uint16_t PORT = 0x378;

std::string text(const char* format, long a = 0, long b = 0, long c = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

void nap_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// This side's port, made to leave the processor for a while right after
// chosen writes: the nap_at-th write to the control register (0: none),
// or every write to the data register.
int control_writes = 0;
int nap_at = 0;
bool nap_after_data = false;
uint8_t nap_read(uint16_t port) { return virtual_cable_bus.read(port); }
void nap_write(uint16_t port, uint8_t value) {
    virtual_cable_bus.write(port, value);
    if (port == PORT + 2 && ++control_writes == nap_at) nap_ms(50);
    if (port == PORT && nap_after_data) nap_ms(50);
}
void nap_shutdown() { virtual_cable_bus.shutdown(); }
const PortBackend nap_bus = {nap_read, nap_write, nap_shutdown, nullptr};

// The other side, written from the wire alone: bare loop pauses, and the
// data lines left as they were while it listens.
void bare_turns(unsigned turns) {
    for (unsigned i = 0; i < turns; ++i) asm volatile("" ::: "memory");
}
// Reads until `done` holds for a read, for at most `seconds`.
template <typename Done>
bool read_until(Done done, double seconds) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        for (int i = 0; i < 1024; ++i)
            if (done(pc_inp(PORT + 1))) return true;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9 > seconds) return false;
    }
}
bool raw_wait(uint8_t level) {
    return read_until([level](uint8_t status) { return ((status >> 7) & 1) == level; }, 20);
}
// Drives a byte.  `turn`: the last byte before the other side drives, whose
// acknowledgement may be gone before this side looks (the other side's data
// lines then show its first nibble instead of what they showed).
bool raw_drive(uint8_t byte, bool turn = false) {
    pc_outp(PORT, byte);
    pc_outp(PORT + 2, 1);
    if (!raw_wait(1)) return false;
    const uint8_t held = pc_inp(PORT + 1) & 0x78;
    pc_outp(PORT, byte >> 4);
    pc_outp(PORT + 2, 0);
    if (!turn) return raw_wait(0);
    return read_until([held](uint8_t s) { return (s & 0x80) == 0 || (s & 0x78) != held; }, 20);
}
int raw_listen() {
    if (!raw_wait(1)) return -1;
    uint8_t low = pc_inp(PORT + 1);
    pc_outp(PORT + 2, 1);
    if (!raw_wait(0)) return -1;
    uint8_t high = pc_inp(PORT + 1);
    pc_outp(PORT + 2, 0);
    return ((low & 0x78) >> 3) | ((high & 0x78) << 1);
}
std::vector<uint8_t> frame_bytes(uint16_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for (uint8_t b : {uint8_t(type), uint8_t(type >> 8), uint8_t(data.size()), uint8_t(data.size() >> 8)})
        out.push_back(b);
    for (uint8_t b : data) out.push_back(b);
    uint16_t sum = 0;
    for (uint8_t b : out) sum = uint16_t(sum + b);
    out.push_back(uint8_t(sum));
    out.push_back(uint8_t(sum >> 8));
    return out;
}
// Sends the frame's bytes, `stall_ms` after the fourth, and reads the verdict.
std::string raw_frame(const std::vector<uint8_t>& bytes, long stall_ms = 0) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 && stall_ms) nap_ms(stall_ms);
        if (!raw_drive(bytes[i], i + 1 == bytes.size())) return "stalled";
    }
    bare_turns(100);
    int low = raw_listen(), high = raw_listen();
    if (low < 0 || high < 0) return "no verdict";
    // (A verdict found already driven is read by raw_listen as it stands.)
    return text("verdict %04lX", low | (high << 8));
}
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

std::string receive_report(uint16_t wait = 91) {
    static uint8_t buffer[4096];
    uint16_t type = 0, length = 0;
    int16_t result = frame_receive(PORT, &type, buffer, &length, wait, sizeof buffer);
    uint16_t sum = 0;
    for (int i = 0; i < length; ++i) sum = uint16_t(sum + buffer[i]);
    return text("result %ld type %ld length %ld", result, type, length) + text(" datasum %04lX", sum);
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
    // verdict at once, while the sender is off the processor.  Whether the
    // receiver's data lines change at the turn (0x0F to the verdict's 0) or
    // show the same value before and after it (0 and 0), the sender reads
    // the verdict and both sides agree on the frame.
    for (uint8_t lines : {uint8_t(0x0F), uint8_t(0x00)}) {
        auto r = run_pair({PORT,
                           [] {
                               platform_set_ports(&nap_bus);
                               // 9 bytes driven, two control writes each.
                               nap_at = 18;
                               const uint8_t data[3] = {4, 5, 6};
                               return text("sent %ld", frame_send(PORT, 2, data, 3, 91));
                           },
                           false, false, true},
                          {PORT, [lines] { return raw_receive(3, lines); }, false, false, true});
        EXPECT_EQ(r.a, "sent 0") << "listening lines " << int(lines);
        EXPECT_EQ(r.b, "answered") << "listening lines " << int(lines);
    }
}

TEST(PlainWire, AVerdictThatComesLateIsDamaged) {
    // A frame whose verdict comes after three quarters of the wait could be
    // given up by the sender before it reads it: answered as damaged, it is
    // repeated by both.  A slow frame well within the wait is taken.
    struct Case {
        long stall_ms;
        const char* verdict;
        int16_t result;
    };
    // 20 ticks are 1.1 s; three quarters of them 0.82 s.  The receiver
    // begins once the frame has begun, so that the time the two programs
    // take to start does not count.
    for (const Case& c : {Case{300, "verdict 0000", 0}, Case{950, "verdict FFFD", ERR_CHECKSUM}}) {
        auto r = run_pair({PORT, [&] { return raw_frame(frame_bytes(3, {1, 1}), c.stall_ms); }, false, false, true},
                          {PORT,
                           [] {
                               if (!raw_wait(1)) return std::string("no frame");
                               return receive_report(20);
                           },
                           false, false, true});
        EXPECT_EQ(r.a, c.verdict) << c.stall_ms << " ms";
        EXPECT_EQ(r.b, text("result %ld type 3 length 2 datasum 0002", c.result)) << c.stall_ms << " ms";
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
                           std::string report = receive_report(91);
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
    for (const Case& c : {Case{0, 2}, Case{2000, 2}, Case{300, 3}, Case{20, 4}, Case{0, 2}}) {
        disturb_every = c.every;
        int wrong = 0;
        for (int i = 0; i < 200000; ++i)
            if (line_nibble(line_settle(PORT + 1, pc_inp(PORT + 1))) != 5) ++wrong;
        EXPECT_EQ(line_agreement(), c.agreement) << "one disturbed read in " << c.every;
        EXPECT_EQ(wrong, 0) << "one disturbed read in " << c.every;
    }
    platform_set_ports(nullptr);
}

}  // namespace
