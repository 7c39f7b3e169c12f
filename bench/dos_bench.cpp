// Cost per file of the DOS file services in one directory of many files,
// as the two programs of a transfer use them: the receiver receiving 1 KB
// files one after the other as it does (dos_open_new, the writes, the
// date, dos_commit: a file made without a name or under a temporary one,
// and given its name once complete), the sender walking the directory and
// opening and reading each file.
//
//   dos_bench [--sync] [N ...]   directories of N files (default 500 8000 32000)
//
// Without --sync the files are not synced (as the receiver with --no-sync),
// so that the figures are the program's work and not the disk's wait.
// Each size runs in a fresh scratch directory under $TMPDIR, as many times
// as make 64,000 files and at least 3.  Beside each run, the reference: the
// least the host itself needs for the same files in a directory of the
// same size with plain system calls (an unnamed file written, stamped and
// linked under its name; list, open, read and close), so that what the
// host's file system itself pays for a bigger directory is not counted
// against the program.  The figures are microseconds a file (minimum,
// median and maximum over the runs; the reference's median), the
// program's cost over the reference, and that ratio against the first
// size of the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/test_double.h"
#include "transfer/paths.h"
#include "transfer/tree_walker.h"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    double receive_us = 0, send_us = 0;
    double bare_receive_us = 0, bare_send_us = 0;
};

bool durable = false;

// The reference: the same files with plain host calls.
void bare_run(const std::string& dir, int files, Figures& f) {
    static char block[1024];
    const timespec stamp[2] = {{1718446800, 0}, {1718446800, 0}};
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < files; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "F%07d.DAT", i);
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        int fd = openat(dfd, ".", O_WRONLY | O_TMPFILE, 0666);
        if (fd < 0) std::exit(1);
        ssize_t w = write(fd, block, sizeof block);
        (void)w;
        futimens(fd, stamp);
        if (durable) fsync(fd);
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, dfd, path, AT_SYMLINK_FOLLOW) != 0) std::exit(1);
        if (durable) fsync(dfd);
        close(fd);
        close(dfd);
    }
    f.bare_receive_us = seconds_since(t0) * 1e6 / files;
    t0 = std::chrono::steady_clock::now();
    DIR* d = opendir(dir.c_str());
    static uint8_t data[4096];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        stat(path.c_str(), &st);
        int fd = open(path.c_str(), O_RDONLY);
        ssize_t r = read(fd, data, sizeof data);
        (void)r;
        close(fd);
    }
    closedir(d);
    f.bare_send_us = seconds_since(t0) * 1e6 / files;
}

Figures run(int files) {
    std::string dir = fs::temp_directory_path().string() + "/kopel-dos-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    test_platform_reset();
    dos_set_durable(durable);
    dos_mount('C', dir.c_str());
    dos_set_current_drive(2);
    dos_mkdir("C:\\DIR");
    static char block[1024];
    std::memset(block, 'k', sizeof block);
    const uint16_t time = (10 << 11) | (20 << 5), date = ((2024 - 1980) << 9) | (6 << 5) | 15;

    // The receiver: one file after the other into the same directory, as
    // it takes them, each taking its name when complete.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < files; ++i) {
        char path[PATH_SIZE];
        std::snprintf(path, sizeof path, "DIR\\F%07d.DAT", i);
        path_qualify(path);
        dos_set_exact_names(true);
        int h = dos_open_new(path).value;
        if (h < 0) {
            std::fprintf(stderr, "cannot create %s: %d\n", path, h);
            std::exit(1);
        }
        dos_write(h, block, sizeof block);
        dos_set_file_datetime(h, time, date);
        if (dos_commit(h).value != 0) {
            std::fprintf(stderr, "cannot commit %s\n", path);
            std::exit(1);
        }
        dos_set_exact_names(false);
    }
    Figures f;
    f.receive_us = seconds_since(t0) * 1e6 / files;

    // The sender: the walk, and each file opened and read block by block.
    t0 = std::chrono::steady_clock::now();
    int kind = 0, seen = 0;
    char rel[PATH_SIZE];
    FindRecord rec{};
    static uint8_t data[4096];
    for (int more = walk_next("C:\\DIR", "*.*", 1, WALK_DESCEND, &kind, rel, &rec); more;
         more = walk_next("", "", 0, WALK_STAY, &kind, rel, &rec)) {
        if (kind != ENTRY_FILE) continue;
        char source[PATH_SIZE];
        if (path_join("C:\\DIR\\", rel, source) != 0) continue;
        char display[PATH_SIZE];
        std::strcpy(display, source);
        path_qualify(display);
        int h = dos_open(source, DOS_OPEN_READ).value;
        if (h < 0) {
            std::fprintf(stderr, "cannot open %s: %d\n", source, h);
            std::exit(1);
        }
        for (;;) {
            int n = dos_read(h, data, sizeof data).value;
            if (n < static_cast<int>(sizeof data)) break;
        }
        dos_close(h);
        ++seen;
    }
    f.send_us = seconds_since(t0) * 1e6 / files;
    if (seen != files) std::fprintf(stderr, "the walk found %d of %d files\n", seen, files);
    dos_unmount_all();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directory(dir, ec);
    bare_run(dir, files, f);
    fs::remove_all(dir, ec);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sync") == 0) durable = true;
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {500, 8000, 32000};
    std::printf("%7s | %23s %7s %6s %6s | %23s %7s %6s %6s\n", "files", "receive min/med/max", "bare", "over",
                "vs 1st", "send min/med/max", "bare", "over", "vs 1st");
    Figures first{};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int runs = std::max(3, 64000 / std::max(1, sizes[i]));
        std::vector<double> receive, send, bare_receive, bare_send, receive_over, send_over;
        for (int k = 0; k < runs; ++k) {
            Figures one = run(sizes[i]);
            receive.push_back(one.receive_us);
            send.push_back(one.send_us);
            bare_receive.push_back(one.bare_receive_us);
            bare_send.push_back(one.bare_send_us);
            receive_over.push_back(one.receive_us / one.bare_receive_us);
            send_over.push_back(one.send_us / one.bare_send_us);
        }
        auto median = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const double r_min = *std::min_element(receive.begin(), receive.end());
        const double r_max = *std::max_element(receive.begin(), receive.end());
        const double s_min = *std::min_element(send.begin(), send.end());
        const double s_max = *std::max_element(send.begin(), send.end());
        // Here "receive_us" and "send_us" of first hold the ratios over the reference.
        Figures f{median(receive), median(send), median(bare_receive), median(bare_send)};
        const double r_over = median(receive_over), s_over = median(send_over);
        if (i == 0) first = Figures{r_over, s_over, 0, 0};
        std::printf("%7d | %7.1f %7.1f %7.1f %7.1f %6.3f %6.3f | %7.1f %7.1f %7.1f %7.1f %6.3f %6.3f\n", sizes[i],
                    r_min, f.receive_us, r_max, f.bare_receive_us, r_over, r_over / first.receive_us, s_min,
                    f.send_us, s_max, f.bare_send_us, s_over, s_over / first.send_us);
        std::fflush(stdout);
    }
    return 0;
}
