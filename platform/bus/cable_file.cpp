// The virtual cable's file: where it lives, how it is made complete or
// not at all and replaced when it cannot serve, who holds its ends, and
// the guard of its page against the file being cut short while in use.
#include "platform/bus/cable_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bus/cable_internal.h"
#include "platform/bus/virtual_cable.h"
#include "platform/base/hooks.h"

namespace vcable {

namespace {

struct sigaction before_guard {};
bool guarded = false;

// A bus error on the cable's page or its frame file: the file was cut
// short (truncated) under the mapping.  The page is put back as private zeroes, so that the read or
// write that faulted, and every later one, goes on as on a cable whose other
// end is free; the program is asked to end as it does on a signal.  A bus
// error elsewhere goes to whatever handled it before.
void on_bus_error(int, siginfo_t* info, void*) {
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    const long page = sysconf(_SC_PAGESIZE);
    if (cable.shm && at >= cable.shm && at < cable.shm + page &&
        mmap(cable.shm, CABLE_SIZE, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
            MAP_FAILED) {
        cable_cut = CUT_CABLE_FILE;
        platform_request_terminate();
        return;
    }
    // The frame file the same way: its boxes read empty from then on.
    if (cable.boxes && at >= cable.boxes && at < cable.boxes + FRAME_FILE_SIZE &&
        mmap(cable.boxes, FRAME_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
             0) != MAP_FAILED) {
        cable_cut = CUT_FRAME_FILE;
        platform_request_terminate();
        return;
    }
    // The faulting instruction runs again and meets the handler before.
    sigaction(SIGBUS, &before_guard, nullptr);
}

// A directory that only this user can write in: a real directory (not a
// link) owned by the effective user, writable by nobody else.
bool own_directory(const std::string& dir) {
    struct stat st;
    return !dir.empty() && dir[0] == '/' && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

// A process that has ended but not yet been reaped by its parent (a
// zombie) still answers kill(pid, 0); it will never use the cable again.
bool holder_runs(uint32_t pid) {
    if (pid == 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return true;
    char line[512];
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return true;
    // The state follows the command name in parentheses, which may itself
    // hold spaces and parentheses: look after the last ')'.
    const char* close = std::strrchr(line, ')');
    if (!close || close[1] != ' ') return true;
    const char state = close[2];
    return state != 'Z' && state != 'X';
}

// Creates the cable file with its header unless it exists (or in place of
// the one there when replace is set); the file appears under its name
// complete or not at all.
int create_cable(const std::string& path, std::string& why, bool replace, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    uint8_t header[CABLE_SIZE] = {};
    std::memcpy(header, MAGIC, sizeof MAGIC);
    header[8] = static_cast<uint8_t>(LAYOUT_VERSION);
    bool written = fchmod(fd, mode) == 0 && write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
    int saved = errno;
    close(fd);
    int result = 0;
    if (!written) {
        why = std::strerror(saved);
        result = -1;
    } else if (replace ? rename(temp.c_str(), path.c_str()) != 0
                       : link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        result = -1;
    }
    unlink(temp.c_str());
    return result;
}

// A cable file that cannot serve (cut short, grown, or with a damaged
// header): replaced by a fresh one when no running program holds an end of
// it.  Starters that find it at the same time take turns on a lock of the
// old file; the second finds it replaced.  `fault` says what is wrong with
// it.  0 when the name now leads to a usable file (open it again), or -1
// with the reason.
int replace_unusable(const std::string& path, int fd, const struct stat& st, const std::string& fault,
                     std::string& why) {
    if (flock(fd, LOCK_EX) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat now;
    if (lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return 0;
    for (size_t end : END_OFFSET) {
        uint32_t holder = 0;
        if (pread(fd, &holder, sizeof holder, static_cast<off_t>(end + PID)) == static_cast<ssize_t>(sizeof holder) &&
            holder != 0 && holder != static_cast<uint32_t>(getpid()) && holder_runs(holder)) {
            why = fault + ", and is in use by process " + std::to_string(holder);
            return -1;
        }
    }
    return create_cable(path, why, true, st.st_mode & 0666);
}

// True when a 64-byte cable file holds the header of this layout.
bool header_sound(int fd) {
    uint8_t head[12];
    uint32_t version = 0;
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    std::memcpy(&version, head + 8, sizeof version);
    return std::memcmp(head, MAGIC, sizeof MAGIC) == 0 && version == LAYOUT_VERSION;
}

}  // namespace vcable

using namespace vcable;

std::string virtual_cable_dir(std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && own_directory(runtime)) return runtime;
    const std::string uid = std::to_string(geteuid());
    if (own_directory("/run/user/" + uid)) return "/run/user/" + uid;
    // No runtime directory: one of this user's own in shared memory, or,
    // where another user has taken that name first, one in this user's
    // home, which nobody else can take.
    const std::string dir = "/dev/shm/kopel-" + uid;
    struct stat st;
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
            if ((st.st_mode & 077) != 0) chmod(dir.c_str(), 0700);
            return dir;
        }
    }
    const char* home = std::getenv("HOME");
    if (home && own_directory(home)) {
        const std::string cache = std::string(home) + "/.cache";
        const std::string mine = cache + "/kopel";
        (void)mkdir(cache.c_str(), 0700);
        (void)mkdir(mine.c_str(), 0700);
        if (own_directory(mine)) return mine;
    }
    why = dir + ": belongs to another user, and no directory of this user's own was found (set XDG_RUNTIME_DIR "
                "to a directory of your own, or name a shared cable file with --cable-file)";
    return "";
}

std::string virtual_cable_path(const char* name) {
    if (name && name[0] == '/') return name;
    std::string why;
    std::string dir = virtual_cable_dir(why);
    return dir.empty() ? "" : dir + "/kopel-cable-" + (name ? name : "");
}

void virtual_cable_catch_cuts() {
    if (guarded) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_bus_error;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &before_guard) == 0) guarded = true;
}
