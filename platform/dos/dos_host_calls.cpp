// The host calls of the DOS file services: the real ones, and the table
// that holds them.
#include "platform/dos/dos_host_calls.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// open and openat are variadic in the C library, so their own addresses do not fit the table's
// fixed three-argument pointers. The host ignores mode unless the flags can create a file.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_openat(int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); }
long real_openat2(int dir, const char* path, const struct open_how* how, size_t size) {
#ifdef SYS_openat2
    return syscall(SYS_openat2, dir, path, how, size);
#else
    (void)dir, (void)path, (void)how, (void)size;
    // The same answer as a kernel without the call gives, so a caller needs just one test for its
    // fallback.
    errno = ENOSYS;
    return -1;
#endif
}
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int real_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int real_fstatat(int dir, const char* path, struct stat* st, int flags) { return ::fstatat(dir, path, st, flags); }
int real_statvfs(const char* path, struct statvfs* vfs) { return ::statvfs(path, vfs); }

// The designators must keep the order of the struct's fields, and an entry left out would be a
// null pointer that crashes when called.
constexpr DosHostCalls REAL = {
    .open = real_open,
    .openat = real_openat,
    .openat2 = real_openat2,
    .close = ::close,
    .dup = ::dup,
    .read = ::read,
    .write = ::write,
    .fsync = ::fsync,
    .fstat = real_fstat,
    .fstatat = real_fstatat,
    .stat = real_stat,
    .lstat = real_lstat,
    .realpath = ::realpath,
    .mkdirat = ::mkdirat,
    .unlinkat = ::unlinkat,
    .renameat = ::renameat,
    .renameat2 = ::renameat2,
    .linkat = ::linkat,
    .flock = ::flock,
    .futimens = ::futimens,
    .fchmod = ::fchmod,
    .chmod = ::chmod,
    .getxattr = ::getxattr,
    .fgetxattr = ::fgetxattr,
    .setxattr = ::setxattr,
    .fsetxattr = ::fsetxattr,
    .statvfs = real_statvfs,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
};

}  // namespace

namespace dosfs {
// A writable copy, filled from a constant before any constructor runs; REAL itself never changes.
// No lock guards it, so replace entries only while no other thread calls through it.
DosHostCalls sys = REAL;
}  // namespace dosfs

DosHostCalls& dos_host_calls() { return dosfs::sys; }

// Overwrites the table in place, so references from dos_host_calls() stay valid.
void dos_host_calls_restore() { dosfs::sys = REAL; }
