// Real-time scheduling around the frames on a real printer port.
#include "platform/bus/realtime.h"

#include <sched.h>
#include <sys/mman.h>

#include "platform/backend.h"

namespace {

// Above ordinary programs, below the system's own real-time threads.
constexpr int FRAME_PRIORITY = 10;

bool refused = false;    // the system said no once: not asked again
bool locked = false;
bool inside = false;
bool granted = false;
int previous_policy = SCHED_OTHER;
sched_param previous_param{};

}  // namespace

void realtime_frame(bool busy) {
    const PortBackend* ports = platform_ports();
    if (!ports || !ports->real || refused) return;
    if (busy && !inside) {
        previous_policy = sched_getscheduler(0);
        sched_getparam(0, &previous_param);
        sched_param param{};
        param.sched_priority = FRAME_PRIORITY;
        granted = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        if (!granted) {
            refused = true;
            return;
        }
        // A page fault in the middle of a frame would stall it as surely as
        // another program: the memory stays in place from the first frame on.
        if (!locked) locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
        inside = true;
    } else if (!busy && inside) {
        sched_setscheduler(0, previous_policy < 0 ? SCHED_OTHER : previous_policy, &previous_param);
        inside = false;
    }
}

bool realtime_granted() { return granted; }
