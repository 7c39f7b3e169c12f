// The virtual cable: two programs on one machine, each plugging one of its
// printer ports into the same named cable in shared memory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/backend.h"

// The directory of this user's cables: $XDG_RUNTIME_DIR, else
// /run/user/UID, where it is a directory of this user's own that nobody
// else may write in, else /dev/shm/kopel-UID (made for this user alone).
// "" with the reason in why when there is none.
std::string virtual_cable_dir(std::string& why);
// The file of the cable NAME for this user (NAME itself when it is an
// absolute path, a shared cable), or "" when there is no place for it.
std::string virtual_cable_path(const char* name);
// Plugs the port (0x278, 0x378 or 0x3BC) into the cable NAME: the file
// kopel-cable-NAME in this user's cable directory, which only this user can
// take; or, with an absolute path as NAME, the cable file there, shared by
// whoever may open it (made with the permissions 0660).  A cable file of
// the wrong size or with a damaged header is replaced unless a running
// program holds one of its ends.  `plain`: this end carries levels only,
// as a real cable does (no strobe word, no reads wanted, no wake-ups).  0,
// or -1 with a message in error.
int virtual_cable_open(const char* name, uint16_t port, double noise, char* error,
                       int error_size, bool plain = false);
// Lets this end pass frames whole beside the levels to a program on the
// other end that does so too (the bus's frame path), where that is faster,
// or stops it; not on a plain end or a cable with noise, which carry the
// levels alone.  The frame file (the cable's, with ".frames") is made when
// it is first of use.  True when this end may now pass frames.
bool virtual_cable_pass_frames(bool on);
// Opens the frame file at once, as a sender does when frames first go
// faster whole (tools, tests): true when it serves and this end may pass
// frames.
bool virtual_cable_open_frame_file();
// Takes a bus error on the cable's page (its file cut short while in use)
// as the cable being unplugged: the program is asked to end as on a signal
// and says so when the cable is closed.  Call once the other handlers of
// the program are in place; other bus errors go on to them.
void virtual_cable_catch_cuts();
// For tests: sleeps waiting for the other end without any time limit, so
// that a lost wake-up would hang the program instead of costing a little time.
void virtual_cable_sleep_without_limit(bool on);
extern const PortBackend virtual_cable_bus;
