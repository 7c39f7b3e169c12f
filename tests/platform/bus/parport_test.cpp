// The ppdev backend: its registers as ppdev calls, and against the ppdev
// stand-in (which claims as the kernel does) the claim that never waits for
// another holder, the message for each cause, the address from the kernel's
// base-addr, the port given back around a child program, and the naps of a
// wait on a port that stands still and of a rest.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "platform/host/host.h"
#include "platform/bus/parport.h"
#include "platform/bus/parport_internal.h"
#include "ppdev_standin.h"

namespace {

// ---- A fake device: every ioctl is logged --------------------------------

std::vector<std::string> calls;
// The two registers answer with different values, neither of them 0xFF, so a read that reached the
// wrong register or no device at all shows up in the test below.
unsigned char fake_status = 0x5F, fake_control = 0xC4;
// Logs the path before deciding, so a refused open appears in the log too. The 42 is no real
// descriptor: it only comes back in "claim 42", "release 42" and "close 42", which shows that the
// backend passes on what open returned.
int fake_open(const char* path, int) {
    calls.push_back(std::string("open ") + path);
    if (std::string(path) != "/fake/parport0") {
        errno = ENOENT;
        return -1;
    }
    return 42;
}
// Each request becomes one short text in the log. The argument is dereferenced only for the four
// register requests, since a claim or release need not bring one. A request not listed here is
// logged as its hex number and so breaks the comparison with the expected list.
int fake_ioctl(int fd, unsigned long request, void* arg) {
    auto* byte = static_cast<unsigned char*>(arg);
    char text[64];
    if (request == PPCLAIM) std::snprintf(text, sizeof text, "claim %d", fd);
    else if (request == PPRELEASE) std::snprintf(text, sizeof text, "release %d", fd);
    else if (request == PPRSTATUS) *byte = fake_status, std::snprintf(text, sizeof text, "rstatus");
    else if (request == PPRCONTROL) *byte = fake_control, std::snprintf(text, sizeof text, "rcontrol");
    else if (request == PPWDATA) std::snprintf(text, sizeof text, "wdata %02X", *byte);
    else if (request == PPWCONTROL) std::snprintf(text, sizeof text, "wcontrol %02X", *byte);
    else std::snprintf(text, sizeof text, "ioctl %lx", request);
    calls.push_back(text);
    return 0;
}
int fake_close(int fd) {
    calls.push_back("close " + std::to_string(fd));
    return 0;
}
const ParportOps fake_ops = {fake_open, fake_ioctl, fake_close, nullptr, nullptr};

TEST(Parport, RegistersMapOntoThePpdevCalls) {
    parport_set_ops(&fake_ops);
    calls.clear();
    char error[1024];
    ASSERT_EQ(parport_attach(0x378, "/fake/parport0", error, sizeof error), 0) << error;
    // The refusal comes before the device is touched: the expected list holds a single open and a
    // single claim.
    EXPECT_EQ(parport_attach(0x378, "/fake/parport0", error, sizeof error), -1) << "once per address";
    EXPECT_EQ(parport_bus.read(0x379), 0x5F);
    EXPECT_EQ(parport_bus.read(0x37A), 0xC4);
    parport_bus.write(0x378, 0x0F);
    parport_bus.write(0x37A, 0x01);
    // The status register takes no writes, so this leaves no entry in the log.
    parport_bus.write(0x379, 0x33);
    // No ioctl follows "wcontrol 01" until the release, so this value is the backend's own copy of
    // the last write and not a read from the device.
    EXPECT_EQ(parport_bus.read(0x378), 0x0F) << "the data register reads back what was written";
    EXPECT_EQ(parport_bus.read(0x279), 0xFF) << "an address without a device";
    parport_bus.write(0x278, 0x00);
    parport_bus.shutdown();
    EXPECT_EQ(parport_bus.read(0x379), 0xFF) << "released";
    // The whole log is compared, order included: the claim comes before any register access and
    // the release before the close.
    const std::vector<std::string> expected = {"open /fake/parport0", "claim 42", "rstatus", "rcontrol",
                                               "wdata 0F", "wcontrol 01", "release 42", "close 42"};
    EXPECT_EQ(calls, expected);
    parport_set_ops(nullptr);
}

// ---- Against the stand-in ----------------------------------------------------

struct Standin {
    std::string dir;
    explicit Standin(unsigned base = 0x378, StandinWiring wiring = StandinWiring::strobe_to_busy) {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char path[] = "/tmp/kopel-ppdev-XXXXXX";
        dir = mkdtemp(path);
        EXPECT_EQ(ppdev_standin_create(dir.c_str(), base), 0);
        parport_set_ops(ppdev_standin_ops(dir.c_str(), 0, wiring, 0));
    }
    ~Standin() {
        parport_bus.shutdown();
        parport_set_ops(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string device(const char* name = "parport0", int machine = 0) const {
        return dir + "/pc" + std::to_string(machine) + "/" + name;
    }
    // The first line of the active file with its newline, such as "ppdev0\n" or "none\n"; an empty
    // string if the file cannot be opened or has no line.
    std::string active() const {
        FILE* f = std::fopen((dir + "/pc0/proc/parport0/devices/active").c_str(), "r");
        char line[64] = "";
        if (f) {
            if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
            std::fclose(f);
        }
        return line;
    }
};

// attach() of a device at an address: 0 or -1 and the message.
struct Attached {
    int result;
    std::string message;
};
Attached attach(const std::string& device, uint16_t address = 0x378) {
    char error[2048] = "";
    int result = parport_attach(address, device.c_str(), error, sizeof error);
    return {result, error};
}

// A child process that holds the stand-in's port until the pipe closes.
struct Holder {
    // The pid doubles as the state: above 0 a child is running and must be ended, -1 means there
    // is nothing left to wait for.
    pid_t pid = -1;
    int go_on[2] = {-1, -1};
    // Returns only after the child has reported its claim through the ready pipe, so a test may
    // count on the port being held from here on. The child attaches at 0x278 because an address
    // can be attached once, and the copied state may already have 0x378 in use.
    explicit Holder(const std::string& device) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go_on), 0);
        pid = fork();
        if (pid == 0) {
            char error[2048];
            // At an address of its own: it inherits whatever this program holds.
            char ok = parport_attach(0x278, device.c_str(), error, sizeof error) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            // The child's own copy of the write end must go. With it open, the read below would
            // never see the end of the pipe, and end() would wait for ever.
            close(go_on[1]);
            char c;
            while (read(go_on[0], &c, 1) > 0) {
            }
            parport_bus.shutdown();
            // _exit leaves without flushing the stdio buffers copied from the parent or running
            // its exit handlers, and the child never returns into the test body.
            _exit(0);
        }
        // Closed before the read: if the child dies without a word, the read then returns 0
        // instead of blocking, and ok stays 'n'.
        close(ready[1]);
        close(go_on[0]);
        char ok = 'n';
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y') << "the holder claimed";
        close(ready[0]);
    }
    // Closing the pipe is the signal to stop, so it must come before the wait. Once waitpid
    // returns, the child has shut its port down. A second call, as from the destructor after an
    // explicit end(), does nothing.
    void end() {
        if (pid <= 0) return;
        close(go_on[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    ~Holder() { end(); }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Parport, EachCauseHasAMessageThatSaysWhatToDo) {
    Standin standin;
    const std::string locked = standin.device("parport0", 1);
    chmod(locked.c_str(), 0);
    const struct {
        std::string device;
        std::vector<const char*> says;
    } cases[] = {
        {standin.device("parport7"),
         {"cannot be opened: No such file or directory", "sudo modprobe parport_pc ppdev", "ls /proc/sys/dev/parport",
          "the kernel has found: parport0"}},
        {locked, {"cannot be opened: Permission denied", "sudo usermod -aG lp ", "then log out and in again"}},
        {standin.device("lp0"), {"Invalid argument", "use /dev/parportN, not /dev/lpN"}},
        {standin.device("parport1"), {"No such device or address", "no port behind this device"}},
    };
    for (const auto& c : cases) {
        Attached a = attach(c.device);
        EXPECT_EQ(a.result, -1) << c.device;
        // The message has to start with the device path and ": ", hence the length plus 2.
        EXPECT_EQ(a.message.compare(0, c.device.size() + 2, c.device + ": "), 0) << a.message;
        for (const char* text : c.says) EXPECT_NE(a.message.find(text), std::string::npos) << text << " in\n" << a.message;
    }
    // A file that is no device at all, through the real system calls.
    parport_set_ops(nullptr);
    const std::string plain = standin.dir + "/plain";
    close(open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    Attached a = attach(plain);
    EXPECT_EQ(a.result, -1);
    EXPECT_NE(a.message.find("Inappropriate ioctl for device"), std::string::npos) << a.message;
    EXPECT_NE(a.message.find("use /dev/parportN, not /dev/lpN"), std::string::npos) << a.message;
}

TEST(Parport, APortInUseIsRefusedAtOnceNamingItsHolder) {
    Standin standin;
    Holder holder(standin.device());
    EXPECT_EQ(standin.active(), "ppdev0\n");
    auto t0 = std::chrono::steady_clock::now();
    Attached a = attach(standin.device());
    // A claim that slept would take the whole limit; a loaded machine may
    // take a tenth of a second for the look alone.
    EXPECT_LT(seconds_since(t0), PARPORT_CLAIM_LIMIT_US / 1e6 * 0.8) << "no claim that sleeps";
    EXPECT_EQ(a.result, -1);
    EXPECT_NE(a.message.find("the port is in use by ppdev0 (held by "), std::string::npos) << a.message;
    EXPECT_NE(a.message.find("pid " + std::to_string(holder.pid) + ")"), std::string::npos) << a.message;

    // Taken in the moment between the look and the claim: the kernel would
    // let the claim sleep until the holder ends; the alarm breaks it off.
    {
        FILE* f = std::fopen((standin.dir + "/pc0/proc/parport0/devices/active").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("none\n", f);
        std::fclose(f);
    }
    t0 = std::chrono::steady_clock::now();
    a = attach(standin.device());
    const double took = seconds_since(t0);
    EXPECT_EQ(a.result, -1);
    EXPECT_GE(took, PARPORT_CLAIM_LIMIT_US / 1e6 * 0.9);
    EXPECT_LT(took, 2.0);
    EXPECT_NE(a.message.find("the port is in use by "), std::string::npos) << a.message;

    // Once the holder has ended, the port is free again.
    holder.end();
    EXPECT_EQ(standin.active(), "none\n");
    a = attach(standin.device());
    EXPECT_EQ(a.result, 0) << a.message;
}

TEST(Parport, TheAddressIsTheKernelsBaseWhereItIsOneOfTheThree) {
    const struct {
        unsigned base;
        // The last base, 0xD010, is none of the three classic addresses, so the port is attached
        // at 0x378 instead.
        uint16_t address;
    } cases[] = {{0x278, 0x278}, {0x378, 0x378}, {0x3BC, 0x3BC}, {0xD010, 0x378}};
    for (const auto& c : cases) {
        Standin standin(c.base);
        // Address 0 leaves the choice to the backend, which takes it from the kernel's base.
        Attached a = attach(standin.device(), 0);
        ASSERT_EQ(a.result, 0) << a.message;
        EXPECT_EQ(parport_attached_address(), c.address) << std::hex << c.base;
        // The registers answer at that address.
        parport_bus.write(c.address, 0x05);
        uint8_t data = 0, control = 0;
        ppdev_standin_lines(standin.dir.c_str(), 0, data, control);
        EXPECT_EQ(data, 0x05);
    }
}

TEST(Parport, AChildProgramHasThePortWhileItRuns) {
    Standin standin;
    ASSERT_EQ(attach(standin.device()).result, 0);
    parport_bus.write(0x378, 0x0A);
    parport_suspend();
    EXPECT_EQ(standin.active(), "none\n");
    {
        // The child (here: another program) claims and prints meanwhile;
        // it is still at it when this program comes back.
        Holder child(standin.device());
        // Leaves 0x55 on the data lines as the child's output, so the 0x03 expected at the end can
        // only come from this program's reclaim.
        ppdev_standin_drive(standin.dir.c_str(), 0, 0x55, 0x00);
        // The child still holds the port, so resuming cannot claim it yet; until it can, reads
        // give 0xFF and writes are only remembered.
        parport_resume();
        EXPECT_EQ(parport_bus.read(0x379), 0xFF) << "as a port with nothing behind it";
        parport_bus.write(0x378, 0x03);   // kept for the reclaim
        child.end();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ppdev_standin_drive(standin.dir.c_str(), 1, 0x06, 0x01);
    // The nibble sits in bits 3 to 6: 0x06 << 3 is 0x30, and with bit 7 and the low three bits set
    // the status is 0xB7, clearly not the 0xFF of a port that is not claimed.
    EXPECT_EQ(parport_bus.read(0x379), (0x06 << 3) | 0x80 | 0x07) << "claimed again once free";
    EXPECT_EQ(standin.active(), "ppdev0\n");
    uint8_t data = 0, control = 0;
    ppdev_standin_lines(standin.dir.c_str(), 0, data, control);
    EXPECT_EQ(data, 0x03) << "the lines as this program last drove them";
}

TEST(Parport, TheShellEscapesChildProgramRunsWithThePortGivenBack) {
    Standin standin;
    ASSERT_EQ(attach(standin.device()).result, 0);
    const std::string script = standin.dir + "/child.sh", seen = standin.dir + "/seen";
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The script copies the active file while it runs, so what it saw can be checked afterwards.
    // The test itself calls neither suspend nor resume: host_run_program has to do both.
    std::fprintf(f, "#!/bin/sh\ncat '%s/pc0/proc/parport0/devices/active' >'%s'\n", standin.dir.c_str(), seen.c_str());
    // Closed before the run, so that the text is on disk and the script is no longer open for
    // writing, which Linux would refuse to execute.
    std::fclose(f);
    chmod(script.c_str(), 0755);
    EXPECT_EQ(host_run_program(script.c_str()), 0);
    FILE* g = std::fopen(seen.c_str(), "r");
    ASSERT_NE(g, nullptr);
    char line[64] = "";
    EXPECT_NE(std::fgets(line, sizeof line, g), nullptr);
    std::fclose(g);
    EXPECT_STREQ(line, "none\n") << "the child found the port free";
    EXPECT_EQ(standin.active(), "ppdev0\n") << "and KOPEL has it again";
}

TEST(Parport, AWaitOnAStillPortNapsAndStillSeesTheNextChangeAndARestSleeps) {
    Standin standin;
    ASSERT_EQ(attach(standin.device()).result, 0);
    ppdev_standin_drive(standin.dir.c_str(), 1, 0x0F, 0x00);
    const uint8_t rest = parport_bus.read(0x379);
    // A wait that spins on the status for half a second: after the quiet
    // time it naps, and hardly reaches the device any more.
    const unsigned long naps0 = parport_naps();
    auto t0 = std::chrono::steady_clock::now();
    unsigned long at_200ms = 0;
    while (seconds_since(t0) < 0.5) {
        EXPECT_EQ(parport_bus.read(0x379), rest);
        if (at_200ms == 0 && seconds_since(t0) >= 0.2) at_200ms = ppdev_standin_accesses();
    }
    EXPECT_GT(parport_naps() - naps0, 10u);
    EXPECT_LT(ppdev_standin_accesses() - at_200ms, 200u) << "accesses in the last 300 ms";

    // The other side goes on: the wait sees it within one nap.  Counted in
    // naps, not in time, so that a busy machine keeping this reader off its
    // processor a while does not make a late answer of it.
    std::atomic<bool> driven{false};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ppdev_standin_drive(standin.dir.c_str(), 1, 0x03, 0x00);
        driven = true;
    });
    unsigned long naps_after = 0;
    for (;;) {
        const bool was_driven = driven.load();
        const unsigned long naps_before = parport_naps();
        if (parport_bus.read(0x379) != rest) break;
        if (was_driven && parport_naps() != naps_before) ++naps_after;
    }
    other.join();
    EXPECT_TRUE(driven.load());
    EXPECT_LE(naps_after, 1u) << "naps slept through after the other side's change";

    // After this side's own write the reads go to the device: an answer
    // may come at once.
    const unsigned long before = ppdev_standin_accesses();
    parport_bus.write(0x378, 0x01);
    for (unsigned i = 0; i < PARPORT_QUIET_READS; ++i) (void)parport_bus.read(0x379);
    EXPECT_GE(ppdev_standin_accesses() - before, PARPORT_QUIET_READS);

    // A rest between handshake attempts is slept without a device access,
    // and the next access delivers the ticks that came due meanwhile.
    ASSERT_NE(parport_bus.rest, nullptr);
    const unsigned long resting = ppdev_standin_accesses();
    platform_port_calls = 0;
    parport_bus.rest(2000000);
    EXPECT_EQ(ppdev_standin_accesses(), resting);
    EXPECT_EQ(platform_port_calls & 0xFF, 0xFFu);
}

}  // namespace

namespace {

// The cable test's slave goes round the three addresses, two reads of each
// status and on (one port attached, two with nothing behind them): however
// long it has all stood still, no read naps, so that the slave's answer to
// a change waits only for its keyboard poll.  A wait that spins on one of
// them still naps.
TEST(Parport, ALoopOverThePortsNeverNapsOnAnyOfThem) {
    Standin standin;
    ASSERT_EQ(attach(standin.device()).result, 0);
    const unsigned long naps0 = parport_naps();
    auto t0 = std::chrono::steady_clock::now();
    while (seconds_since(t0) < 0.4)
        for (uint16_t port : PRINTER_PORTS)
            for (int i = 0; i < 2; ++i) (void)parport_bus.read(static_cast<uint16_t>(port + 1));
    EXPECT_EQ(parport_naps(), naps0);
    for (uint16_t port : {uint16_t{0x279}, uint16_t{0x379}}) {
        const unsigned long before = parport_naps();
        t0 = std::chrono::steady_clock::now();
        while (seconds_since(t0) < 0.3) (void)parport_bus.read(port);
        EXPECT_GT(parport_naps(), before) << std::hex << port;
    }
}

}  // namespace
