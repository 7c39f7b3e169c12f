// The cable test's verdicts on real-port paths, cable by cable and for a
// slave that answers late: the master on machine 0 of the ppdev stand-in,
// the program's own slave on machine 1, the slave's outputs reaching the
// master late by the delay of the column (every change, or only the first
// after a rest: a slave that wakes up late).  Every good wire is "Ok", every
// missing or crossed one "Fout in verbinding", and the PLIP advice shows
// for the PLIP cable only.
//
// KOPEL_CABLE_TABLE_RUNS=N runs each cell N times (default 1) and
// KOPEL_CABLE_TABLE_ACCESS_NS what a register access costs (default 1500);
// the table of cells that came out right at their first run is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "cable_pair.h"
#include "link/cable_test.h"
#include "link/timing.h"
#include "ppdev_standin.h"
#include "tui/prompts.h"
#include "tui/window.h"

namespace {

struct Cable {
    std::string name;
    StandinInputs master_reads, slave_reads;
    std::string verdicts;   // per line, Strobe first: 'O' Ok, 'F' fault; '+L': the PLIP advice
};

// The inputs in the order of the test's lines: Busy, Ack, PE, Select, Error.
int8_t& input(StandinInputs& in, int line) {
    int8_t* by_line[5] = {&in.busy, &in.ack, &in.pe, &in.select, &in.error};
    return *by_line[line];
}
const char* const LINE_NAMES[5] = {"Strobe", "Data 3", "Data 2", "Data 1", "Data 0"};

std::vector<Cable> cables() {
    std::vector<Cable> out;
    out.push_back({"the guide's", STANDIN_RIGHT_CABLE, STANDIN_RIGHT_CABLE, "OOOOO"});
    StandinInputs plip = STANDIN_RIGHT_CABLE;
    plip.busy = STANDIN_D0 + 4;
    out.push_back({"PLIP", plip, plip, "FOOOO+L"});
    for (int toward_master = 0; toward_master < 2; ++toward_master) {
        const char* way = toward_master ? " in" : " out";
        for (int line = 0; line < 5; ++line) {
            Cable c{std::string(LINE_NAMES[line]) + way + " missing", STANDIN_RIGHT_CABLE, STANDIN_RIGHT_CABLE,
                    "OOOOO"};
            input(toward_master ? c.master_reads : c.slave_reads, line) = STANDIN_OPEN;
            c.verdicts[static_cast<size_t>(line)] = 'F';
            out.push_back(c);
        }
        for (int line = 0; line < 4; ++line) {
            Cable c{std::string(LINE_NAMES[line]) + "/" + LINE_NAMES[line + 1] + way + " crossed",
                    STANDIN_RIGHT_CABLE, STANDIN_RIGHT_CABLE, "OOOOO"};
            StandinInputs& in = toward_master ? c.master_reads : c.slave_reads;
            std::swap(input(in, line), input(in, line + 1));
            c.verdicts[static_cast<size_t>(line)] = c.verdicts[static_cast<size_t>(line) + 1] = 'F';
            out.push_back(c);
        }
    }
    return out;
}

// What the master shows for the port: its five verdicts and whether the
// PLIP advice is on row 1.  It starts once the slave has rested a
// while, as when the user starts the slave and walks to the other PC.
std::string master_side() {
    const timespec rest{2, 500000000};
    nanosleep(&rest, nullptr);
    open_window(2, 2, 76, 21, " Testen ");
    show_esc_hint();
    cable_test_port(2, 3, 0x378);
    std::string out;
    for (int i = 1; i <= 5; ++i) {
        const std::string row = screen_text(2 + 2, 2 + 3 + i, 72);
        out += row.size() > 32 && row.substr(32) == "Ok" ? 'O' : row.size() > 32 && row.substr(32) == "Fout in verbinding" ? 'F' : '?';
    }
    if (screen_text(2 + 2, 2 + 1, 72).find("PLIP-kabel") != std::string::npos) out += "+L";
    return out;
}

// How late the slave answers: every change, or only the first after a rest.
struct Delay {
    long ms;
    bool first_only;
};

std::string run_cell(const Cable& cable, Delay delay, long access_ns) {
    const char* tmp = std::getenv("TMPDIR");
    std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/kopel-cable-table-XXXXXX";
    const char* dir = mkdtemp(made.data());
    if (!dir) return "(no directory)";
    std::string result = "(no stand-in)";
    if (ppdev_standin_create(dir, 0x378) == 0) {
        ppdev_standin_cable(dir, 0, cable.master_reads);
        ppdev_standin_cable(dir, 1, cable.slave_reads);
        ppdev_standin_lag(dir, 1, delay.ms * 1000000L, delay.first_only);
        CableSide master{0x378, master_side};
        CableSide slave{0x378, [] {
                            cable_test_slave();
                            return std::string();
                        },
                        true};
        result = run_standin_pair(dir, master, slave, access_ns, 60).a;
    }
    const std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);
    return result;
}

// Runs the cells of one column side by side, each in a process of its own
// (two programs each): their results, in order.
std::vector<std::string> run_column(const std::vector<Cable>& all, Delay delay, long access_ns) {
    // Each pair mostly waits: all of them at once on two processors get
    // their verdicts as right as one alone (a batch at a time waits each
    // time for its slowest).
    const size_t at_once = all.size();
    std::vector<std::string> out;
    for (size_t first = 0; first < all.size(); first += at_once) {
        std::vector<pid_t> pids;
        std::vector<int> fds;
        for (size_t i = first; i < std::min(all.size(), first + at_once); ++i) {
            int p[2];
            if (pipe(p) != 0) return {};
            const pid_t pid = fork();
            if (pid == 0) {
                close(p[0]);
                const std::string r = run_cell(all[i], delay, access_ns);
                const ssize_t n = write(p[1], r.data(), r.size());
                (void)n;
                _exit(0);
            }
            close(p[1]);
            pids.push_back(pid);
            fds.push_back(p[0]);
        }
        for (size_t i = 0; i < pids.size(); ++i) {
            std::string r;
            char buf[256];
            ssize_t n;
            while ((n = read(fds[i], buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
            close(fds[i]);
            int status;
            waitpid(pids[i], &status, 0);
            out.push_back(r);
        }
    }
    return out;
}

long env_or(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

TEST(CableTestTable, EveryCableGetsItsVerdictWhateverTheSlavesDelay) {
    const long runs = env_or("KOPEL_CABLE_TABLE_RUNS", 1);
    const long access_ns = env_or("KOPEL_CABLE_TABLE_ACCESS_NS", 1500);
    // Just under the shortest the master gives a level: its wait less one
    // tick, less what the slave itself may take.
    const long under_wait_ms = (CABLE_WAIT_TICKS - 1) * 10000L / 182 - 40;
    const Delay delays[] = {{0, false}, {50, false}, {150, false}, {under_wait_ms, false}, {150, true}};
    constexpr size_t COLUMNS = std::size(delays);
    const std::vector<Cable> all = cables();
    std::vector<std::vector<int>> right(all.size(), std::vector<int>(COLUMNS, 0));
    // The column's cells run at once, and so test their first line at the
    // same moment: a loaded machine may keep one slave from its port for
    // longer than what its lag leaves of the wait.  A cell that comes out
    // wrong is run again alone, up to twice; a wrong verdict that is the
    // program's own comes out wrong every time.
    constexpr int AGAIN = 2;
    int runs_again = 0;
    for (long run = 0; run < runs; ++run)
        for (size_t d = 0; d < COLUMNS; ++d) {
            std::vector<std::string> got = run_column(all, delays[d], access_ns);
            ASSERT_EQ(got.size(), all.size());
            for (size_t i = 0; i < all.size(); ++i) {
                if (got[i] == all[i].verdicts) ++right[i][d];
                for (int again = 0; again < AGAIN && got[i] != all[i].verdicts; ++again, ++runs_again)
                    got[i] = run_cell(all[i], delays[d], access_ns);
                EXPECT_EQ(got[i], all[i].verdicts) << all[i].name << ", slave " << delays[d].ms << " ms late"
                                                   << (delays[d].first_only ? " at its first change" : "")
                                                   << ", also when run alone";
            }
        }
    std::printf("cable test on the stand-in, %ld ns an access: right of %ld at the first run (cells run again "
                "alone: %d)\n%-28s",
                access_ns, runs, runs_again, "cable");
    for (const Delay& d : delays) std::printf("%7ld ms%s", d.ms, d.first_only ? " once" : "");
    std::printf("\n");
    for (size_t i = 0; i < all.size(); ++i) {
        std::printf("%-28s", all[i].name.c_str());
        for (size_t d = 0; d < COLUMNS; ++d) {
            char cell[24];
            std::snprintf(cell, sizeof cell, "%d/%ld", right[i][d], runs);
            std::printf("%10s", cell);
        }
        std::printf("\n");
    }
}

}  // namespace
