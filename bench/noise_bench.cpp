// Frames over a noisy virtual cable, two processes on one machine: how many
// arrive damaged but pass the frame check, how many are repeated.
//
//   noise_bench RATE [FRAMES] [SIZE]
//
// The sender sends FRAMES frames of SIZE bytes (default 2000 of 4096), each
// filled from a generator seeded with its number; the receiver checks every
// frame it accepted against the one it expected.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_cable.h"
#include "control/startup.h"
#include "link/connection.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "platform/backend.h"
#include "platform/bus/virtual_cable.h"
#include "platform/pc/pc.h"
#include "platform/test_double.h"

namespace {

constexpr uint16_t PORT = 0x378;
constexpr uint16_t MSG_TYPE = 3;
// This and noise are set in main before the forks, so both children start with the same values.
std::string cable_name;
double noise = 0.0;

void plug() { bench_plug(cable_name, PORT, noise); }

// Both processes work out a frame from its number alone, so no reference copy has to cross the
// cable. Each byte is the low byte of one xorshift step: number 0 gives the seed 12345, and its
// first byte is 0x7A.
void fill(uint32_t number, std::vector<uint8_t>& out) {
    uint32_t x = number * 2654435761u + 12345u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
}

std::string sender(long frames, uint16_t size) {
    std::vector<uint8_t> data(size);
    long failed = 0, other = 0;
    for (long k = 0; k < frames; ++k) {
        fill(static_cast<uint32_t>(k), data);
        // The loop goes on to the next number whatever the result, so a frame given up here is not
        // sent again and the receiver has to cope with the gap.
        int16_t r = link_send(MSG_TYPE, data.data(), size);
        if (r == ERR_CHECKSUM || r == ERR_TIMEOUT) ++failed;
        else if (r != 0) ++other;
    }
    char line[160];
    std::snprintf(line, sizeof line, "sender: repeats %u, given up %ld, other results %ld", link_retry_total, failed,
                  other);
    return line;
}

std::string receiver(long frames, uint16_t size) {
    std::vector<uint8_t> expected(size), next(size), got(size);
    long accepted = 0, damaged = 0, skipped = 0, failed = 0;
    long k = 0;
    std::string history, events;
    uint16_t retries_before = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (k < frames) {
        uint16_t type = 0, length = 0;
        int16_t r = link_receive(&type, got.data(), &length, size);
        if (r != 0) {
            history += std::to_string(r) + " ";
            ++failed;
            // The count runs over the whole call and is not reset by a good frame; the 51st
            // failure ends the loop, so a sender that has already finished cannot hold it here for
            // good.
            if (failed > 50) break;
            continue;
        }
        ++accepted;
        // The cast takes the difference modulo 65536, so it survives a wrap of the counter: from
        // 65530 to 4 is 10 repeats.
        const uint16_t retries = static_cast<uint16_t>(link_retry_total - retries_before);
        retries_before = link_retry_total;
        fill(static_cast<uint32_t>(k), expected);
        // The length is tested first because got is reused, and after a short frame its tail may
        // still hold bytes of an earlier one.
        if (length == size && std::memcmp(got.data(), expected.data(), size) == 0) {
            ++k;
            history.clear();
            continue;
        }
        char event[200];
        std::snprintf(event, sizeof event, "  frame %ld: length %u, %u repeats before, failures [%s]\n", k, length,
                      retries, history.c_str());
        events += event;
        history.clear();
        // The sender may have gone on to the next frame after a reply that
        // it misread as a success.
        fill(static_cast<uint32_t>(k + 1), next);
        // With 7 expected and 8 received, frame 7 counts as lost and 9 is expected next.
        if (length == size && std::memcmp(got.data(), next.data(), size) == 0) {
            ++skipped;
            k += 2;
            continue;
        }
        // Damaged means that the frame matched neither number k nor k + 1.
        ++damaged;
        ++k;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    char line[240];
    std::snprintf(line, sizeof line,
                  "receiver: accepted %ld, damaged but accepted %ld, frames lost %ld, repeats %u, given up %ld, "
                  "%.1f s\n",
                  accepted, damaged, skipped, link_retry_total, failed, s);
    return line + events;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: noise_bench RATE [FRAMES] [SIZE]\n");
        return 2;
    }
    noise = std::atof(argv[1]);
    long frames = argc > 2 ? std::atol(argv[2]) : 2000;
    auto size = static_cast<uint16_t>(argc > 3 ? std::atol(argv[3]) : 4096);
    // Named before the forks, so both children plug into the same cable, while a second bench
    // running beside this one gets another.
    cable_name = "noise-bench-" + std::to_string(getpid());
    int fds[2];
    if (pipe(fds) != 0) return 2;
    pid_t a = fork();
    if (a == 0) {
        plug();
        std::string report = receiver(frames, size);
        // A single write of up to PIPE_BUF bytes is not mixed with the other child's report.
        ssize_t n = write(fds[1], report.data(), report.size());
        (void)n;
        virtual_cable_bus.shutdown();
        // _exit runs no destructors or exit handlers of the state copied from the parent, hence
        // the explicit shutdown before it.
        _exit(0);
    }
    pid_t b = fork();
    if (b == 0) {
        plug();
        std::string report = sender(frames, size) + "\n";
        ssize_t n = write(fds[1], report.data(), report.size());
        (void)n;
        virtual_cable_bus.shutdown();
        _exit(0);
    }
    // The read loop ends only when every write end is closed; with the parent's own still open it
    // would wait forever.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // Reaped only after the pipe is drained, since a child blocked on a full pipe could not exit.
    waitpid(a, nullptr, 0);
    waitpid(b, nullptr, 0);
    std::printf("noise %g, %ld frames of %u bytes\n%s", noise, frames, size, out.c_str());
    unlink(virtual_cable_path(cable_name.c_str()).c_str());
    return 0;
}
