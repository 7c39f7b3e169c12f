// How long a program that spins is kept off its processor: the measure
// behind the pauses on a plain cable and a real port.  A level the other
// computer shows for less than the longest such gap can be missed.
//
//   offcpu_gaps SECONDS [rt]
//
// Spins on the monotonic clock for SECONDS and counts the gaps between two
// reads over 20, 50, 100, 200, 500 microseconds, 1, 5 and 20 milliseconds,
// per second, with the longest.  With `rt` it runs at the real-time
// priority a frame on a real port gets (SCHED_FIFO 10, memory locked), where
// the system allows it.  Pin it with taskset beside the load to be measured.
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: offcpu_gaps SECONDS [rt]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const bool rt = argc > 2 && std::strcmp(argv[2], "rt") == 0;
    bool granted = false;
    if (rt) {
        sched_param param{};
        param.sched_priority = 10;
        granted = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        if (granted) mlockall(MCL_CURRENT | MCL_FUTURE);
    }
    constexpr long long LIMITS_US[] = {20, 50, 100, 200, 500, 1000, 5000, 20000};
    constexpr int KINDS = sizeof LIMITS_US / sizeof LIMITS_US[0];
    long long counts[KINDS] = {};
    long long longest = 0;
    const long long start = now_ns();
    const long long end = start + static_cast<long long>(seconds * 1e9);
    long long last = start;
    for (;;) {
        const long long now = now_ns();
        if (now >= end) break;
        const long long gap = now - last;
        last = now;
        if (gap > longest) longest = gap;
        for (int k = 0; k < KINDS && gap > LIMITS_US[k] * 1000; ++k) ++counts[k];
    }
    std::printf("%s%s: per second, gaps over", rt ? "real-time" : "ordinary", rt && !granted ? " (not allowed, ordinary)" : "");
    for (int k = 0; k < KINDS; ++k) {
        if (LIMITS_US[k] >= 1000)
            std::printf(" %lld ms %.1f", LIMITS_US[k] / 1000, counts[k] / seconds);
        else
            std::printf(" %lld us %.1f", LIMITS_US[k], counts[k] / seconds);
    }
    std::printf("; longest %.0f us\n", longest / 1000.0);
    return 0;
}
