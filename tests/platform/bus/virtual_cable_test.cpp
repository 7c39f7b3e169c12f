// The virtual cable's file layout as another tool sees it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/backend.h"
#include "platform/base/clock.h"
#include "platform/base/hooks.h"
#include "platform/bus/virtual_cable.h"
#include "platform/pc/service_point.h"
#include "slow_test.h"

namespace {

struct CableFile {
    std::string name, path;
    CableFile() {
        static int count = 0;
        name = "vc-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        path = virtual_cable_path(name.c_str());
    }
    ~CableFile() {
        virtual_cable_bus.shutdown();
        unlink(path.c_str());
    }
    // The file as another tool maps it.
    uint8_t* map() {
        int fd = open(path.c_str(), O_RDWR);
        if (fd < 0) return nullptr;
        void* p = mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
};

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A child that only exists (for a live pid), or has ended (a stale one).
pid_t sleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

int open_cable(const CableFile& c, uint16_t port, double noise, std::string* message = nullptr) {
    char error[256] = "";
    int r = virtual_cable_open(c.name.c_str(), port, noise, error, sizeof error);
    if (message) *message = error;
    return r;
}

TEST(VirtualCable, LayoutRestStateAndWiring) {
    CableFile c;
    ASSERT_EQ(open_cable(c, 0x3BC, 0.0), 0);
    struct stat st;
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    uint8_t* m = c.map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m), 8), "KOPELCAB");
    EXPECT_EQ(le32(m + 8), 1u);
    EXPECT_EQ(le32(m + 16), uint32_t(getpid())) << "the first end is ours";
    EXPECT_EQ(m[20], 0x0F);
    EXPECT_EQ(m[21], 0x00);
    EXPECT_EQ(le32(m + 32), 0u);
    for (int i : {12, 13, 14, 15, 22, 31, 38, 47, 48, 63}) EXPECT_EQ(m[i], 0) << "byte " << i;

    EXPECT_EQ(virtual_cable_bus.read(0x3BD), 0x7F) << "nothing on the other end";
    EXPECT_EQ(virtual_cable_bus.read(0x379), 0xFF) << "a port that is not plugged";
    virtual_cable_bus.write(0x378, 0x00);
    virtual_cable_bus.write(0x37A, 0x01);
    EXPECT_EQ(virtual_cable_bus.read(0x378), 0xFF);
    EXPECT_EQ(m[20], 0x0F) << "writes to an unplugged port change nothing";

    // Writes show in our record.
    virtual_cable_bus.write(0x3BC, 0xA5);
    virtual_cable_bus.write(0x3BE, 0x01);
    EXPECT_EQ(m[20], 0xA5);
    EXPECT_EQ(m[21], 0x01);
    EXPECT_EQ(virtual_cable_bus.read(0x3BC), 0xA5);

    // Another tool on the second end: its data bits 0-3 arrive on status
    // bits 3-6, its control bit 0 on status bit 7.
    pid_t other = sleeper();
    put_le32(m + 32, uint32_t(other));
    struct Case {
        uint8_t data, control, status;
    };
    for (Case k : {Case{0x0F, 0, 0x7F}, Case{0x00, 0, 0x07}, Case{0x05, 1, 0xAF}, Case{0xF2, 0xFE, 0x17},
                   Case{0x08, 0x01, 0xC7}}) {
        m[36] = k.data;
        m[37] = k.control;
        EXPECT_EQ(virtual_cable_bus.read(0x3BD), k.status) << int(k.data) << "/" << int(k.control);
    }

    // A third program finds both ends taken.
    pid_t third = fork();
    if (third == 0) {
        std::string message;
        int r = open_cable(c, 0x378, 0.0, &message);
        _exit(r == -1 && message.find("both ends are in use") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(third, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The end of a program that no longer runs is taken over, also while
    // its parent has not reaped it yet (a zombie still answers kill(pid, 0)).
    kill(other, SIGKILL);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT);
    third = fork();
    if (third == 0) _exit(open_cable(c, 0x378, 0.0) == 0 && le32(m + 32) == uint32_t(getpid()) ? 0 : 1);
    waitpid(third, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waitpid(other, nullptr, 0);

    // Our end is freed at the end, back at rest.
    virtual_cable_bus.shutdown();
    EXPECT_EQ(le32(m + 16), 0u);
    EXPECT_EQ(m[20], 0x0F);
    EXPECT_EQ(m[21], 0x00);
    munmap(m, 64);
}

// A program that keeps the strobe word (bit 31, count in bits 1-30, level
// in bit 0) and changes its strobe twice between two of our reads is seen
// to change it twice, one change a read; our own strobe changes are kept
// in our word the same way.
TEST(VirtualCable, EveryStrobeChangeIsSeenInTurn) {
    CableFile c;
    ASSERT_EQ(open_cable(c, 0x378, 0.0), 0);
    uint8_t* m = c.map();
    ASSERT_NE(m, nullptr);
    pid_t other = sleeper();
    put_le32(m + 32, uint32_t(other));
    auto strobe_word = [](uint32_t count, uint8_t level) { return 0x80000000u | (count << 1) | level; };
    m[36] = 0x05;
    put_le32(m + 40, strobe_word(7, 0));
    EXPECT_EQ(virtual_cable_bus.read(0x379) & 0x80, 0) << "at rest";

    // 1 then 0 before the next read (a short pulse), then 1, 0 and 1.
    m[37] = 0;
    put_le32(m + 40, strobe_word(9, 0));
    EXPECT_EQ(virtual_cable_bus.read(0x379) & 0x80, 0x80) << "the pulse is shown";
    EXPECT_EQ(virtual_cable_bus.read(0x379) & 0x80, 0);
    EXPECT_EQ(virtual_cable_bus.read(0x379) & 0x80, 0);
    m[37] = 1;
    put_le32(m + 40, strobe_word(12, 1));
    for (int expected : {0x80, 0x00, 0x80, 0x80}) EXPECT_EQ(virtual_cable_bus.read(0x379) & 0x80, expected);
    EXPECT_EQ((virtual_cable_bus.read(0x379) >> 3) & 0x0F, 0x05) << "the data lines are the present ones";

    // A count far ahead (another program took the end) is not replayed.
    m[37] = 0;
    put_le32(m + 40, strobe_word(500, 0));
    EXPECT_EQ(virtual_cable_bus.read(0x379) & 0x80, 0);

    uint32_t before = le32(m + 24);
    EXPECT_NE(before & 0x80000000u, 0u);
    virtual_cable_bus.write(0x37A, 1);
    virtual_cable_bus.write(0x37A, 1);
    virtual_cable_bus.write(0x37A, 0);
    EXPECT_EQ(le32(m + 24), before + 4) << "two changes counted, level 0";
    virtual_cable_bus.write(0x37A, 1);
    EXPECT_EQ(le32(m + 24), before + 7) << "three changes, level 1";

    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    munmap(m, 64);
}

// A read loads the other end's lines alone; whether a program still holds
// that end, and whether it wishes for reads, is looked at every few reads.
// Neither may be missed while the lines stand still: a wish is counted
// down within a few reads, and an end given up reads as unplugged.
TEST(VirtualCable, AWishForReadsAndAnEndGivenUpAreSeenWhileTheLinesStandStill) {
    CableFile c;
    ASSERT_EQ(open_cable(c, 0x378, 0.0), 0);
    uint8_t* m = c.map();
    ASSERT_NE(m, nullptr);
    pid_t other = sleeper();
    put_le32(m + 32, uint32_t(other));
    m[36] = 0x05;
    put_le32(m + 40, 0x80000000u | (3u << 1) | 1u);   // keeps the strobe word, strobe up
    m[37] = 1;
    auto reads_until = [&](auto done) {
        for (int n = 1; n <= 100; ++n) {
            const uint8_t status = virtual_cable_bus.read(0x379);
            if (done(status)) return n;
        }
        return 0;
    };
    ASSERT_GT(reads_until([](uint8_t s) { return s == 0xAF; }), 0);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 7 * round + 5; ++i) EXPECT_EQ(virtual_cable_bus.read(0x379), 0xAF);
        m[44] = 4;   // four reads wanted
        const int n = reads_until([&](uint8_t) { return m[44] == 0; });
        EXPECT_GT(n, 0) << "round " << round << ": the wish was never counted down";
        EXPECT_LE(n, 24) << "round " << round;
    }
    put_le32(m + 32, 0);
    const int n = reads_until([](uint8_t s) { return s == 0x7F; });
    EXPECT_GT(n, 0) << "the end given up was never seen";
    EXPECT_LE(n, 20);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    munmap(m, 64);
}

// Many exchanges between two programs on two processors shared with a busy
// loop, one side or the other often pausing so that its partner goes to
// sleep on the cable.  The sleeps have no time limit here: a single lost
// wake-up would hang the exchange, and the guard below would report it.
// Each exchange: A shows a new nibble and turns its strobe; B copies both
// back; A waits until it sees its own values.
SLOW_TEST(VirtualCable, NoWakeUpIsLostUnderLoad) {
    CableFile c;
    cpu_set_t allowed, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    constexpr int EXCHANGES = 4000;
    // How far each side got, for the message of a hang.
    auto* progress = static_cast<volatile int*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(const_cast<int*>(progress)), MAP_FAILED);
    std::vector<pid_t> children;
    auto child = [&](auto body) {
        pid_t pid = fork();
        if (pid == 0) {
            sched_setaffinity(0, sizeof two, &two);
            _exit(body());
        }
        children.push_back(pid);
        return pid;
    };
    // Busy work on the same two processors: three programs for two.
    child([] {
        for (;;) asm volatile("" ::: "memory");
        return 0;
    });
    auto nap_now_and_then = [](unsigned& rng) {
        rng = rng * 1103515245u + 12345u;
        if ((rng >> 16) % 3 != 0) return;
        timespec nap{0, static_cast<long>((rng >> 8) % 2000000)};
        nanosleep(&nap, nullptr);
    };
    auto side = [&](bool leading) {
        return [&, leading] {
            if (open_cable(c, 0x378, 0.0) != 0) return 10;
            virtual_cable_sleep_without_limit(true);
            unsigned rng = leading ? 1u : 2u;
            uint8_t strobe_copied = 0;   // both ends start at rest
            for (int i = 1; i <= EXCHANGES; ++i) {
                if (leading) {
                    const auto nibble = static_cast<uint8_t>(i % 15);
                    const auto strobe = static_cast<uint8_t>(i & 1);
                    virtual_cable_bus.write(0x378, nibble);
                    virtual_cable_bus.write(0x37A, strobe);
                    const auto want = static_cast<uint8_t>((nibble << 3) | (strobe << 7) | 0x07);
                    while (virtual_cable_bus.read(0x379) != want) {
                    }
                } else {
                    // The data lines change before the strobe: copy both once the strobe has.
                    uint8_t now;
                    while (((now = virtual_cable_bus.read(0x379)) >> 7) == strobe_copied) {
                    }
                    strobe_copied = static_cast<uint8_t>(now >> 7);
                    virtual_cable_bus.write(0x378, static_cast<uint8_t>((now >> 3) & 0x0F));
                    virtual_cable_bus.write(0x37A, strobe_copied);
                }
                progress[leading ? 0 : 1] = i;
                nap_now_and_then(rng);
            }
            // The copying side stays until the leading one has seen the
            // last copy and gone (its lines then read as at rest).
            if (!leading)
                while (virtual_cable_bus.read(0x379) != 0x7F) {
                }
            virtual_cable_bus.shutdown();
            return 0;
        };
    };
    const pid_t a = child(side(true));
    const pid_t b = child(side(false));
    int status_a = -1, status_b = -1;
    const long long give_up = host_monotonic_ns() + 120000000000LL;   // a hang, not a speed
    while ((status_a < 0 || status_b < 0) && host_monotonic_ns() < give_up) {
        int st;
        if (status_a < 0 && waitpid(a, &st, WNOHANG) == a) status_a = WIFEXITED(st) ? WEXITSTATUS(st) : 99;
        if (status_b < 0 && waitpid(b, &st, WNOHANG) == b) status_b = WIFEXITED(st) ? WEXITSTATUS(st) : 99;
        usleep(20000);
    }
    for (pid_t p : children) kill(p, SIGKILL);
    for (pid_t p : children) waitpid(p, nullptr, 0);
    EXPECT_EQ(status_a, 0) << "the leading side hung after " << progress[0] << " exchanges: a wake-up was lost";
    EXPECT_EQ(status_b, 0) << "the copying side hung after " << progress[1] << " exchanges: a wake-up was lost";
    munmap(const_cast<int*>(progress), 4096);
}

TEST(VirtualCable, NoiseFlipsOneIncomingDataLine) {
    CableFile c;
    ASSERT_EQ(open_cable(c, 0x278, 1.0), 0);
    uint8_t* m = c.map();
    ASSERT_NE(m, nullptr);
    pid_t other = sleeper();
    put_le32(m + 32, uint32_t(other));
    m[36] = 0x06;
    m[37] = 1;
    const uint8_t clean = 0x80 | (0x06 << 3) | 0x07;
    std::map<int, int> flipped;
    for (int i = 0; i < 400; ++i) {
        uint8_t diff = virtual_cable_bus.read(0x279) ^ clean;
        ASSERT_TRUE(diff == 0x08 || diff == 0x10 || diff == 0x20 || diff == 0x40) << int(diff);
        ++flipped[diff];
    }
    EXPECT_EQ(flipped.size(), 4u) << "each of the four lines is hit";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    munmap(m, 64);
}

TEST(VirtualCable, AReadIsTakenAsExactOnlyOnACleanCableThatIsNoPlainEnd) {
    // What the link reads once: the plugged port's status, on a cable
    // without noise that is not a plain end.
    struct Case {
        double noise;
        bool plain;
        bool exact;
    };
    for (const Case& k : {Case{0.0, false, true}, Case{0.01, false, false}, Case{0.0, true, false}}) {
        CableFile c;
        char error[256] = "";
        ASSERT_EQ(virtual_cable_open(c.name.c_str(), 0x378, k.noise, error, sizeof error, k.plain), 0) << error;
        ASSERT_NE(virtual_cable_bus.exact, nullptr);
        EXPECT_EQ(virtual_cable_bus.exact(0x379), k.exact) << "noise " << k.noise << " plain " << k.plain;
        EXPECT_FALSE(virtual_cable_bus.exact(0x279)) << "a port that is not plugged";
    }
    EXPECT_FALSE(virtual_cable_bus.exact(0x379)) << "unplugged";
}

TEST(VirtualCable, BadNamesAndForeignFilesAreRefused) {
    char error[256];
    EXPECT_EQ(virtual_cable_open("a/b", 0x378, 0.0, error, sizeof error), -1);
    EXPECT_NE(std::string(error).find("must not"), std::string::npos) << error;
    CableFile c;
    ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0);
    EXPECT_EQ(virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error), -1);
    EXPECT_NE(std::string(error).find("not a KOPEL cable"), std::string::npos) << error;
}

// A cable file of the wrong size (cut short or grown), or of the right size
// with a damaged header, is replaced by the next start unless a running
// program still holds one of its ends.
TEST(VirtualCable, AFileOfTheWrongSizeOrADamagedHeaderIsReplacedUnlessAnEndIsHeld) {
    pid_t live = sleeper();
    pid_t gone = sleeper();
    kill(gone, SIGKILL);
    waitpid(gone, nullptr, 0);
    struct Case {
        size_t size;
        pid_t holder;   // at end 1, 0 for none
        bool replaced;
        const char* header = "";   // the first bytes
    };
    const Case cases[] = {{0, 0, true},         {11, 0, true},          {100, gone, true}, {100, live, false},
                          {40, 0, true},        {64, 0, true, "KOPELCAX\x01"}, {64, 0, true, "not a cable"},
                          {64, gone, true, "\xff\xff"}, {64, live, false, "KOPELCAB\x02"}};
    for (const Case& k : cases) {
        CableFile c;
        std::vector<uint8_t> bytes(k.size, 0);
        if (k.size >= 36) put_le32(&bytes[32], static_cast<uint32_t>(k.holder));
        if (!bytes.empty()) std::memcpy(bytes.data(), k.header, std::min(std::strlen(k.header), bytes.size()));
        int fd = open(c.path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        char error[256] = "";
        int rc = virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error);
        struct stat st;
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        if (k.replaced) {
            EXPECT_EQ(rc, 0) << k.size << ": " << error;
            EXPECT_EQ(st.st_size, 64) << k.size;
            uint8_t* m = c.map();
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(le32(m + 16), static_cast<uint32_t>(getpid()));
            munmap(m, 64);
        } else {
            EXPECT_EQ(rc, -1) << k.size;
            EXPECT_NE(std::string(error).find("in use by process " + std::to_string(live)), std::string::npos) << error;
            EXPECT_NE(std::string(error).find(k.size == 64 ? "header is damaged" : "bytes, not 64"), std::string::npos)
                << error;
            EXPECT_EQ(st.st_size, static_cast<off_t>(k.size));
        }
        virtual_cable_bus.shutdown();
    }
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
}

// Runs fn as the user uid (group uid too) in a child, with HOME and
// XDG_RUNTIME_DIR as given ("" to unset); its exit status.
template <typename Fn>
int as_user(uid_t uid, const std::string& runtime_dir, Fn fn, const std::string& home = "/nonexistent") {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(90);
        setenv("HOME", home.c_str(), 1);
        if (runtime_dir.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Two users on one machine (made here from unused user ids, which needs
// root): the second can neither take nor block the first's default cable,
// whether the first has a runtime directory or not; a cable file named by
// its path is shared by both.
TEST(VirtualCable, AnotherUserCanNeitherTakeNorBlockAUsersCable) {
    if (geteuid() != 0) GTEST_SKIP() << "two users are made only by root";
    const uid_t first = 61000 + static_cast<uid_t>(getpid() % 1000), second = first + 1000;
    std::string runtime = "/tmp/kopel-runtime-" + std::to_string(first);
    mkdir(runtime.c_str(), 0700);
    ASSERT_EQ(chown(runtime.c_str(), first, first), 0);
    for (bool with_runtime : {true, false}) {
        SCOPED_TRACE(with_runtime ? "a runtime directory" : "none");
        const std::string first_dir = with_runtime ? runtime : "";
        // Where the first user's default cable lies.
        std::string path;
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        EXPECT_EQ(as_user(first, first_dir,
                          [&] {
                              std::string p = virtual_cable_path("kopel");
                              return write(pipe_fds[1], p.c_str(), p.size()) == static_cast<ssize_t>(p.size()) ? 0 : 1;
                          }),
                  0);
        close(pipe_fds[1]);
        char buf[512] = "";
        ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
        close(pipe_fds[0]);
        ASSERT_GT(n, 0);
        path = buf;
        // The second user, first on the machine: its own default cable, and
        // every attempt at the first's place fails.
        EXPECT_EQ(as_user(second, "",
                          [&] {
                              char error[256];
                              if (virtual_cable_open("kopel", 0x378, 0.0, error, sizeof error) != 0) return 1;
                              virtual_cable_bus.shutdown();
                              if (virtual_cable_path("kopel") == path) return 2;
                              std::string dir = path.substr(0, path.rfind('/'));
                              mkdir(dir.c_str(), 0777);   // an attempt to take the place first
                              int fd = open(path.c_str(), O_CREAT | O_RDWR, 0666);
                              return fd >= 0 ? 3 : 0;
                          }),
                  0);
        // The first user still takes its cable.
        EXPECT_EQ(as_user(first, first_dir,
                          [&] {
                              char error[256];
                              int rc = virtual_cable_open("kopel", 0x378, 0.0, error, sizeof error);
                              if (rc != 0) std::fprintf(stderr, "%s\n", error);
                              virtual_cable_bus.shutdown();
                              return rc == 0 ? 0 : 1;
                          }),
                  0);
        unlink(path.c_str());
    }
    // A shared cable: a file both may open, named by its path.
    std::string shared = "/tmp/kopel-shared-" + std::to_string(getpid());
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 0777);
    const std::string file = shared + "/cable";
    auto plug = [&](uid_t uid, int end) {
        return as_user(uid, "", [&, end] {
            char error[256];
            umask(0);
            if (virtual_cable_open(file.c_str(), 0x378, 0.0, error, sizeof error) != 0) {
                std::fprintf(stderr, "%s\n", error);
                return 1;
            }
            // Each end's process id is where it should be; the ends are kept
            // by leaving without giving them back.
            (void)end;
            return 0;
        });
    };
    EXPECT_EQ(plug(first, 0), 0);
    ASSERT_EQ(chown(file.c_str(), first, second), 0);   // the two users share its group
    EXPECT_EQ(plug(second, 1), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    unlink(file.c_str());
    rmdir(shared.c_str());
    std::string fallback = "/dev/shm/kopel-" + std::to_string(first);
    rmdir(fallback.c_str());
    rmdir(("/dev/shm/kopel-" + std::to_string(second)).c_str());
    rmdir(runtime.c_str());
    // Without a runtime directory, the second user takes the first's name in
    // shared memory before the first ever starts: the first's cables go to
    // its home instead, and two of its programs still meet there.
    const std::string home = "/tmp/kopel-home-" + std::to_string(first);
    mkdir(home.c_str(), 0700);
    ASSERT_EQ(chown(home.c_str(), first, first), 0);
    EXPECT_EQ(as_user(second, "", [&] { return mkdir(fallback.c_str(), 0777) == 0 ? 0 : 1; }), 0);
    auto open_default = [&] {
        char error[256];
        const int rc = virtual_cable_open("kopel", 0x378, 0.0, error, sizeof error);
        if (rc != 0) std::fprintf(stderr, "%s\n", error);
        const bool at_home = virtual_cable_path("kopel") == home + "/.cache/kopel/kopel-cable-kopel";
        virtual_cable_bus.shutdown();
        return rc == 0 && at_home ? 0 : 1;
    };
    EXPECT_EQ(as_user(first, "", open_default, home), 0);
    EXPECT_EQ(as_user(first, "", open_default, home), 0);
    rmdir(fallback.c_str());
    unlink((home + "/.cache/kopel/kopel-cable-kopel").c_str());
    rmdir((home + "/.cache/kopel").c_str());
    rmdir((home + "/.cache").c_str());
    rmdir(home.c_str());
}

// Reads the plugged port's status until `done` holds, for at most five
// seconds: the reads sleep on the other end as a waiting link's do, and
// the other end's offers and answers must wake them.
template <typename Done>
bool read_until(Done done) {
    const long long end = host_monotonic_ns() + 5000000000LL;
    while (!done()) {
        (void)virtual_cable_bus.read(0x379);
        if (host_monotonic_ns() > end) return false;
    }
    return true;
}

// Two programs that both pass frames hand them over whole in the frame
// file beside the cable's: an offer is taken once and answered, or taken
// back and then never taken; a plain end, a noisy cable and a program that
// stops passing frames keep to the levels.
TEST(VirtualCable, FramesPassWholeBesideTheLinesOnlyBetweenTwoProgramsThatPassThem) {
    CableFile c;
    const FramePath* path = virtual_cable_bus.frames;
    ASSERT_NE(path, nullptr);
    int ready[2], withdrawn[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(withdrawn), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(withdrawn[1]);
        char error[256];
        if (virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error) != 0) _exit(10);
        if (!virtual_cable_pass_frames(true) || !virtual_cable_open_frame_file()) _exit(11);
        if (write(ready[1], "r", 1) != 1) _exit(12);
        uint8_t data[8] = {};
        uint16_t type = 0, length = 0;
        // A frame of five bytes into a buffer of eight: taken and answered.
        if (!read_until([&] { return path->waiting(0x378); })) _exit(13);
        if (!path->take(0x378, &type, data, &length, sizeof data) || type != 0x1234 || length != 5 ||
            std::memcmp(data, "HALLO", 5) != 0)
            _exit(14);
        path->answer(0x378, 0);
        // One of twelve bytes into the same buffer: its first eight kept.
        if (!read_until([&] { return path->waiting(0x378); })) _exit(15);
        if (!path->take(0x378, &type, data, &length, sizeof data) || length != 12 || std::memcmp(data, "ABCDEFGH", 8) != 0)
            _exit(16);
        path->answer(0x378, 0xFFFD);
        // One taken back before it was looked at: never taken.
        char note = 0;
        if (read(withdrawn[0], &note, 1) != 1) _exit(17);
        if (path->waiting(0x378) || path->take(0x378, &type, data, &length, sizeof data)) _exit(18);
        virtual_cable_pass_frames(false);
        if (write(ready[1], "s", 1) != 1) _exit(19);
        if (read(withdrawn[0], &note, 1) != 0) _exit(20);   // until the parent is done
        _exit(0);
    }
    close(ready[1]);
    close(withdrawn[0]);
    ASSERT_EQ(open_cable(c, 0x378, 0.0), 0);
    ASSERT_TRUE(virtual_cable_pass_frames(true));
    char note = 0;
    ASSERT_EQ(read(ready[0], &note, 1), 1);
    EXPECT_TRUE(path->open(0x378));
    struct stat st;
    ASSERT_EQ(stat((c.path + ".frames").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 + 2 * (64 + 8192));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    uint16_t verdict = 1;
    ASSERT_TRUE(path->offer(0x378, 0x1234, reinterpret_cast<const uint8_t*>("HALLO"), 5));
    EXPECT_TRUE(read_until([&] { return path->offered(0x378, &verdict) == FRAME_ANSWERED; }));
    EXPECT_EQ(verdict, 0);
    EXPECT_FALSE(path->withdraw(0x378));   // answered: too late
    ASSERT_TRUE(path->offer(0x378, 7, reinterpret_cast<const uint8_t*>("ABCDEFGHIJKL"), 12));
    EXPECT_TRUE(read_until([&] { return path->offered(0x378, &verdict) == FRAME_ANSWERED; }));
    EXPECT_EQ(verdict, 0xFFFD);
    ASSERT_TRUE(path->offer(0x378, 8, reinterpret_cast<const uint8_t*>("X"), 1));
    EXPECT_TRUE(path->withdraw(0x378));
    EXPECT_EQ(path->offered(0x378, &verdict), 0);
    ASSERT_EQ(write(withdrawn[1], "w", 1), 1);
    ASSERT_EQ(read(ready[0], &note, 1), 1);
    EXPECT_FALSE(path->open(0x378));   // the other end stopped passing frames
    EXPECT_FALSE(path->offer(0x378, 1, nullptr, 8193));   // longer than a box: by the levels
    close(withdrawn[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child step " << WEXITSTATUS(status);
    close(ready[0]);
    virtual_cable_bus.shutdown();
    unlink((c.path + ".frames").c_str());

    // A plain end and a noisy cable carry the levels alone.
    char error[256];
    ASSERT_EQ(virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error, true), 0);
    EXPECT_FALSE(virtual_cable_pass_frames(true));
    virtual_cable_bus.shutdown();
    ASSERT_EQ(open_cable(c, 0x378, 0.01), 0);
    EXPECT_FALSE(virtual_cable_pass_frames(true));
    virtual_cable_bus.shutdown();
}

// The frame file written over by another program (a stray tool, a user's
// editor): a box whose state reads "offered" again without a new offer of
// its end, or whose frame does not match its check, hands nothing over; a
// frame is never taken twice, and the next real offer is taken as before.
TEST(VirtualCable, AFrameFileWrittenOverNeverHandsAFrameOverTwice) {
    CableFile c;
    const FramePath* path = virtual_cable_bus.frames;
    ASSERT_NE(path, nullptr);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        char error[256];
        if (virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error) != 0) _exit(10);
        if (!virtual_cable_pass_frames(true) || !virtual_cable_open_frame_file()) _exit(11);
        if (write(ready[1], "r", 1) != 1) _exit(12);
        uint8_t data[16] = {};
        uint16_t type = 0, length = 0;
        if (!read_until([&] { return path->waiting(0x378); })) _exit(13);
        if (!path->take(0x378, &type, data, &length, sizeof data) || length != 5) _exit(14);
        path->answer(0x378, 0);
        char note = 0;
        // The state set back to "offered", its number as it was.
        if (read(go[0], &note, 1) != 1) _exit(15);
        if (path->waiting(0x378) || path->take(0x378, &type, data, &length, sizeof data)) _exit(16);
        if (write(ready[1], "1", 1) != 1) _exit(17);
        // A later number, the frame and its check as they were.
        if (read(go[0], &note, 1) != 1) _exit(18);
        if (path->take(0x378, &type, data, &length, sizeof data)) _exit(19);
        if (path->waiting(0x378)) _exit(20);
        if (write(ready[1], "2", 1) != 1) _exit(21);
        // The next real offer.
        if (!read_until([&] { return path->waiting(0x378); })) _exit(22);
        if (!path->take(0x378, &type, data, &length, sizeof data) || length != 4 || std::memcmp(data, "NEXT", 4) != 0)
            _exit(23);
        path->answer(0x378, 0);
        // A frame taken whole whose answer the sender never saw: offered
        // again under its number, it is answered again, not taken again.
        if (!read_until([&] { return path->waiting(0x378); })) _exit(24);
        if (!path->take(0x378, &type, data, &length, sizeof data) || length != 5) _exit(25);
        path->answer(0x378, 0);
        if (write(ready[1], "3", 1) != 1) _exit(26);
        if (read(go[0], &note, 1) != 1) _exit(27);
        if (path->waiting(0x378) || path->take(0x378, &type, data, &length, sizeof data)) _exit(28);
        // Told only now, so that the next offer cannot be the one taken here.
        if (write(ready[1], "4", 1) != 1) _exit(32);
        // The same frame once more, its answer seen: a frame of its own.
        if (!read_until([&] { return path->waiting(0x378); })) _exit(29);
        if (!path->take(0x378, &type, data, &length, sizeof data) || length != 5) _exit(30);
        path->answer(0x378, 0);
        if (read(go[0], &note, 1) != 0) _exit(31);   // until the parent is done
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    ASSERT_EQ(open_cable(c, 0x378, 0.0), 0);
    ASSERT_TRUE(virtual_cable_pass_frames(true));
    char note = 0;
    ASSERT_EQ(read(ready[0], &note, 1), 1);
    ASSERT_TRUE(path->open(0x378));
    uint16_t verdict = 1;
    ASSERT_TRUE(path->offer(0x378, 0x1234, reinterpret_cast<const uint8_t*>("HALLO"), 5));
    ASSERT_TRUE(read_until([&] { return path->offered(0x378, &verdict) == FRAME_ANSWERED; }));

    // This end's box, as another program writes the file: the one whose
    // state reads "answered" now.
    const int file = open((c.path + ".frames").c_str(), O_RDWR);
    ASSERT_GE(file, 0);
    off_t box = -1;
    for (off_t at : {off_t{64}, off_t{64 + 64 + 8192}}) {
        uint64_t state = 0;
        ASSERT_EQ(pread(file, &state, sizeof state, at), static_cast<ssize_t>(sizeof state));
        if ((state & 3) == FRAME_ANSWERED) box = at;
    }
    ASSERT_GE(box, 0);
    uint64_t state = 0;
    ASSERT_EQ(pread(file, &state, sizeof state, box), static_cast<ssize_t>(sizeof state));
    const uint64_t number = state >> 32;
    uint64_t again = (number << 32) | FRAME_OFFERED;
    ASSERT_EQ(pwrite(file, &again, sizeof again, box), static_cast<ssize_t>(sizeof again));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(ready[0], &note, 1), 1);
    again = ((number + 6) << 32) | FRAME_OFFERED;
    ASSERT_EQ(pwrite(file, &again, sizeof again, box), static_cast<ssize_t>(sizeof again));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(read(ready[0], &note, 1), 1);
    close(file);

    ASSERT_TRUE(path->offer(0x378, 9, reinterpret_cast<const uint8_t*>("NEXT"), 4));
    EXPECT_TRUE(read_until([&] { return path->offered(0x378, &verdict) == FRAME_ANSWERED; }));

    // Its answer lost: the box written over before this end looked.
    ASSERT_TRUE(path->offer(0x378, 10, reinterpret_cast<const uint8_t*>("AGAIN"), 5));
    ASSERT_EQ(read(ready[0], &note, 1), 1);
    const int rewrite = open((c.path + ".frames").c_str(), O_RDWR);
    ASSERT_GE(rewrite, 0);
    const uint64_t lost = uint64_t{12345} << 32;
    ASSERT_EQ(pwrite(rewrite, &lost, sizeof lost, box), static_cast<ssize_t>(sizeof lost));
    close(rewrite);
    EXPECT_EQ(path->offered(0x378, &verdict), FRAME_TAKEN) << "another offer's state taken for an answer";
    ASSERT_TRUE(path->offer(0x378, 10, reinterpret_cast<const uint8_t*>("AGAIN"), 5));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    verdict = 1;
    EXPECT_TRUE(read_until([&] { return path->offered(0x378, &verdict) == FRAME_ANSWERED; }));
    EXPECT_EQ(verdict, 0);
    // The other end has looked for a frame to take beside the answer.
    ASSERT_EQ(read(ready[0], &note, 1), 1);
    ASSERT_TRUE(path->offer(0x378, 10, reinterpret_cast<const uint8_t*>("AGAIN"), 5));
    EXPECT_TRUE(read_until([&] { return path->offered(0x378, &verdict) == FRAME_ANSWERED; }));
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child step " << WEXITSTATUS(status);
    close(ready[0]);
    virtual_cable_bus.shutdown();
    unlink((c.path + ".frames").c_str());
}

bool terminate_asked = false;
void note_terminate() { terminate_asked = true; }

// The cable's file cut to nothing while a program uses it: no bus error
// ends the program; the cable reads as unplugged, the program is asked to
// end as on a signal, and it says why when the cable is closed.
TEST(VirtualCable, AFileCutShortUnderTheProgramCountsAsUnplugged) {
    CableFile c;
    EXPECT_EXIT(
        {
            char error[256];
            if (virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error) != 0) _exit(10);
            virtual_cable_catch_cuts();
            host_on_terminate(note_terminate);
            uint8_t* other = c.map();
            if (!other) _exit(11);
            put_le32(other + 32 + 0, static_cast<uint32_t>(getppid()));   // someone on the other end
            other[32 + 4] = 0x05;
            if (virtual_cable_bus.read(0x379) != ((0x05 << 3) | 0x07)) _exit(12);
            if (truncate(c.path.c_str(), 0) != 0) _exit(13);
            if (virtual_cable_bus.read(0x379) != 0x7F) _exit(14);
            virtual_cable_bus.write(0x378, 0xAA);
            platform_service_point();
            if (!terminate_asked) _exit(15);
            virtual_cable_bus.shutdown();
            // The next start takes a fresh cable under the same name.
            if (virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error) != 0) _exit(16);
            struct stat st;
            if (stat(c.path.c_str(), &st) != 0 || st.st_size != 64) _exit(17);
            virtual_cable_bus.shutdown();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "kopel-cable-vc-.* was cut short while in use: the cable counts as unplugged");
}

// Any other bus error still ends the program as before.
TEST(VirtualCable, OtherBusErrorsAreNotTaken) {
    CableFile c;
    EXPECT_EXIT(
        {
            char error[256];
            if (virtual_cable_open(c.name.c_str(), 0x378, 0.0, error, sizeof error) != 0) _exit(10);
            virtual_cable_catch_cuts();
            std::string other = c.path + "-other";
            int fd = open(other.c_str(), O_CREAT | O_RDWR, 0600);
            if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(11);
            auto* p = static_cast<volatile uint8_t*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
            if (ftruncate(fd, 0) != 0) _exit(12);
            unlink(other.c_str());
            (void)p[0];
            _exit(0);
        },
        // Killed by the signal, or ended by the handler that had it before
        // (a sanitizer's), but never going on.
        [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }, "");
}

}  // namespace
