// Port operations of the link, counted, for an estimate of a real port.
//
//   port_count [MB] [FILES] [PATH_BYTES]   default 4 MB, 200 files of 1 KB
//
// Two processes on a plain virtual cable (levels only, as a real wire),
// each driving its port through the ppdev backend, whose system calls are
// put in by a stand-in that hands each ioctl to the cable and counts it.
// So the counts are the ioctls that a real port would be asked, with the
// link's own pauses for a real port.  A counting table in front of the
// backend sorts the status reads:
//   change  the read shows a value not seen by the read before (a read
//           that only caught the data lines between the other side's data
//           and strobe writes counts as a wait read instead),
//   settle  the read right after a change read shows the same value, no
//           write in between (the read again that takes the nibble),
//   wait    every other read: polling while the other side has not yet
//           answered; how many there are is a matter of the two speeds.
// Phases: one handshake; one file of MB megabytes (open, 4096-byte blocks,
// close); FILES files of 1 KB (a path of PATH_BYTES bytes with its NUL).
// The least the wire needs is printed beside each count, and then the
// pause lengths for a real port (timed on the backend itself) and the
// system-call cost of this machine, for the estimate in bench/README.md.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_cable.h"
#include "control/startup.h"
#include "link/connection.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "platform/backend.h"
#include "platform/bus/parport.h"
#include "platform/bus/parport_internal.h"
#include "platform/bus/virtual_cable.h"
#include "platform/pc/pc.h"
#include "platform/test_double.h"
#include "transfer/messages.h"

namespace {

constexpr uint16_t PORT = 0x378;
constexpr int FAKE_FD = 1000;
std::string cable_name;

// ---- ppdev stand-in: each ioctl goes to the cable, counted --------------

struct Ioctls {
    unsigned long long rstatus = 0, rcontrol = 0, wdata = 0, wcontrol = 0, other = 0;
    unsigned long long total() const { return rstatus + rcontrol + wdata + wcontrol + other; }
};
Ioctls ioctls;

int fake_open(const char*, int) { return FAKE_FD; }
int fake_ioctl(int, unsigned long request, void* arg) {
    auto* byte = static_cast<unsigned char*>(arg);
    switch (request) {
    case PPRSTATUS: ++ioctls.rstatus; *byte = virtual_cable_bus.read(PORT + 1); return 0;
    case PPRCONTROL: ++ioctls.rcontrol; *byte = virtual_cable_bus.read(PORT + 2); return 0;
    case PPWDATA: ++ioctls.wdata; virtual_cable_bus.write(PORT, *byte); return 0;
    case PPWCONTROL: ++ioctls.wcontrol; virtual_cable_bus.write(PORT + 2, *byte); return 0;
    default: ++ioctls.other; return 0;
    }
}
int fake_close(int) { return 0; }
const ParportOps fake_ops = {fake_open, fake_ioctl, fake_close, nullptr, nullptr};

// ---- counting table in front of the ppdev backend -------------------------

struct Registers {
    unsigned long long data_writes = 0, control_writes = 0, data_reads = 0, control_reads = 0;
    unsigned long long change = 0, settle = 0, wait = 0;
    unsigned long long writes() const { return data_writes + control_writes; }
    unsigned long long status_reads() const { return change + settle + wait; }
    // What the wire needs of the reads: the change and settle reads.
    unsigned long long needed() const { return writes() + control_reads + change + settle; }
};
Registers regs;

enum class Kind { none, change, settle, wait };
int last_status = -1;
Kind last_kind = Kind::none;
// A read that changed only the data lines stays open until the next
// strobe change, write or other value tells whether it was a new value of
// theirs or the other side's data write caught before its strobe write;
// the reads of the same value meanwhile wait with it.
bool pending = false;
unsigned pending_equal = 0;
bool written = false;     // this side wrote since the last status read

void resolve_pending(bool was_change) {
    if (!pending) return;
    pending = false;
    if (was_change) {
        ++regs.change;
        if (pending_equal > 0) ++regs.settle;
        regs.wait += pending_equal > 1 ? pending_equal - 1 : 0;
    } else {
        regs.wait += 1 + pending_equal;
    }
    pending_equal = 0;
}

void classify(uint8_t value) {
    const bool wrote = written;
    written = false;
    if (last_status < 0) {
        ++regs.change;
        last_kind = Kind::change;
        last_status = value;
        return;
    }
    const auto before = static_cast<uint8_t>(last_status);
    last_status = value;
    if (value == before) {
        if (pending) {
            ++pending_equal;
            return;
        }
        if (!wrote && last_kind == Kind::change) {
            ++regs.settle;
            last_kind = Kind::settle;
        } else {
            ++regs.wait;
            last_kind = Kind::wait;
        }
        return;
    }
    if (((value ^ before) & 0x80) == 0) {
        // Only the data lines changed; the next reads tell.
        resolve_pending(false);
        pending = true;
        last_kind = Kind::change;
        return;
    }
    // The strobe changed: a data change just before it, with the data
    // shown now, was the other side's data write ahead of its strobe.
    if (pending) resolve_pending(((value ^ before) & 0x78) != 0);
    ++regs.change;
    last_kind = Kind::change;
}

uint8_t counting_read(uint16_t port) {
    const uint8_t value = parport_bus.read(port);
    switch (port & 3) {
    case 0: ++regs.data_reads; break;
    case 1: classify(value); break;
    case 2: ++regs.control_reads; break;
    default: break;
    }
    return value;
}
void counting_write(uint16_t port, uint8_t value) {
    resolve_pending(true);
    last_kind = Kind::wait;
    written = true;
    if ((port & 3) == 0) ++regs.data_writes;
    else if ((port & 3) == 2) ++regs.control_writes;
    parport_bus.write(port, value);
}
void counting_shutdown() { parport_bus.shutdown(); }
// The pauses are the ppdev backend's own.
void counting_pause(unsigned turns, long turn_ns) { parport_bus.pause(turns, turn_ns); }
const PortBackend counting_bus = {counting_read, counting_write, counting_shutdown, counting_pause};

// ---- the pauses of a real port ---------------------------------------------

// The mean length of a pause of `turns` turns on the ppdev backend, as the
// program would make it there.
double pause_ns(unsigned turns, int runs = 20) {
    platform_set_ports(&parport_bus);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) pc_io_delay(turns);
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / runs;
    platform_set_ports(&empty_bus);
    return ns;
}

// The same at the real-time priority that frames on a real port get where
// allowed (no timer slack on a sleep then); 0 where it is not allowed.
double realtime_pause_ns(unsigned turns) {
    sched_param param{};
    param.sched_priority = 10;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) return 0;
    double ns = pause_ns(turns);
    param.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &param);
    return ns;
}

// ---- system calls ----------------------------------------------------------

double ioctl_ns() {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    int n = 0;
    const int calls = 2000000;
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) (void)ioctl(fds[0], FIONREAD, &n);
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                                  calls);
    }
    close(fds[0]);
    close(fds[1]);
    return best;
}

// ---- the two sides ---------------------------------------------------------

struct Phase {
    Registers regs;
    Ioctls ioctls;
};

Phase snapshot() { return {regs, ioctls}; }

Phase minus(const Phase& a, const Phase& b) {
    Phase d;
    d.regs.data_writes = a.regs.data_writes - b.regs.data_writes;
    d.regs.control_writes = a.regs.control_writes - b.regs.control_writes;
    d.regs.data_reads = a.regs.data_reads - b.regs.data_reads;
    d.regs.control_reads = a.regs.control_reads - b.regs.control_reads;
    d.regs.change = a.regs.change - b.regs.change;
    d.regs.settle = a.regs.settle - b.regs.settle;
    d.regs.wait = a.regs.wait - b.regs.wait;
    d.ioctls.rstatus = a.ioctls.rstatus - b.ioctls.rstatus;
    d.ioctls.rcontrol = a.ioctls.rcontrol - b.ioctls.rcontrol;
    d.ioctls.wdata = a.ioctls.wdata - b.ioctls.wdata;
    d.ioctls.wcontrol = a.ioctls.wcontrol - b.ioctls.wcontrol;
    d.ioctls.other = a.ioctls.other - b.ioctls.other;
    return d;
}

void plug() {
    test_platform_reset();
    char error[256];
    if (virtual_cable_open(cable_name.c_str(), PORT, 0.0, error, sizeof error, true) != 0) {
        std::fprintf(stderr, "%s\n", error);
        _exit(2);
    }
    parport_set_ops(&fake_ops);
    if (parport_attach(PORT, "/dev/parport-counted", error, sizeof error) != 0) {
        std::fprintf(stderr, "%s\n", error);
        _exit(2);
    }
    // The pauses go by the table in use: give the counting one the turn of
    // the ppdev backend (timed over a long pause, where a late wake-up does
    // not count).
    pc_set_io_delay_turn_ns(std::lround(pause_ns(10000, 1) / 10000));
    platform_set_ports(&counting_bus);
    platform_set_ticks(&clock_ticks);
    platform_set_console(&memory_console);
    settings_defaults(settings);
    ports_init();
    tick_timers_init();
    port_searching = false;
    link_port = PORT;
}

// Both sides meet: each shows 0x0A and waits for the other's, then rests.
void meet() {
    pc_outp(PORT, 0x0A);
    while (((pc_inp(PORT + 1) >> 3) & 0x0F) != 0x0A) {
    }
    pc_io_delay(10000);
    pc_outp(PORT, 0x0F);
    pc_io_delay(10000);
}


struct Plan {
    long blocks = 1024;          // of the large file
    long files = 200;            // of 1 KB
    int path_bytes = 20;         // of each request's path, NUL included
};

std::string path_of(const Plan& plan, long i) {
    std::string p = "C:\\T\\F" + std::to_string(i);
    p.resize(static_cast<size_t>(plan.path_bytes - 1), 'X');
    return p;
}

std::string encode(const char* name, const Phase& p) {
    char line[512];
    std::snprintf(line, sizeof line, "%s %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu\n", name,
                  p.regs.data_writes, p.regs.control_writes, p.regs.data_reads, p.regs.control_reads, p.regs.change,
                  p.regs.settle, p.regs.wait, p.ioctls.rstatus, p.ioctls.rcontrol, p.ioctls.wdata,
                  p.ioctls.wcontrol, p.ioctls.other);
    return line;
}

int failures = 0;
void check(int16_t r, const char* what) {
    if (r != 0 && ++failures <= 3) std::fprintf(stderr, "%s: result %d\n", what, r);
}

std::string sender(const Plan& plan) {
    meet();
    Phase t0 = snapshot();
    link_role = ROLE_SENDER;
    check(link_connect(), "handshake");
    Phase t1 = snapshot();
    std::vector<uint8_t> block(DATA_BLOCK_SIZE);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13 + 7);
    check(request_open_file(path_of(plan, 0).c_str()), "open");
    for (long i = 0; i < plan.blocks; ++i) check(send_file_data(block.data(), DATA_BLOCK_SIZE), "data");
    check(request_close_file(0x5A21, 0x6000, 0x20), "close");
    Phase t2 = snapshot();
    for (long f = 0; f < plan.files; ++f) {
        check(request_open_file(path_of(plan, f).c_str()), "open");
        check(send_file_data(block.data(), 1024), "data");
        check(request_close_file(0x5A21, 0x6000, 0x20), "close");
    }
    Phase t3 = snapshot();
    return encode("S-handshake", minus(t1, t0)) + encode("S-large", minus(t2, t1)) +
           encode("S-tree", minus(t3, t2)) + "S-repeats " + std::to_string(link_retry_total) + " " +
           std::to_string(failures) + "\n";
}

// Takes one file's requests, answering the open and the close.
void receive_file(uint8_t* buffer) {
    for (;;) {
        uint16_t type = 0, length = 0;
        int16_t r = get_request(&type, buffer, &length);
        check(r, "request");
        if (r != 0) return;
        if (type == MSG_OPEN_FILE) check(send_reply(0), "reply");
        if (type == MSG_CLOSE_FILE) {
            check(send_reply(0), "reply");
            return;
        }
    }
}

std::string receiver(const Plan& plan) {
    meet();
    Phase t0 = snapshot();
    link_role = ROLE_RECEIVER;
    check(link_connect(), "handshake");
    Phase t1 = snapshot();
    static uint8_t buffer[DATA_BLOCK_SIZE];
    receive_file(buffer);
    Phase t2 = snapshot();
    for (long f = 0; f < plan.files; ++f) receive_file(buffer);
    Phase t3 = snapshot();
    return encode("R-handshake", minus(t1, t0)) + encode("R-large", minus(t2, t1)) +
           encode("R-tree", minus(t3, t2)) + "R-repeats " + std::to_string(link_retry_total) + " " +
           std::to_string(failures) + "\n";
}

template <typename Side>
pid_t spawn(Side side, int out_fd, int nth) {
    pid_t pid = fork();
    if (pid == 0) {
        bench_pin_to(nth);
        plug();
        std::string report = side();
        ssize_t n = write(out_fd, report.data(), report.size());
        (void)n;
        platform_ports()->shutdown();
        virtual_cable_bus.shutdown();
        _exit(0);
    }
    return pid;
}

Phase decode(const std::string& all, const std::string& name) {
    Phase p;
    size_t at = all.find(name + " ");
    if (at == std::string::npos) return p;
    std::sscanf(all.c_str() + at + name.size(), "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu",
                &p.regs.data_writes, &p.regs.control_writes, &p.regs.data_reads, &p.regs.control_reads,
                &p.regs.change, &p.regs.settle, &p.regs.wait, &p.ioctls.rstatus, &p.ioctls.rcontrol,
                &p.ioctls.wdata, &p.ioctls.wcontrol, &p.ioctls.other);
    return p;
}

// The least a side needs per byte handed over: the driver writes the data
// and the strobe twice and reads each acknowledgement once (6); the
// listener reads each nibble once and answers it (4), or 6 where it reads
// each nibble again after seeing the strobe, as the wire description has it.
constexpr double MIN_DRIVE = 6, MIN_LISTEN = 4, MIN_LISTEN_REREAD = 6;
// Bytes handed over by a frame of n data bytes: type, length, data and
// checksum one way, the verdict the other.
long sent_bytes(long n) { return n + 6; }
constexpr long VERDICT_BYTES = 2;

void row(const char* what, const Phase& p, double units, double least, double least_reread) {
    const Registers& r = p.regs;
    std::printf("  %-22s %9.3f %9.3f %9.3f %9.3f | %9.3f %9.3f %9.3f | %9.3f | %8.3f %8.3f\n", what,
                r.data_writes / units, r.control_writes / units, r.control_reads / units, r.change / units,
                r.settle / units, r.wait / units, r.needed() / units, p.ioctls.total() / units, least / units,
                least_reread / units);
}

}  // namespace

int main(int argc, char** argv) {
    Plan plan;
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 4;
    plan.blocks = megabytes * 256;
    if (argc > 2) plan.files = std::atol(argv[2]);
    if (argc > 3) plan.path_bytes = std::max(2, std::min(80, std::atoi(argv[3])));
    cable_name = "portcount-" + std::to_string(getpid());

    int fds[2];
    if (pipe(fds) != 0) return 2;
    pid_t a = spawn([&] { return receiver(plan); }, fds[1], 0);
    pid_t b = spawn([&] { return sender(plan); }, fds[1], 1);
    close(fds[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(a, nullptr, 0);
    waitpid(b, nullptr, 0);
    unlink(virtual_cable_path(cable_name.c_str()).c_str());

    const size_t s_rep = out.find("S-repeats"), r_rep = out.find("R-repeats");
    std::printf("frames repeated and calls failed: sender %s, receiver %s\n",
                s_rep == std::string::npos ? "?" : out.substr(s_rep + 10, out.find('\n', s_rep) - s_rep - 10).c_str(),
                r_rep == std::string::npos ? "?" : out.substr(r_rep + 10, out.find('\n', r_rep) - r_rep - 10).c_str());

    // Byte handovers and frames of each phase, seen from the sending side
    // (S) and the receiving side (R): the sender drives its requests and
    // listens to the replies; the receiver the other way about.
    const long large_frames = plan.blocks + 4;   // open, reply, blocks, close, reply
    const long large_drive_s = sent_bytes(plan.path_bytes) + plan.blocks * sent_bytes(DATA_BLOCK_SIZE) + sent_bytes(6) +
                               2 * VERDICT_BYTES;
    const long large_listen_s = 2 * sent_bytes(2) + large_frames * VERDICT_BYTES - 2 * VERDICT_BYTES;
    const long file_drive_s = sent_bytes(plan.path_bytes) + sent_bytes(1024) + sent_bytes(6) + 2 * VERDICT_BYTES;
    const long file_listen_s = 2 * sent_bytes(2) + 3 * VERDICT_BYTES;
    auto least = [](long drive, long listen, double listen_cost) { return drive * MIN_DRIVE + listen * listen_cost; };

    std::printf("\nport operations (register accesses; an ioctl each on ppdev, but for the data register's\n"
                "reads, which the backend answers from what it wrote)\n");
    std::printf("  %-22s %9s %9s %9s %9s | %9s %9s %9s | %9s | %8s %8s\n", "", "data wr", "ctrl wr", "ctrl rd",
                "st change", "st settle", "st wait", "needed", "ioctls", "least", "least+rr");
    const char* sides[2] = {"S", "R"};
    for (const char* side : sides) {
        const bool s = side[0] == 'S';
        Phase hs = decode(out, std::string(side) + "-handshake");
        Phase large = decode(out, std::string(side) + "-large");
        Phase tree = decode(out, std::string(side) + "-tree");
        std::printf("%s\n", s ? "sending side" : "receiving side");
        // A handshake: the control register read and written, 16 counts and
        // the role each written and read once, the rest value written.
        row("per handshake", hs, 1, 37, 54);
        const long drive = s ? large_drive_s : large_listen_s;
        const long listen = s ? large_listen_s : large_drive_s;
        const double bytes = static_cast<double>(plan.blocks) * DATA_BLOCK_SIZE;
        row("per payload byte", large, bytes, least(drive, listen, MIN_LISTEN),
            least(drive, listen, MIN_LISTEN_REREAD));
        row("per 4096-byte block", large, static_cast<double>(plan.blocks), least(drive, listen, MIN_LISTEN),
            least(drive, listen, MIN_LISTEN_REREAD));
        const long fdrive = s ? file_drive_s : file_listen_s;
        const long flisten = s ? file_listen_s : file_drive_s;
        row("per 1 KB file", tree, static_cast<double>(plan.files), plan.files * least(fdrive, flisten, MIN_LISTEN),
            plan.files * least(fdrive, flisten, MIN_LISTEN_REREAD));
    }
    const long block_handovers = sent_bytes(DATA_BLOCK_SIZE) + VERDICT_BYTES;
    const long file_handovers = file_drive_s + file_listen_s;
    std::printf("\nbyte handovers per 4096-byte block %ld, per 1 KB file %ld (path of %d bytes)\n",
                block_handovers, file_handovers, plan.path_bytes);

    // ---- the estimate ------------------------------------------------------
    bench_pin_to(2);
    const double turn_pause = pause_ns(100), step_pause = pause_ns(1000);
    const double rt_turn_pause = realtime_pause_ns(100), rt_step_pause = realtime_pause_ns(1000);
    const double syscall = ioctl_ns();
    std::printf("pauses on a real port: 100 turns %.0f us, 1000 turns %.0f us", turn_pause / 1000,
                step_pause / 1000);
    if (rt_turn_pause > 0)
        std::printf("; at real-time priority %.0f us and %.0f us", rt_turn_pause / 1000, rt_step_pause / 1000);
    std::printf("\none cheap ioctl on this machine (FIONREAD on a pipe): %.0f ns\n", syscall);

    // Assumptions, in nanoseconds.  A port access on the ISA-compatible
    // printer port of a PC, on either side: BUS.  Linux: each access one
    // ioctl, its system call as measured plus PPDEV_EXTRA for the driver's
    // own work; a poll is one access.  The DOS PC: a poll turn is its port
    // read plus LOOP (test, branch, the burst count), WORK its processor
    // work per byte (assemble, add up, store, count), TURN and COUNT one
    // turn of its empty loop and of its 32-bit count (its two pauses are
    // 100 and 1000 of them); FILE_DOS the disk work of one small file
    // (create, write, stamp, close).
    constexpr double BUS = 1000, PPDEV_EXTRA = 100;
    struct Dos {
        const char* name;
        double bus, loop, work, turn, count, file;
    };
    const Dos pcs[] = {
        {"486, 33 MHz", BUS, 200, 500, 200, 350, 0},
        {"486, 33 MHz, 10 ms disk work a file", BUS, 200, 500, 200, 350, 10e6},
        {"8088, 4.77 MHz", 2000, 4000, 15000, 3600, 8400, 0},
    };
    const double linux_op = BUS + syscall + PPDEV_EXTRA;
    const double linux_pause = rt_turn_pause > 0 ? rt_turn_pause : turn_pause;
    const double linux_step = rt_step_pause > 0 ? rt_step_pause : step_pause;
    std::printf("\nestimate, Linux with ppdev against a PC under DOS (Linux port access %.0f ns,\n"
                "pauses as at %s priority)\n",
                linux_op, rt_turn_pause > 0 ? "real-time" : "ordinary");
    std::printf("  %-36s %8s %9s %11s %9s %11s %9s\n", "DOS PC", "us/byte", "frame ms", "pauses/frm", "KB/s",
                "ms/1KB file", "files/s");
    for (const Dos& pc : pcs) {
        // One nibble: the driver writes data and strobe, the listener sees
        // the strobe half a poll turn later on the average, reads again and
        // answers, the driver sees the answer half a poll turn later.  Each
        // side drives half the nibbles of the big frames' direction; the
        // sum is the same either way.
        const double nibble = 2 * linux_op + linux_op / 2 + 2 * pc.bus + (pc.bus + pc.loop) / 2 + pc.loop;
        const double byte = 2 * nibble + pc.work;
        const double pause = std::max(linux_pause, 100 * pc.turn);
        const double frame = static_cast<double>(block_handovers) * byte + 2 * pause;
        const double file = static_cast<double>(file_handovers) * byte + 10 * pause + pc.file;
        std::printf("  %-36s %8.2f %9.2f %10.1f%% %9.1f %11.2f %9.1f\n", pc.name, byte / 1000, frame / 1e6,
                    100 * 2 * pause / frame, DATA_BLOCK_SIZE / (frame / 1e9) / 1024, file / 1e6, 1e9 / file);
        // A handshake: 17 steps, each a write and reads on both sides and
        // the longer of the two pauses.
        const double step = 2 * linux_op + 2 * pc.bus + pc.loop + std::max(linux_step, 1000 * pc.count);
        std::printf("  %-36s handshake %.1f ms\n", "", 17 * step / 1e6);
    }
    return failures ? 1 : 0;
}
