// The open files of the DOS file services.
//
// A file is opened from an open handle of its drive's root, one step after
// the other, none of which may leave the drive.  A file from dos_open_new
// is written in a directory held open from then on, and takes its name
// only once it is complete, stamped and on the disk (its data and then its
// name synced), so that a file under its name is whole even after a power
// cut.  Where the name is free the file is written without a name and
// linked under its own at the end; where it replaces a file (or the host
// cannot make a file without a name) it is written under a temporary name
// beside the one it will take and renamed into place.  The writing program
// holds a lock on its temporary file for as long as it writes it: a
// temporary that nobody holds is left over from a program that ended
// without its clean-up, and the next writer in that directory deletes it.
#include "platform/dos/dos_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_attributes.h"
#include "platform/dos/dos_drives.h"
#include "platform/dos/dos_listing.h"
#include "platform/dos/dos_paths.h"

namespace dosfs {

namespace {

constexpr int FIRST_HANDLE = 5;         // 0 to 4 are the standard devices under DOS
constexpr int MAX_OPEN = 32;

struct OpenFile {
    int fd = -1;
    bool stamp = false;
    uint16_t time = 0, date = 0;
    // A file that takes its name only at dos_commit: written meanwhile
    // under temp_name (or, where that is empty, without a name) in dir
    // (held open as dir_fd), to become final_name there.
    bool pending = false;
    int drive = -1;
    int dir_fd = -1;
    dev_t dir_dev = 0;  // and what it is
    ino_t dir_ino = 0;
    std::string dir, temp_name, final_name;
    dev_t dev = 0;      // the file created under temp_name
    ino_t ino = 0;
    bool final_existed = false;
    std::string dos_path;   // as dos_open_new was given it
};

OpenFile files[MAX_OPEN];
std::set<std::pair<dev_t, ino_t>> swept_dirs;   // directories cleared of stale temporary files
bool durable = true;                            // files synced before they take their name
void (*sync_observer)(int fd, bool directory) = nullptr;

// The file the last dos_commit gave its name, with the drive's root looked
// at by its path just before: its DOS path as given and its host path, for
// the one dos_host_path that asks after it next.
std::string committed_dos, committed_host;

// Puts what was written to fd on the disk.  True on success (and where the
// syncs are off).
bool sync_fd(int fd, bool directory) {
    if (!durable) return true;
    int rc;
    do {
        rc = sys.fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // A directory held only as a path (no right to read it) cannot be
    // synced on its own; nor can one on a file system without the call.
    if (rc != 0 && directory && (errno == EBADF || errno == EINVAL)) rc = 0;
    const int reason = errno;
    if (sync_observer) sync_observer(fd, directory);
    errno = reason;
    return rc == 0;
}

OpenFile* file_of(int handle) {
    int i = handle - FIRST_HANDLE;
    if (i < 0 || i >= MAX_OPEN || files[i].fd < 0) return nullptr;
    return &files[i];
}

bool handle_free() {
    for (const OpenFile& f : files)
        if (f.fd < 0) return true;
    return false;
}

int new_handle(int fd) {
    for (int i = 0; i < MAX_OPEN; ++i) {
        if (files[i].fd < 0) {
            files[i] = OpenFile{};
            files[i].fd = fd;
            return FIRST_HANDLE + i;
        }
    }
    return -1;
}

// Gives the host file the date and time set for it, if any.  0, or
// -DOS_ERR_ACCESS_DENIED with the host's reason.
DosResult stamp_file(const OpenFile& f) {
    if (!f.stamp) return succeeded();
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = host_time(f.time, f.date);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    if (sys.futimens(f.fd, t) != 0) return host_failure(DOS_ERR_ACCESS_DENIED, "dating of the file");
    return succeeded();
}

// The start of this program's temporary names: this host's name (without
// "/" or "-") and the process id, found once and again after a fork.
std::string temp_start;

void forget_temp_start() { temp_start.clear(); }

const std::string& this_program() {
    static bool watched = false;
    if (!watched) {
        watched = true;
        pthread_atfork(nullptr, nullptr, forget_temp_start);
    }
    if (temp_start.empty()) {
        char name[64] = "";
        if (gethostname(name, sizeof name - 1) != 0 || !name[0]) std::strcpy(name, "host");
        for (char* c = name; *c; ++c)
            if (*c == '/' || *c == '-') *c = '_';
        temp_start = std::string(TEMP_PREFIX) + name + "-" + std::to_string(getpid()) + "-";
    }
    return temp_start;
}

// Deletes the temporary files in the directory open as `at` that nobody
// writes: no program holds their lock (they were left by a program that
// was killed, or before a reboot, on this host or another).  Once per
// directory a run; *known, when given, is what `at` is.
void sweep_stale_temps(int at, const struct stat* known) {
    struct stat st;
    if (known) st = *known;
    else if (sys.fstat(at, &st) != 0) return;
    if (!swept_dirs.insert({st.st_dev, st.st_ino}).second) return;
    int fd = sys.openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    DIR* d = sys.fdopendir(fd);
    if (!d) {
        sys.close(fd);
        return;
    }
    std::vector<std::string> candidates;
    while (dirent* de = sys.readdir(d))
        if (is_temp_name(de->d_name)) candidates.push_back(de->d_name);
    sys.closedir(d);
    for (const std::string& name : candidates) {
        Fd temp(sys.openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        struct stat held, there;
        // Only a temporary this user's program made: a file of another
        // user, or one with a second name, is no leftover of ours.
        if (!temp.ok() || sys.fstat(temp.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink != 1 ||
            held.st_uid != geteuid())
            continue;
        if (sys.flock(temp.fd, LOCK_EX | LOCK_NB) != 0) continue;   // being written
        // Still that file under that name while the lock is ours.
        if (sys.fstatat(at, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == held.st_dev &&
            there.st_ino == held.st_ino)
            sys.unlinkat(at, name.c_str(), 0);
    }
}

// Creates the temporary file `name` in the directory open as `at`, with
// its lock taken before it shows under the name (where the host can make a
// file without a name first), so that no sweep ever finds it unlocked.  A
// descriptor, or -1.
int create_locked_temp(int at, const std::string& name) {
    int fd = sys.openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (sys.flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            sys.linkat(AT_FDCWD, self_path(fd).c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        sys.close(fd);
    }
    fd = sys.openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 && sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        sys.close(fd);
        sys.unlinkat(at, name.c_str(), 0);
        errno = reason;
        return -1;
    }
    return fd;
}

// Gives a temporary file of the directory open as `at` its name.  A name
// that was free when the file was opened is not taken from whatever
// appeared under it meanwhile.
bool rename_into_place(int at, const std::string& from, const std::string& to, bool replace) {
    if (replace) return sys.renameat(at, from.c_str(), at, to.c_str()) == 0;
    if (sys.renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace renaming.
    struct stat st;
    if (sys.fstatat(at, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;   // the name was taken meanwhile
        return false;
    }
    return errno == ENOENT && sys.renameat(at, from.c_str(), at, to.c_str()) == 0;
}

// Whether the temporary name in the directory open as `at` still names the
// file that was created under it.
bool still_ours(int at, const OpenFile& f) {
    struct stat there;
    return at >= 0 && !f.temp_name.empty() && sys.fstatat(at, f.temp_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(there.st_mode) && there.st_dev == f.dev && there.st_ino == f.ino;
}

// Closes a file that was to take its name at the close and deletes it,
// through the directory it was made in (wherever that was moved since),
// unless its temporary name now names something else.
void drop_pending(OpenFile& f) {
    if (still_ours(f.dir_fd, f)) {
        OwnChange change = begin_change(f.dir);
        if (sys.unlinkat(f.dir_fd, f.temp_name.c_str(), 0) == 0) end_hidden_change(change);
    }
    if (f.fd >= 0) sys.close(f.fd);   // the lock goes last
    if (f.dir_fd >= 0) sys.close(f.dir_fd);
    f = OpenFile{};
}

// Whether the directory a pending file was made in is still the one its
// drive path names: a directory moved meanwhile is no place for the file.
// The drive's root itself is looked at by its path (is it still the
// directory mounted?); *root_looked tells whether that was done.  *now
// receives what the path names.
bool dir_in_place(const OpenFile& f, struct stat& now, bool* root_looked) {
    *root_looked = false;
    if (!mounted(f.drive)) return false;
    const Drive& d = drives[f.drive];
    if (f.dir == d.root) {
        if (!root_in_place(d, &now)) return false;
        *root_looked = true;
    } else if (stat_drive_dir(d, f.dir, &now) != 0) {
        return false;
    }
    return now.st_dev == f.dir_dev && now.st_ino == f.dir_ino;
}

// Whether the host can give a file made without a name a name of its own
// (through its handle's entry in /proc): found once.
bool unnamed_files_linkable() {
    static int known = -1;
    if (known < 0) {
        struct stat st;
        known = sys.stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
    }
    return known == 1;
}

}  // namespace

bool sync_directory(int fd) { return sync_fd(fd, true); }

void forget_committed() {
    committed_dos.clear();
    committed_host.clear();
}

bool take_committed(const char* dos_path, std::string& host) {
    const bool known = !committed_dos.empty() && dos_path && committed_dos == dos_path;
    if (known) host = committed_host;
    forget_committed();
    return known;
}

void close_all_files() {
    forget_committed();
    for (OpenFile& f : files) {
        if (f.pending) drop_pending(f);
        if (f.fd >= 0) sys.close(f.fd);
        f = OpenFile{};
    }
    swept_dirs.clear();
}

// What an open of a file needs first: the path resolved to a valid last
// name, and a free handle.  0, or the failure of the open.
DosResult resolve_for_open(const char* path, Resolved& r) {
    errno = 0;
    if (resolve(path, false, r)) return lookup_failure(DOS_ERR_PATH_NOT_FOUND);
    if (!r.has_last) return rule_failure(DOS_ERR_ACCESS_DENIED);
    if (!r.last_valid) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    if (!handle_free()) return rule_failure(DOS_ERR_TOO_MANY_OPEN);
    return succeeded();
}

}  // namespace dosfs

using namespace dosfs;

DosResult dos_open(const char* path, int mode) {
    forget_committed();
    if (mode != DOS_OPEN_READ && mode != DOS_OPEN_WRITE) return rule_failure(DOS_ERR_ACCESS_DENIED);
    Resolved r;
    if (const DosResult rc = resolve_for_open(path, r); dos_failed(rc)) return rc;

    const Drive& d = drives[r.drive];
    int fd;
    if (r.found) {
        // Only a regular file is opened: a directory, a pipe, a device or
        // a socket cannot be, as under DOS.
        const struct stat& seen = r.target_st;
        if (!S_ISREG(seen.st_mode)) return rule_failure(DOS_ERR_ACCESS_DENIED);
        if (mode == DOS_OPEN_WRITE && !(seen.st_mode & S_IWUSR)) return rule_failure(DOS_ERR_ACCESS_DENIED);
        // Without waiting, should the entry have become a pipe since it
        // was looked at (on a regular file the flag changes nothing).
        int flags = (mode == DOS_OPEN_READ ? O_RDONLY : O_WRONLY | O_TRUNC) | O_NONBLOCK | O_NOCTTY;
        fd = open_drive_entry(d, r.target, flags);
        if (fd < 0)
            return host_failure(errno == ENOENT ? DOS_ERR_FILE_NOT_FOUND : DOS_ERR_ACCESS_DENIED,
                                "opening of the file");
        struct stat st;
        const bool looked = sys.fstat(fd, &st) == 0;
        if (!looked || !S_ISREG(st.st_mode)) {
            const DosResult rc = looked ? rule_failure(DOS_ERR_ACCESS_DENIED)
                                        : host_failure(DOS_ERR_ACCESS_DENIED, "look-up of the file");
            sys.close(fd);
            return rc;
        }
        if (mode == DOS_OPEN_WRITE) {
            // What is written here is no program of the file's owner.
            if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) (void)sys.fchmod(fd, st.st_mode & 0777);
            int stored = stored_bits(fd);
            if (stored >= 0 && !(stored & DOS_ATTR_ARCHIVE))
                store_bits(fd, static_cast<uint8_t>(stored | DOS_ATTR_ARCHIVE));
        }
    } else {
        if (mode == DOS_OPEN_READ) return rule_failure(DOS_ERR_FILE_NOT_FOUND);
        std::string name;
        if (!new_name(r, name)) return rule_failure(DOS_ERR_PATH_NOT_FOUND);
        OwnChange change = begin_change(r.dir, &r.dir_st);
        fd = drive_openat(d, r.dir, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0)
            return host_failure(errno == ENOENT || errno == EXDEV || errno == ELOOP ? DOS_ERR_PATH_NOT_FOUND
                                                                                    : DOS_ERR_ACCESS_DENIED,
                                "creation of the file");
        end_change(change, name, DT_REG, true);
        // A new file is archive without a stored attribute.
    }
    int handle = new_handle(fd);
    if (handle < 0) sys.close(fd);
    return handle < 0 ? rule_failure(DOS_ERR_TOO_MANY_OPEN) : succeeded(handle);
}

DosResult dos_read(int handle, void* buffer, uint16_t n) {
    OpenFile* f = file_of(handle);
    if (!f) return rule_failure(DOS_ERR_INVALID_HANDLE);
    // Only regular files are open: one read gives all that is asked for,
    // or what is left before the end of the file.
    ssize_t got;
    do {
        got = sys.read(f->fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? host_failure(DOS_ERR_ACCESS_DENIED, "read of the file") : succeeded(static_cast<int>(got));
}

DosResult dos_write(int handle, const void* buffer, uint16_t n) {
    OpenFile* f = file_of(handle);
    if (!f) return rule_failure(DOS_ERR_INVALID_HANDLE);
    size_t done = 0;
    while (done < n) {
        ssize_t put = sys.write(f->fd, static_cast<const char*>(buffer) + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = ENOSPC;   // nothing more fits
        if (put <= 0) {
            // What fitted, with the host's reason; nothing written at all
            // is a failure unless the disk is full.
            DosResult cut = host_failure(DOS_ERR_ACCESS_DENIED, "write of the file");
            if (done > 0 || cut.host_errno == ENOSPC) cut.value = static_cast<int>(done);
            return cut;
        }
        done += static_cast<size_t>(put);
    }
    return succeeded(static_cast<int>(done));
}

DosResult dos_close(int handle) {
    OpenFile* f = file_of(handle);
    if (!f) return rule_failure(DOS_ERR_INVALID_HANDLE);
    if (f->pending) {
        drop_pending(*f);
        return succeeded();
    }
    DosResult rc = stamp_file(*f);
    if (sys.close(f->fd) != 0 && !dos_failed(rc)) rc = host_failure(DOS_ERR_ACCESS_DENIED, "close of the file");
    *f = OpenFile{};
    return rc;
}

DosResult dos_get_file_datetime(int handle, uint16_t* time, uint16_t* date) {
    OpenFile* f = file_of(handle);
    if (!f) return rule_failure(DOS_ERR_INVALID_HANDLE);
    uint16_t t, d;
    if (f->stamp) {
        t = f->time;
        d = f->date;
    } else {
        struct stat st;
        if (sys.fstat(f->fd, &st) != 0) return host_failure(DOS_ERR_ACCESS_DENIED, "look-up of the file");
        dos_datetime(st.st_mtime, t, d);
    }
    if (time) *time = t;
    if (date) *date = d;
    return succeeded();
}

DosResult dos_file_state(int handle, DosFileState* state) {
    OpenFile* f = file_of(handle);
    if (!f) return rule_failure(DOS_ERR_INVALID_HANDLE);
    struct stat st;
    if (sys.fstat(f->fd, &st) != 0) return host_failure(DOS_ERR_ACCESS_DENIED, "look-up of the file");
    state->size = static_cast<uint64_t>(st.st_size);
    state->changed_sec = st.st_mtim.tv_sec;
    state->changed_nsec = st.st_mtim.tv_nsec;
    return succeeded();
}

DosResult dos_set_file_datetime(int handle, uint16_t time, uint16_t date) {
    OpenFile* f = file_of(handle);
    if (!f) return rule_failure(DOS_ERR_INVALID_HANDLE);
    f->stamp = true;
    f->time = time;
    f->date = date;
    return succeeded();
}

DosResult dos_open_new(const char* path) {
    forget_committed();
    Resolved r;
    if (const DosResult rc = resolve_for_open(path, r); dos_failed(rc)) return rc;

    const Drive& d = drives[r.drive];
    std::string dir = r.dir, name;
    struct stat old{};
    int stored = -1;
    bool existed = r.found;
    if (existed) {
        // The file keeps its place: through a link that stays in the drive,
        // the file the link leads to is the one replaced.  Only a regular
        // file is replaced.
        Fd entry(open_drive_entry(d, r.target, O_PATH));
        if (!entry.ok() || sys.fstat(entry.fd, &old) != 0)
            return host_failure(DOS_ERR_FILE_NOT_FOUND, "look-up of the file");
        if (!S_ISREG(old.st_mode) || !(old.st_mode & S_IWUSR)) return rule_failure(DOS_ERR_ACCESS_DENIED);
        stored = stored_bits(self_path(entry.fd));
        size_t slash = r.target.rfind('/');
        dir = slash == 0 ? "/" : r.target.substr(0, slash);
        name = r.target.substr(slash + 1);
    } else if (!new_name(r, name)) {
        return rule_failure(DOS_ERR_PATH_NOT_FOUND);
    }
    // The directory is held from now on: the file is named or removed
    // through it, wherever it is moved meanwhile.  It is open for reading,
    // so that it can be synced; one that may not be read, as a path only.
    Fd at(open_drive_listing(d, dir));
    if (!at.ok() && errno == EACCES) at.fd = open_drive_dir(d, dir);
    if (!at.ok()) return host_failure(DOS_ERR_PATH_NOT_FOUND, "opening of the directory");
    // What it is: the drive's root opened from its own handle is that
    // handle's directory; any other is looked at.
    struct stat held{};
    if (dir == d.root) {
        held.st_dev = d.root_dev;
        held.st_ino = d.root_ino;
    } else if (sys.fstat(at.fd, &held) != 0) {
        return host_failure(DOS_ERR_PATH_NOT_FOUND, "look-up of the directory");
    }
    struct stat st;
    if (existed) {
        // Still the file looked at, under its name in that directory.
        if (sys.fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_dev != old.st_dev || st.st_ino != old.st_ino)
            return rule_failure(DOS_ERR_ACCESS_DENIED);
    } else if (sys.fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A host entry that DOS does not see (a link out of the drive) is
        // not replaced.
        return rule_failure(DOS_ERR_ACCESS_DENIED);
    }
    sweep_stale_temps(at.fd, &held);

    const int dir_fd = at.fd;
    at.fd = -1;
    // A new name is given at the end to a file made without one: nothing
    // shows in the directory meanwhile, and no other program can reach it.
    int fd = -1;
    std::string temp;
    if (!existed && unnamed_files_linkable())
        fd = sys.openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    struct stat mine{};
    if (fd < 0) {
        static unsigned serial = 0;
        temp = this_program() + std::to_string(++serial) + TEMP_SUFFIX;
        // A new file is made in the directory its path resolved to just now.
        OwnChange change = begin_change(dir, existed ? nullptr : &r.dir_st);
        fd = create_locked_temp(dir_fd, temp);
        if (fd < 0) {
            const DosResult failed = host_failure(DOS_ERR_ACCESS_DENIED, "creation of the file");
            sys.close(dir_fd);
            return failed;
        }
        end_hidden_change(change);
        if (sys.fstat(fd, &mine) != 0) {
            const DosResult failed = host_failure(DOS_ERR_ACCESS_DENIED, "look-up of the file");
            sys.close(fd);
            sys.unlinkat(dir_fd, temp.c_str(), 0);
            sys.close(dir_fd);
            return failed;
        }
    }
    if (existed) {
        // What the old file had, as a file emptied for writing keeps it;
        // but not the bits that make a program run as its owner or group
        // (nor the sticky bit): what arrives is no program of theirs.
        (void)sys.fchmod(fd, old.st_mode & 0777);
        if (stored >= 0) store_bits(fd, static_cast<uint8_t>(stored | DOS_ATTR_ARCHIVE));
    }
    // A new file without a stored attribute reads as archive, as it is.
    int handle = new_handle(fd);
    if (handle < 0) {
        sys.close(fd);
        if (!temp.empty()) sys.unlinkat(dir_fd, temp.c_str(), 0);
        sys.close(dir_fd);
        return rule_failure(DOS_ERR_TOO_MANY_OPEN);
    }
    OpenFile& f = files[handle - FIRST_HANDLE];
    f.pending = true;
    f.drive = r.drive;
    f.dir_fd = dir_fd;
    f.dir_dev = held.st_dev;
    f.dir_ino = held.st_ino;
    f.dir = dir;
    f.temp_name = temp;
    f.final_name = name;
    f.dev = mine.st_dev;
    f.ino = mine.st_ino;
    f.final_existed = existed;
    f.dos_path = path;
    return succeeded(handle);
}

DosResult dos_commit(int handle) {
    OpenFile* f = file_of(handle);
    if (!f) return rule_failure(DOS_ERR_INVALID_HANDLE);
    if (!f->pending) return dos_close(handle);
    // The data (and the date) on the disk before the file takes its name.
    DosResult rc = stamp_file(*f);
    if (!dos_failed(rc) && !sync_fd(f->fd, false)) rc = host_failure(DOS_ERR_ACCESS_DENIED, "sync of the data");
    // The file written must still be the one under the temporary name (a
    // file without a name is reached by nobody else), in the directory of
    // the drive that the path names: removed, exchanged or moved
    // meanwhile, it cannot take the name.
    const bool unnamed = f->temp_name.empty();
    struct stat dir_now;
    bool root_looked = false;
    if (!dos_failed(rc) && ((!unnamed && !still_ours(f->dir_fd, *f)) || !dir_in_place(*f, dir_now, &root_looked)))
        rc = rule_failure(DOS_ERR_ACCESS_DENIED);
    if (dos_failed(rc)) {
        drop_pending(*f);
        return rc;
    }
    OwnChange change = begin_change(f->dir, &dir_now);
    // A name that was free when the file was opened is not taken from
    // whatever appeared under it meanwhile.
    const bool named = unnamed ? sys.linkat(AT_FDCWD, self_path(f->fd).c_str(), f->dir_fd, f->final_name.c_str(),
                                            AT_SYMLINK_FOLLOW) == 0
                               : rename_into_place(f->dir_fd, f->temp_name, f->final_name, f->final_existed);
    if (!named) {
        // A name that appeared meanwhile is the rule's; any other failure the host's.
        rc = errno == EEXIST ? rule_failure(DOS_ERR_ACCESS_DENIED)
                             : host_failure(DOS_ERR_ACCESS_DENIED, "naming of the file");
        drop_pending(*f);
        return rc;
    }
    if (f->final_existed)
        end_hidden_change(change);
    else
        end_change(change, f->final_name, DT_REG, true);
    // The name on the disk too, before the close is answered.
    if (!sync_fd(f->dir_fd, true)) rc = host_failure(DOS_ERR_ACCESS_DENIED, "sync of the directory");
    if (sys.close(f->fd) != 0 && !dos_failed(rc)) rc = host_failure(DOS_ERR_ACCESS_DENIED, "close of the file");
    sys.close(f->dir_fd);
    if (!dos_failed(rc) && root_looked && f->dos_path.size() > 2 && f->dos_path[1] == ':' &&
        (f->dos_path[2] == '\\' || f->dos_path[2] == '/')) {
        committed_dos = f->dos_path;
        committed_host = join(f->dir, f->final_name);
    }
    *f = OpenFile{};
    return rc;
}

void dos_set_durable(bool on) { durable = on; }

void dos_observe_syncs(void (*observer)(int fd, bool directory)) { sync_observer = observer; }
