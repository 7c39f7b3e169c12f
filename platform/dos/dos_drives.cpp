// The drives of the DOS file services and the way to their host entries.
//
// Whatever creates, opens, stamps, renames or removes reaches its host
// entry from an open handle of the drive's root, one step after the other,
// none of which may leave the drive: a directory swapped for a link to
// elsewhere between the lookup and the call fails the call instead of
// being followed.
#include "platform/dos/dos_drives.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <utility>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_test_hooks.h"

namespace dosfs {

Drive drives[DRIVES];
int current_drive = DEFAULT_DRIVE;

namespace {
int kept_errno = 0;   // the host's reason for the last call that failed
}  // namespace

int host_failure(int result) {
    kept_errno = errno ? errno : EIO;
    return result;
}

int rule_failure(int result) {
    kept_errno = 0;
    return result;
}

int lookup_failure(int result) {
    // What a lookup meets on its way that is no fault of the host's: an
    // entry missing or no directory, a path that leads out of the drive
    // (the walk that cannot leave it says so with EXDEV, ELOOP or EINVAL).
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:
    case ELOOP:
    case EINVAL: kept_errno = 0; break;
    default: kept_errno = errno; break;
    }
    return result;
}

namespace {

bool walk_only = false;        // set by tests: always go component by component
bool no_openat2 = false;       // the host has no openat2

// The path of a real host path below the drive's root, relative to it
// ("" for the root itself); false when it is not below the root.
bool relative_to_root(const Drive& d, const std::string& real, std::string& rel) {
    if (!under_root(real, d.root)) return false;
    if (real.size() == d.root.size()) rel.clear();
    else rel = real.substr(d.root == "/" ? 1 : d.root.size() + 1);
    return true;
}

// Opens the path rel (relative to the drive's root, without "." or ".."
// steps) so that no step of it leaves the drive, whatever is renamed or
// linked meanwhile.  The last step is not followed when flags hold
// O_NOFOLLOW.  A descriptor, or -1 with errno set.
int open_beneath(const Drive& d, const std::string& rel, int flags, mode_t mode = 0) {
    flags |= O_CLOEXEC;
    const char* path = rel.empty() ? "." : rel.c_str();
    if (!walk_only && !no_openat2) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename elsewhere on the host ran during the walk.
        for (int tries = 0; tries < 64; ++tries) {
            long fd = sys.openat2(d.root_fd, path, &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno != ENOSYS) return -1;
            no_openat2 = true;
            break;
        }
        if (!no_openat2) return -1;
    }
    // Component by component, following no link at any step.
    Fd dir(sys.openat(d.root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!dir.ok()) return -1;
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string step = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (step == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string::npos) {
            if (step.empty()) step = ".";
            return sys.openat(dir.fd, step.c_str(), flags | O_NOFOLLOW, mode);
        }
        start = slash + 1;
        if (step.empty() || step == ".") continue;
        Fd next(sys.openat(dir.fd, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!next.ok()) return -1;
        std::swap(dir.fd, next.fd);
    }
}

// open_beneath for a real host path; -1 with EXDEV when it is not below
// the root.
int open_below_root(const Drive& d, const std::string& real, int flags, mode_t mode = 0) {
    std::string rel;
    if (!relative_to_root(d, real, rel)) {
        errno = EXDEV;
        return -1;
    }
    return open_beneath(d, rel, flags, mode);
}

}  // namespace

bool mounted(int drive) { return drive >= 0 && drive < DRIVES && drives[drive].mounted; }

int drive_of_call(uint8_t drive) { return drive == 0 ? current_drive : drive - 1; }

const Drive* drive_of_root(const std::string& root) {
    for (const Drive& d : drives)
        if (d.mounted && d.root == root) return &d;
    return nullptr;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool under_root(const std::string& real, const std::string& root) {
    if (root == "/") return true;
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

unsigned long path_lookups = 0;

bool confined_real(const std::string& path, const std::string& root, std::string& real) {
    ++path_lookups;
    char buf[PATH_MAX];
    if (!sys.realpath(path.c_str(), buf)) return false;
    if (!under_root(buf, root)) return false;
    real = buf;
    return true;
}

bool confined_entry(const std::string& dir, const std::string& name, const std::string& root, std::string& real,
                    struct stat* st) {
    std::string path = join(dir, name);
    ++path_lookups;
    struct stat own;
    struct stat& ls = st ? *st : own;
    if (sys.lstat(path.c_str(), &ls) != 0) return false;
    if (S_ISLNK(ls.st_mode)) return confined_real(path, root, real) && (!st || sys.stat(real.c_str(), st) == 0);
    real = std::move(path);
    return true;
}

namespace {

// Tells that the drive's root is lost, once until it is back: at once where
// standard error is not the terminal that the screen is on, else when the
// program ends (dos_tell_lost_drives).
void tell_lost(Drive& d, bool now) {
    if (d.lost_told) return;
    d.lost_told = true;
    if (now)
        std::fprintf(stderr,
                     "kopel: drive %c: %s is no longer the directory that was mounted (moved, removed or replaced): "
                     "its requests fail\n",
                     static_cast<char>('A' + (&d - drives)), d.root.c_str());
}

}  // namespace

bool root_in_place(const Drive& drive, struct stat* seen) {
    Drive& d = drives[&drive - drives];
    struct stat own;
    struct stat& st = seen ? *seen : own;
    bool named = sys.stat(d.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (named && st.st_dev == d.root_dev && st.st_ino == d.root_ino) {
        d.lost = d.lost_told = false;
        return true;
    }
    // Another file system mounted where the root was, on the root's own
    // entry of its parent (reached through the parent's handle, not the
    // path): the disk in the drive was exchanged.
    if (named && d.parent_fd >= 0 && st.st_dev != d.root_dev) {
        int fd = sys.openat(d.parent_fd, d.root_name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        struct stat now;
        if (fd >= 0 && sys.fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            sys.close(d.root_fd);
            d.root_fd = fd;
            d.root_dev = now.st_dev;
            d.root_ino = now.st_ino;
            d.lost = d.lost_told = false;
            return true;
        }
        if (fd >= 0) sys.close(fd);
    }
    d.lost = true;
    tell_lost(d, !isatty(STDERR_FILENO));
    // The root is gone from where its path leads: a missing entry, whatever
    // the telling left in errno.
    errno = ENOENT;
    return false;
}

int open_drive_dir(const Drive& d, const std::string& real_dir) {
    return open_below_root(d, real_dir, O_PATH | O_DIRECTORY);
}

int stat_drive_dir(const Drive& d, const std::string& real_dir, struct stat* st) {
    std::string rel;
    if (!relative_to_root(d, real_dir, rel)) {
        errno = EXDEV;
        return -1;
    }
    int rc;
    if (rel.empty()) {
        rc = sys.fstat(d.root_fd, st);
    } else if (rel.find('/') == std::string::npos) {
        rc = sys.fstatat(d.root_fd, rel.c_str(), st, AT_SYMLINK_NOFOLLOW);
    } else {
        Fd dir(open_beneath(d, rel, O_PATH | O_DIRECTORY));
        rc = dir.ok() ? sys.fstat(dir.fd, st) : -1;
    }
    if (rc == 0 && !S_ISDIR(st->st_mode)) {
        errno = ENOTDIR;
        rc = -1;
    }
    return rc;
}

int open_drive_entry(const Drive& d, const std::string& real, int flags, mode_t mode) {
    return open_below_root(d, real, flags | O_NOFOLLOW, mode);
}

int open_drive_listing(const Drive& d, const std::string& real_dir) {
    std::string rel;
    if (!relative_to_root(d, real_dir, rel)) return -1;
    return open_beneath(d, rel, O_RDONLY | O_DIRECTORY);
}

int drive_openat(const Drive& d, const std::string& dir, const std::string& name, int flags, mode_t mode) {
    Fd at(open_drive_dir(d, dir));
    if (!at.ok()) return -1;
    return sys.openat(at.fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int drive_rename(const Drive& d, const std::string& from_dir, const std::string& from, const std::string& to_dir,
                 const std::string& to, bool no_replace) {
    Fd src(open_drive_dir(d, from_dir));
    if (!src.ok()) return -1;
    Fd dst(to_dir == from_dir ? sys.dup(src.fd) : open_drive_dir(d, to_dir));
    if (!dst.ok()) return -1;
    return sys.renameat2(src.fd, from.c_str(), dst.fd, to.c_str(), no_replace ? RENAME_NOREPLACE : 0);
}

std::string self_path(int fd) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return self;
}

}  // namespace dosfs

int dos_host_errno() { return dosfs::kept_errno; }

const char* dos_host_reason() { return dosfs::kept_errno ? std::strerror(dosfs::kept_errno) : ""; }

using namespace dosfs;

int dos_mount(char letter, const char* host_dir) {
    forget_committed();
    int drive = dos_drive_number(letter);
    if (drive < 0 || !host_dir) return -1;
    char buf[PATH_MAX];
    struct stat st;
    if (!sys.realpath(host_dir, buf) || sys.stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    // The root is held through its parent, by its name there: the drive is
    // this directory from now on, wherever its path leads later.
    std::string root = buf;
    size_t slash = root.rfind('/');
    int parent = -1, fd;
    if (root == "/") {
        fd = sys.open("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    } else {
        parent = sys.open(slash == 0 ? "/" : root.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        fd = parent < 0 ? -1
                        : sys.openat(parent, root.c_str() + slash + 1, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    struct stat held;
    if (fd < 0 || sys.fstat(fd, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
        if (fd >= 0) sys.close(fd);
        if (parent >= 0) sys.close(parent);
        return -1;
    }
    Drive& d = drives[drive];
    if (d.root_fd >= 0) sys.close(d.root_fd);
    if (d.parent_fd >= 0) sys.close(d.parent_fd);
    d = Drive{};
    d.mounted = true;
    d.root = root;
    d.root_fd = fd;
    d.root_dev = st.st_dev;
    d.root_ino = st.st_ino;
    d.parent_fd = parent;
    d.root_name = root == "/" ? "" : root.substr(slash + 1);
    return 0;
}

void dos_force_component_walk(bool on) { dosfs::walk_only = on; }

void dos_tell_lost_drives() {
    for (dosfs::Drive& d : dosfs::drives) {
        if (!d.mounted || !d.lost) continue;
        d.lost_told = false;
        dosfs::tell_lost(d, true);
    }
}
