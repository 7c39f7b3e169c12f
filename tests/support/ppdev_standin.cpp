// The ppdev stand-in: two machines' ports in a shared file, the kernel's
// claiming rules, its /proc/sys/dev/parport entries.
#include "ppdev_standin.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Port {
    std::atomic<uint8_t> data;
    std::atomic<uint8_t> control;
    std::atomic<int32_t> holder;   // the pid that has claimed it, 0 none
};
// The levels a machine's program wrote, with when the other machine sees them.
struct Written {
    std::atomic<long> at_ns;
    std::atomic<uint8_t> data, control;
};
constexpr uint32_t HISTORY = 256;
struct Machine {
    std::atomic<int32_t> lock;     // ppdev's one lock: the pid inside an ioctl, 0 none
    Port port;
    std::atomic<long> lag_ns;      // how late its outputs reach the other machine
    std::atomic<int32_t> lag_once; // 1: only the first write after a rest is late
    std::atomic<long> written_ns;  // when it last wrote
    std::atomic<uint32_t> newest;  // the latest entry of `history`
    Written history[HISTORY];
    std::atomic<int32_t> cabled;   // 1: `inputs` says what drives its inputs
    int8_t inputs[5];
};
struct Shared {
    Machine pc[2];
};
constexpr size_t SHARED_SIZE = 16384;
static_assert(sizeof(Shared) <= SHARED_SIZE);

enum class Kind { port, no_port, printer };
struct Device {
    int machine;
    Kind kind;
    bool claimed;
};

// Function-local, so that a program may set the stand-in up from a global
// constructor of its own, before this file's globals would be built.
struct State {
    std::string root;
    int machine = 0;
    StandinWiring wiring = StandinWiring::strobe_to_busy;
    long access_ns = 0;
    std::string proc_dir;
    Shared* shared = nullptr;
    std::map<int, Device> devices;
    std::atomic<unsigned long> accesses{0};
};
State& state() {
    static State s;
    return s;
}

Shared* map_shared(const std::string& dir) {
    const int fd = open((dir + "/cable").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, SHARED_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Shared*>(p);
}

bool alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

void spend(long ns) {
    const long end = now_ns() + ns;
    while (now_ns() < end) {
    }
}

// The kernel's word for the port's active device, replaced whole.
void write_active(int machine, const char* name) {
    const std::string dir = state().root + "/pc" + std::to_string(machine) + "/proc/parport0/devices";
    const std::string tmp = dir + "/.active";
    if (FILE* f = std::fopen(tmp.c_str(), "we")) {
        std::fprintf(f, "%s\n", name);
        std::fclose(f);
        rename(tmp.c_str(), (dir + "/active").c_str());
    }
}

// Inside an ioctl signals wait, as they do while a program is in the
// kernel; a sleep lets them in (and is ended by one: true), as the
// kernel's interruptible sleeps do.
sigset_t caller_mask;
bool sleep_us(long us) {
    timespec ts{0, us * 1000};
    return ppoll(nullptr, 0, &ts, &caller_mask) != 0 && errno == EINTR;
}

// ppdev's lock: uninterruptible, as the kernel's mutex is.  A signal that
// arrives meanwhile stays pending in the kernel, where the sleep of a claim
// then ends at once: true when one arrived.
bool lock(Machine& m) {
    const int32_t self = getpid();
    bool signalled = false;
    for (;;) {
        int32_t held = 0;
        if (m.lock.compare_exchange_strong(held, self)) return signalled;
        if (held == self) return signalled;
        if (!alive(held) && m.lock.compare_exchange_strong(held, self)) return signalled;
        if (sleep_us(20)) signalled = true;
    }
}
void unlock(Machine& m) { m.lock.store(0); }

// A rest long enough that the next write is late, for a lag of the first
// write only.
constexpr long LAG_REST_NS = 1000000000;

// Notes what a machine's port drives now, for the other machine's lagging
// view: seen `lag_ns` later, never before what was written earlier.
void record(Machine& m) {
    const long now = now_ns();
    const uint32_t newest = m.newest.load();
    long seen = now;
    if (m.lag_ns.load() != 0 && (m.lag_once.load() == 0 || now - m.written_ns.load() >= LAG_REST_NS))
        seen = now + m.lag_ns.load();
    seen = std::max(seen, m.history[newest % HISTORY].at_ns.load());
    m.written_ns.store(now);
    const uint32_t next = newest + 1;
    Written& w = m.history[next % HISTORY];
    w.at_ns.store(seen);
    w.data.store(m.port.data.load());
    w.control.store(m.port.control.load());
    m.newest.store(next);
}

// What machine `m` drives as the other machine sees it now.
void driven(const Machine& m, uint8_t& data, uint8_t& control) {
    data = m.port.data.load();
    control = m.port.control.load();
    if (m.lag_ns.load() == 0) return;
    const long then = now_ns();
    const uint32_t newest = m.newest.load();
    for (uint32_t k = 0; k < HISTORY; ++k) {
        const Written& w = m.history[(newest - k) % HISTORY];
        if (w.at_ns.load() <= then || k == HISTORY - 1) {
            data = w.data.load();
            control = w.control.load();
            return;
        }
    }
}

// One input as a port reads it: `from` one of the other side's outputs or
// no wire; Busy (status bit 7) is inverted by the port, as is the Strobe output.
int input_bit(int8_t from, bool busy, uint8_t data, uint8_t control) {
    int pin = 1;   // an open input floats high
    if (from == STANDIN_STROBE) pin = (control & 1) ^ 1;
    else if (from >= STANDIN_D0 && from <= STANDIN_D0 + 7) pin = (data >> (from - STANDIN_D0)) & 1;
    return busy ? pin ^ 1 : pin;
}

uint8_t status_of(int machine) {
    const Machine& from = state().shared->pc[1 - machine];
    uint8_t data = 0, control = 0;
    driven(from, data, control);
    const Machine& self = state().shared->pc[machine];
    if (self.cabled.load() == 1) {
        uint8_t status = 0x07;
        for (int i = 0; i < 5; ++i)
            status = static_cast<uint8_t>(status | input_bit(self.inputs[i], i == 4, data, control) << (3 + i));
        return status;
    }
    // Strobe and Busy are both inverted by the ports, so a strobe written
    // as 1 reads as 1; Data 4 reaches Busy not inverted, so it reads turned over.
    const uint8_t busy_bit = state().wiring == StandinWiring::strobe_to_busy ? (control & 1)
                                                                            : ((~data >> 4) & 1);
    return static_cast<uint8_t>(((data & 0x0F) << 3) | (busy_bit << 7) | 0x07);
}

int fail(int err) {
    errno = err;
    return -1;
}

int standin_open(const char* path, int flags) {
    const std::string p = path;
    const std::string mine = state().root + "/pc" + std::to_string(state().machine) + "/";
    struct stat st {};
    if (stat(path, &st) != 0) return -1;
    if ((st.st_mode & 0777) == 0) return fail(EACCES);
    const int fd = open(path, (flags & O_CLOEXEC) | O_RDONLY);
    if (fd < 0 || p.compare(0, mine.size(), mine) != 0) return fd;
    const std::string name = p.substr(mine.size());
    Kind kind;
    if (name == "parport0") kind = Kind::port;
    else if (name.compare(0, 7, "parport") == 0) kind = Kind::no_port;
    else if (name.compare(0, 2, "lp") == 0) kind = Kind::printer;
    else return fd;
    state().devices[fd] = Device{state().machine, kind, false};
    return fd;
}

int standin_fstat(int fd, struct stat* st) {
    if (fstat(fd, st) != 0) return -1;
    auto it = state().devices.find(fd);
    if (it == state().devices.end()) return 0;
    st->st_mode = (st->st_mode & ~S_IFMT) | S_IFCHR;
    st->st_rdev = it->second.kind == Kind::printer ? makedev(6, 0)
                                                   : makedev(99, it->second.kind == Kind::port ? 0 : 1);
    return 0;
}

int claim(Device& dev, Machine& m, bool signalled) {
    if (dev.kind == Kind::no_port) return fail(ENXIO);
    if (dev.claimed) return fail(EINVAL);
    const int32_t self = getpid();
    for (;;) {
        int32_t held = m.port.holder.load();
        if ((held == 0 || !alive(held)) && m.port.holder.compare_exchange_strong(held, self)) {
            dev.claimed = true;
            write_active(dev.machine, "ppdev0");
            return 0;
        }
        if (signalled) return fail(EINTR);
        // Asleep in the kernel until the holder lets go; a signal ends it.
        if (sleep_us(1000)) return fail(EINTR);
    }
}

void release(Device& dev, Machine& m) {
    dev.claimed = false;
    m.port.holder.store(0);
    write_active(dev.machine, "none");
}

int standin_ioctl(int fd, unsigned long request, void* arg) {
    auto it = state().devices.find(fd);
    if (it == state().devices.end()) return ioctl(fd, request, arg);
    Device& dev = it->second;
    if (dev.kind == Kind::printer) return fail(EINVAL);
    Machine& m = state().shared->pc[dev.machine];
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &caller_mask);
    const bool signalled = lock(m);
    int result = 0, err = 0;
    auto* byte = static_cast<unsigned char*>(arg);
    if (request == PPCLAIM) {
        result = claim(dev, m, signalled);
    } else if (!dev.claimed) {
        result = -1, errno = EINVAL;
    } else {
        ++state().accesses;
        spend(state().access_ns);
        switch (request) {
        case PPRELEASE: release(dev, m); break;
        case PPRSTATUS: *byte = status_of(dev.machine); break;
        case PPRCONTROL: *byte = m.port.control.load(); break;
        case PPRDATA: *byte = m.port.data.load(); break;
        case PPWDATA: m.port.data.store(*byte), record(m); break;
        // ppdev writes the four bits of the control register that drive lines.
        case PPWCONTROL: m.port.control.store(*byte & 0x0F), record(m); break;
        default: result = -1, errno = ENOTTY; break;
        }
    }
    err = errno;
    unlock(m);
    sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
    errno = err;
    return result;
}

int standin_close(int fd) {
    auto it = state().devices.find(fd);
    if (it != state().devices.end()) {
        // As the kernel does when a program closes a device it has claimed.
        if (it->second.claimed) release(it->second, state().shared->pc[it->second.machine]);
        state().devices.erase(it);
    }
    return close(fd);
}

ParportOps standin = {standin_open, standin_ioctl, standin_close, standin_fstat, nullptr};

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "we");
    if (!f) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
}

}  // namespace

int ppdev_standin_create(const char* dir, unsigned base) {
    const std::string d = dir;
    const int fd = open((d + "/cable").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, SHARED_SIZE) != 0) return -1;
    close(fd);
    // Both ports as a program leaves them that has put its lines at rest:
    // data lines 1, strobe 0, since ever.
    if (Shared* s = map_shared(d)) {
        for (Machine& m : s->pc) {
            m.port.data.store(0x0F);
            m.port.control.store(0);
            for (Written& w : m.history) w.at_ns.store(0), w.data.store(0x0F), w.control.store(0);
        }
        munmap(s, SHARED_SIZE);
    }
    for (int k = 0; k < 2; ++k) {
        const std::string pc = d + "/pc" + std::to_string(k);
        for (const char* sub : {"", "/proc", "/proc/parport0", "/proc/parport0/devices"})
            if (mkdir((pc + sub).c_str(), 0755) != 0 && errno != EEXIST) return -1;
        for (const char* name : {"parport0", "parport1", "lp0"})
            if (!write_file(pc + "/" + name, "")) return -1;
        if (!write_file(pc + "/proc/parport0/base-addr", std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n") ||
            !write_file(pc + "/proc/parport0/devices/active", "none\n"))
            return -1;
    }
    return 0;
}

const ParportOps* ppdev_standin_ops(const char* dir, int machine, StandinWiring wiring, long access_ns) {
    if (!state().shared || state().root != dir) {
        state().root = dir;
        state().shared = map_shared(state().root);
        if (!state().shared) return nullptr;
    }
    state().machine = machine;
    state().wiring = wiring;
    state().access_ns = access_ns;
    state().proc_dir = state().root + "/pc" + std::to_string(machine) + "/proc";
    standin.proc_dir = state().proc_dir.c_str();
    return &standin;
}

void ppdev_standin_drive(const char* dir, int machine, uint8_t data, uint8_t control) {
    Shared* s = map_shared(dir);
    if (!s) return;
    s->pc[machine].port.data.store(data);
    s->pc[machine].port.control.store(control & 0x0F);
    record(s->pc[machine]);
    munmap(s, SHARED_SIZE);
}

void ppdev_standin_cable(const char* dir, int reader, const StandinInputs& inputs) {
    Shared* s = map_shared(dir);
    if (!s) return;
    Machine& m = s->pc[reader];
    const int8_t from[5] = {inputs.error, inputs.select, inputs.pe, inputs.ack, inputs.busy};
    for (int i = 0; i < 5; ++i) m.inputs[i] = from[i];
    m.cabled.store(1);
    munmap(s, SHARED_SIZE);
}

void ppdev_standin_lag(const char* dir, int machine, long lag_ns, bool first_only) {
    Shared* s = map_shared(dir);
    if (!s) return;
    s->pc[machine].lag_ns.store(lag_ns);
    s->pc[machine].lag_once.store(first_only ? 1 : 0);
    munmap(s, SHARED_SIZE);
}

void ppdev_standin_lines(const char* dir, int machine, uint8_t& data, uint8_t& control) {
    Shared* s = map_shared(dir);
    data = control = 0;
    if (!s) return;
    data = s->pc[machine].port.data.load();
    control = s->pc[machine].port.control.load();
    munmap(s, SHARED_SIZE);
}

unsigned long ppdev_standin_accesses() { return state().accesses.load(); }
