// Real-time scheduling around a frame: only on a real port, only where the
// system allows it, and given back afterwards.
#include <gtest/gtest.h>

#include <sched.h>

#include "platform/backend.h"
#include "platform/bus/parport.h"
#include "platform/bus/realtime.h"

namespace {

TEST(Realtime, OnlyARealPortRunsItsFramesAtRealTimePriorityAndGivesItBack) {
    const int before = sched_getscheduler(0);
    platform_set_ports(&empty_bus);
    realtime_frame(true);
    EXPECT_EQ(sched_getscheduler(0), before);
    realtime_frame(false);

    // The port table says whether its ports are real, whichever table it is.
    PortBackend real_in_memory = empty_bus;
    real_in_memory.real = true;
    for (const PortBackend* real : {&parport_bus, static_cast<const PortBackend*>(&real_in_memory)}) {
        platform_set_ports(real);
        realtime_frame(true);
        // Granted (root, CAP_SYS_NICE or RLIMIT_RTPRIO) or quietly not.
        EXPECT_EQ(sched_getscheduler(0), realtime_granted() ? SCHED_FIFO : before);
        realtime_frame(false);
        EXPECT_EQ(sched_getscheduler(0), before);
    }
    platform_set_ports(nullptr);
}

}  // namespace
