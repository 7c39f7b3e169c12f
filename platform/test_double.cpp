// The platform's test double.
#include "platform/test_double.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/batch_output.h"
#include "platform/pc/bios.h"
#include "platform/terminal/cp437.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_test_hooks.h"
#include "platform/base/hooks.h"
#include "platform/host/host_test_hooks.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_control.h"
#include "platform/terminal/terminal_look.h"

namespace {

// Replaces the screen, keyboard, timer and resident shell with state that a test scripts and reads
// back. Key words go from the script to the BIOS type-ahead buffer when the program polls for
// input, and what the program draws is read from video memory of the current mode. The state sits
// in file-level variables shared by the callbacks and the test functions. test_platform_reset
// hooks the console, ports and tick source into the platform, so it comes before a test's other
// calls.
std::deque<uint16_t> script;
void (*idle_callback)() = nullptr;
unsigned long starved_polls = 0;
// Counts polls since the last delivered key, not time: poll 5000001 in a row with an empty script
// aborts the process.
constexpr unsigned long STARVED_LIMIT = 5000000;

void test_present(bool) {}

void test_poll_input(int) {
    // The callback runs before the delivery loop, so keys it types arrive in this same poll.
    if (script.empty() && idle_callback) idle_callback();
    // A key leaves the script only after the BIOS buffer has accepted it, so a full buffer loses
    // nothing and the rest follows in order at a later poll.
    while (!script.empty() && bios_kbd_stuff(script.front())) {
        script.pop_front();
        starved_polls = 0;
    }
    if (script.empty() && ++starved_polls > STARVED_LIMIT) {
        std::fprintf(stderr, "test double: the program keeps waiting for a key, but the key script is empty\n");
        std::abort();
    }
}

void test_nothing() {}

const ConsoleBackend test_console = {test_present, test_poll_input, test_nothing,
                                     test_nothing, test_nothing, test_nothing};

unsigned auto_every = 0;
unsigned auto_count = 0;
// Returns the number of ticks due at this call. With auto_every 3 the results run 0, 0, 1, 0, 0,
// 1.
unsigned manual_due() {
    if (auto_every == 0) return 0;
    if (++auto_count >= auto_every) {
        auto_count = 0;
        return 1;
    }
    return 0;
}
const TickSource manual_ticks = {manual_due};

// The resident task shell.
WpShellScript shell_script;
int shell_calls[256];
uint8_t shell_last_al[256];
int shell_55_index = 0;

void resident_shell(CpuRegs& r) {
    // Kept in a local because the answer overwrites AH.
    uint8_t service = r.ah;
    ++shell_calls[service];
    // Recorded before the switch, since the answers to 50h and 57h replace AL. Services without an
    // answer are counted here too and leave the registers as they were.
    shell_last_al[service] = r.al;
    switch (service) {
    case 0x50:
        r.ah = shell_script.ah_50;
        r.al = shell_script.al_50;
        break;
    case 0x51:
        r.ah = shell_script.ah_51;
        break;
    case 0x55: {
        // With two answers, successive calls use index 0, 1, 1, 1. A count of 0 gives -1, which
        // the next line turns into entry 0. The count must not exceed the size of ah_55.
        int i = shell_55_index < shell_script.ah_55_count ? shell_55_index : shell_script.ah_55_count - 1;
        r.ah = shell_script.ah_55[i < 0 ? 0 : i];
        ++shell_55_index;
        break;
    }
    case 0x57:
        r.ah = shell_script.ah_57;
        r.al = shell_script.al_57;
        break;
    default: break;
    }
}

// The scratch drives' directories and the process that made each: only
// that process removes them (a forked child resets the platform too).
struct ScratchDir {
    std::string path;
    pid_t maker;
};
std::vector<ScratchDir> scratch_dirs;

// Removes the entry `name` of the directory open as `at`, a directory with
// all it holds, following no link and making read-only directories
// writable on the way.
void remove_tree(int at, const char* name) {
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(at, name, 0);
        return;
    }
    (void)fchmodat(at, name, 0700, 0);
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // After fdopendir succeeds, the stream owns fd and closedir closes it; fd is closed directly
    // only when fdopendir failed.
    if (DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr) {
        // Names are collected before anything is deleted, because removing entries during a
        // readdir scan can disturb the scan.
        std::vector<std::string> names;
        while (dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        for (const std::string& n : names) remove_tree(dirfd(dir), n.c_str());
        closedir(dir);
    } else if (fd >= 0) {
        close(fd);
    }
    // Succeeds only on an empty directory, so it has to follow the removal of the contents.
    unlinkat(at, name, AT_REMOVEDIR);
}

// Removes the scratch drives this process made.
void remove_scratch_drives() {
    const pid_t me = getpid();
    std::vector<ScratchDir> kept;
    for (const ScratchDir& d : scratch_dirs) {
        // A forked child inherits the list with the parent's process id in it, so it keeps those
        // entries and leaves the directories alone.
        if (d.maker == me) remove_tree(AT_FDCWD, d.path.c_str());
        else kept.push_back(d);
    }
    scratch_dirs = std::move(kept);
}

uint16_t* current_screen() {
    uint8_t page;
    return pc_video_memory(video_segment_of_mode(bios_get_video_mode(&page)));
}

}  // namespace

void test_platform_reset() {
    pc_reset();
    bios_reset();
    script.clear();
    idle_callback = nullptr;
    starved_polls = 0;
    auto_every = auto_count = 0;
    platform_set_console(&test_console);
    platform_set_ports(&empty_bus);
    platform_set_ticks(&manual_ticks);
    host_set_alloc_limit(-1);
    host_set_exit_hook(nullptr);
    host_on_service(nullptr);
    batch_output_set_sink(nullptr);
    batch_output_signal(true);
    std::memset(shell_calls, 0, sizeof shell_calls);
    std::memset(shell_last_al, 0, sizeof shell_last_al);
    shell_55_index = 0;
    // Drives are unmounted before their directories are deleted.
    dos_unmount_all();
    remove_scratch_drives();
}

void test_keys_type(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) script.push_back(k);
}

void test_keys_type_text(const char* text) {
    // The cast stops sign extension where char is signed: byte 0x81 would otherwise become 0xFF81,
    // with a false scan code.
    for (; *text; ++text) script.push_back(static_cast<uint8_t>(*text));
}

int test_keys_pending() { return static_cast<int>(script.size()); }

void test_keys_on_idle(void (*callback)()) { idle_callback = callback; }
void test_set_numlock(bool on) { numlock_state = on ? 0x20 : 0x00; }

void test_ticks_advance(unsigned n) { pc_raise_ticks(n); }
void test_ticks_auto(unsigned every) {
    auto_every = every;
    auto_count = 0;
}

// Neither coordinate is checked, so x must be below VIDEO_COLUMNS and y below VIDEO_ROWS.
uint16_t test_screen_cell(int x, int y) { return current_screen()[y * VIDEO_COLUMNS + x]; }

std::string test_screen_row(int y) {
    std::string out;
    // Characters above ASCII take several bytes in UTF-8, so a byte offset in the result need not
    // equal the column.
    for (int x = 0; x < VIDEO_COLUMNS; ++x)
        append_utf8(out, cp437_to_unicode(static_cast<uint8_t>(test_screen_cell(x, y) & 0xFF)));
    return out;
}

std::string test_screen_text() {
    std::string out;
    for (int y = 0; y < VIDEO_ROWS; ++y) {
        out += test_screen_row(y);
        out += '\n';
    }
    return out;
}

int test_cursor_column() {
    uint8_t row, col;
    // Reads the cursor of page 0, whichever page is shown.
    bios_get_cursor_pos(0, &row, &col, nullptr, nullptr);
    return col;
}

int test_cursor_row() {
    uint8_t row, col;
    bios_get_cursor_pos(0, &row, &col, nullptr, nullptr);
    return row;
}

bool test_cursor_hidden() {
    uint8_t start, end;
    bios_get_cursor_pos(0, nullptr, nullptr, &start, &end);
    return cursor_visibility(start, end) == 0;
}

void test_wpshell_install(const WpShellScript& s) {
    shell_script = s;
    // Restarts the 55h answers, but the call counts continue until test_platform_reset.
    shell_55_index = 0;
    // A resident program's entry: a short jump over its signature.
    static const uint8_t image[] = {0xEB, 0x08, 'S', 'H', 'E', 'L', 'L', '0', '0', '1', 0xCF};
    pc_install_resident_int1a(resident_shell, FarAddress{0x9000, 0x0100}, image, sizeof image);
}

int test_wpshell_calls(uint8_t service) { return shell_calls[service]; }
uint8_t test_wpshell_last_al(uint8_t service) { return shell_last_al[service]; }

void test_set_exit_hook(void (*hook)(int)) { host_set_exit_hook(hook); }
void test_mem_fail_after(int after) { host_set_alloc_limit(after); }

std::string test_scratch_drive(char letter) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kopel-drive-XXXXXX";
    std::string path = templ;
    // mkdtemp replaces the X's in place, so path then holds the real directory name.
    if (!mkdtemp(path.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    // A static initialiser runs once, so the exit handler is registered with the first drive and
    // not again for later ones.
    static const bool removed_at_exit = std::atexit(remove_scratch_drives) == 0;
    (void)removed_at_exit;
    scratch_dirs.push_back({path, getpid()});
    dos_mount(letter, path.c_str());
    dos_set_current_drive(static_cast<uint8_t>(dos_drive_number(letter)));
    return path;
}

void test_remove_tree(const std::string& path) { remove_tree(AT_FDCWD, path.c_str()); }

void test_time_passes(unsigned ms) { dos_clock_advance(ms); }
