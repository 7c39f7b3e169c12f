// Real-time scheduling around the frames on a cable that carries levels
// alone: a real printer port, and the plain virtual cable.
#include "platform/bus/realtime.h"

#include <csignal>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>

#include "platform/backend.h"

namespace {

// Above ordinary programs, below the system's own real-time threads.
constexpr int FRAME_PRIORITY = 10;
// The watchdog: the processor time one frame may spend at real-time
// priority.  The waits of a frame nap when the other side shows nothing
// new for a while (a real port after 100 ms, the plain cable after about
// half a millisecond), so that whatever else needs the processor gets it;
// only a fault would keep a frame on it this long.  The frame then goes on
// at ordinary priority.  A timer on the program's own processor time
// (CLOCK_THREAD_CPUTIME_ID), set when a frame begins and taken back when
// it ends, sends SIGXCPU.
constexpr long SPIN_LIMIT_NS = 1000000000L;

bool refused = false;    // the system said no once: not asked again
bool locked = false;
volatile sig_atomic_t inside = 0;
bool granted = false;
bool watched = false;    // the watchdog's timer is made
timer_t watchdog_timer{};
int previous_policy = SCHED_OTHER;
sched_param previous_param{};
struct sigaction before_watchdog {};
volatile sig_atomic_t demoted = 0;

// SIGXCPU: from the watchdog's timer in a frame at real-time priority it
// sends the program back to its ordinary priority; any other goes to the
// handler that was there before (a limit of processor time is the end).
void on_cpu_limit(int signal_number, siginfo_t* info, void* context) {
    if (info && info->si_code == SI_TIMER) {
        if (inside && !demoted) {
            sched_setscheduler(0, previous_policy < 0 ? SCHED_OTHER : previous_policy, &previous_param);
            demoted = 1;
        }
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

// Sets the watchdog for one frame (on) or takes it back.
void watchdog(bool on) {
    if (on && !watched) {
        watched = true;
        struct sigaction sa {};
        sa.sa_sigaction = on_cpu_limit;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGXCPU, &sa, &before_watchdog) != 0) return;
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGXCPU;
        if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &watchdog_timer) != 0) {
            sigaction(SIGXCPU, &before_watchdog, nullptr);
            return;
        }
    }
    if (!watched) return;
    itimerspec when{};
    if (on) when.it_value = {SPIN_LIMIT_NS / 1000000000L, SPIN_LIMIT_NS % 1000000000L};
    timer_settime(watchdog_timer, 0, &when, nullptr);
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
        inside = 1;
        watchdog(true);
        granted = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        if (!granted) {
            inside = 0;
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
        inside = 0;
        watchdog(false);
    }
}

bool realtime_granted() { return granted; }

bool realtime_demoted() { return demoted != 0; }
