// The drives of the DOS file services: which host directory each letter
// names, and how an entry below a drive's root is reached so that no step
// leaves the drive, whatever is renamed or linked meanwhile.  For the DOS
// file services' own parts (platform/dos*.cpp) only.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/dos/dos_host_calls.h"

namespace dosfs {

constexpr int DRIVES = 26;
constexpr int DEFAULT_DRIVE = 2;   // C:, the current drive until another is chosen

struct Drive {
    bool mounted = false;
    std::string root;   // real path, no trailing slash (but "/" for the host root)
    int root_fd = -1;   // the root, opened when mounted
    dev_t root_dev = 0; // and what it is
    ino_t root_ino = 0;
    int parent_fd = -1; // the directory that held the root when mounted (-1 for "/")
    std::string root_name;  // the root's name in it
    bool lost = false;  // the root's path names another directory, or nothing
    bool lost_told = false;
    std::string cwd;    // DOS form without leading backslash, empty for the root
};

extern Drive drives[DRIVES];
extern int current_drive;

// True for a drive number (0 = A) that is mounted.
bool mounted(int drive);
// The drive number that a DOS call's drive byte names (0 the current
// drive, 1 = A); not checked.
int drive_of_call(uint8_t drive);
// The mounted drive whose root is `root`, or nullptr.
const Drive* drive_of_root(const std::string& root);

// "dir/name", without a second slash after the host root "/".
std::string join(const std::string& dir, const std::string& name);
// True when the real host path `real` is `root` or lies below it.
bool under_root(const std::string& real, const std::string& root);
// A count of the host lookups made by path (below a drive's root, in
// confined_real, confined_entry and the reading of listings), so that a
// caller can tell whether any ran since it looked.
extern unsigned long path_lookups;
// The real path of an existing host path when it stays under the root;
// false when it does not exist or leads outside.
bool confined_real(const std::string& path, const std::string& root, std::string& real);
// The real path of the entry `name` of the real, confined directory `dir`,
// when it stays under the root: the joined path itself unless the entry is
// a symbolic link (one lstat instead of a walk over the whole path).  *st,
// when asked for, receives what the real path names.  false when the entry
// is gone or leads outside.
bool confined_entry(const std::string& dir, const std::string& name, const std::string& root, std::string& real,
                    struct stat* st = nullptr);

// The failures of a call: host_failure is one of the host call named
// (errno kept, EIO where the host gave none); rule_failure one of the DOS
// services' own rules, no host call named; lookup_failure one met on the
// way to an entry, which names the host's look-up only when it met a host
// error other than a missing entry or a path that leads out of the drive
// (errno is set to 0 before it).  Each gives -error.
DosResult host_failure(int error, const char* call);
DosResult rule_failure(int error);
DosResult lookup_failure(int error);
// A success of value (0, a handle, a count) as a result.
constexpr DosResult succeeded(int value = 0) { return DosResult{value, 0, ""}; }

// A file descriptor closed at the end of its scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) sys.close(fd);
    }
    bool ok() const { return fd >= 0; }
};

// Whether the root's path still names the directory held as the drive's
// root; *st receives what it names.  A disk exchanged under the root (another
// file system mounted on the root's entry of the parent held since the
// mount) is taken as the drive from then on.  Anything else (the root or a
// directory above it moved, removed or swapped for a link) is not
// followed: false, and the loss is told once.
bool root_in_place(const Drive& drive, struct stat* st = nullptr);
// Opens a directory of the drive, given by its real host path, as a handle
// for the *at calls on its entries.  A descriptor, or -1 (errno set) when
// it is gone or not below the root.
int open_drive_dir(const Drive& d, const std::string& real_dir);
// What the directory of the drive at a real host path below the root is
// now, reached from the root's handle without following a link at any
// step (the root itself, or an entry of it, in one call).  0, or -1 with
// errno set.
int stat_drive_dir(const Drive& d, const std::string& real_dir, struct stat* st);
// Opens an entry of the drive by its real host path, not following it if
// it is itself a link.  A descriptor, or -1 with errno set.
int open_drive_entry(const Drive& d, const std::string& real, int flags, mode_t mode = 0);
// Opens a directory below the drive's root, by its real host path, for
// reading its names.  A descriptor, or -1.
int open_drive_listing(const Drive& d, const std::string& real_dir);
// Creates or opens the entry `name` of the drive directory `dir` (a real
// host path below the root) with open flags and mode.  A descriptor, or -1.
int drive_openat(const Drive& d, const std::string& dir, const std::string& name, int flags, mode_t mode = 0);
// Renames the entry `from` of the drive directory `from_dir` to `to` in
// `to_dir` (both real host paths below the root), replacing nothing when
// no_replace is set.  0, or -1 with errno.
int drive_rename(const Drive& d, const std::string& from_dir, const std::string& from, const std::string& to_dir,
                 const std::string& to, bool no_replace);
// The name under which an open descriptor can be passed to a call that
// takes a path ("/proc/self/fd/N"): it leads to that entry and nowhere
// else.
std::string self_path(int fd);

}  // namespace dosfs
