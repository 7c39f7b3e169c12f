// Files a second that the receiver's side of the DOS file services takes,
// as the receiver uses them: each file created under its temporary name,
// filled block by block, stamped and given its name at the close.  Two
// trees: 1,000 small files (10 directories of 100 files of 2 KB) and one
// large file (64 MB), each written RUNS times afresh under $TMPDIR.
//
//   durable_bench [RUNS] [--no-sync]   (default 7 runs)
//
// Prints the minimum, median and maximum files a second of the runs.  With
// --no-sync the files are not synced (as with kopel --no-sync, and as
// before the syncs were made).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/test_double.h"

namespace fs = std::filesystem;

namespace {

constexpr int BLOCK = 4096;
bool durable = true;

// Writes `files` files of `bytes` bytes each into `dirs` directories;
// seconds taken.
double one_run(int dirs, int files, long bytes) {
    std::string dir = fs::temp_directory_path().string() + "/kopel-durable-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    test_platform_reset();
    dos_set_durable(durable);
    dos_mount('C', dir.c_str());
    dos_set_current_drive(2);
    static char block[BLOCK];
    std::memset(block, 'k', sizeof block);
    const uint16_t time = (10 << 11) | (20 << 5), date = ((2024 - 1980) << 9) | (6 << 5) | 15;
    auto t0 = std::chrono::steady_clock::now();
    for (int d = 0; d < dirs; ++d) {
        char sub[32];
        std::snprintf(sub, sizeof sub, "C:\\D%03d", d);
        dos_mkdir(sub);
        for (int i = 0; i < files / dirs; ++i) {
            char path[64];
            std::snprintf(path, sizeof path, "%s\\F%05d.DAT", sub, i);
            int h = dos_open_new(path).value;
            if (h < 0) {
                std::fprintf(stderr, "cannot create %s: %d\n", path, h);
                std::exit(1);
            }
            for (long left = bytes; left > 0; left -= BLOCK)
                dos_write(h, block, static_cast<uint16_t>(std::min<long>(left, BLOCK)));
            dos_set_file_datetime(h, time, date);
            if (dos_commit(h).value != 0) {
                std::fprintf(stderr, "cannot close %s\n", path);
                std::exit(1);
            }
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    dos_unmount_all();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return seconds;
}

void report(const char* what, int runs, int dirs, int files, long bytes) {
    std::vector<double> rates;
    for (int k = 0; k < runs; ++k) rates.push_back(files / one_run(dirs, files, bytes));
    std::sort(rates.begin(), rates.end());
    std::printf("%-22s files/s  min %9.1f  median %9.1f  max %9.1f\n", what, rates.front(), rates[rates.size() / 2],
                rates.back());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-sync") == 0) durable = false;
        else runs = std::max(1, std::atoi(argv[i]));
    }
    std::printf("%s\n", durable ? "synced (the default)" : "not synced (--no-sync)");
    report("1,000 files of 2 KB", runs, 10, 1000, 2048);
    report("one file of 64 MB", runs, 1, 1, 64L << 20);
    return 0;
}
