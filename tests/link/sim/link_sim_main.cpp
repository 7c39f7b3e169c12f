// Runs the simulation of two computers on a plain wire: one seed with its
// trace, or a sweep of seeds with a summary line.
//
//   link_sim --requester=PROFILE --responder=PROFILE [--seed=N] [--seeds=COUNT]
//            [--harshness=0|1|2] [--messages=N] [--max-block=N] [--reply-length=N]
//            [--ack-delay-us=N] [--requester-wait=TICKS] [--responder-wait=TICKS]
//            [--away-after-role-us=N] [--away-at-box-us=N] [--trace]
//            [--away-before-ack-us=N] [--away-after-ack-us=N] [--away-before-ack-every=K]
//            [--interrupt-max-us=N] [--long-interrupt-us=N] [--long-every=N]
//            [--tsr-us=N] [--away-us=N --away-at=strobe|last|turn|role [--away-every=K]]
//            [--blocks=N] [--file-bytes=N]
//            [--max-failed=N] [--max-clashes=N] [--max-timeouts=N] [--max-repetitions=N]
//            [--max-stalls=N] [--max-stall-ms=N] [--show-stalls]
//   link_sim --matrix [--seeds=COUNT] [--harshness=N]
//       every pair of a program's end with each profile, both ways
//
// A sweep prints each seed that broke a promise with the command that runs
// it again, and ends with a line of counts.  Exit status 1 when any did, or
// when a count went past its bound (--max-...: over the whole sweep; the
// longest stall in milliseconds).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "link_sim.h"

namespace {

// Sums over the runs of one sweep. The exceptions are longest, the maximum over the runs, and
// unfinished, ended and broken, which count runs rather than events: one run can add to all three
// at once, but adds at most 1 to each.
struct Totals {
    long runs = 0, frames = 0, failed = 0, lost = 0, doubled = 0, phantom = 0, damaged = 0, unfinished = 0, ended = 0;
    long repetitions = 0, handshakes = 0, stalls = 0, unexplained = 0, broken = 0;
    long taken_back = 0, take_back_late = 0, take_late = 0;
    long clashes = 0, timeouts = 0, data_bytes = 0;
    double longest = 0, simulated = 0, data_seconds = 0;
};

// Bounds on the counts of a sweep; -1: none.
struct Bounds {
    // A bound is the highest count still accepted, so 0 tolerates none while -1 switches the check
    // off. That is why the default cannot be 0.
    long failed = -1, clashes = -1, timeouts = -1, repetitions = -1, stalls = -1, stall_ms = -1;
};
// Filled from the --max-... options in main before the first sweep and read by within_bounds
// alone, so a single run without --seeds or --matrix is not measured against it. With --matrix the
// same bounds apply to each pair's totals separately.
Bounds bounds;

// The counts past their bounds, one line each; true when there was none.
bool within_bounds(const Totals& t) {
    bool within = true;
    // Captures within by reference and only ever clears it, so the checks below all run and one
    // call reports every count past its bound, not just the first. A count equal to its bound
    // passes: with a bound of 3, 3 is accepted and 4 is reported.
    auto check = [&](const char* what, long count, long bound) {
        if (bound < 0 || count <= bound) return;
        std::printf("bound exceeded: %s %ld > %ld\n", what, count, bound);
        within = false;
    };
    check("failed", t.failed, bounds.failed);
    check("clashes", t.clashes, bounds.clashes);
    check("timeouts", t.timeouts, bounds.timeouts);
    check("repetitions", t.repetitions, bounds.repetitions);
    check("stalls>1s", t.stalls, bounds.stalls);
    // The cast drops the fraction of a millisecond: a longest stall of 1.2345 s is compared as
    // 1234 and still passes a bound of 1234.
    check("longest stall (ms)", static_cast<long>(t.longest * 1000), bounds.stall_ms);
    return within;
}

// Set by --show-stalls and read in sweep only; a single run prints its stall figures in any case.
bool show_stalls = false;

// Runs count consecutive seeds from setup.seed on, so a seed of 10 and a count of 3 run 10, 11 and
// 12. The setup is a copy, so advancing its seed leaves the caller's alone, and at each print it
// holds exactly the run that sim_replay_command has to reproduce. quiet silences the lines of
// broken seeds, but neither their count nor the stall lines.
Totals sweep(SimSetup setup, long count, bool quiet) {
    Totals t;
    const uint64_t first = setup.seed;
    for (long i = 0; i < count; ++i) {
        setup.seed = first + static_cast<uint64_t>(i);
        const SimResult r = sim_run(setup);
        ++t.runs;
        t.frames += r.frames_sent;
        t.failed += r.frames_failed;
        t.lost += r.lost;
        t.doubled += r.doubled;
        t.phantom += r.phantom;
        t.damaged += r.damaged;
        t.unfinished += r.finished ? 0 : 1;
        t.ended += r.ended_by_clash ? 1 : 0;
        t.repetitions += r.repetitions;
        t.handshakes += r.handshakes;
        t.taken_back += r.offers_taken_back;
        t.take_back_late += r.take_backs_too_late;
        t.take_late += r.takes_too_late;
        t.stalls += r.stalls;
        t.clashes += r.clashes;
        t.timeouts += r.timeouts;
        t.data_bytes += r.data_bytes;
        t.data_seconds += r.data_seconds;
        t.unexplained += r.unexplained_stalls;
        t.simulated += r.seconds;
        // A maximum, not a sum: bounds.stall_ms limits the worst single stall of the sweep.
        if (r.longest_stall_s > t.longest) t.longest = r.longest_stall_s;
        // One line for each seed with stalls, however many it had, giving the longest. It is
        // independent of the check below, so a seed that stalled and also broke a promise is
        // printed twice.
        if (show_stalls && r.stalls)
            std::printf("seed %llu: stall of %.3f s\n  %s\n", static_cast<unsigned long long>(setup.seed),
                        r.longest_stall_s, sim_replay_command(setup).c_str());
        // Only sim_clean decides whether a run counts as broken. Repetitions, time-outs and the
        // like are merely added up here, and fail a sweep through within_bounds if a bound was set
        // for them.
        if (!sim_clean(r)) {
            ++t.broken;
            if (!quiet) std::printf("seed %llu: %s\n  %s\n", static_cast<unsigned long long>(setup.seed),
                                    r.failure.c_str(), sim_replay_command(setup).c_str());
        }
    }
    return t;
}

void print_totals(const char* requester, const char* responder, const Totals& t, double seconds) {
    // The data rate is total bytes over total simulated seconds, in units of 1000 bytes, so long
    // runs weigh more than short ones: 100000 bytes in 10 s and 100000 in 40 s give 4.0 KB/s, not
    // the 6.25 that averaging the two rates would give. Without any data time it prints 0.0
    // instead of dividing by zero. The last figure, seconds, is real time spent, unlike the
    // simulated time before it.
    std::printf("%-12s %-12s runs %5ld frames %7ld lost %ld doubled %ld phantom %ld damaged %ld failed %ld "
                "clashes %ld timeouts %ld unfinished %ld ended by a clash %ld repetitions %ld handshakes %ld stalls>1s %ld (unexplained %ld) "
                "longest %.3f s data %.1f KB/s  (%.1f s simulated, %.1f s)\n",
                requester, responder, t.runs, t.frames, t.lost, t.doubled, t.phantom, t.damaged, t.failed, t.clashes,
                t.timeouts, t.unfinished, t.ended, t.repetitions, t.handshakes, t.stalls, t.unexplained, t.longest,
                t.data_seconds > 0 ? static_cast<double>(t.data_bytes) / t.data_seconds / 1000.0 : 0.0, t.simulated,
                seconds);
    // Printed only when a count is not zero, so sweeps in which no offer was taken back or missed
    // keep to one line.
    if (t.taken_back || t.take_back_late || t.take_late)
        std::printf("%-12s %-12s offers taken back %ld, found taken when taken back %ld, found taken back when "
                    "taken %ld\n",
                    requester, responder, t.taken_back, t.take_back_late, t.take_late);
    // A matrix can run for long, and output into a pipe or file is buffered; flushing shows each
    // pair's line as soon as it is done.
    std::fflush(stdout);
}

// Matches name=value and leaves value untouched otherwise. The character after the name must be
// '=', so "--seed" does not match "--seeds=5" and the order of the tests in main does not matter.
// The comparison comes first because it fails on an argument shorter than the name, which keeps
// arg[n] within the string.
bool option(const char* arg, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SimSetup setup;
    setup.requester = sim_profile("kopel-cable");
    setup.responder = sim_profile("kopel-cable");
    // 0 selects a single run, or 200 seeds for each pair with --matrix. A negative or unreadable
    // number has the same effect, since both uses test for more than 0.
    long seeds = 0;
    bool matrix = false;
    // Options apply in order, so a later one replaces an earlier one. Times are given in
    // microseconds and stored in nanoseconds (--tsr-us=250 stores 250000); a minus sign survives,
    // which some fields of SimSetup read as a length chosen anew each time.
    for (int i = 1; i < argc; ++i) {
        std::string v;
        // Both names share this branch; their fifth character, q or s, then tells which end to
        // set.
        if (option(argv[i], "--requester", v) || option(argv[i], "--responder", v)) {
            const SimProfile* p = sim_profile(v);
            if (!p) {
                std::fprintf(stderr, "link_sim: no profile %s\n", v.c_str());
                return 2;
            }
            (argv[i][2] == 'r' && argv[i][4] == 'q' ? setup.requester : setup.responder) = p;
        } else if (option(argv[i], "--seed", v)) setup.seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (option(argv[i], "--seeds", v)) seeds = std::atol(v.c_str());
        else if (option(argv[i], "--harshness", v)) setup.harshness = std::atoi(v.c_str());
        else if (option(argv[i], "--messages", v)) setup.messages = std::atoi(v.c_str());
        else if (option(argv[i], "--max-block", v)) setup.max_block = std::atoi(v.c_str());
        else if (option(argv[i], "--reply-length", v)) setup.reply_length = std::atoi(v.c_str());
        else if (option(argv[i], "--ack-delay-us", v)) setup.dos_ack_delay_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--away-after-role-us", v)) setup.away_after_role_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--away-at-box-us", v)) setup.away_at_box_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--away-before-ack-us", v)) setup.away_before_ack_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--away-after-ack-us", v)) setup.away_after_ack_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--away-before-ack-every", v)) setup.away_before_ack_every = std::atoi(v.c_str());
        else if (option(argv[i], "--interrupt-max-us", v)) setup.dos_interrupt_max_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--long-interrupt-us", v)) setup.dos_long_interrupt_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--long-every", v)) setup.dos_long_every = std::atoi(v.c_str());
        else if (option(argv[i], "--tsr-us", v)) setup.dos_tsr_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--away-us", v)) setup.dos_away_ns = std::atol(v.c_str()) * 1000;
        else if (option(argv[i], "--away-every", v)) setup.dos_away_every = std::atoi(v.c_str());
        else if (option(argv[i], "--away-at", v)) {
            if (!sim_away_at(v, setup.dos_away_at)) {
                std::fprintf(stderr, "link_sim: --away-at is strobe, last, turn or role, not %s\n", v.c_str());
                return 2;
            }
        }
        else if (option(argv[i], "--blocks", v)) setup.blocks = std::atoi(v.c_str());
        else if (option(argv[i], "--file-bytes", v)) setup.file_bytes = std::atol(v.c_str());
        else if (option(argv[i], "--max-failed", v)) bounds.failed = std::atol(v.c_str());
        else if (option(argv[i], "--max-clashes", v)) bounds.clashes = std::atol(v.c_str());
        else if (option(argv[i], "--max-timeouts", v)) bounds.timeouts = std::atol(v.c_str());
        else if (option(argv[i], "--max-repetitions", v)) bounds.repetitions = std::atol(v.c_str());
        else if (option(argv[i], "--max-stalls", v)) bounds.stalls = std::atol(v.c_str());
        else if (option(argv[i], "--max-stall-ms", v)) bounds.stall_ms = std::atol(v.c_str());
        else if (option(argv[i], "--requester-wait", v)) setup.requester_wait = std::atoi(v.c_str());
        else if (option(argv[i], "--responder-wait", v)) setup.responder_wait = std::atoi(v.c_str());
        else if (std::strcmp(argv[i], "--trace") == 0) setup.trace = true;
        else if (std::strcmp(argv[i], "--matrix") == 0) matrix = true;
        else if (std::strcmp(argv[i], "--show-stalls") == 0) show_stalls = true;
        else {
            // Also reached by a value option written without '=', such as "--seed 5", and by a
            // switch given a value, such as "--trace=1". Exit status 2 keeps a wrong command line
            // apart from a failed run, which gives 1.
            std::fprintf(stderr, "link_sim: unknown option %s (see the comment at the top of link_sim_main.cpp)\n", argv[i]);
            return 2;
        }
    }
    // A steady clock, so setting the system time during a sweep cannot distort the figure. Only
    // differences between two calls mean anything.
    auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    if (matrix) {
        bool broken = false;
        const long count = seeds > 0 ? seeds : 200;
        // Each of the program's ends against every DOS computer, both ways,
        // and against itself.
        std::vector<std::pair<std::string, std::string>> pairs;
        // With n DOS profiles left by the filter, each program end gives 2n + 1 pairs: four would
        // make 9, and 18 in all. The two program ends are not paired with each other. The pairs
        // hold copies of the names, as the list from sim_profile_names() is gone after the inner
        // loop.
        for (const char* kopel : {"kopel-cable", "kopel-ppdev"}) {
            for (const std::string& name : sim_profile_names()) {
                // The lookup is dereferenced unchecked, so every name that sim_profile_names()
                // returns must be known to sim_profile().
                if (sim_profile(name)->kind != SimKind::dos || name == "slow-port") continue;
                pairs.push_back({kopel, name});
                pairs.push_back({name, kopel});
            }
            pairs.push_back({kopel, kopel});
        }
        for (const auto& [requester, responder] : pairs) {
            // Every pair starts from the same first seed and the other options given; only
            // --requester and --responder are overridden.
            SimSetup s = setup;
            s.requester = sim_profile(requester);
            s.responder = sim_profile(responder);
            const double start = now();
            const Totals t = sweep(s, count, false);
            print_totals(s.requester->name, s.responder->name, t, now() - start);
            // within_bounds comes first because || stops at the first true operand: placed after
            // broken, it would no longer print its lines once an earlier pair had failed.
            broken = !within_bounds(t) || broken || t.broken;
        }
        return broken ? 1 : 0;
    }
    if (seeds > 0) {
        const double start = now();
        const Totals t = sweep(setup, seeds, false);
        print_totals(setup.requester->name, setup.responder->name, t, now() - start);
        // Evaluated before the return for its output: inside the condition, a broken seed would
        // skip the bound lines.
        const bool within = within_bounds(t);
        return t.broken || !within ? 1 : 0;
    }
    const SimResult r = sim_run(setup);
    // A failed run prints whatever trace it carries even without --trace. fputs rather than
    // printf, so that a percent sign in the text is not taken as a format.
    if (setup.trace || !r.failure.empty()) std::fputs(r.trace.c_str(), stdout);
    std::printf("frames %ld failed %ld lost %ld doubled %ld phantom %ld damaged %ld clashes %ld timeouts %ld "
                "repetitions %ld handshakes %ld stalls>1s %ld longest stall %.3f s longest absence %.3f s simulated "
                "%.3f s rate %.1f KB/s data %ld bytes in %.3f s, %.1f KB/s%s%s\n",
                r.frames_sent, r.frames_failed, r.lost, r.doubled, r.phantom, r.damaged, r.clashes, r.timeouts,
                r.repetitions, r.handshakes, r.stalls, r.longest_stall_s, r.longest_absence_s, r.seconds, r.kb_per_s,
                r.data_bytes, r.data_seconds, r.data_kb_per_s, r.failure.empty() ? "" : ": ", r.failure.c_str());
    return sim_clean(r) ? 0 : 1;
}
