/*
 * Runs two test sides in forked children that share a cable and gathers what each one reports. The
 * two public runners differ only in the plug function they hand to run_plugged, which the child
 * calls to join its cable before its side runs. Each report travels through a pipe whose closing
 * tells the parent that the side is done. The parent then stops what is left, reaps both children
 * and removes their shared temporary directory.
 */
#include "cable_pair.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "link_state.h"
#include "platform/bus/parport.h"
#include "ppdev_standin.h"
#include "platform/backend.h"
#include "platform/test_double.h"
#include "platform/bus/virtual_cable.h"
#include "tui/window.h"

namespace {

// Set in the parent before the forks, so both children inherit the same name.
std::string current_name;
int pair_count = 0;

// Puts a child's side on its cable: 0, or -1 with a message.
using Plug = std::function<int(const CableSide&, int index, char* error, int size)>;

// Starts a side in a child process whose temporary directory is `scratch`.
pid_t start_side(const CableSide& side, int index, const Plug& plug, const std::string& scratch, int& read_fd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    // The parent must drop its copy of the write end, or the pipe would never report end of file
    // after the child closes its own.
    if (pid != 0) {
        close(fds[1]);
        read_fd = fds[0];
        return pid;
    }
    close(fds[0]);
    // Changes the child's environment only; the parent's TMPDIR stays as it was.
    setenv("TMPDIR", scratch.c_str(), 1);
    test_platform_reset();
    char error[256];
    std::string report;
    // A side that fails to plug in never runs; the error text takes the place of its report.
    if (plug(side, index, error, sizeof error) != 0) {
        report = std::string("cable: ") + error;
    } else {
        if (!side.scripted_keys) platform_set_console(&memory_console);
        win_init();
        report = side.run();
    }
    ssize_t done = write(fds[1], report.data(), report.size());
    (void)done;
    close(fds[1]);
    platform_ports()->shutdown();
    // Skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed a second time.
    _exit(0);
}

unsigned long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000 + static_cast<unsigned long long>(ts.tv_nsec) / 1000000;
}

}  // namespace

std::string pair_cable_name() { return current_name; }

namespace {

PairResult run_plugged(const CableSide& a, const CableSide& b, int limit_seconds, const Plug& plug) {
    const CableSide* sides[2] = {&a, &b};
    pid_t pids[2];
    int fds[2];
    std::string out[2];
    bool open[2] = {true, true};
    // What the sides leave in their temporary directory goes with them: a
    // side ends without removing its scratch drives, or is killed.
    std::string scratch = (std::filesystem::temp_directory_path() / "kopel-pair-XXXXXX").string();
    // mkdtemp fills in the X's in place, so from here on scratch holds the real directory name.
    if (!mkdtemp(scratch.data())) return {"(no scratch directory)", "(no scratch directory)"};
    for (int i = 0; i < 2; ++i) {
        pids[i] = start_side(*sides[i], i, plug, scratch, fds[i]);
        // A side that could not start has nothing to report, and no
        // process to stop (kill(-1) would stop every process).
        if (pids[i] < 0) {
            open[i] = false;
            out[i] = "(not started)";
        }
    }
    // One deadline serves both sides, on the monotonic clock, so setting the system time does not
    // move it.
    unsigned long long deadline = now_ms() + static_cast<unsigned long long>(limit_seconds) * 1000;
    for (;;) {
        // Done when every side that ends by itself has reported.
        bool waiting = false;
        for (int i = 0; i < 2; ++i)
            if (open[i] && !sides[i]->endless) waiting = true;
        if (!waiting) break;
        unsigned long long now = now_ms();
        if (now >= deadline) break;
        // Only open pipes are polled, so slots and sides can differ: with side 0 finished, slot 0
        // belongs to side 1 and which[0] is 1.
        pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                p[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        // A time-out or an interrupted poll goes back to the top, where the deadline is checked
        // again.
        if (poll(p, static_cast<nfds_t>(n), static_cast<int>(deadline - now)) <= 0) continue;
        for (int k = 0; k < n; ++k) {
            // A hang-up can come with data still in the pipe, so reading goes on until read
            // returns nothing, and only then is the side closed.
            if (!(p[k].revents & (POLLIN | POLLHUP))) continue;
            int i = which[k];
            char buf[4096];
            ssize_t got = read(fds[i], buf, sizeof buf);
            if (got > 0) out[i].append(buf, static_cast<size_t>(got));
            else open[i] = false;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (pids[i] < 0) continue;
        // Still open here means an endless side or one past the deadline. Text already received is
        // kept, and an endless side without any reports an empty string.
        if (open[i]) {
            kill(pids[i], SIGKILL);
            if (out[i].empty() && !sides[i]->endless) out[i] = "(no report)";
        }
        int status;
        // Both children must be gone before the directory is removed, or one could still be
        // writing in it.
        waitpid(pids[i], &status, 0);
        close(fds[i]);
    }
    test_remove_tree(scratch);
    return {out[0], out[1]};
}

}  // namespace

PairResult run_pair(const CableSide& a, const CableSide& b, int limit_seconds) {
    // The process id separates test programs running at once, the counter the pairs within one:
    // test-1234-1, then test-1234-2.
    current_name = "test-" + std::to_string(getpid()) + "-" + std::to_string(++pair_count);
    std::string path = virtual_cable_path(current_name.c_str());
    // A file left by an earlier process with the same id would otherwise be taken for this pair's
    // cable.
    unlink(path.c_str());
    PairResult r = run_plugged(a, b, limit_seconds, [](const CableSide& side, int, char* error, int size) {
        return link_plug_in(current_name.c_str(), side.port, side.plain, error, size);
    });
    unlink(path.c_str());
    return r;
}

PairResult run_standin_pair(const std::string& dir, const CableSide& a, const CableSide& b, long access_ns,
                            int limit_seconds) {
    return run_plugged(a, b, limit_seconds, [&](const CableSide& side, int index, char* error, int size) {
        const ParportOps* ops = ppdev_standin_ops(dir.c_str(), index, StandinWiring::strobe_to_busy, access_ns);
        // The comma operator writes the message first and then yields -1 as the result.
        if (!ops) return std::snprintf(error, static_cast<size_t>(size), "no stand-in in %s", dir.c_str()), -1;
        parport_set_ops(ops);
        const std::string device = dir + "/pc" + std::to_string(index) + "/parport0";
        if (parport_attach(side.port, device.c_str(), error, size) != 0) return -1;
        link_plug_in_bus(&parport_bus);
        return 0;
    });
}

std::string screen_text(int x, int y, int n) {
    std::string out;
    // Stops at column 79: x = 78 with n = 5 reads two cells. The mask keeps the character byte of
    // the cell.
    for (int i = 0; i < n && x + i < 80; ++i) out += static_cast<char>(test_screen_cell(x + i, y) & 0xFF);
    // On an all-blank row find_last_not_of gives npos, which plus 1 wraps to 0, so the result is
    // empty.
    return out.substr(0, out.find_last_not_of(' ') + 1);
}
