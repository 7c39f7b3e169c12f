// Real printer ports through Linux's ppdev: each claimed device serves the
// data, status and control registers of one port address.
//
// The kernel's PPCLAIM does not fail while another device holds the port:
// it sleeps until the holder lets go, and holds ppdev's one lock meanwhile,
// so that every other ppdev program on the machine stops at its next port
// access.  A claim here therefore first looks whom the kernel names as the
// port's active device and refuses a port in use; the claim itself runs
// under an alarm that breaks it off should another program have taken the
// port in between.
#include "platform/bus/parport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pwd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/base/clock.h"
#include "platform/bus/host_pace.h"
#include "platform/bus/parport_internal.h"

namespace {

int real_open(const char* path, int flags) { return open(path, flags); }
int real_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int real_close(int fd) { return close(fd); }
int real_fstat(int fd, struct stat* st) { return fstat(fd, st); }
const ParportOps real_ops = {real_open, real_ioctl, real_close, real_fstat, "/proc/sys/dev/parport"};
const ParportOps* ops = &real_ops;

// The character device major of ppdev.
constexpr unsigned PPDEV_MAJOR = 99;
// How often a port given back for a child program is tried again while
// another device holds it.
constexpr unsigned long long RECLAIM_EVERY_MS = 250;

struct Claimed {
    int fd = -1;
    int number = -1;        // the kernel's port number (parportN), -1 unknown
    uint8_t data = 0;       // the data register reads back what was written
    uint8_t control = 0;    // the last control value written
    bool control_written = false;
    bool released = false;  // given back for a child program
    unsigned long long reclaim_at_ms = 0;
    std::string device;
};
std::array<Claimed, 3> claimed;
uint16_t last_attached = 0;
std::string last_attached_port;

// What the reads of one port's status have seen (see PARPORT_QUIET_MS).
struct Quiet {
    bool known = false;
    uint8_t last = 0;
    unsigned unchanged = 0;           // reads of `last` since it changed or this side wrote
    unsigned long long since_ms = 0;  // when the quiet was first timed, 0 not yet
    unsigned served = 0;              // reads still to answer with `last`
    long nap_ns = PARPORT_NAP_NS;     // the next nap
};
std::array<Quiet, 3> quiet;
int last_status_slot = -1;   // the status register read last, if nothing came between
unsigned status_run = 0;     // reads of it in a row, nothing between them
unsigned long naps = 0;

// A turn of the link's pauses on a real port: long enough that the other
// computer sees a level although this program, or a PC under DOS in an
// interrupt handler, was off the processor for a while (100 turns at each
// turn of direction of a frame, 1000 after a handshake step).  A program
// that spins on an idle Linux machine is kept off its processor for more
// than 100 microseconds a few times a second and hardly ever for longer
// than 200; a DOS PC misses a level only while an interrupt handler runs,
// tens of microseconds at most.
constexpr long PARPORT_TURN_NS = 2000;

// ---- What the kernel says about its ports -----------------------------------

// The first line of a file under the kernel's port directory, without its
// line end; false when there is none.
bool proc_line(int number, const char* file, std::string& line) {
    if (!ops->proc_dir || number < 0) return false;
    char path[512];
    std::snprintf(path, sizeof path, "%s/parport%d/%s", ops->proc_dir, number, file);
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buf[256];
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

// The kernel's port number of an open ppdev device, -1 when it is none.
int port_number(int fd) {
    struct stat st {};
    if (!ops->fstat || ops->fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    if (major(st.st_rdev) != PPDEV_MAJOR) return -1;
    return static_cast<int>(minor(st.st_rdev));
}

// The device that holds the port now, as the kernel names it (lp0, ppdev0,
// ...), or "" when none does or nothing is known.
std::string port_holder(int number) {
    std::string active;
    if (!proc_line(number, "devices/active", active) || active == "none") return "";
    return active;
}

// The programs other than this one that have the device open, as
// " (held by NAME, pid N)"; "" when none is found (other users' programs
// cannot be seen).
std::string programs_with(const std::string& device) {
    char wanted[4096];
    if (!realpath(device.c_str(), wanted)) return "";
    std::string found;
    DIR* procs = opendir("/proc");
    if (!procs) return "";
    const long self = static_cast<long>(getpid());
    while (dirent* p = readdir(procs)) {
        char* end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (*end || pid <= 0 || pid == self) continue;
        std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (!dir) continue;
        bool has = false;
        while (dirent* f = readdir(dir)) {
            char target[4096];
            std::string link = fds + "/" + f->d_name;
            ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::strcmp(target, wanted) == 0) has = true;
        }
        closedir(dir);
        if (!has) continue;
        char name[64] = "?";
        std::string comm_path = std::string("/proc/") + p->d_name + "/comm";
        if (FILE* c = std::fopen(comm_path.c_str(), "re")) {
            if (std::fgets(name, sizeof name, c)) name[std::strcspn(name, "\n")] = '\0';
            std::fclose(c);
        }
        found += std::string(found.empty() ? " (held by " : ", ") + name + ", pid " + std::to_string(pid);
    }
    closedir(procs);
    return found.empty() ? "" : found + ")";
}

// The ports the kernel has, as "parport0 parport1", or "" for none.
std::string ports_listed() {
    if (!ops->proc_dir) return "";
    DIR* dir = opendir(ops->proc_dir);
    if (!dir) return "";
    std::string names;
    while (dirent* d = readdir(dir)) {
        if (std::strncmp(d->d_name, "parport", 7) != 0) continue;
        names += names.empty() ? "" : " ";
        names += d->d_name;
    }
    closedir(dir);
    return names;
}

// The printer-port address of the kernel's port, when its base-addr is one
// of the three; else 0x378.
uint16_t address_of(int number) {
    std::string line;
    if (proc_line(number, "base-addr", line)) {
        const unsigned long base = std::strtoul(line.c_str(), nullptr, 10);
        for (uint16_t port : PRINTER_PORTS)
            if (base == port) return port;
    }
    return PRINTER_PORT_378;
}

std::string user_name() {
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_name;
    const char* user = std::getenv("USER");
    return user && *user ? user : "$USER";
}

// ---- Messages -----------------------------------------------------------------

void put(char* error, int size, const std::string& text) {
    std::snprintf(error, static_cast<size_t>(size), "%s", text.c_str());
}

std::string found_ports() {
    const std::string ports = ports_listed();
    return ports.empty() ? "the kernel has found no port (ls /proc/sys/dev/parport shows none)"
                         : "the kernel has found: " + ports + " (parportN is /dev/parportN)";
}

// What went wrong with the device, with what to do: `what` is the failed
// step, `err` its errno.  Lines of at most 80 columns after "kopel: ".
std::string explained(const std::string& device, const char* what, int err) {
    std::string text = device + ": " + what + ": " + std::strerror(err);
    switch (err) {
    case EACCES:
    case EPERM:
        text += "\n  the ports belong to group lp: sudo usermod -aG lp " + user_name() +
                "\n  then log out and in again (id lists the groups you have now)";
        break;
    case ENOENT:
        text += "\n  load the port drivers: sudo modprobe parport_pc ppdev"
                "\n  and see which ports the kernel found: ls /proc/sys/dev/parport"
                "\n  " + found_ports();
        break;
    case ENXIO:
    case ENODEV:
        text += "\n  there is no port behind this device\n  " + found_ports() +
                "\n  (none at all: load parport_pc and ppdev; enable the port in the BIOS set-up)";
        break;
    case EINVAL:
    case ENOTTY:
        text += "\n  not a ppdev device: use /dev/parportN, not /dev/lpN (the printer driver's)";
        break;
    default: break;
    }
    return text;
}

std::string in_use(const std::string& device, const std::string& holder) {
    return device + ": the port is in use by " + (holder.empty() ? "another device" : holder) +
           programs_with(device) +
           "\n  end that program (or let the printer finish) and start kopel again";
}

// ---- Claiming -------------------------------------------------------------------

void on_alarm(int) {}

// PPCLAIM, broken off by an alarm after PARPORT_CLAIM_LIMIT_US.  0, or -1
// with errno (EINTR: broken off).
int claim_bounded(int fd) {
    struct sigaction sa {}, old {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: the alarm ends the sleep
    sigaction(SIGALRM, &sa, &old);
    // Repeated: an alarm that came before the call was in the kernel would
    // leave the sleep unbroken.
    itimerval limit{}, before{};
    limit.it_value.tv_sec = PARPORT_CLAIM_LIMIT_US / 1000000;
    limit.it_value.tv_usec = PARPORT_CLAIM_LIMIT_US % 1000000;
    limit.it_interval.tv_usec = PARPORT_CLAIM_LIMIT_US / 5;
    setitimer(ITIMER_REAL, &limit, &before);
    const int result = ops->ioctl(fd, PPCLAIM, nullptr);
    const int err = errno;
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    errno = err;
    return result;
}

// Claims an open device without waiting for another holder.  0, or -1 with
// the errno in `err`: EBUSY for a port in use, whose holder `holder` names
// ("" when the kernel does not say).
int claim(int fd, int number, std::string& holder, int& err) {
    holder = port_holder(number);
    if (!holder.empty()) {
        err = EBUSY;
        return -1;
    }
    if (claim_bounded(fd) == 0) return 0;
    err = errno;
    if (err == EINTR) {
        // Taken by another program in the moment between the look and the claim.
        holder = port_holder(number);
        err = EBUSY;
    }
    return -1;
}

// Claims a port given back for a child program once nobody holds it, and
// puts its lines back as this program last drove them.
void reclaim(Claimed& p) {
    const unsigned long long now = host_monotonic_ms();
    if (now < p.reclaim_at_ms) return;
    std::string holder;
    int err = 0;
    if (claim(p.fd, p.number, holder, err) != 0) {
        p.reclaim_at_ms = now + RECLAIM_EVERY_MS;
        return;
    }
    p.released = false;
    unsigned char byte = p.data;
    ops->ioctl(p.fd, PPWDATA, &byte);
    if (p.control_written) {
        byte = p.control;
        ops->ioctl(p.fd, PPWCONTROL, &byte);
    }
}

// ---- The registers ----------------------------------------------------------------

Claimed* port_of(int slot) {
    if (slot < 0) return nullptr;
    Claimed& p = claimed[static_cast<size_t>(slot)];
    if (p.fd < 0) return nullptr;
    if (p.released) reclaim(p);
    return p.released ? nullptr : &p;
}

// One read of a status register that shows `value` (`again`: the read
// before it was of the same register): once the port has stood still for a
// while (PARPORT_QUIET_MS, and PARPORT_QUIET_READS reads since this side
// wrote), a wait that spins on it sleeps, and the reads that follow stand
// for the time slept.  The other side holds each step of the handshake for
// ticks and every level within a frame until it is answered, so naps of a
// few milliseconds miss none of them; they only make a port that nobody
// drives, or a computer that waits between frames, cost next to nothing.
// A loop that goes from port to port (the cable test's slave, two reads of
// a port and on to the next, addresses with nothing behind them among
// them) is not slowed down: it waits for its keys instead.
void pace(Quiet& q, uint8_t value, bool again) {
    if (!q.known || value != q.last) {
        q.known = true;
        q.last = value;
        q.unchanged = 0;
        q.since_ms = 0;
        q.nap_ns = PARPORT_NAP_NS;
        return;
    }
    if (q.unchanged < PARPORT_QUIET_READS) {
        ++q.unchanged;
        return;
    }
    const unsigned long long now = host_monotonic_ms();
    if (q.since_ms == 0) {
        q.since_ms = now;
        return;
    }
    if (now - q.since_ms < PARPORT_QUIET_MS || !again || status_run < PARPORT_SPIN_READS) return;
    timespec nap{0, q.nap_ns};
    nanosleep(&nap, nullptr);
    ++naps;
    q.served = static_cast<unsigned>(q.nap_ns / 1000000 * PARPORT_SERVED_READS_PER_MS);
    q.nap_ns = std::min(2 * q.nap_ns, PARPORT_NAP_MAX_NS);
}

uint8_t status_read(int slot) {
    Quiet& q = quiet[static_cast<size_t>(slot)];
    const bool again = last_status_slot == slot;
    if (q.served != 0 && again) {
        --q.served;
        return q.last;
    }
    q.served = 0;
    last_status_slot = slot;
    status_run = again ? std::min(status_run + 1, PARPORT_SPIN_READS) : 1;
    platform_port_watched = true;
    uint8_t value = 0xFF;
    if (Claimed* p = port_of(slot)) {
        unsigned char byte = 0xFF;
        if (ops->ioctl(p->fd, PPRSTATUS, &byte) == 0) value = byte;
    }
    pace(q, value, again);
    return value;
}

uint8_t parport_read(uint16_t port) {
    const PrinterRegister at = printer_register(port);
    if (at.slot < 0) return 0xFF;
    if (at.reg == 1) return status_read(at.slot);
    last_status_slot = -1;
    Claimed* p = port_of(at.slot);
    if (!p) return 0xFF;
    unsigned char value = 0xFF;
    switch (at.reg) {
    case 0: return p->data;
    case 2:
        if (ops->ioctl(p->fd, PPRCONTROL, &value) != 0) return 0xFF;
        return value;
    default: return 0xFF;
    }
}

void parport_write(uint16_t port, uint8_t value) {
    const PrinterRegister at = printer_register(port);
    if (at.slot < 0) return;
    last_status_slot = -1;
    Quiet& q = quiet[static_cast<size_t>(at.slot)];
    q.unchanged = 0;
    q.served = 0;
    q.nap_ns = PARPORT_NAP_NS;
    Claimed& held = claimed[static_cast<size_t>(at.slot)];
    if (held.fd >= 0 && at.reg == 0) held.data = value;
    if (held.fd >= 0 && at.reg == 2) held.control = value, held.control_written = true;
    Claimed* p = port_of(at.slot);
    if (!p) return;
    unsigned char byte = value;
    switch (at.reg) {
    case 0: ops->ioctl(p->fd, PPWDATA, &byte); break;
    case 2: ops->ioctl(p->fd, PPWCONTROL, &byte); break;
    default: break;
    }
}

void parport_release_all() {
    for (auto& p : claimed) {
        if (p.fd < 0) continue;
        if (!p.released) ops->ioctl(p.fd, PPRELEASE, nullptr);
        ops->close(p.fd);
        p = Claimed{};
    }
    quiet = {};
    last_status_slot = -1;
}

// Whether every claimed port's status has stood still for PARPORT_QUIET_MS.
bool ports_still() {
    const unsigned long long now = host_monotonic_ms();
    bool any = false;
    for (size_t slot = 0; slot < claimed.size(); ++slot) {
        if (claimed[slot].fd < 0) continue;
        const Quiet& q = quiet[slot];
        if (!q.known || q.since_ms == 0 || now - q.since_ms < PARPORT_QUIET_MS) return false;
        any = true;
    }
    return any;
}

// A pause keeps this side's lines up for at least its time.  Within a
// frame it is spun, to the microsecond.  On ports that have stood still for
// a while it is slept, and for four milliseconds at least: there it is a
// handshake that holds its count, pause after pause, for a program on the
// other end that shows stale lines or is not there at all, and a pause
// longer than asked only gives it more time.
constexpr long STILL_PAUSE_MIN_NS = 4000000;
void parport_pause(unsigned turns, long turn_ns) {
    long ns = static_cast<long>(turns) * (turn_ns >= 0 ? turn_ns : PARPORT_TURN_NS);
    if (ns > 0 && ports_still()) {
        ns = std::max(ns, STILL_PAUSE_MIN_NS);
        timespec ts{ns / 1000000000L, ns % 1000000000L};
        nanosleep(&ts, nullptr);
        return;
    }
    pc_wait_ns(ns);
}

// A rest in which the link looks at nothing is slept: on a real port each
// read is a system call, and the reads of a rest only kept a processor busy.
// The sleep ends just after the next tick, when the link's count-down may
// have run out.
constexpr long REST_PAST_TICK_NS = 200000;
void parport_rest(long ns) {
    const long to_tick = platform_ns_to_next_tick();
    if (to_tick >= 0) ns = std::min(ns, to_tick + REST_PAST_TICK_NS);
    if (ns <= 0) return;
    timespec ts{ns / 1000000000L, ns % 1000000000L};
    nanosleep(&ts, nullptr);
    platform_port_calls |= 0xFF;
}

}  // namespace

void parport_set_ops(const ParportOps* o) { ops = o ? o : &real_ops; }

unsigned long parport_naps() { return naps; }

uint16_t parport_attached_address() { return last_attached; }

const char* parport_attached_port() { return last_attached_port.c_str(); }

int parport_attach(uint16_t address, const char* device, char* error, int error_size) {
    if (address != 0 && (printer_register(address).slot < 0 || (address & 3) != 0)) {
        char bad[8];
        std::snprintf(bad, sizeof bad, "%X", address);
        put(error, error_size, std::string(device) + ": port address " + bad + " is not 278, 378 or 3BC");
        return -1;
    }
    if (address != 0 && claimed[static_cast<size_t>(printer_register(address).slot)].fd >= 0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", address);
        put(error, error_size, std::string(device) + ": port address " + hex + " is already attached");
        return -1;
    }
    const int fd = ops->open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        put(error, error_size, explained(device, "cannot be opened", errno));
        return -1;
    }
    const int number = port_number(fd);
    if (address == 0) address = address_of(number);
    const int slot = printer_register(address).slot;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", address);
    if (claimed[static_cast<size_t>(slot)].fd >= 0) {
        ops->close(fd);
        put(error, error_size, std::string(device) + ": port address " + hex +
                                   " is already attached (give each device its own: --parport=ADDR=DEVICE)");
        return -1;
    }
    std::string holder;
    int err = 0;
    if (claim(fd, number, holder, err) != 0) {
        ops->close(fd);
        put(error, error_size,
            err == EBUSY ? in_use(device, holder)
                         : explained(device, "cannot be claimed (PPCLAIM)", err));
        return -1;
    }
    Claimed& p = claimed[static_cast<size_t>(slot)];
    p = Claimed{};
    p.fd = fd;
    p.number = number;
    p.device = device;
    quiet[static_cast<size_t>(slot)] = Quiet{};
    last_attached = address;
    last_attached_port.clear();
    std::string base;
    if (proc_line(number, "base-addr", base)) {
        char text[96];
        const unsigned long value = std::strtoul(base.c_str(), nullptr, 10);
        std::snprintf(text, sizeof text, "parport%d, base-addr %lu = 0x%lX", number, value, value);
        last_attached_port = text;
    }
    host_request_short_turns();
    return 0;
}

void parport_suspend() {
    for (auto& p : claimed) {
        if (p.fd < 0 || p.released) continue;
        ops->ioctl(p.fd, PPRELEASE, nullptr);
        p.released = true;
        p.reclaim_at_ms = 0;
    }
}

void parport_resume() {
    for (auto& p : claimed)
        if (p.fd >= 0 && p.released) {
            p.reclaim_at_ms = 0;
            reclaim(p);
        }
}

const PortBackend parport_bus = {parport_read, parport_write, parport_release_all, parport_pause, true, nullptr,
                                 parport_rest};
