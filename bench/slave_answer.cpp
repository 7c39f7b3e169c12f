// How late the cable test's slave answers a change after a rest, on the
// real-port path: the slave runs through the ppdev backend on machine 1 of
// the ppdev stand-in (tests/support/ppdev_standin.h); this program, as the
// other computer, rests, changes one of machine 0's lines and times until
// the slave's copy of it shows on machine 1's outputs.
//   usage: slave_answer [SAMPLES] [REST_MS] [ACCESS_NS]   (default 20 3000 1500)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "control/startup.h"
#include "link/cable_test.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/bus/parport.h"
#include "platform/test_double.h"
#include "ppdev_standin.h"
#include "tui/window.h"

namespace {

double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void run_slave(const std::string& dir, long access_ns) {
    test_platform_reset();
    parport_set_ops(ppdev_standin_ops(dir.c_str(), 1, StandinWiring::strobe_to_busy, access_ns));
    char error[512];
    const std::string device = dir + "/pc1/parport0";
    if (parport_attach(0x378, device.c_str(), error, sizeof error) != 0) {
        std::fprintf(stderr, "slave_answer: %s\n", error);
        _exit(1);
    }
    platform_set_ports(&parport_bus);
    platform_set_ticks(&clock_ticks);
    platform_set_console(&memory_console);
    win_init();
    settings_defaults(settings);
    ports_init();
    tick_timers_init();
    cable_test_slave();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 20;
    const long rest_ms = argc > 2 ? std::atol(argv[2]) : 3000;
    const long access_ns = argc > 3 ? std::atol(argv[3]) : 1500;
    char dir[] = "/tmp/kopel-slave-answer-XXXXXX";
    if (!mkdtemp(dir) || ppdev_standin_create(dir, 0x378) != 0) {
        std::fprintf(stderr, "slave_answer: no stand-in\n");
        return 1;
    }
    const pid_t slave = fork();
    if (slave == 0) run_slave(dir, access_ns);
    std::vector<double> late;
    uint8_t level = 0x0F;
    for (int i = 0; i < samples; ++i) {
        timespec rest{rest_ms / 1000, (rest_ms % 1000) * 1000000L};
        nanosleep(&rest, nullptr);
        level ^= 0x01;
        ppdev_standin_drive(dir, 0, level, 0);
        const double t0 = now_ms();
        double t = t0;
        for (;;) {
            uint8_t data = 0, control = 0;
            ppdev_standin_lines(dir, 1, data, control);
            t = now_ms();
            if ((data & 0x0F) == level || t - t0 > 2000) break;
        }
        late.push_back(t - t0);
        std::printf("%.1f%s", t - t0, i + 1 < samples ? " " : "\n");
        std::fflush(stdout);
    }
    kill(slave, SIGKILL);
    waitpid(slave, nullptr, 0);
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    const size_t over_tick = static_cast<size_t>(std::count_if(late.begin(), late.end(), [](double ms) { return ms > 54.9; }));
    std::printf("slave answer after %ld ms rest, %ld ns an access, %d samples: min %.1f median %.1f max %.1f ms, %zu above a tick\n",
                rest_ms, access_ns, samples, sorted.front(), sorted[sorted.size() / 2], sorted.back(), over_tick);
    const std::string rm = std::string("rm -rf '") + dir + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
