// A hand-made other side for the link tests, written from the wire alone
// and independent of frame_send and frame_receive: bytes driven nibble by
// nibble with the strobe interlock, bare loop pauses, the data lines left as
// they were while it listens.  All on RAW_PORT.
#pragma once

#include <cstdint>
#include <string>
#include <time.h>
#include <vector>

#include "platform/pc/pc.h"

constexpr uint16_t RAW_PORT = 0x378;

// printf into a string, for the reports of the two sides.
std::string text(const char* format, long a = 0, long b = 0, long c = 0, long d = 0);

// Leaves the processor for `ms` milliseconds.
void nap_ms(long ms);
// A pause of `turns` empty loop turns.
void bare_turns(unsigned turns);

// Reads the status register until `done` holds for a read, for at most
// `seconds`; true if it did.
template <typename Done>
bool read_until(Done done, double seconds) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        for (int i = 0; i < 1024; ++i)
            if (done(pc_inp(RAW_PORT + 1))) return true;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9 > seconds) return false;
    }
}

// Waits (20 s at most) until the other side's strobe shows `level`.
bool raw_wait(uint8_t level);
// Drives a byte; false if the other side stalled.  `turn`: the last byte
// before the other side drives, whose acknowledgement may be gone before
// this side looks (the other side's data lines then show its first nibble
// instead of what they showed).
bool raw_drive(uint8_t byte, bool turn = false);
// Listens for one byte; -1 if the other side stalled.
int raw_listen();

// A frame's bytes on the wire: type, length, data, checksum (plus
// `checksum_delta`, to spoil it).
std::vector<uint8_t> frame_bytes(uint16_t type, const std::vector<uint8_t>& data, int checksum_delta = 0);
// Sends the bytes as they are, `stall_ms` after the fourth, and reads the
// verdict: "verdict XXXX", "stalled" or "no verdict".
std::string raw_frame(const std::vector<uint8_t>& bytes, long stall_ms = 0);

// frame_receive on RAW_PORT into a buffer of `capacity`, reported as
// "result R type T length L datasum S", with " STORED PAST THE BUFFER"
// when it wrote beyond the capacity.
std::string receive_report(uint16_t capacity = 4096, uint16_t wait = 91);
