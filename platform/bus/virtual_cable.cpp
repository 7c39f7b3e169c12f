// The virtual cable: a 64-byte file in shared memory with one record per
// end.  Each program plugs one of its printer ports into one end; the
// status register of that port shows the other end's data and strobe lines.
// Here: plugging in and out, and the port table.  The other parts: the
// layout and the loads and stores of the shared memory (cable_internal.h),
// the file and its place (cable_file), what the port reads and what its
// writes do (cable_lines), waiting for the other end (cable_wait) and the
// link's pauses (cable_pause), and the frames passed whole beside the levels
// in a file of their own (cable_frames).
#include "platform/bus/virtual_cable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bus/cable_file.h"
#include "platform/bus/cable_frames.h"
#include "platform/bus/cable_internal.h"
#include "platform/bus/cable_lines.h"
#include "platform/bus/cable_pause.h"
#include "platform/bus/cable_wait.h"
#include "platform/bus/host_pace.h"

namespace vcable {

Cable cable;
bool sleeps_unlimited = false;
volatile sig_atomic_t cable_cut = 0;

namespace {

void cable_close() {
    if (cable_cut && cable.shm) {
        std::fprintf(stderr,
                     "kopel: %s%s was cut short while in use: the cable counts as unplugged, and the program "
                     "ended\n",
                     cable.path.c_str(), cable_cut == CUT_FRAME_FILE ? ".frames" : "");
        cable_cut = 0;
    }
    if (cable.shm) {
        // Only the process that took the end gives it back (a child that
        // inherited the mapping does not).
        const bool holder = cable.end >= 0 && cable.pid == static_cast<int32_t>(getpid());
        frames_stop(holder);
        if (holder) {
            size_t own = END_OFFSET[cable.end];
            store8(own + DATA, REST_DATA);
            store_control(own, 0);
            store8(own + READS_WANTED, 0);
            store8(own + PROCESSOR, 0);
            store32(own + STROBES, 0);
            cas32(own + PID, static_cast<uint32_t>(cable.pid), 0);
            // A reader asleep on this end sees it free (the swap is a full
            // barrier between the release and the look at the flag).
            if (!cable.plain) wake_other(own);
        }
        munmap(cable.shm, CABLE_SIZE);
    }
    if (cable.fd >= 0) close(cable.fd);
    Cable fresh;
    cable = fresh;
}

int fail(char* error, int error_size, const std::string& text) {
    std::snprintf(error, static_cast<size_t>(error_size), "%s", text.c_str());
    cable_close();
    return -1;
}

}  // namespace

}  // namespace vcable

using namespace vcable;

void virtual_cable_sleep_without_limit(bool on) { sleeps_unlimited = on; }

int virtual_cable_open(const char* name, uint16_t port, double noise, char* error, int error_size, bool plain) {
    cable_close();
    std::string label = std::string("virtual cable \"") + (name ? name : "") + "\"";
    // A cable named by its file's path is shared: whoever may open that
    // file plugs in, whoever made it.
    const bool shared = name && name[0] == '/';
    if (!name || !*name || (!shared && std::strchr(name, '/')))
        return fail(error, error_size, label + ": a cable name must not be empty or contain \"/\"");
    if (printer_register(port).slot < 0 || (port & 3) != 0)
        return fail(error, error_size, label + ": the plugged port must be 278, 378 or 3BC");
    std::string place_problem;
    std::string path = shared ? std::string(name) : virtual_cable_dir(place_problem);
    if (path.empty()) return fail(error, error_size, label + ": " + place_problem);
    if (!shared) path += std::string("/kopel-cable-") + name;

    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::string why;
        if (create_cable(path, why, false, shared ? 0660 : 0600) != 0)
            return fail(error, error_size, path + ": cannot be created: " + why);
        fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail(error, error_size, path + ": cannot be opened: " + std::strerror(errno));
    cable.fd = fd;
    cable.path = path;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error, error_size, path + ": not a KOPEL cable (expected a 64-byte file)");
    if (!shared && st.st_uid != geteuid()) return fail(error, error_size, path + ": belongs to another user");
    const bool sized = st.st_size == static_cast<off_t>(CABLE_SIZE);
    if (!sized || !header_sound(fd)) {
        std::string why;
        const std::string fault = !sized ? "has " + std::to_string(st.st_size) + " bytes, not 64"
                                         : "is not a KOPEL cable of layout version 1 (its header is damaged)";
        if (replace_unusable(path, fd, st, fault, why) != 0) return fail(error, error_size, path + ": " + why);
        close(fd);
        cable.fd = fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(CABLE_SIZE) ||
            (!shared && st.st_uid != geteuid()))
            return fail(error, error_size, path + ": not a KOPEL cable (expected a 64-byte file)");
    }
    if (!shared && (st.st_mode & 077) != 0) fchmod(fd, 0600);
    void* map = mmap(nullptr, CABLE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return fail(error, error_size, path + ": cannot be mapped: " + std::strerror(errno));
    cable.shm = static_cast<uint8_t*>(map);
    uint32_t version = 0;
    std::memcpy(&version, cable.shm + 8, sizeof version);
    if (std::memcmp(cable.shm, MAGIC, sizeof MAGIC) != 0 || version != LAYOUT_VERSION)
        return fail(error, error_size, path + ": not a KOPEL cable of layout version 1");

    cable.pid = static_cast<int32_t>(getpid());
    for (int end = 0; end < 2 && cable.end < 0; ++end) {
        size_t at = END_OFFSET[end] + PID;
        uint32_t holder = load32(at);
        if (holder == static_cast<uint32_t>(cable.pid)) continue;
        if ((holder == 0 || !holder_runs(holder)) && cas32(at, holder, static_cast<uint32_t>(cable.pid)))
            cable.end = end;
    }
    if (cable.end < 0) {
        char text[160];
        std::snprintf(text, sizeof text, ": both ends are in use (by processes %u and %u)",
                      static_cast<unsigned>(load32(END_OFFSET[0] + PID)),
                      static_cast<unsigned>(load32(END_OFFSET[1] + PID)));
        return fail(error, error_size, label + text);
    }
    size_t own = END_OFFSET[cable.end];
    cable.plain = plain;
    store8(own + DATA, REST_DATA);
    // The count goes on from where the end's last program left it, so that a
    // reader that still remembers it sees no false change.
    cable.strobes_own = plain ? 0 : STROBES_KEPT | (load32(own + STROBES) & ~STROBES_KEPT);
    store32(own + STROBES, cable.strobes_own);
    store_control(own, 0);
    // A program on the other end may still sleep on this end, woken by its
    // last holder no more: wake it to see the new one (a plain end wakes
    // nobody; a sleeper facing it sleeps 1 ms at most).
    if (plain) store8(own + WAITER, 0);
    else wake_other(own);
    store8(own + READS_WANTED, 0);
    store8(own + PROCESSOR, 0);
    // Frames are passed once the program asks for it (virtual_cable_pass_frames).
    store8(own + FRAMES, 0);
    store64(cable.shm, FRAMES_ID[cable.end], 0);
    cable.base = port;
    cable.slot = printer_register(port).slot;
    cable.fenced = !plain && join_barriers();
    cable.noise = noise;
    host_request_short_turns();
    cpu_set_t allowed;
    cable.pinned = sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) == 1;
    cable.rng ^= static_cast<uint64_t>(cable.pid) * 0x100000001B3ull ^ static_cast<uint64_t>(time(nullptr));
    if (cable.rng == 0) cable.rng = 1;
    return 0;
}

bool virtual_cable_pass_frames(bool on) {
    cable.frames = on && cable.shm && !cable.plain && cable.noise <= 0.0;
    if (!cable.frames) frames_stop(true);
    return cable.frames;
}

bool virtual_cable_open_frame_file() { return cable.frames && frames_start(); }

namespace {

bool cable_levels_only() { return cable.shm && cable.plain; }

}  // namespace

const PortBackend virtual_cable_bus = {cable_read,  cable_write,      cable_close,      cable_pause,
                                      false,       &cable_frame_path, nullptr,          cable_exact,
                                      cable_other_gone, cable_levels_only};
