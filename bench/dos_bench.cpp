// Cost per file of the DOS file services in one directory of many files,
// as the two programs of a transfer use them: the receiver creating,
// filling, stamping and closing 1 KB files one after the other, the sender
// walking the directory and opening and reading each file.
//
//   dos_bench [N ...]   directories of N files (default 500 2000 8000 32000)
//
// Each size runs in a fresh scratch directory under $TMPDIR; the figures
// are microseconds a file, and the ratio to the first size of the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dos.h"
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
};

Figures run(int files) {
    std::string dir = fs::temp_directory_path().string() + "/kopel-dos-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    test_platform_reset();
    dos_mount('C', dir.c_str());
    dos_set_current_drive(2);
    dos_mkdir("C:\\DIR");
    static char block[1024];
    std::memset(block, 'k', sizeof block);
    const uint16_t time = (10 << 11) | (20 << 5), date = ((2024 - 1980) << 9) | (6 << 5) | 15;

    // The receiver: one file after the other into the same directory.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < files; ++i) {
        char path[PATH_SIZE];
        std::snprintf(path, sizeof path, "DIR\\F%07d.DAT", i);
        path_qualify(path);
        int h = dos_open(path, DOS_OPEN_WRITE);
        if (h < 0) {
            std::fprintf(stderr, "cannot create %s: %d\n", path, h);
            std::exit(1);
        }
        dos_write(h, block, sizeof block);
        dos_set_file_datetime(h, time, date);
        dos_close(h);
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
        path_join("C:\\DIR\\", rel, source);
        char display[PATH_SIZE];
        std::strcpy(display, source);
        path_qualify(display);
        int h = dos_open(source, DOS_OPEN_READ);
        if (h < 0) {
            std::fprintf(stderr, "cannot open %s: %d\n", source, h);
            std::exit(1);
        }
        for (;;) {
            int n = dos_read(h, data, sizeof data);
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
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {500, 2000, 8000, 32000};
    std::printf("%8s %14s %8s %14s %8s\n", "files", "receive us/f", "ratio", "send us/f", "ratio");
    Figures first{};
    for (size_t i = 0; i < sizes.size(); ++i) {
        Figures f = run(sizes[i]);
        if (i == 0) first = f;
        std::printf("%8d %14.1f %8.3f %14.1f %8.3f\n", sizes[i], f.receive_us, f.receive_us / first.receive_us,
                    f.send_us, f.send_us / first.send_us);
        std::fflush(stdout);
    }
    return 0;
}
