// A source file that cannot be sent as it is read: a read that fails, a
// file cut short, grown or rewritten while it is sent.  None of them is
// closed as a good file: the receiver drops what it has, the sender logs
// the failure with its reason, the rest goes on, and a batch run ends with
// a status of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cable_pair.h"
#include "control/batch.h"
#include "control/startup.h"
#include "fixture.h"
#include "link/result_codes.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_host_calls.h"
#include "platform/host/batch_output.h"
#include "transfer/messages.h"
#include "transfer/receiver.h"
#include "transfer/report.h"
#include "transfer/sender.h"
#include "tui/window.h"

namespace {

enum class Fault { None, ReadError, Shrink, Grow, Rewrite };

// The fault, put on the nth read of the file named A.TXT.
namespace source_fault {
DosHostCalls real{};
Fault fault = Fault::None;
int at_read = 0;
int reads = 0;

std::string path_of(int fd) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return "";
    path[n] = '\0';
    return path;
}

ssize_t read(int fd, void* buffer, size_t n) {
    const std::string path = path_of(fd);
    if (path.size() < 6 || path.compare(path.size() - 6, 6, "/A.TXT") != 0 || ++reads != at_read)
        return real.read(fd, buffer, n);
    switch (fault) {
    case Fault::ReadError: errno = EIO; return -1;
    case Fault::Shrink:
        if (truncate(path.c_str(), 1000) != 0) return -1;
        break;
    case Fault::Grow:
    case Fault::Rewrite: {
        int out = open(path.c_str(), O_WRONLY | (fault == Fault::Grow ? O_APPEND : 0));
        if (out < 0) return -1;
        const std::string more(5000, 'x');
        ssize_t put = write(out, more.data(), more.size());
        close(out);
        if (put != static_cast<ssize_t>(more.size())) return -1;
        break;
    }
    case Fault::None: break;
    }
    return real.read(fd, buffer, n);
}

void install(Fault f, int nth) {
    dos_host_calls_restore();
    real = dos_host_calls();
    fault = f;
    at_read = nth;
    reads = 0;
    dos_host_calls().read = read;
}
}  // namespace source_fault

std::string log_lines;
void keep_log_line(const char* line) { log_lines += std::string(line) + "\n"; }

// The receiver, drive D on `dir`: serves requests until the quit request
// and reports each request's type as it came, with what the receiver
// logged while serving it.
CableSide logging_receiver(std::string dir) {
    return {0x378,
            [dir] {
                if (dos_mount('D', dir.c_str()).value != 0) return std::string("no drive");
                open_window(2, 10, 76, 13, " Ontvangen ");
                log_lines.clear();
                batch_output_set_sink(keep_log_line);
                batch_begin(BatchOptions{}, RUN_RECEIVE);
                std::string report;
                for (;;) {
                    uint16_t type = 0, length = 0;
                    uint8_t block[DATA_BLOCK_SIZE];
                    if (get_request(&type, block, &length) != 0) continue;
                    log_lines.clear();
                    serve_request(type, block, length);
                    report += std::to_string(type);
                    for (size_t at = 0; at < log_lines.size();) {
                        size_t end = log_lines.find('\n', at);
                        std::string line = log_lines.substr(at, end - at);
                        report += " [" + line.substr(0, line.find('\t', line.find('\t') + 1)) + "]";
                        at = end + 1;
                    }
                    report += "\n";
                    if (type == MSG_QUIT) break;
                }
                batch_reset();
                return report;
            },
            false};
}

struct Sent {
    int status = -1;
    std::string log;
};

// Sends C:\A.TXT (12,288 bytes) alone in batch mode, the fault on the
// read given, and tells the receiver to end.
CableSide faulty_sender(Fault fault, int nth) {
    return {0x378,
            [fault, nth] {
                std::string root = test_scratch_drive('C');
                {
                    FILE* f = std::fopen((root + "/A.TXT").c_str(), "w");
                    if (!f) return std::string("no file");
                    const std::string content(3 * DATA_BLOCK_SIZE, 'a');
                    std::fwrite(content.data(), 1, content.size(), f);
                    std::fclose(f);
                    // Older than any change the fault makes, however coarse
                    // the host's clock.
                    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
                    utimensat(AT_FDCWD, (root + "/A.TXT").c_str(), old_times, 0);
                }
                TransferSettings s;
                settings_defaults(s);
                s.mode = RUN_SEND;
                s.auto_start = 1;
                std::strcpy(s.source_dir, "C:\\");
                std::strcpy(s.pattern, "*.*");
                std::strcpy(s.target_dir, "D:\\");
                log_lines.clear();
                batch_output_set_sink(keep_log_line);
                BatchOptions options;
                options.end_receiver = true;
                batch_begin(options, RUN_SEND);
                source_fault::install(fault, nth);
                send_mode(s);
                dos_host_calls_restore();
                batch_mode_ended();
                const int status = batch_finish();
                batch_output_set_sink(nullptr);
                batch_reset();
                return std::to_string(status) + "\n" + log_lines;
            },
            false};
}

TEST(SourceFaults, AFileNotReadAsItWasIsDroppedByTheReceiverAndReportedWithItsReason) {
    struct Case {
        Fault fault;
        int nth;
        const char* sender_line;   // the sender's FAILED line, from its path on
    };
    const Case cases[] = {
        {Fault::ReadError, 2,
         "C:\\A.TXT\tcannot read the source file, not sent (read of the file: Input/output error)\t"
         "Fout tijdens verzenden file \"C:\\A.TXT\""},
        {Fault::ReadError, 1,
         "C:\\A.TXT\tcannot read the source file, not sent (read of the file: Input/output error)\t"},
        // Cut to 1,000 bytes after the first block went.
        {Fault::Shrink, 2, "C:\\A.TXT\tthe source file changed while it was read, not sent "
                           "(12288 bytes when opened, 4096 read, 1000 now, modified meanwhile)\t"},
        // Grown by 5,000 bytes: everything read, but more than there was.
        {Fault::Grow, 2, "C:\\A.TXT\tthe source file changed while it was read, not sent "
                         "(12288 bytes when opened, 17288 read, 17288 now, modified meanwhile)\t"},
        // Overwritten in place, the size kept: only its time tells.
        {Fault::Rewrite, 3, "C:\\A.TXT\tthe source file changed while it was read, not sent "
                            "(12288 bytes when opened, 12288 read, 12288 now, modified meanwhile)\t"},
    };
    std::string drive = (std::filesystem::temp_directory_path() / "kopel-source-faults.XXXXXX").string();
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender_line);
        for (const auto& e : std::filesystem::directory_iterator(drive)) std::filesystem::remove_all(e.path());
        auto r = run_pair(faulty_sender(c.fault, c.nth), logging_receiver(drive));
        EXPECT_EQ(r.a.substr(0, 2), std::to_string(BATCH_EXIT_SOURCE_FAULT) + "\n") << r.a;
        EXPECT_NE(r.a.find("FAILED\t" + std::string(c.sender_line)), std::string::npos) << r.a;
        EXPECT_EQ(r.a.find("SENT"), std::string::npos) << r.a;
        // Opened, some data, then the request that drops the file (before
        // the quit request, which would drop it too); no close.
        EXPECT_NE(r.b.find("\n5 [FAILED\tD:\\A.TXT]\n7\n"), std::string::npos) << r.b;
        EXPECT_EQ(r.b.find("\n4"), std::string::npos) << r.b;
        EXPECT_TRUE(std::filesystem::is_empty(drive)) << "the receiver's drive holds something";
    }
    // The same file untouched arrives, status 0.
    auto r = run_pair(faulty_sender(Fault::None, 0), logging_receiver(drive));
    EXPECT_EQ(r.a.substr(0, 2), "0\n") << r.a;
    EXPECT_NE(r.a.find("SENT\tC:\\A.TXT\tD:\\A.TXT\t12288"), std::string::npos) << r.a;
    EXPECT_EQ(std::filesystem::file_size(drive + "/A.TXT"), 3u * DATA_BLOCK_SIZE);
    std::filesystem::remove_all(drive);
}

}  // namespace
