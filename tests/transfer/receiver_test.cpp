// The receiver serving scripted requests that a peer process sends over a
// virtual cable with the real link.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "control/startup.h"
#include "dos_host_faults.h"
#include "fixture.h"
#include "control/batch.h"
#include "control/startup.h"
#include "link/connection.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "link_state.h"
#include "platform/backend.h"
#include "platform/base/clock.h"
#include "platform/bus/virtual_cable.h"
#include "platform/dos/dos.h"
#include "platform/host/batch_output.h"
#include "slow_test.h"
#include "transfer/messages.h"
#include "transfer/receiver.h"
#include "tui/prompts.h"
#include "tui/window.h"

namespace {

struct Step {
    uint16_t type;
    std::string payload;
    bool answered;
};

Step text(uint16_t type, const std::string& name) { return {type, name + '\0', true}; }
Step open_file(const std::string& name) { return text(MSG_OPEN_FILE, name); }
Step chunk(const std::string& bytes) { return {MSG_FILE_DATA, bytes, false}; }

constexpr uint16_t DATE = ((2021 - 1980) << 9) | (6 << 5) | 15;
constexpr uint16_t TIME = (10 << 11) | (20 << 5) | (30 / 2);

Step close_file(uint8_t attributes = 0x20) {
    const char info[6] = {static_cast<char>(DATE & 0xFF), static_cast<char>(DATE >> 8),
                          static_cast<char>(TIME & 0xFF), static_cast<char>(TIME >> 8),
                          static_cast<char>(attributes), 0};
    return {MSG_CLOSE_FILE, std::string(info, 6), true};
}

bool plug_in(const std::string& cable) {
    char error[256];
    if (link_plug_in(cable.c_str(), 0x378, false, error, sizeof error) != 0) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

// The peer's script: sends each step and reports the answers as the bytes
// on the wire, one word each.
std::string send_steps(const std::vector<Step>& steps) {
    std::string report;
    for (const Step& s : steps) {
        int16_t r = link_send(s.type, reinterpret_cast<const uint8_t*>(s.payload.data()),
                              static_cast<uint16_t>(s.payload.size()));
        if (r != 0) return report + "send" + std::to_string(r);
        if (!s.answered) continue;
        uint8_t reply[2] = {0x55, 0x55};
        uint16_t type = 0, length = 0;
        r = link_receive(&type, reply, &length, sizeof reply);
        char word[40];
        if (r != 0) std::snprintf(word, sizeof word, "recv%d ", r);
        else std::snprintf(word, sizeof word, "%02X%02X ", reply[0], reply[1]);
        report += word;
    }
    if (!report.empty()) report.pop_back();
    return report;
}

class ReceiverTest : public PlatformTest {
protected:
    std::string root;
    void SetUp() override {
        PlatformTest::SetUp();
        root = test_scratch_drive('C');
        win_init();
        open_window(2, 10, 76, 13, " Ontvangen ");
        receive_state.open_file = -1;
        receive_state.current_path[0] = '\0';
    }

    // Runs peer() in a process of its own on a fresh cable while local()
    // runs here; returns what the peer reported.
    static std::string with_peer(const std::function<std::string()>& peer, const std::function<void()>& local) {
        static int count = 0;
        std::string cable = "xfer-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        std::string shm = virtual_cable_path(cable.c_str());
        unlink(shm.c_str());
        int fds[2];
        if (pipe(fds) != 0) return "(no pipe)";
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            alarm(60);
            test_platform_reset();
            std::string report = plug_in(cable) ? peer() : "(no cable)";
            ssize_t done = write(fds[1], report.data(), report.size());
            (void)done;
            virtual_cable_bus.shutdown();
            _exit(0);
        }
        close(fds[1]);
        alarm(60);
        if (plug_in(cable)) {
            link_disconnect();
            local();
        }
        std::string report;
        char buf[512];
        ssize_t got;
        while ((got = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(got));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        alarm(0);
        tick_timers_remove();
        virtual_cable_bus.shutdown();
        unlink(shm.c_str());
        return report;
    }

    // Serves one request per step while the peer sends them; after(i) runs
    // once step i has been served.
    static std::string serve(const std::vector<Step>& steps, const std::function<void(size_t)>& after = {}) {
        return with_peer([&] { return send_steps(steps); },
                         [&] {
                             for (size_t i = 0; i < steps.size(); ++i) {
                                 EXPECT_EQ(receive_request(), 2) << "step " << i;
                                 if (after) after(i);
                             }
                         });
    }

    // A file's contents through the DOS services, or "(none)".
    static std::string contents(const char* path) {
        int h = dos_open(path, DOS_OPEN_READ).value;
        if (h < 0) return "(none)";
        std::string out;
        char buf[256];
        int n;
        while ((n = dos_read(h, buf, sizeof buf).value) > 0) out.append(buf, static_cast<size_t>(n));
        dos_close(h);
        return out;
    }
    static uint16_t attributes(const char* path) {
        uint16_t a = 0xFFFF;
        dos_get_attributes(path, &a);
        return a;
    }
};

TEST_F(ReceiverTest, FilesAreCreatedFilledStampedAndPartialOnesDeleted) {
    std::string block(DATA_BLOCK_SIZE, 'x');
    std::string report = serve({
        open_file("EMPTY.TXT"), close_file(),                        // empty file
        open_file("FIRST.TXT"), chunk("lost"), open_file("SECOND.TXT"),  // second open drops the first
        chunk(block), chunk("tail"), close_file(),
        chunk("stray"), close_file(),                                  // data without open: -1
        open_file("PART.TXT"), chunk("abc"), text(MSG_DIR_EXISTS, "."),  // another request drops it
        Step{9, "?", false},                                              // unknown type: no answer
    });
    EXPECT_EQ(report, "0000 0000 0000 0000 0000 FFFF 0000 0000");
    EXPECT_EQ(contents("EMPTY.TXT"), "");
    EXPECT_EQ(contents("FIRST.TXT"), "(none)");
    EXPECT_EQ(contents("SECOND.TXT"), block + "tail");
    EXPECT_EQ(contents("PART.TXT"), "(none)");
    int h = dos_open("EMPTY.TXT", DOS_OPEN_READ).value;
    ASSERT_GE(h, 0);
    uint16_t time = 0, date = 0;
    dos_get_file_datetime(h, &time, &date);
    dos_close(h);
    EXPECT_EQ(date, DATE);
    EXPECT_EQ(time, TIME);
    EXPECT_EQ(receive_state.open_file, -1);
}

// A receiver left with a half file by a sender that gave the link up (it
// was stopped for a while, say): once the link has had no connection for
// three times the wait, the half file goes, under its temporary name too
// (a file that replaces another has one), and the old file stays.
TEST_F(ReceiverTest, AHalfFileGoesWhenTheLinkIsGivenUp) {
    int h = dos_open("HALF.BIN", DOS_OPEN_WRITE).value;
    ASSERT_GE(h, 0);
    dos_write(h, "old", 3);
    dos_close(h);
    std::string report = serve({open_file("HALF.BIN"), chunk(std::string(DATA_BLOCK_SIZE, 'h'))});
    EXPECT_EQ(report, "0000");
    ASSERT_GE(receive_state.open_file, 0);
    const int16_t wait_before = messages_wait();
    messages_set_wait(4);   // 3 x 4 ticks: 660 ms
    link_disconnect();
    auto temps = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(root))
            if (e.path().filename().string().rfind(".kopel-", 0) == 0) ++n;
        return n;
    };
    EXPECT_EQ(temps(), 1);
    const unsigned long long start = host_monotonic_ms();
    while (receive_state.open_file >= 0 && host_monotonic_ms() - start < 5000) {
        receive_watch_link();
        usleep(10000);
    }
    const unsigned long long took = host_monotonic_ms() - start;
    messages_set_wait(wait_before);
    EXPECT_EQ(receive_state.open_file, -1);
    EXPECT_GE(took, 600u) << "the half file went before the sender could have given up";
    EXPECT_EQ(temps(), 0);
    EXPECT_EQ(contents("HALF.BIN"), "old");
}

TEST_F(ReceiverTest, AFileOfTheSameNameStaysWholeUntilTheNewOneHasArrived) {
    int h = dos_open("OLD.TXT", DOS_OPEN_WRITE).value;
    ASSERT_GE(h, 0);
    dos_write(h, "old", 3);
    dos_close(h);
    std::vector<std::string> seen;
    std::string report = serve({open_file("OLD.TXT"), chunk("half"), text(MSG_DIR_EXISTS, "."),   // broken off
                                open_file("OLD.TXT"), chunk("new"), close_file(),
                                open_file("CUT.TXT"), chunk("data"), close_file()},
                               [&](size_t step) {
                                   seen.push_back(contents("OLD.TXT"));
                                   // Another program makes a file of the name being
                                   // received meanwhile: it is not replaced.
                                   if (step == 7) std::ofstream(root + "/CUT.TXT") << "theirs";
                               });
    EXPECT_EQ(report, "0000 0000 0000 0000 0000 FFFF");
    const std::vector<std::string> expected = {"old", "old", "old", "old", "old", "new", "new", "new", "new"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(contents("CUT.TXT"), "theirs");
    EXPECT_STREQ(receive_state.current_path, "");
}

TEST_F(ReceiverTest, CloseWithLostBytesIsAFailureAndDeletesTheFile) {
    std::string report = serve({open_file("LOST.TXT"), chunk("written"), chunk("lost"), close_file()},
                               [](size_t step) {
                                   // The second block meets a file that can no longer be written.
                                   if (step == 1) dos_close(receive_state.open_file);
                               });
    EXPECT_EQ(report, "0000 FFFF");
    EXPECT_EQ(contents("LOST.TXT"), "(none)");
    EXPECT_STREQ(receive_state.current_path, "");
}

// The host failing under the receiver: a disk that fills at a create, a
// write, a new directory or the sync of a file is answered as a full disk
// (which makes a sender stop), an I/O error as a failure; either way no
// file is left under its name or beside it.
TEST_F(ReceiverTest, AFullDiskAndHostErrorsAreAnsweredAndLeaveNoFile) {
    const std::string block(DATA_BLOCK_SIZE, 'b');
    struct Case {
        HostCall kind;
        int nth, error;
        std::vector<Step> steps;
        const char* report;
    };
    const Case cases[] = {
        {HostCall::Create, 1, ENOSPC, {open_file("FULL.BIN")}, "F9FF"},
        {HostCall::Write, 2, ENOSPC, {open_file("FULL.BIN"), chunk(block), chunk(block), close_file()}, "0000 F9FF"},
        {HostCall::MakeDir, 1, ENOSPC, {text(MSG_MAKE_DIR, "SUB")}, "F9FF"},
        {HostCall::Create, 1, EACCES, {open_file("FULL.BIN")}, "FFFF"},
        {HostCall::Write, 1, EIO, {open_file("FULL.BIN"), chunk(block), close_file()}, "0000 FFFF"},
        {HostCall::Sync, 1, EIO, {open_file("FULL.BIN"), chunk(block), close_file()}, "0000 FFFF"},
        {HostCall::Sync, 1, ENOSPC, {open_file("FULL.BIN"), chunk(block), close_file()}, "0000 F9FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.kind) << " #" << c.nth << " errno "
                                        << c.error);
        fail_host_call(c.kind, c.nth, c.error);
        EXPECT_EQ(serve(c.steps), c.report);
        dos_host_calls_restore();
        EXPECT_EQ(receive_state.open_file, -1);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(root)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

std::vector<std::string> log_lines;
void keep_log_line(const char* line) { log_lines.emplace_back(line); }

// The batch log of a receiver names what failed and, where the host gave
// one, the host call that failed and its reason: a failed sync of the data,
// a failed sync of the directory and a failed close are three different
// lines, and a directory that could not be made for its parent keeps the
// reason of the parent's refusal, not the later calls' none.
TEST_F(ReceiverTest, TheLogNamesTheFailingHostCallAndItsReason) {
    const std::string block(DATA_BLOCK_SIZE, 'b');
    struct Case {
        HostCall kind;
        int nth, error;
        std::vector<Step> steps;
        const char* failed;   // the FAILED line
    };
    const Case cases[] = {
        {HostCall::Create, 1, EACCES, {open_file("A.BIN")},
         "FAILED\tC:\\A.BIN\tcannot create the file\tcreation of the file: Permission denied"},
        {HostCall::MakeDir, 1, EACCES, {text(MSG_MAKE_DIR, "SUB")},
         "FAILED\tC:\\SUB\tcannot create the directory\tcreation of the directory: Permission denied"},
        {HostCall::MakeDir, 1, EACCES, {text(MSG_MAKE_DIR, "SUB\\DEEP")},
         "FAILED\tC:\\SUB\\DEEP\tcannot create the directory\tcreation of the directory: Permission denied"},
        {HostCall::Write, 1, EIO, {open_file("A.BIN"), chunk(block), close_file()},
         "FAILED\tC:\\A.BIN\twrite error, incomplete file deleted\twrite of the file: Input/output error"},
        {HostCall::Sync, 1, EIO, {open_file("A.BIN"), chunk(block), close_file()},
         "FAILED\tC:\\A.BIN\tcannot close the file\tsync of the data: Input/output error"},
        {HostCall::Sync, 2, EIO, {open_file("A.BIN"), chunk(block), close_file()},
         "FAILED\tC:\\A.BIN\tcannot close the file\tsync of the directory: Input/output error"},
        {HostCall::Close, 1, EIO, {open_file("A.BIN"), chunk(block), close_file()},
         "FAILED\tC:\\A.BIN\tcannot close the file\tclose of the file: Input/output error"},
        // A full disk says so in its gloss.
        {HostCall::Create, 1, ENOSPC, {open_file("A.BIN")}, "FAILED\tC:\\A.BIN\treceiving disk full\t-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed);
        log_lines.clear();
        batch_output_set_sink(keep_log_line);
        batch_begin(BatchOptions{}, RUN_RECEIVE);
        fail_host_call(c.kind, c.nth, c.error);
        serve(c.steps);
        dos_host_calls_restore();
        batch_reset();
        batch_output_set_sink(nullptr);
        ASSERT_EQ(log_lines.size(), 1u);
        EXPECT_EQ(log_lines[0], c.failed);
        std::filesystem::remove(root + "/A.BIN");
    }
}

// RECEIVED names the file as it was written, which DOS rules may have made
// of the name asked for, beside the request as it came.
TEST_F(ReceiverTest, TheLogNamesTheFileAsWritten) {
    struct Case {
        const char* requested;
        const char* written;
        const char* host_name;
    };
    const Case cases[] = {
        {"AUX.", "C:\\AUX", "AUX"},
        {"abc.defg", "C:\\ABC.DEF", "ABC.DEF"},
        {"..\\EVIL9.TXT", "C:\\EVIL9.TXT", "EVIL9.TXT"},
        {"SUB\\..\\E.TXT", "C:\\E.TXT", "E.TXT"},
        {"plain.txt", "C:\\PLAIN.TXT", "PLAIN.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        log_lines.clear();
        batch_output_set_sink(keep_log_line);
        batch_begin(BatchOptions{}, RUN_RECEIVE);
        serve({open_file(c.requested), chunk("data"), close_file()});
        batch_reset();
        batch_output_set_sink(nullptr);
        ASSERT_EQ(log_lines.size(), 1u);
        const std::string line = log_lines[0];
        EXPECT_EQ(line.substr(0, line.rfind('\t')),
                  std::string("RECEIVED\t") + c.requested + "\t" + c.written + "\t4");
        EXPECT_EQ(line.substr(line.rfind('/') + 1), c.host_name);
        EXPECT_TRUE(std::filesystem::exists(root + "/" + c.host_name));
    }
}

TEST_F(ReceiverTest, AttributesAreMaskedAndOnlySetWhenTheLowBitsAskForIt) {
    std::string report = serve({
        open_file("RO.TXT"), close_file(0x21),
        open_file("HS.TXT"), close_file(0x06),
        open_file("ARC.TXT"), close_file(0x20),
        // Each of the bits alone is asked for too.
        open_file("S.TXT"), close_file(0x24),
        open_file("H.TXT"), close_file(0x02),
    });
    EXPECT_EQ(report, "0000 0000 0000 0000 0000 0000 0000 0000 0000 0000");
    EXPECT_EQ(attributes("RO.TXT") & 0x27, 0x20);
    EXPECT_EQ(attributes("HS.TXT") & 0x07, 0x06);
    EXPECT_EQ(attributes("ARC.TXT") & 0x07, 0x00);
    EXPECT_EQ(attributes("S.TXT") & 0x27, 0x24) << "a system file arrived without its S bit";
    EXPECT_EQ(attributes("H.TXT") & 0x07, 0x02);
    // Read-only was never set: the file can be written again.
    int h = dos_open("RO.TXT", DOS_OPEN_WRITE).value;
    EXPECT_GE(h, 0);
    if (h >= 0) dos_close(h);
}

TEST_F(ReceiverTest, PathsResolveAgainstTheCurrentDirectoryAndDriveRoots) {
    std::string a_root = test_scratch_drive('A');
    dos_set_current_drive(2);
    ASSERT_EQ(dos_mkdir("C:\\WORK").value, 0);
    ASSERT_EQ(dos_chdir("C:\\WORK").value, 0);
    std::string report = serve({
        text(MSG_DIR_EXISTS, "SUB"), text(MSG_MAKE_DIR, "SUB\\DEEP"), text(MSG_DIR_EXISTS, "SUB"),
        open_file("SUB\\DEEP\\FILE.TXT"), chunk("in sub"), close_file(),
        open_file("A:\\X.TXT"), chunk("in root"), close_file(),
        text(MSG_FILE_EXISTS, "SUB\\DEEP\\FILE.TXT"), text(MSG_FILE_EXISTS, "NONE.TXT"),
        text(MSG_DIR_EXISTS, "A:\\"), text(MSG_DIR_EXISTS, "SUB\\DEEP\\FILE.TXT"),
        open_file("..\\..\\..\\UP.TXT"), close_file(),   // climbs no higher than the root
    });
    EXPECT_EQ(report, "FEFF 0000 0000 0000 0000 0000 0000 0000 FFFF 0000 FEFF 0000 0000");
    EXPECT_EQ(contents("C:\\WORK\\SUB\\DEEP\\FILE.TXT"), "in sub");
    EXPECT_EQ(contents("A:\\X.TXT"), "in root");
    EXPECT_EQ(contents("C:\\UP.TXT"), "");
    struct stat st;
    EXPECT_NE(stat((root + "/../UP.TXT").c_str(), &st), 0) << "nothing lands outside the drive";
}

// Requests arrive while another program exchanges the directory they name
// with a link to a directory outside the drive, over and over: whatever
// each answer is, nothing is made or written outside.
SLOW_TEST_F(ReceiverTest, ADirectorySwappedForALinkDuringRequestsKeepsEverythingInside) {
    std::string outside = root + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/SUBDIR").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/LINK").c_str()), 0);
    std::vector<Step> steps;
    for (int i = 0; i < 600; ++i) {
        std::string n = std::to_string(i);
        steps.push_back(open_file("SUBDIR\\R" + n + ".TXT"));
        steps.push_back(chunk("data"));
        steps.push_back(close_file(0x22));
        steps.push_back(text(MSG_MAKE_DIR, "SUBDIR\\D" + n));
    }
    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        std::string a = root + "/SUBDIR", b = root + "/LINK";
        for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    serve(steps);
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    DIR* d = opendir(outside.c_str());
    ASSERT_NE(d, nullptr);
    int made = 0;
    while (dirent* e = readdir(d)) made += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    EXPECT_EQ(made, 0) << "entries made outside the drive";
    std::string rm = "rm -rf '" + outside + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

TEST_F(ReceiverTest, APipeOrADirectoryAsTargetIsAFailureThatWaitsForNothing) {
    ASSERT_EQ(mkfifo((root + "/PIPE").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((root + "/DIR").c_str(), 0755), 0);
    std::string report = serve({open_file("PIPE"), chunk("gone?"), close_file(), open_file("DIR"), close_file(),
                                open_file("OK.TXT"), chunk("ok"), close_file()});
    EXPECT_EQ(report, "FFFF FFFF FFFF FFFF 0000 0000");
    struct stat st;
    ASSERT_EQ(stat((root + "/PIPE").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(contents("OK.TXT"), "ok");
}

TEST_F(ReceiverTest, MalformedRequestsAreFailuresThatWriteNothing) {
    std::string long_name(70, 'N');   // qualified beyond 63 characters
    std::string report = serve({
        Step{MSG_OPEN_FILE, "NONUL.TXT", true},                     // no NUL within the length
        Step{MSG_DIR_EXISTS, "NONUL", true},
        Step{MSG_MAKE_DIR, std::string(100, 'M') + '\0', true},      // beyond a path buffer
        Step{MSG_FILE_EXISTS, "", true},
        open_file(long_name), text(MSG_MAKE_DIR, long_name),
        open_file("SHORT.TXT"), chunk("abc"), Step{MSG_CLOSE_FILE, std::string("\1\2"), true},  // close too short
    });
    EXPECT_EQ(report, "FFFF FEFF FEFF FFFF FFFF FEFF 0000 FFFF");
    EXPECT_EQ(contents("NONUL.TXT"), "(none)");
    EXPECT_EQ(contents("SHORT.TXT"), "(none)");
    DIR* d = opendir(root.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 0) << "the drive stays empty";
}

// A name that arrives is the name the file is made under: an alias on this
// side names another file, which stays as it was (the new file takes the
// name, the long-named one another alias).  A real 8.3 name, in whatever
// case the host holds it, is the file itself and is replaced.
TEST_F(ReceiverTest, ANameThatArrivesNeverWritesThroughAnAlias) {
    struct Case {
        const char* present;    // host file there before, holding "old"
        const char* name;       // the name that arrives
        const char* answers;    // to MSG_FILE_EXISTS, the open and the close
        const char* written;    // the host file that holds "new" afterwards
    };
    const Case cases[] = {
        {"quarterly budget.txt", "QUARTE~1.TXT", "FFFF 0000 0000", "QUARTE~1.TXT"},
        {"REPORT.TXT", "REPORT.TXT", "0000 0000 0000", "REPORT.TXT"},
        {"report.txt", "REPORT.TXT", "0000 0000 0000", "report.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.present) + " <- " + c.name);
        dos_unmount_all();
        std::filesystem::remove_all(root);
        std::filesystem::create_directory(root);
        ASSERT_EQ(dos_mount('C', root.c_str()).value, 0);
        std::FILE* made = std::fopen((root + "/" + c.present).c_str(), "w");
        ASSERT_NE(made, nullptr);
        std::fputs("old", made);
        std::fclose(made);
        std::string report = serve({text(MSG_FILE_EXISTS, c.name), open_file(c.name), chunk("new"), close_file()});
        EXPECT_EQ(report, c.answers);
        std::FILE* f = std::fopen((root + "/" + c.written).c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[8] = "";
        size_t got = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, got), "new");
        if (std::strcmp(c.present, c.written) != 0) {
            f = std::fopen((root + "/" + c.present).c_str(), "r");
            ASSERT_NE(f, nullptr);
            got = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            EXPECT_EQ(std::string(buf, got), "old") << "the other file is untouched";
        }
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(root)) entries += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(entries, std::strcmp(c.present, c.written) == 0 ? 1u : 2u);
    }
    // A directory: the existence answer and the directory made agree, and
    // what follows goes into the directory made, not into the long-named one.
    dos_unmount_all();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/quarterly reports");
    ASSERT_EQ(dos_mount('C', root.c_str()).value, 0);
    std::string report = serve({text(MSG_DIR_EXISTS, "QUARTE~1"), text(MSG_MAKE_DIR, "QUARTE~1\\SUB"),
                                text(MSG_DIR_EXISTS, "QUARTE~1"), open_file("QUARTE~1\\SUB\\F.TXT"), chunk("new"),
                                close_file()});
    EXPECT_EQ(report, "FEFF 0000 0000 0000 0000");
    EXPECT_TRUE(std::filesystem::exists(root + "/QUARTE~1/SUB/F.TXT"));
    EXPECT_TRUE(std::filesystem::is_empty(root + "/quarterly reports"));
}

using MessagesTest = ReceiverTest;

TEST_F(MessagesTest, RequestsCarryTheirPayloadsAndTakeWhateverFrameComesNextAsTheReply) {
    int16_t results[3] = {};
    std::string peer = with_peer(
        [] {
            // Answers with a frame of another type, a frame too short for a
            // result code, and a proper reply.
            const uint8_t answers[3][2] = {{0xFE, 0xFF}, {0x00, 0x00}, {0xF9, 0xFF}};
            const uint16_t types[3] = {MSG_DIR_EXISTS, MSG_REPLY, MSG_REPLY};
            const uint16_t lengths[3] = {2, 1, 2};
            std::string seen;
            for (int i = 0; i < 3; ++i) {
                uint8_t buffer[DATA_BLOCK_SIZE];
                uint16_t type = 0, length = 0;
                if (get_request(&type, buffer, &length) != 0) return seen + "(lost)";
                char word[8];
                std::snprintf(word, sizeof word, "%u:", type);
                seen += word;
                for (uint16_t k = 0; k < length; ++k) {
                    std::snprintf(word, sizeof word, "%02X", buffer[k]);
                    seen += word;
                }
                seen += ' ';
                if (link_send(types[i], answers[i], lengths[i]) != 0) return seen + "(not answered)";
            }
            return seen;
        },
        [&] {
            results[0] = request_dir_exists("SUB");
            results[1] = request_open_file("A.TXT");
            results[2] = request_close_file(0x1234, 0x5678, 0x21);
        });
    EXPECT_EQ(peer, "5:53554200 2:412E54585400 4:341278562100 ");
    EXPECT_EQ(results[0], ERR_NOT_FOUND);
    EXPECT_EQ(results[1], ERR_FAILED);
    EXPECT_EQ(results[2], ERR_DISK_FULL);
}

}  // namespace

namespace {

TEST_F(ReceiverTest, HostileRequestsStayInsideTheDrive) {
    // Beside the drive: a directory that a link inside the drive leads to.
    std::string outside = root + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/OUT").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/KEEP.TXT").c_str(), (root + "/KEEP.TXT").c_str()), 0);
    FILE* f = std::fopen((outside + "/KEEP.TXT").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("kept", f);
    std::fclose(f);
    // A frame beyond every buffer is refused by the link until the sender
    // gives up; the receiver goes on.
    std::string report = serve({Step{MSG_FILE_DATA, std::string(DATA_BLOCK_SIZE + 100, 'x'), false}});
    EXPECT_EQ(report, "send-3");
    std::string rest = serve({open_file("..\\..\\X"), close_file(), open_file("C:\\..\\..\\ETC\\PASSWD"), close_file(),
                              open_file("OUT\\NEW.TXT"), text(MSG_MAKE_DIR, "OUT\\DIR"), text(MSG_DIR_EXISTS, "OUT"),
                              open_file("KEEP.TXT"), Step{9999, "", false}, open_file("OK.TXT"), chunk("fine"),
                              close_file()});
    // C:\ETC does not exist on the drive: the climb ends at its root.
    EXPECT_EQ(rest, "0000 0000 FFFF FFFF FFFF FEFF FEFF FFFF 0000 0000");
    EXPECT_EQ(contents("C:\\X"), "");
    EXPECT_EQ(contents("C:\\ETC\\PASSWD"), "(none)");
    EXPECT_EQ(contents("C:\\OK.TXT"), "fine");
    DIR* d = opendir(outside.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"KEEP.TXT"}) << "nothing written through the links";
    f = std::fopen((outside + "/KEEP.TXT").c_str(), "r");
    char buf[16] = {};
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
    std::fclose(f);
    EXPECT_STREQ(buf, "kept");
    struct stat st;
    EXPECT_NE(stat((root + "/../X").c_str(), &st), 0);
    unlink((outside + "/KEEP.TXT").c_str());
    rmdir(outside.c_str());
}

}  // namespace
