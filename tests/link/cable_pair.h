// Two programs on one virtual cable: each side runs in a child process of
// its own with a fresh platform, real clock ticks and fresh link state, and
// reports a line of text back to the test.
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
};

struct PairResult {
    std::string a, b;
};

// Runs both sides on a cable of a name unique to this test and removes the
// cable afterwards.  A side that has not reported within `limit_seconds`
// is killed and reports "(no report)".
PairResult run_pair(const CableSide& a, const CableSide& b, int limit_seconds = 60);

// The name of the cable that the sides of the running pair share.
std::string pair_cable_name();
