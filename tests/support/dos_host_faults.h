// Host calls of the DOS file services that fail on purpose: a disk that
// fills at a chosen write, a sync that meets an I/O error, a directory
// that refuses new files, a close that reports a lost write-back.
#pragma once

#include <cerrno>
#include <fcntl.h>

#include "platform/dos/dos_host_calls.h"

// The kinds of host call a fault can be put on.  Close: the close of the
// descriptor last written to (the descriptor is closed all the same, as a
// host does when it reports an error of the data written).
enum class HostCall { Write, Create, Sync, MakeDir, Close };

namespace host_faults {

inline DosHostCalls real{};
inline HostCall kind = HostCall::Write;
inline int still_good = 0;   // calls of that kind that succeed before the fault
inline int error = 0;
inline bool full = false;    // the disk has filled up
inline int written_fd = -1;  // the descriptor last written to

// Whether this call of kind k fails (errno then set).
inline bool fails(HostCall k) {
    if (full && k != HostCall::Sync && k != HostCall::Close) {
        errno = ENOSPC;
        return true;
    }
    if (k != kind || error == 0) return false;
    if (still_good > 0) {
        --still_good;
        return false;
    }
    errno = error;
    if (error == ENOSPC) full = true;
    return true;
}

inline bool creates(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace host_faults

// From the nth call (1: the next one) of the kind on, every such call fails
// with error.  ENOSPC fills the disk: from then on every write, file and
// directory made fails so too, and the free space reads 0.  Undone by
// dos_host_calls_restore (and dos_unmount_all).
inline void fail_host_call(HostCall kind, int nth, int error) {
    using namespace host_faults;
    dos_host_calls_restore();
    real = dos_host_calls();
    host_faults::kind = kind;
    still_good = nth - 1;
    host_faults::error = error;
    full = false;
    written_fd = -1;
    DosHostCalls& t = dos_host_calls();
    t.write = [](int fd, const void* buffer, size_t n) -> ssize_t {
        written_fd = fd;
        return fails(HostCall::Write) ? -1 : real.write(fd, buffer, n);
    };
    t.close = [](int fd) {
        if (fd != written_fd) return real.close(fd);
        written_fd = -1;
        if (!fails(HostCall::Close)) return real.close(fd);
        const int reason = errno;
        real.close(fd);
        errno = reason;
        return -1;
    };
    t.openat = [](int dir, const char* path, int flags, mode_t mode) {
        return creates(flags) && fails(HostCall::Create) ? -1 : real.openat(dir, path, flags, mode);
    };
    t.linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
        return fails(HostCall::Create) ? -1 : real.linkat(from_dir, from, to_dir, to, flags);
    };
    t.fsync = [](int fd) { return fails(HostCall::Sync) ? -1 : real.fsync(fd); };
    t.mkdirat = [](int dir, const char* path, mode_t mode) {
        return fails(HostCall::MakeDir) ? -1 : real.mkdirat(dir, path, mode);
    };
    t.statvfs = [](const char* path, struct statvfs* vfs) {
        int rc = real.statvfs(path, vfs);
        if (rc == 0 && full) vfs->f_bavail = vfs->f_bfree = 0;
        return rc;
    };
}
