// The ppdev stand-in under a program that opens a port device itself, such
// as QEMU's parallel character device (-chardev parallel,path=DEV), which
// turns each register access of its guest's emulated port into a ppdev
// ioctl on DEV.  Loaded with LD_PRELOAD=.../libppdev_standin_preload.so and
//   KOPEL_PPDEV_STANDIN=DIR       the stand-in's directory (made by ppdev_standin_setup)
//   KOPEL_PPDEV_MACHINE=0|1       which of its two machines the program is
//   KOPEL_PPDEV_ACCESS_NS=N       what one register access costs (default 0)
// the program's open, ioctl and close of the devices in DIR/pcK/ go to the
// stand-in's machine K (claiming, the registers, the cable to the other
// machine); every other file is the program's as before.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>

#include "platform/bus/parport_internal.h"
#include "ppdev_standin.h"

namespace {

// The stand-in itself opens and closes files: those calls, made from
// inside one of its calls, go to the system.
thread_local bool inside = false;

constexpr int MAX_FD = 4096;
std::atomic<bool> standin_fd[MAX_FD];

struct Config {
    std::string prefix;   // DIR/pc, the start of every device path that is the stand-in's
    const ParportOps* ops = nullptr;
};
const Config& config() {
    static const Config c = [] {
        Config made;
        const char* dir = std::getenv("KOPEL_PPDEV_STANDIN");
        if (!dir || !*dir) return made;
        const char* machine = std::getenv("KOPEL_PPDEV_MACHINE");
        const char* cost = std::getenv("KOPEL_PPDEV_ACCESS_NS");
        inside = true;
        made.ops = ppdev_standin_ops(dir, machine && std::strcmp(machine, "1") == 0 ? 1 : 0,
                                     StandinWiring::strobe_to_busy, cost ? std::atol(cost) : 0);
        inside = false;
        if (!made.ops) std::fprintf(stderr, "ppdev_standin_preload: no stand-in in %s\n", dir);
        made.prefix = std::string(dir) + "/pc";
        return made;
    }();
    return c;
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);

bool is_standin(const char* path) {
    if (inside || !path) return false;
    const Config& c = config();
    return c.ops && std::strncmp(path, c.prefix.c_str(), c.prefix.size()) == 0;
}

int open_standin(const char* path, int flags) {
    inside = true;
    const int fd = config().ops->open(path, flags);
    inside = false;
    if (fd >= 0 && fd < MAX_FD) standin_fd[fd] = true;
    return fd;
}

mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

bool is_standin_fd(int fd) { return !inside && fd >= 0 && fd < MAX_FD && standin_fd[fd]; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    if (is_standin(path)) return open_standin(path, flags);
    static const OpenFn real = next<OpenFn>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    if (is_standin(path)) return open_standin(path, flags);
    static const OpenFn real = next<OpenFn>("open64");
    return real(path, flags, mode);
}

// The forms a program built with _FORTIFY_SOURCE calls.
int __open_2(const char* path, int flags) {
    if (is_standin(path)) return open_standin(path, flags);
    static const auto real = next<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

int __open64_2(const char* path, int flags) {
    if (is_standin(path)) return open_standin(path, flags);
    static const auto real = next<int (*)(const char*, int)>("__open64_2");
    return real(path, flags);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (is_standin_fd(fd)) {
        inside = true;
        const int result = config().ops->ioctl(fd, request, arg);
        inside = false;
        return result;
    }
    static const auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, arg);
}

int close(int fd) {
    if (is_standin_fd(fd)) {
        standin_fd[fd] = false;
        inside = true;
        const int result = config().ops->close(fd);
        inside = false;
        return result;
    }
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}

}  // extern "C"
