// Link benchmarks over the virtual cable, two processes on one machine.
//
//   link_bench throughput [MB]   frames of 4096 bytes beside a bare nibble
//                                interlock on shared memory (before and
//                                after) and the same interlock over the cable
//   link_bench transfer [MB]     link_send loop against link_receive loop,
//                                counting the frames that stalled
//   link_bench interleaved [N]   N cycles of a bare block, a frame and a
//                                block over the cable, each against the
//                                bare block of its cycle
//   link_bench bare [KB]         the bare interlock alone, once, for
//                                scripts that set other runs against it
#include <algorithm>
#include <cmath>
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
#include "control/startup.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "platform/backend.h"
#include "platform/bus/virtual_cable.h"
#include "platform/pc/pc.h"
#include "platform/test_double.h"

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
// For `handover`: each unchanged load gives the processor away.
bool bare_yields = false;
inline void bare_wait(uint8_t level) {
    while ((bare_load(bare_other + BARE_CONTROL) & 1) != level) {
        if (bare_yields) sched_yield();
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
// the next.  A round whose two bare measurements differ by more than
// STEADY_WITHIN changed state in between and is left out.  The steady
// rounds fall into the host's states by their reference: a fast state at
// least twice as fast as the slowest rounds, and a slow one; for each,
// the medians of the rounds and the spread (lowest to highest).
constexpr double STEADY_WITHIN = 0.10;
constexpr double FAST_FROM = 2.0;

struct Rates {
    std::vector<double> bare, port, frames, small, port_ratio, frame_ratio, small_ratio;
    long failed = 0;
};

std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f", v.front(), v.back());
    return std::string(text);
}

void print_state(const char* state, const Rates& r) {
    if (r.bare.empty()) {
        std::printf("%s state: no steady round\n", state);
        return;
    }
    std::printf("%s state, %zu steady rounds: bare nibble interlock %.0f bytes/s (%.0f-%.0f)\n", state,
                r.bare.size(), median(r.bare), *std::min_element(r.bare.begin(), r.bare.end()),
                *std::max_element(r.bare.begin(), r.bare.end()));
    std::printf("  interlock over the cable: %.0f bytes/s (ratio %.3f, %s)\n", median(r.port),
                median(r.port_ratio), spread(r.port_ratio).c_str());
    std::printf("  frames of %u bytes:       %.0f bytes/s (ratio %.3f, %s; failed frames: %ld)\n", FRAME,
                median(r.frames), median(r.frame_ratio), spread(r.frame_ratio).c_str(), r.failed);
    std::printf("  small-file frames:        %.0f bytes/s of file data (ratio %.3f, %s)\n", median(r.small),
                median(r.small_ratio), spread(r.small_ratio).c_str());
}

int throughput(long megabytes) {
    pin_first = 0;
    const long rounds = std::max(1L, megabytes);
    const long total = 1024 * 1024;
    std::vector<uint8_t> data(FRAME);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
    std::vector<Round> all;
    for (long r = 0; r < rounds; ++r) all.push_back(throughput_round(total, data));
    const double last_bare = bare_rate(total, data);
    std::vector<double> references;
    std::vector<size_t> steady;
    for (size_t r = 0; r < all.size(); ++r) {
        const double after = r + 1 < all.size() ? all[r + 1].bare : last_bare;
        const double reference = (all[r].bare + after) / 2;
        references.push_back(reference);
        if (reference > 0 && std::abs(all[r].bare - after) <= STEADY_WITHIN * reference) steady.push_back(r);
    }
    // One line over all rounds, raw rates, for scripts (bench/compare.sh).
    std::vector<double> bare_all, frames_all, small_all;
    for (size_t r = 0; r < all.size(); ++r) {
        bare_all.push_back(references[r]);
        frames_all.push_back(all[r].frames);
        small_all.push_back(all[r].small);
    }
    std::printf("all rounds: bare %.0f frames %.0f small %.0f bytes/s (medians of %ld rounds of 1 MB)\n",
                median(bare_all), median(frames_all), median(small_all), rounds);
    std::printf("%zu steady rounds (bare interlock within %.0f%% before and after)\n", steady.size(),
                100 * STEADY_WITHIN);
    if (steady.empty()) return 0;
    double slowest = references[steady.front()];
    for (size_t r : steady) slowest = std::min(slowest, references[r]);
    Rates fast, slow;
    for (size_t r : steady) {
        const double reference = references[r];
        Rates& to = reference >= FAST_FROM * slowest ? fast : slow;
        to.bare.push_back(reference);
        to.port.push_back(all[r].port);
        to.frames.push_back(all[r].frames);
        to.small.push_back(all[r].small);
        to.port_ratio.push_back(all[r].port / reference);
        to.frame_ratio.push_back(all[r].frames / reference);
        to.small_ratio.push_back(all[r].small / reference);
        to.failed += all[r].failed;
    }
    if (!fast.bare.empty()) print_state("fast", fast);
    print_state(fast.bare.empty() ? "one" : "slow", slow);
    return 0;
}

// Interleaved: cycle after cycle of three blocks of 4096 bytes each, the
// bare interlock, one 4096-byte frame and the interlock over the cable,
// one right after the other between the same two processes, each timed by
// the receiver.  Each block is set against the bare block of its own
// cycle, a few milliseconds away: where the host changes the state of the
// two processors from second to second, rounds of 1 MB often straddle a
// change, cycles seldom.  The cycles fall into the host's states as the
// rounds of `throughput` do (by their bare block, against the tenth
// percentile); medians and spread (tenth to ninetieth percentile) per state.
int interleaved(long cycles) {
    pin_first = 0;
    std::vector<uint8_t> data(FRAME);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 1;
    bare_page = static_cast<uint8_t*>(page);
    constexpr int BLOCKS = 3;   // bare, frame, interlock over the cable
    std::string out = run(
        [&] {
            bare_take_end(0);
            meet();
            static uint8_t buffer[FRAME];
            uint16_t type, length;
            std::vector<double> seconds(static_cast<size_t>(cycles * BLOCKS));
            uint32_t sum = 0;
            long failed = 0;
            for (long c = 0; c < cycles; ++c) {
                for (int k = 0; k < BLOCKS; ++k) {
                    auto t0 = std::chrono::steady_clock::now();
                    if (k == 0) {
                        for (int i = 0; i < FRAME; ++i) sum += bare_listen();
                    } else if (k == 1) {
                        if (frame_receive(PORT, &type, buffer, &length, 91, FRAME) != 0) ++failed;
                    } else {
                        for (int i = 0; i < FRAME; ++i) sum += port_listen();
                    }
                    seconds[static_cast<size_t>(c * BLOCKS + k)] = seconds_since(t0);
                }
            }
            auto at = [&](long c, int k) { return seconds[static_cast<size_t>(c * BLOCKS + k)]; };
            std::vector<double> bare;
            for (long c = 0; c < cycles; ++c) bare.push_back(FRAME / at(c, 0));
            std::vector<double> sorted = bare;
            std::sort(sorted.begin(), sorted.end());
            const double slow_mark = sorted[sorted.size() / 10];
            std::vector<double> rate[2], frame[2], port[2];
            for (long c = 0; c < cycles; ++c) {
                const int state = bare[static_cast<size_t>(c)] >= FAST_FROM * slow_mark ? 0 : 1;
                rate[state].push_back(bare[static_cast<size_t>(c)]);
                frame[state].push_back(at(c, 0) / at(c, 1));
                port[state].push_back(at(c, 0) / at(c, 2));
            }
            auto deciles = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                char text[64];
                std::snprintf(text, sizeof text, "%.3f-%.3f", v[v.size() / 10], v[v.size() * 9 / 10]);
                return std::string(text);
            };
            std::string report;
            char line[256];
            for (int state = 0; state < 2; ++state) {
                if (rate[state].empty()) continue;
                const char* name = rate[1 - state].empty() ? "one" : state == 0 ? "fast" : "slow";
                std::snprintf(line, sizeof line,
                              "%s state, %zu cycles: bare nibble interlock %.0f bytes/s\n"
                              "  frames of %u bytes:       ratio %.3f (%s)\n"
                              "  interlock over the cable: ratio %.3f (%s)\n",
                              name, rate[state].size(), median(rate[state]), FRAME, median(frame[state]),
                              deciles(frame[state]).c_str(), median(port[state]), deciles(port[state]).c_str());
                report += line;
            }
            std::snprintf(line, sizeof line, "failed frames: %ld (check %u)\n", failed, sum & 1);
            return report + line;
        },
        [&] {
            bare_take_end(1);
            meet();
            for (long c = 0; c < cycles; ++c) {
                for (int i = 0; i < FRAME; ++i) bare_drive(data[static_cast<size_t>(i)]);
                frame_send(PORT, 6, data.data(), FRAME, 91);
                for (int i = 0; i < FRAME; ++i) port_drive(data[static_cast<size_t>(i)]);
            }
            return std::string();
        });
    munmap(page, 4096);
    std::printf("%ld cycles\n%s", cycles, out.c_str());
    return 0;
}

// The bare interlock with a yield at every unchanged load: on a single
// processor (`taskset -c N link_bench handover`) the most that any exchange
// of one level at a time can reach there, since each level waits for the
// other program to run.
int handover(long megabytes) {
    std::vector<uint8_t> data(FRAME);
    bare_yields = true;
    const double rate = bare_rate(std::max(1L, megabytes) * 1024 * 1024, data);
    std::printf("bare nibble interlock, yielding at every wait: %.0f bytes/s\n", rate);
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

// The bare interlock alone, `kb` kilobytes once (at least one), in bytes per
// second: the reference of a script that interleaves whole transfers with it.
int bare(long kb) {
    pin_first = 0;
    std::vector<uint8_t> data(FRAME);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
    std::printf("bare %.0f bytes/s\n", bare_rate(std::max(1L, kb) * 1024, data));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "throughput";
    long mb = argc > 2 ? std::atol(argv[2]) : (mode == "transfer" ? 64 : mode == "interleaved" ? 1000 : mode == "bare" ? 256 : 8);
    // Optional: the length of one pause turn in nanoseconds, to try others.
    if (argc > 3) pc_set_io_delay_turn_ns(std::atol(argv[3]));
    cable_name = "bench-" + std::to_string(getpid());
    int status = 2;
    if (mode == "throughput") status = throughput(mb);
    else if (mode == "transfer") status = transfer(mb);
    else if (mode == "interleaved") status = interleaved(mb);
    else if (mode == "bare") status = bare(mb);
    else if (mode == "handover") status = handover(mb);
    else std::fprintf(stderr, "usage: link_bench throughput|transfer [MB] [TURN_NS], link_bench interleaved [CYCLES], "
                              "link_bench bare [KB], link_bench handover [MB]\n");
    unlink(virtual_cable_path(cable_name.c_str()).c_str());
    return status;
}
