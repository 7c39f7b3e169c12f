// Frames between two programs on a virtual cable, both sides running for
// real.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "cable_pair.h"
#include "raw_wire.h"
#include "link/result_codes.h"
#include "link/frame.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/pc/pc.h"
#include "platform/bus/virtual_cable.h"

namespace {

constexpr uint16_t PORT = RAW_PORT;

TEST(Frame, ChecksumExamplesAsSeenByTheReceiver) {
    struct Case {
        uint16_t type;
        std::vector<uint8_t> data;
        uint16_t checksum;
    };
    const std::vector<Case> cases = {
        {8, {0x00, 0x00}, 0x000A},
        {2, {0x41, 0x3A, 0x58, 0x00}, 0x00D9},
        {3, std::vector<uint8_t>(300, 0xFF), 0x2B04},
        {5, {}, 0x0005},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = frame_bytes(c.type, c.data);
        ASSERT_EQ(bytes[bytes.size() - 2] | (bytes.back() << 8), c.checksum) << "type " << c.type;
        // The right checksum is accepted, one more is not.
        for (int delta : {0, 1}) {
            auto r = run_pair({PORT, [&] { return raw_frame(frame_bytes(c.type, c.data, delta)); }},
                              {PORT, [&] { return receive_report(); }});
            uint16_t sum = 0;
            for (uint8_t b : c.data) sum = uint16_t(sum + b);
            EXPECT_EQ(r.a, delta == 0 ? "verdict 0000" : "verdict FFFD") << "type " << c.type;
            EXPECT_EQ(r.b, text("result %ld type %ld length %ld", delta == 0 ? 0 : ERR_CHECKSUM, c.type,
                                static_cast<long>(c.data.size())) +
                               text(" datasum %04lX", sum))
                << "type " << c.type;
        }
    }
}

TEST(Frame, EmptyAndFullFramesArriveIntact) {
    for (uint16_t length : {0, 4096}) {
        auto r = run_pair(
            {PORT,
             [&] {
                 std::vector<uint8_t> data(length);
                 for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 8));
                 return text("sent %ld", frame_send(PORT, 6, data.data(), length, 91));
             }},
            {PORT, [&] { return receive_report(); }});
        uint16_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = uint16_t(sum + uint8_t(i * 7 + (i >> 8)));
        EXPECT_EQ(r.a, "sent 0");
        EXPECT_EQ(r.b, text("result 0 type 6 length %ld", length) + text(" datasum %04lX", sum));
    }
}

// The sender's port with one data nibble written wrong: the first write to
// the data register after the type and the length (the low nibble of the
// first data byte) has bit 0 flipped.
int data_writes = 0;
int damage_at = 9;
uint8_t damaging_read(uint16_t port) { return virtual_cable_bus.read(port); }
void damaging_write(uint16_t port, uint8_t value) {
    if (port == PORT && ++data_writes == damage_at) value ^= 1;
    virtual_cable_bus.write(port, value);
}
void damaging_shutdown() { virtual_cable_bus.shutdown(); }
const PortBackend damaging_bus = {damaging_read, damaging_write, damaging_shutdown, nullptr};

TEST(Frame, OneWrongNibbleIsCaughtOnBothSides) {
    auto r = run_pair({PORT,
                       [] {
                           platform_set_ports(&damaging_bus);
                           const uint8_t data[3] = {0x10, 0x20, 0x30};
                           return text("sent %ld", frame_send(PORT, 4, data, 3, 91));
                       }},
                      {PORT, [] { return receive_report(); }});
    EXPECT_EQ(r.a, text("sent %ld", ERR_CHECKSUM));
    EXPECT_EQ(r.b, text("result %ld type 4 length 3", ERR_CHECKSUM) + " datasum 0061");
}

TEST(Frame, StalledPeerTimesOut) {
    // The other side is plugged in but never takes part.
    const CableSide idle = {PORT,
                            [] {
                                pause();
                                return std::string();
                            },
                            true};
    auto r = run_pair({PORT, [] {
                           const uint8_t data[2] = {1, 2};
                           return text("sent %ld", frame_send(PORT, 1, data, 2, 5));
                       }},
                      idle);
    EXPECT_EQ(r.a, text("sent %ld", ERR_TIMEOUT));
    r = run_pair({PORT, [] { return receive_report(4096, 5); }}, idle);
    EXPECT_EQ(r.a, text("result %ld type 0 length 0", ERR_TIMEOUT) + " datasum 0000");
}

// A sender that stops for good inside a good verdict, after 0 to 3 of its
// four acknowledgements: with a person there the receiver waits (Esc ends
// it), and without one it ends once the wait has run out and the sender has
// been quiet past it.  A sender that only pauses for a second is waited for.
TEST(Frame, AReceiverWithNobodyThereEndsAVerdictWhoseSenderStopped) {
    constexpr uint16_t WAIT = 2;
    for (int acks : {0, 1, 2, 3, -1}) {
        const bool resumes = acks < 0;
        auto r = run_pair(
            {PORT,
             [&] {
                 const std::vector<uint8_t> bytes = frame_bytes(3, {1, 2, 3});
                 for (size_t i = 0; i < bytes.size(); ++i)
                     if (!raw_drive(bytes[i], i + 1 == bytes.size())) return std::string("stalled");
                 const int given = resumes ? 2 : acks;
                 for (int nibble = 0; nibble < 4; ++nibble) {
                     const uint8_t level = nibble % 2 == 0 ? 1 : 0;
                     if (!raw_wait(level)) return std::string("no verdict");
                     if (nibble == given) {
                         if (!resumes) {
                             nap_ms(2500);
                             return std::string("stopped");
                         }
                         nap_ms(1000);
                     }
                     pc_outp(RAW_PORT + 2, level);
                 }
                 nap_ms(200);
                 return std::string("read");
             }},
            {PORT, [&] {
                 frame_set_unattended(true);
                 const double start = tick_now();
                 const std::string report = receive_report(4096, WAIT);
                 const double seconds = (tick_now() - start) / 18.2;
                 frame_set_unattended(false);
                 return report + (seconds < 4.0 ? " in time" : text(" after %ld ms", long(seconds * 1000)));
             }});
        if (resumes) {
            EXPECT_EQ(r.b, "result 0 type 3 length 3 datasum 0006 in time");
        } else {
            EXPECT_EQ(r.b, text("result %ld type 3 length 3", ERR_OTHER_GONE) + " datasum 0006 in time")
                << acks << " acknowledgements";
        }
    }
}

// A sender whose process ends inside a good verdict, leaving its end of
// the virtual cable held (killed): the receiver, a person there or not,
// sees at once that nobody is at the other end, long before its wait.
TEST(Frame, AVerdictWhoseSenderIsGoneEndsAtOnceOnTheVirtualCable) {
    auto r = run_pair({PORT,
                       [] {
                           const std::vector<uint8_t> bytes = frame_bytes(3, {1, 2, 3});
                           for (size_t i = 0; i < bytes.size(); ++i)
                               if (!raw_drive(bytes[i], i + 1 == bytes.size())) return std::string("stalled");
                           if (!raw_wait(1)) return std::string("no verdict");
                           _exit(0);
                       }},
                      {PORT, [] {
                           const double start = tick_now();
                           const std::string report = receive_report(4096, 91);
                           const double seconds = (tick_now() - start) / 18.2;
                           return report + (seconds < 2.0 ? " in time" : text(" after %ld ms", long(seconds * 1000)));
                       }});
    EXPECT_EQ(r.b, text("result %ld type 3 length 3", ERR_OTHER_GONE) + " datasum 0006 in time");
}

TEST(Frame, LongerThanTheBufferIsTakenOffTheLineAndAnsweredAsDamaged) {
    auto r = run_pair({PORT,
                       [] {
                           std::vector<uint8_t> data(100, 0x01);
                           int16_t first = frame_send(PORT, 7, data.data(), 100, 91);
                           // The line stays in step: the next frame arrives whole.
                           int16_t second = frame_send(PORT, 7, data.data(), 10, 91);
                           return text("sent %ld %ld", first, second);
                       }},
                      {PORT, [] {
                          std::string first = receive_report(10);
                          return first + " / " + receive_report(10);
                      }});
    EXPECT_EQ(r.a, text("sent %ld 0", ERR_CHECKSUM));
    EXPECT_EQ(r.b, text("result %ld type 7 length 100", ERR_CHECKSUM) + " datasum 000A / " +
                       "result 0 type 7 length 10 datasum 000A");
}

// A port whose read that first shows a new level of the other side's strobe
// has one data line wrong, as a read made while the lines still settle may.
uint8_t strobe_seen = 0;
uint8_t edge_disturbed_read(uint16_t port) {
    uint8_t value = virtual_cable_bus.read(port);
    if (port != PORT + 1 || (value & 0x80) == strobe_seen) return value;
    strobe_seen = value & 0x80;
    return value ^ 0x10;
}
const PortBackend edge_disturbed_bus = {edge_disturbed_read, damaging_write, damaging_shutdown, nullptr};

TEST(Frame, ANibbleIsTakenFromTheReadsAfterTheStrobeNotFromTheOneThatShowedIt) {
    // Every nibble, on both sides, comes with a wrong first read: the frame
    // and its verdict still arrive intact.
    auto r = run_pair({PORT,
                       [] {
                           platform_set_ports(&edge_disturbed_bus);
                           damage_at = 0;
                           std::vector<uint8_t> data(64);
                           for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37);
                           return text("sent %ld", frame_send(PORT, 6, data.data(), 64, 91));
                       }},
                      {PORT, [] {
                           platform_set_ports(&edge_disturbed_bus);
                           damage_at = 0;
                           return receive_report();
                       }});
    uint16_t sum = 0;
    for (size_t i = 0; i < 64; ++i) sum = uint16_t(sum + uint8_t(i * 37));
    EXPECT_EQ(r.a, "sent 0");
    EXPECT_EQ(r.b, text("result 0 type 6 length 64 datasum %04lX", sum));
}

// The sender's port with the two reads that follow its last strobe change
// of a frame disturbed alike: one data line wrong and the strobe up, as if
// the receiver had begun its verdict.
int control_writes = 0;
int last_control_write = 0;
int disturbed_reads = 0;
uint8_t after_last_read(uint16_t port) {
    uint8_t value = virtual_cable_bus.read(port);
    if (port != PORT + 1 || disturbed_reads == 0) return value;
    --disturbed_reads;
    return static_cast<uint8_t>((value | 0x80) ^ 0x10);
}
void after_last_write(uint16_t port, uint8_t value) {
    virtual_cable_bus.write(port, value);
    if (port == PORT + 2 && ++control_writes == last_control_write) disturbed_reads = 2;
}
const PortBackend after_last_bus = {after_last_read, after_last_write, damaging_shutdown, nullptr};

TEST(Frame, TheSenderTakesTheVerdictAsBegunOnlyOnLinesThatReadTheSameOnceMore) {
    // Two reads in a row that agree on a change of the receiver's lines are
    // not yet its verdict: the sender reads once more, waits on, and the
    // frame ends as usual on both sides.
    auto r = run_pair({PORT,
                       [] {
                           platform_set_ports(&after_last_bus);
                           const uint8_t data[3] = {7, 8, 9};
                           // Type, length, data and checksum: 9 bytes, two strobe changes each.
                           last_control_write = 2 * 9;
                           return text("sent %ld", frame_send(PORT, 2, data, 3, 91));
                       }},
                      {PORT, [] { return receive_report(); }});
    EXPECT_EQ(r.a, "sent 0");
    EXPECT_EQ(r.b, "result 0 type 2 length 3 datasum 0018");
}

}  // namespace
