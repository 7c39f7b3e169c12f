// For the platform's test double and the tests: how the DOS file services
// reach the host, and their clock.
#pragma once

// On: every path below a drive's root is opened one component at a time,
// following no link, even where the host offers a walk that cannot leave
// a directory (as on a host without one).  Off by default.
void dos_force_component_walk(bool on);

// Lets ms milliseconds pass, without waiting, for the judgement whether a
// directory changed just now (a listing read right after a change is not
// kept unlooked-at); dos_unmount_all sets the clock back to the host's.
void dos_clock_advance(unsigned ms);

// Calls observer(fd, directory) right after each sync that makes a file
// durable: its data (directory false), then its directory with the new
// name (true).  nullptr: none.
void dos_observe_syncs(void (*observer)(int fd, bool directory));
