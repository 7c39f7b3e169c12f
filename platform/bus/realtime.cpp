// Real-time scheduling around the frames on a cable that carries levels
// alone: a real printer port, and the plain virtual cable.
#include "platform/bus/realtime.h"

#include <csignal>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "platform/backend.h"

namespace {

// Above ordinary programs, below the system's own real-time threads.
constexpr int FRAME_PRIORITY = 10;
// The watchdog: the processor time a frame may spend at real-time priority
// without sleeping once, in microseconds.  The waits of a frame nap when
// the other side shows nothing new for a while (a real port after 100 ms,
// the plain cable after about half a millisecond), so only a fault would
// spin this long; the kernel then sends SIGXCPU and the frame goes on at
// ordinary priority, leaving the processor to everybody else.
constexpr rlim_t SPIN_LIMIT_US = 250000;

bool refused = false;    // the system said no once: not asked again
bool locked = false;
bool inside = false;
bool granted = false;
bool watched = false;    // the watchdog is set up
int previous_policy = SCHED_OTHER;
sched_param previous_param{};
struct sigaction before_watchdog {};
volatile sig_atomic_t demoted = 0;

// SIGXCPU: at real-time priority it is the watchdog's (RLIMIT_RTTIME),
// which sends the program back to its ordinary priority; any other goes to
// the handler that was there before.
void on_cpu_limit(int signal_number, siginfo_t* info, void* context) {
    if (inside && !demoted) {
        sched_setscheduler(0, previous_policy < 0 ? SCHED_OTHER : previous_policy, &previous_param);
        demoted = 1;
        return;
    }
    if (before_watchdog.sa_flags & SA_SIGINFO) {
        if (before_watchdog.sa_sigaction) before_watchdog.sa_sigaction(signal_number, info, context);
    } else if (before_watchdog.sa_handler == SIG_DFL) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
    } else if (before_watchdog.sa_handler != SIG_IGN && before_watchdog.sa_handler) {
        before_watchdog.sa_handler(signal_number);
    }
}

// The watchdog for one frame: the limit in force while it runs at
// real-time priority, and the one before it given back afterwards (a child
// program inherits the limits).
rlimit limit_before{};
bool limited = false;

void watchdog(bool on) {
    if (on) {
        if (!watched) {
            watched = true;
            struct sigaction sa {};
            sa.sa_sigaction = on_cpu_limit;
            sa.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&sa.sa_mask);
            if (sigaction(SIGXCPU, &sa, &before_watchdog) != 0) return;
        }
        if (getrlimit(RLIMIT_RTTIME, &limit_before) != 0) return;
        rlimit limit = limit_before;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > SPIN_LIMIT_US) limit.rlim_cur = SPIN_LIMIT_US;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max;
        limited = setrlimit(RLIMIT_RTTIME, &limit) == 0;
    } else if (limited) {
        setrlimit(RLIMIT_RTTIME, &limit_before);
        limited = false;
    }
}

bool frames_lose_brief_levels(const PortBackend* ports) {
    return ports->real || (ports->levels_only && ports->levels_only());
}

}  // namespace

void realtime_frame(bool busy) {
    const PortBackend* ports = platform_ports();
    if (!ports || refused) return;
    if (busy && !inside) {
        if (!frames_lose_brief_levels(ports)) return;
        previous_policy = sched_getscheduler(0);
        sched_getparam(0, &previous_param);
        sched_param param{};
        param.sched_priority = FRAME_PRIORITY;
        demoted = 0;
        inside = true;
        watchdog(true);
        granted = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        if (!granted) {
            inside = false;
            watchdog(false);
            refused = true;
            return;
        }
        // A page fault in the middle of a frame would stall it as surely as
        // another program: on a real port the memory stays in place from the
        // first frame on.  (A cable in memory has its page in use anyway.)
        if (ports->real && !locked) locked = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
    } else if (!busy && inside) {
        sched_setscheduler(0, previous_policy < 0 ? SCHED_OTHER : previous_policy, &previous_param);
        inside = false;
        watchdog(false);
    }
}

bool realtime_granted() { return granted; }

bool realtime_demoted() { return demoted != 0; }
