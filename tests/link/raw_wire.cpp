/*
 * Plays one side of the link directly on the port registers, so that the frame code can be tested
 * against it. Bytes laid out by frame_bytes go out through raw_frame, which drives each one, then
 * turns round and listens for a two-byte verdict. For the opposite direction, receive_report runs
 * frame_receive and puts the outcome into text. A strobe wait that runs out passes up as false, -1
 * or a short report.
 */
#include "raw_wire.h"

#include <cstdio>
#include <cstring>

#include "link/frame.h"

std::string text(const char* format, long a, long b, long c, long d) {
    char buf[256];
    std::snprintf(buf, sizeof buf, format, a, b, c, d);
    return buf;
}

void nap_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

void bare_turns(unsigned turns) {
    // The empty asm statement keeps the compiler from removing the loop.
    for (unsigned i = 0; i < turns; ++i) asm volatile("" ::: "memory");
}

bool raw_wait(uint8_t level) {
    return read_until([level](uint8_t status) { return ((status >> 7) & 1) == level; }, 20);
}

bool raw_drive(uint8_t byte, bool turn) {
    pc_outp(RAW_PORT, byte);
    pc_outp(RAW_PORT + 2, 1);
    if (!raw_wait(1)) return false;
    const uint8_t held = pc_inp(RAW_PORT + 1) & 0x78;
    pc_outp(RAW_PORT, byte >> 4);
    pc_outp(RAW_PORT + 2, 0);
    if (!turn) return raw_wait(0);
    return read_until([held](uint8_t s) { return (s & 0x80) == 0 || (s & 0x78) != held; }, 20);
}

int raw_listen() {
    if (!raw_wait(1)) return -1;
    uint8_t low = pc_inp(RAW_PORT + 1);
    pc_outp(RAW_PORT + 2, 1);
    if (!raw_wait(0)) return -1;
    uint8_t high = pc_inp(RAW_PORT + 1);
    pc_outp(RAW_PORT + 2, 0);
    // Each nibble arrives in bits 3 to 6: low 0x28 gives 5, high 0x50 gives 0xA0, together 0xA5.
    return ((low & 0x78) >> 3) | ((high & 0x78) << 1);
}

std::vector<uint8_t> frame_bytes(uint16_t type, const std::vector<uint8_t>& data, int checksum_delta) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 6);
    for (uint8_t b : {uint8_t(type), uint8_t(type >> 8), uint8_t(data.size()), uint8_t(data.size() >> 8)})
        out.push_back(b);
    for (uint8_t b : data) out.push_back(b);
    uint16_t sum = 0;
    // The sum covers type, length and data and wraps at 16 bits. Type 1 with the single byte 5
    // gives 1 + 1 + 5 = 7, sent as 07 00.
    for (uint8_t b : out) sum = uint16_t(sum + b);
    sum = uint16_t(sum + checksum_delta);
    out.push_back(uint8_t(sum));
    out.push_back(uint8_t(sum >> 8));
    return out;
}

std::string raw_frame(const std::vector<uint8_t>& bytes, long stall_ms) {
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

std::string receive_report(uint16_t capacity, uint16_t wait) {
    static uint8_t buffer[4096 + 16];
    std::memset(buffer, 0xAA, sizeof buffer);
    uint16_t type = 0, length = 0;
    int16_t result = frame_receive(RAW_PORT, &type, buffer, &length, wait, capacity);
    uint16_t sum = 0;
    // The reported length may exceed the capacity, so the sum stops at whichever comes first.
    for (int i = 0; i < length && i < capacity; ++i) sum = uint16_t(sum + buffer[i]);
    bool guard = true;
    for (size_t i = capacity; i < sizeof buffer; ++i) guard = guard && buffer[i] == 0xAA;
    return text("result %ld type %ld length %ld", result, type, length) + text(" datasum %04lX", sum) +
           (guard ? "" : " STORED PAST THE BUFFER");
}
