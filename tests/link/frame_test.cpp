// Frames between two programs on a virtual cable, both sides running for
// real.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "cable_pair.h"
#include "control/result_codes.h"
#include "link/frame.h"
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

// A hand-made driving side, independent of frame_send: drives bytes with
// the strobe interlock and listens for the reply word.
bool raw_wait(uint8_t level) {
    for (long i = 0; i < 200000000L; ++i)
        if (((pc_inp(PORT + 1) >> 7) & 1) == level) return true;
    return false;
}
bool raw_drive(uint8_t byte) {
    pc_outp(PORT, byte);
    pc_outp(PORT + 2, 1);
    if (!raw_wait(1)) return false;
    pc_outp(PORT, byte >> 4);
    pc_outp(PORT + 2, 0);
    return raw_wait(0);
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
// Sends the bytes as they are and returns the reply word.
std::string raw_frame(std::vector<uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (!raw_drive(b)) return "stalled";
    int low = raw_listen(), high = raw_listen();
    if (low < 0 || high < 0) return "no reply";
    return text("reply %04lX", low | (high << 8));
}

std::vector<uint8_t> frame_bytes(uint16_t type, const std::vector<uint8_t>& data, int checksum_delta = 0) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 6);
    for (uint8_t b : {uint8_t(type), uint8_t(type >> 8), uint8_t(data.size()), uint8_t(data.size() >> 8)}) out.push_back(b);
    for (uint8_t b : data) out.push_back(b);
    uint16_t sum = 0;
    for (uint8_t b : out) sum = uint16_t(sum + b);
    sum = uint16_t(sum + checksum_delta);
    out.push_back(uint8_t(sum));
    out.push_back(uint8_t(sum >> 8));
    return out;
}

std::string receive_report(uint16_t capacity = 4096, uint16_t wait = 91) {
    static uint8_t buffer[4096 + 16];
    std::memset(buffer, 0xAA, sizeof buffer);
    uint16_t type = 0, length = 0;
    int16_t result = frame_receive(PORT, &type, buffer, &length, wait, capacity);
    uint16_t sum = 0;
    for (int i = 0; i < length && i < capacity; ++i) sum = uint16_t(sum + buffer[i]);
    bool guard = true;
    for (size_t i = capacity; i < sizeof buffer; ++i) guard = guard && buffer[i] == 0xAA;
    return text("result %ld type %ld length %ld", result, type, length) + text(" datasum %04lX", sum) +
           (guard ? "" : " STORED PAST THE BUFFER");
}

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
            EXPECT_EQ(r.a, delta == 0 ? "reply 0000" : "reply FFFD") << "type " << c.type;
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

}  // namespace
