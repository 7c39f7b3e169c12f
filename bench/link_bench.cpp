// Link benchmarks over the virtual cable, two processes on one machine.
//
//   link_bench throughput [MB]   frames of 4096 bytes beside a bare nibble
//                                interlock on shared memory (before and
//                                after) and the same interlock over the cable
//   link_bench transfer [MB]     link_send loop against link_receive loop,
//                                counting the frames that stalled
#include <algorithm>
#include <atomic>
#include <chrono>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_cable.h"
#include "control/result_codes.h"
#include "control/startup.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/pc.h"
#include "platform/pc_internal.h"
#include "platform/test_double.h"
#include "platform/virtual_cable.h"

namespace {

constexpr uint16_t PORT = 0x378;
constexpr uint16_t FRAME = 4096;
std::string cable_name;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void plug() { bench_plug(cable_name, PORT, 0.0); }

// Both sides meet: each shows 0x0A and waits for the other's.
void meet() {
    pc_outp(PORT, 0x0A);
    while (((pc_inp(PORT + 1) >> 3) & 0x0F) != 0x0A) {
    }
    pc_io_delay(10000);
    pc_outp(PORT, 0);
}

// The same four strobe changes per byte and nothing else, through the
// program's ports (and so through the virtual cable's read and write path).
inline void port_wait(uint8_t level) {
    while (((pc_inp(PORT + 1) >> 7) & 1) != level) {
    }
}
void port_drive(uint8_t byte) {
    pc_outp(PORT, byte);
    pc_outp(PORT + 2, 1);
    port_wait(1);
    pc_outp(PORT, byte >> 4);
    pc_outp(PORT + 2, 0);
    port_wait(0);
}
uint8_t port_listen() {
    port_wait(1);
    uint8_t low = pc_inp(PORT + 1);
    pc_outp(PORT + 2, 1);
    port_wait(0);
    uint8_t high = pc_inp(PORT + 1);
    pc_outp(PORT + 2, 0);
    return static_cast<uint8_t>(((low & 0x78) >> 3) | ((high & 0x78) << 1));
}

// The bare interlock, the reference that nothing can beat: two ends of 16
// bytes in one shared page laid out as on the cable (data and control at 4
// and 5 of each end), written with plain stores and read with plain loads,
// spinning without a pause, a nap or a system call.  The page is mapped
// before the two sides are forked.
uint8_t* bare_page = nullptr;
constexpr size_t BARE_END[2] = {16, 32};
constexpr size_t BARE_DATA = 4, BARE_CONTROL = 5, BARE_MEET = 48;
size_t bare_own = 0, bare_other = 0;

uint8_t bare_load(size_t at) { return std::atomic_ref<uint8_t>(bare_page[at]).load(std::memory_order_acquire); }
void bare_store(size_t at, uint8_t v) { std::atomic_ref<uint8_t>(bare_page[at]).store(v, std::memory_order_release); }
inline void bare_wait(uint8_t level) {
    while ((bare_load(bare_other + BARE_CONTROL) & 1) != level) {
    }
}
void bare_take_end(int end) {
    bare_own = BARE_END[end];
    bare_other = BARE_END[1 - end];
    std::atomic_ref<uint8_t> meet(bare_page[BARE_MEET]);
    meet.fetch_add(1);
    while (meet.load() < 2) {
    }
}
void bare_drive(uint8_t byte) {
    bare_store(bare_own + BARE_DATA, byte);
    bare_store(bare_own + BARE_CONTROL, 1);
    bare_wait(1);
    bare_store(bare_own + BARE_DATA, static_cast<uint8_t>(byte >> 4));
    bare_store(bare_own + BARE_CONTROL, 0);
    bare_wait(0);
}
uint8_t bare_listen() {
    bare_wait(1);
    const uint8_t low = bare_load(bare_other + BARE_DATA);
    bare_store(bare_own + BARE_CONTROL, 1);
    bare_wait(0);
    const uint8_t high = bare_load(bare_other + BARE_DATA);
    bare_store(bare_own + BARE_CONTROL, 0);
    return static_cast<uint8_t>((low & 0x0F) | ((high & 0x0F) << 4));
}

// For the throughput comparison both runs put their two sides on the same
// two processors (-1: wherever the scheduler likes).
int pin_first = -1;


template <typename Side>
pid_t spawn(Side side, int out_fd, int nth) {
    pid_t pid = fork();
    if (pid == 0) {
        bench_pin_to(pin_first < 0 ? -1 : pin_first + nth);
        plug();
        std::string report = side();
        ssize_t n = write(out_fd, report.data(), report.size());
        (void)n;
        virtual_cable_bus.shutdown();
        _exit(0);
    }
    return pid;
}

std::string run(auto a, auto b) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pa = spawn(a, fds[1], 0);
    pid_t pb = spawn(b, -1, 1);
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pa, nullptr, 0);
    waitpid(pb, nullptr, 0);
    return out;
}

struct Round {
    double bare = 0, port = 0, frames = 0, small = 0;
    long failed = 0;
};

// The bare interlock on shared memory alone (bytes per second).
double bare_rate(long total, const std::vector<uint8_t>& data) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 0.0;
    bare_page = static_cast<uint8_t*>(page);
    std::string out = run(
        [&] {
            bare_take_end(0);
            uint32_t sum = 0;
            auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < total; ++i) sum += bare_listen();
            double s = seconds_since(t0);
            char r[128];
            std::snprintf(r, sizeof r, "%.0f %u", static_cast<double>(total) / s, sum);
            return std::string(r);
        },
        [&] {
            bare_take_end(1);
            for (long i = 0; i < total; ++i) bare_drive(data[static_cast<size_t>(i % FRAME)]);
            return std::string();
        });
    munmap(page, 4096);
    return std::atof(out.c_str());
}

// One round of each, `total` bytes each.
Round throughput_round(long total, const std::vector<uint8_t>& data) {
    Round round;
    const long frames = total / FRAME;
    round.bare = bare_rate(total, data);
    std::string ported = run(
        [&] {
            meet();
            uint32_t sum = 0;
            auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < total; ++i) sum += port_listen();
            double s = seconds_since(t0);
            char r[128];
            std::snprintf(r, sizeof r, "%.0f %u", static_cast<double>(total) / s, sum);
            return std::string(r);
        },
        [&] {
            meet();
            for (long i = 0; i < total; ++i) port_drive(data[static_cast<size_t>(i % FRAME)]);
            return std::string();
        });
    std::string framed = run(
        [&] {
            meet();
            static uint8_t buffer[FRAME];
            uint16_t type, length;
            long bad = 0;
            auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < frames; ++i)
                if (frame_receive(PORT, &type, buffer, &length, 91, FRAME) != 0) ++bad;
            double s = seconds_since(t0);
            char r[128];
            std::snprintf(r, sizeof r, "%.0f %ld", static_cast<double>(frames * FRAME) / s, bad);
            return std::string(r);
        },
        [&] {
            meet();
            for (long i = 0; i < frames; ++i) frame_send(PORT, 6, data.data(), FRAME, 91);
            return std::string();
        });
    // The frames of one small file of a tree, without the files: a 20-byte
    // request answered by a 2-byte reply, 1024 bytes of data, a 6-byte
    // request answered again.
    const long files = total / 1024 / 4;
    std::string small = run(
        [&] {
            meet();
            static uint8_t buffer[FRAME];
            uint16_t type, length;
            const uint8_t reply[2] = {0, 0};
            auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < files; ++i) {
                frame_receive(PORT, &type, buffer, &length, 91, FRAME);
                frame_send(PORT, 8, reply, 2, 91);
                frame_receive(PORT, &type, buffer, &length, 91, FRAME);
                frame_receive(PORT, &type, buffer, &length, 91, FRAME);
                frame_send(PORT, 8, reply, 2, 91);
            }
            double s = seconds_since(t0);
            char r[64];
            std::snprintf(r, sizeof r, "%.0f", static_cast<double>(files * 1024) / s);
            return std::string(r);
        },
        [&] {
            meet();
            static uint8_t buffer[FRAME];
            uint16_t type, length;
            for (long i = 0; i < files; ++i) {
                frame_send(PORT, 2, data.data(), 20, 91);
                frame_receive(PORT, &type, buffer, &length, 91, FRAME);
                frame_send(PORT, 3, data.data(), 1024, 91);
                frame_send(PORT, 4, data.data(), 6, 91);
                frame_receive(PORT, &type, buffer, &length, 91, FRAME);
            }
            return std::string();
        });
    round.port = std::atof(ported.c_str());
    round.frames = std::atof(framed.c_str());
    round.failed = std::atol(framed.substr(framed.find(' ') + 1).c_str());
    round.small = std::atof(small.c_str());
    return round;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of 1 MB each (at least one): each rate is set against the mean of
// the bare interlock measured right before and right after it, since the
// speed of two processors of a shared host can change from one second to
// the next; medians of the rounds, and the spread (lowest to highest).
int throughput(long megabytes) {
    pin_first = 0;
    const long rounds = std::max(1L, megabytes);
    const long total = 1024 * 1024;
    std::vector<uint8_t> data(FRAME);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
    std::vector<Round> all;
    for (long r = 0; r < rounds; ++r) all.push_back(throughput_round(total, data));
    const double last_bare = bare_rate(total, data);
    std::vector<double> bare, port, frames, small, port_ratio, frame_ratio, small_ratio;
    long failed = 0;
    for (size_t r = 0; r < all.size(); ++r) {
        const double reference = (all[r].bare + (r + 1 < all.size() ? all[r + 1].bare : last_bare)) / 2;
        bare.push_back(reference);
        port.push_back(all[r].port);
        frames.push_back(all[r].frames);
        small.push_back(all[r].small);
        port_ratio.push_back(all[r].port / reference);
        frame_ratio.push_back(all[r].frames / reference);
        small_ratio.push_back(all[r].small / reference);
        failed += all[r].failed;
    }
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.3f-%.3f", v.front(), v.back());
        return std::string(text);
    };
    std::printf("bare nibble interlock: %.0f bytes/s (median of %ld rounds of 1 MB, %.0f-%.0f)\n", median(bare),
                rounds, *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()));
    std::printf("interlock over the cable: %.0f bytes/s (ratio %.3f, %s)\n", median(port), median(port_ratio),
                spread(port_ratio).c_str());
    std::printf("frames of %u bytes:   %.0f bytes/s (failed frames: %ld)\n", FRAME, median(frames), failed);
    std::printf("ratio frames / bare:  %.3f (%s)\n", median(frame_ratio), spread(frame_ratio).c_str());
    std::printf("small-file frames:     %.0f bytes/s of file data (ratio %.3f, %s)\n", median(small),
                median(small_ratio), spread(small_ratio).c_str());
    return 0;
}

int transfer(long megabytes) {
    const long frames = megabytes * 1024 * 1024 / FRAME;
    std::string report = run(
        [&] {
            static uint8_t buffer[FRAME];
            uint16_t type = 0, length = 0;
            long failed = 0, out_of_order = 0, expected = 0, failed_in_a_row = 0;
            auto t0 = std::chrono::steady_clock::now();
            while (expected < frames) {
                int16_t r = link_receive(&type, buffer, &length, FRAME);
                if (r != 0) {
                    ++failed;
                    std::fprintf(stderr, "receiver: frame %ld: result %d\n", expected, r);
                    if ((r != ERR_CHECKSUM && r != ERR_TIMEOUT) || ++failed_in_a_row == 3) break;
                    continue;
                }
                failed_in_a_row = 0;
                long seq = 0;
                std::memcpy(&seq, buffer, sizeof seq);
                if (seq != expected) ++out_of_order;
                expected = seq + 1;
            }
            double s = seconds_since(t0);
            char r[256];
            std::snprintf(r, sizeof r,
                          "%ld frames in %.1f s (%.0f bytes/s); receiver: %u repetitions, %ld calls failed, "
                          "%ld frames lost or doubled",
                          frames, s, static_cast<double>(frames * FRAME) / s, link_retry_total, failed,
                          out_of_order);
            return std::string(r);
        },
        [&] {
            std::vector<uint8_t> data(FRAME, 0x5A);
            long failed = 0;
            for (long i = 0; i < frames; ++i) {
                std::memcpy(data.data(), &i, sizeof i);
                int16_t r = link_send(6, data.data(), FRAME);
                if (r != 0) {
                    ++failed;
                    std::fprintf(stderr, "sender: frame %ld: result %d\n", i, r);
                    if (r != ERR_CHECKSUM && r != ERR_TIMEOUT) break;
                }
            }
            std::fprintf(stderr, "sender: %u repetitions, %ld calls failed\n", link_retry_total, failed);
            return std::string();
        });
    std::printf("%s\n", report.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "throughput";
    long mb = argc > 2 ? std::atol(argv[2]) : (mode == "transfer" ? 64 : 8);
    // Optional: the length of one pause turn in nanoseconds, to try others.
    if (argc > 3) pc_set_io_delay_turn_ns(std::atol(argv[3]));
    cable_name = "bench-" + std::to_string(getpid());
    int status = 2;
    if (mode == "throughput") status = throughput(mb);
    else if (mode == "transfer") status = transfer(mb);
    else std::fprintf(stderr, "usage: link_bench throughput|transfer [MB]\n");
    unlink(("/dev/shm/kopel-cable-" + cable_name).c_str());
    return status;
}
