// Real-time scheduling around a frame: on a real port and on a plain
// virtual cable, only where the system allows it, given back afterwards,
// and never longer than the watchdog allows a spin without a sleep.
#include <gtest/gtest.h>

#include <sched.h>
#include <string>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/bus/parport.h"
#include "platform/bus/realtime.h"
#include "platform/bus/virtual_cable.h"
#include "platform/base/clock.h"
#include "platform/host/host.h"

namespace {

bool levels_alone() { return true; }

TEST(Realtime, FramesOnACableOfLevelsAloneRunAtRealTimePriorityAndGiveItBack) {
    const int before = sched_getscheduler(0);
    struct Case {
        const char* what;
        bool plain;   // a virtual cable: plain or not
        bool real;    // else a table: real or of levels alone
        bool levels;
        bool raised;
    };
    const Case cases[] = {
        {"a bus in memory", false, false, false, false},
        {"a real port's table", false, true, false, true},
        {"a table of levels alone", false, false, true, true},
    };
    for (const Case& k : cases) {
        PortBackend table = empty_bus;
        table.real = k.real;
        if (k.levels) table.levels_only = levels_alone;
        platform_set_ports(&table);
        realtime_frame(true);
        // Granted (root, CAP_SYS_NICE or RLIMIT_RTPRIO) or quietly not.
        EXPECT_EQ(sched_getscheduler(0), k.raised && realtime_granted() ? SCHED_FIFO : before) << k.what;
        realtime_frame(false);
        EXPECT_EQ(sched_getscheduler(0), before) << k.what;
    }
    platform_set_ports(&parport_bus);
    realtime_frame(true);
    EXPECT_EQ(sched_getscheduler(0), realtime_granted() ? SCHED_FIFO : before) << "the ppdev backend";
    realtime_frame(false);

    // The virtual cable: a plain end carries levels alone, an end that
    // passes frames (and may share its processor with the other end's
    // program) does not.
    for (bool plain : {false, true}) {
        const std::string name = "rt-" + std::to_string(getpid()) + (plain ? "-plain" : "-kept");
        char error[256] = "";
        ASSERT_EQ(virtual_cable_open(name.c_str(), 0x378, 0.0, error, sizeof error, plain), 0) << error;
        platform_set_ports(&virtual_cable_bus);
        realtime_frame(true);
        EXPECT_EQ(sched_getscheduler(0), plain && realtime_granted() ? SCHED_FIFO : before) << "plain " << plain;
        realtime_frame(false);
        EXPECT_EQ(sched_getscheduler(0), before);
        virtual_cable_bus.shutdown();
        unlink(virtual_cable_path(name.c_str()).c_str());
    }
    EXPECT_FALSE(virtual_cable_bus.levels_only()) << "unplugged";
    platform_set_ports(nullptr);
}

TEST(Realtime, AFrameThatSpinsWithoutSleepingIsSentBackToOrdinaryPriority) {
    const int before = sched_getscheduler(0);
    PortBackend table = empty_bus;
    table.levels_only = levels_alone;
    platform_set_ports(&table);
    realtime_frame(true);
    if (!realtime_granted()) {
        realtime_frame(false);
        platform_set_ports(nullptr);
        GTEST_SKIP() << "real-time priority is not allowed here";
    }
    ASSERT_EQ(sched_getscheduler(0), SCHED_FIFO);
    // A spin that never sleeps, as a fault in a wait would: the watchdog
    // ends its real-time priority after a second of processor time (the
    // test gives it three).
    const long long start = host_monotonic_ns();
    while (!realtime_demoted() && host_monotonic_ns() - start < 3000000000LL) {
    }
    const long long spun_ms = (host_monotonic_ns() - start) / 1000000;
    EXPECT_TRUE(realtime_demoted()) << "spun " << spun_ms << " ms at real-time priority";
    EXPECT_EQ(sched_getscheduler(0), before);
    EXPECT_LT(spun_ms, 2000);
    realtime_frame(false);
    EXPECT_EQ(sched_getscheduler(0), before);
    // The next frame is raised again, and starts with a clean count.
    realtime_frame(true);
    EXPECT_EQ(sched_getscheduler(0), SCHED_FIFO);
    EXPECT_FALSE(realtime_demoted());
    realtime_frame(false);
    platform_set_ports(nullptr);
}

TEST(Realtime, FramesBackToBackKeepTheirPriorityHoweverLongTheyGoOn) {
    // A transfer at full speed: frame after frame with no sleep between
    // them, more processor time in all than the watchdog gives one frame.
    PortBackend table = empty_bus;
    table.levels_only = levels_alone;
    platform_set_ports(&table);
    int demoted = 0;
    for (int frame = 0; frame < 30; ++frame) {
        realtime_frame(true);
        const long long start = host_monotonic_ns();
        while (host_monotonic_ns() - start < 50000000LL) {
        }
        if (realtime_demoted()) ++demoted;
        realtime_frame(false);
    }
    platform_set_ports(nullptr);
    EXPECT_EQ(demoted, 0) << "frames sent back to ordinary priority in 1.5 s of frames";
}

}  // namespace
