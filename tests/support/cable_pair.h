// Two programs on one virtual cable: each side runs in a child process of
// its own with a fresh platform, real clock ticks and fresh link state, and
// reports a line of text back to the test.  The sides' temporary directory
// (TMPDIR) is one of the pair's own, removed with all it holds once both
// have ended, so that a side killed or ended without its cleanup leaves
// nothing behind.
#pragma once

#include <functional>
#include <string>

struct CableSide {
    uint16_t port = 0x378;      // the port plugged into the cable
    // Runs in the child; its result is reported to the test.
    std::function<std::string()> run;
    // A side that never ends by itself (the cable test slave): it is
    // stopped once the other side has reported.
    bool endless = false;
    // Keys come from the test double's script (test_keys_type) instead of
    // an empty console.
    bool scripted_keys = false;
    // This end of the cable carries levels only.
    bool plain = false;
};

struct PairResult {
    std::string a, b;
};

// Runs both sides on a cable of a name unique to this test and removes the
// cable afterwards.  A side that has not reported within `limit_seconds`
// is killed and reports "(no report)".
PairResult run_pair(const CableSide& a, const CableSide& b, int limit_seconds = 60);

// The same on the ppdev stand-in in `dir` (made by ppdev_standin_create):
// side a on machine 0, side b on machine 1, each through the ppdev backend
// with its device at its `port`, a register access taking `access_ns`.
PairResult run_standin_pair(const std::string& dir, const CableSide& a, const CableSide& b, long access_ns,
                            int limit_seconds = 60);

// The name of the cable that the sides of the running pair share.
std::string pair_cable_name();

// The characters of screen cells (x, y) to (x + n - 1, y), trailing blanks
// dropped.
std::string screen_text(int x, int y, int n);
