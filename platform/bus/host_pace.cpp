// Short scheduler turns for the programs that drive a cable.
#include "platform/bus/host_pace.h"

#include <cstdint>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The scheduler attributes of sched_setattr(2); glibc has no wrapper.
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

// 100 microseconds: with the time-sharing scheduler's custom slices, a
// task asking for a short slice is run again soon after others had theirs.
constexpr uint64_t SHORT_SLICE_NS = 100000;
// The host may let a short sleep run this much longer (its default is 50
// microseconds): a program that naps between reads of a cable must not
// sleep through a level the other side shows for 100.
constexpr unsigned long TIMER_SLACK_NS = 1000;

}  // namespace

void host_request_short_turns() {
    prctl(PR_SET_TIMERSLACK, TIMER_SLACK_NS, 0, 0, 0);
#ifdef SYS_sched_setattr
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_policy = 0;   // SCHED_OTHER
    attr.sched_nice = static_cast<int32_t>(nice(0));
    attr.sched_runtime = SHORT_SLICE_NS;
    syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}
