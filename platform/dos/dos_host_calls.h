// The host calls of the DOS file services, as one table of function
// pointers: the real calls by default, each replaceable by a test (a disk
// that fills at the third write, a sync that meets an I/O error).  Every
// part of the DOS file services reaches the host through it and nowhere
// else.
#pragma once

#include <cstddef>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

struct open_how;

// Each entry takes and returns what the host call of its name does (-1 or
// nullptr with errno set on failure); open and openat take the mode
// always, openat2 is the raw system call (-1 with ENOSYS where the host
// lacks it).
struct DosHostCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dir, const char* path, int flags, mode_t mode);
    long (*openat2)(int dir, const char* path, const struct open_how* how, size_t size);
    int (*close)(int fd);
    int (*dup)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t n);
    ssize_t (*write)(int fd, const void* buffer, size_t n);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dir, const char* path, struct stat* st, int flags);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    char* (*realpath)(const char* path, char* resolved);
    int (*mkdirat)(int dir, const char* path, mode_t mode);
    int (*unlinkat)(int dir, const char* path, int flags);
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
    int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
    int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
    int (*flock)(int fd, int operation);
    int (*futimens)(int fd, const struct timespec times[2]);
    int (*fchmod)(int fd, mode_t mode);
    int (*chmod)(const char* path, mode_t mode);
    ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*setxattr)(const char* path, const char* name, const void* value, size_t size, int flags);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*statvfs)(const char* path, struct statvfs* vfs);
    DIR* (*fdopendir)(int fd);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
};

// The table the DOS file services call through; a test replaces entries
// in it (a function that fails with the errno wanted, say).
DosHostCalls& dos_host_calls();
// Puts the real host calls back into every entry (dos_unmount_all does
// too).
void dos_host_calls_restore();

namespace dosfs {
// The table itself, for the DOS file services' own parts.
extern DosHostCalls sys;
}  // namespace dosfs
