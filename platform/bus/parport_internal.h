// Inside the platform: the system calls behind the ppdev port backend, so
// that tests can put a stand-in device in their place.
#pragma once

#include <cstdint>
#include <sys/stat.h>

struct ParportOps {
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    int (*close)(int fd);
    // The device's numbers (st_rdev): a ppdev device is major 99, its minor
    // the kernel's port number.  nullptr: the port number is not known.
    int (*fstat)(int fd, struct stat* st);
    // Where the kernel lists its ports (/proc/sys/dev/parport); nullptr:
    // nowhere, nothing is looked up.
    const char* proc_dir;
};

// nullptr puts the real system calls back.
void parport_set_ops(const ParportOps* ops);

// The longest a claim may sleep in the kernel (PPCLAIM waits while another
// device holds the port) before it is broken off, in microseconds.
constexpr long PARPORT_CLAIM_LIMIT_US = 250000;

// How a port that has stood still is read: after PARPORT_QUIET_MS without
// a change of its status, and PARPORT_QUIET_READS reads since this program
// last wrote to it, a read of an unchanged status that ends a run of
// PARPORT_SPIN_READS reads of the same register with nothing between them
// (a wait that spins on it) sleeps, first PARPORT_NAP_NS, twice as long at
// each further nap up to PARPORT_NAP_MAX_NS; the
// PARPORT_SERVED_READS_PER_MS reads for each millisecond slept that follow
// it directly are answered with that status without a system call.  They
// are few: a wait goes round its loop and looks at the ticks for the time
// (a wait of the link counts time in ticks, and looks at them at least
// every 16 reads), and each round on a port that stands still costs a
// processor for nothing.  The longest nap is what the other computer may
// wait for an answer to a change: a small part of the tick or more that it
// gives every answer.  A loop that goes from register to register (the
// cable test's slave) never naps on a port: it waits for its keys instead.
constexpr unsigned PARPORT_QUIET_MS = 100;
constexpr unsigned PARPORT_QUIET_READS = 256;
constexpr unsigned PARPORT_SPIN_READS = 16;
constexpr long PARPORT_NAP_NS = 2000000;
constexpr long PARPORT_NAP_MAX_NS = 8000000;
constexpr unsigned PARPORT_SERVED_READS_PER_MS = 16;
// Naps taken so far (tests, benchmarks).
unsigned long parport_naps();
