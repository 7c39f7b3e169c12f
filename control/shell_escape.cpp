// The shell escape (Ctrl-F1) and the interface to the WP-SHELL task shell.
#include "control/shell_escape.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "control/startup.h"
#include "link/port_access.h"
#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "platform/pc/pc.h"
#include "transfer/paths.h"
#include "tui/prompts.h"
#include "tui/screen.h"
#include "tui/window_output.h"

int16_t wpshell_handle = -1;

namespace {

constexpr int SCREEN_CELLS = VIDEO_COLUMNS * VIDEO_ROWS;
constexpr char SIGNATURE[8] = {'S', 'H', 'E', 'L', 'L', '0', '0', '1'};
constexpr const char* PROMPT_MESSAGE = "Type EXIT <Return> om weer in KOPEL te komen$_";

// The whole screen, character and attribute per cell (4000 bytes).
uint16_t screen_buffer[SCREEN_CELLS];
static_assert(sizeof screen_buffer == 4000);

int16_t hotkey_active = 0;

// The environment keeps the entry texts themselves, so both live for the
// whole run, also through the exit (never destroyed).  The shell's text is
// only rebuilt while it is not in force (the hot key cannot run twice at
// once); the text put back afterwards only once the shell's text has
// replaced it.
std::string& shell_prompt = *new std::string;
std::string& restore_prompt = *new std::string;

// The current drive and directory as a full path, "C:\DIR\SUB".  0, or -1
// when the directory could not be read.
int remember_directory(char out[PATH_SIZE]) {
    uint8_t drive = dos_get_current_drive();
    char dir[DOS_DIR_SIZE];
    if (dos_failed(dos_getcwd(static_cast<uint8_t>(drive + 1), dir))) {
        out[0] = 0;
        return -1;
    }
    std::snprintf(out, PATH_SIZE, "%c:\\%s", drive_letter(drive), dir);
    return 0;
}

void restore_directory(const char* path) {
    if (path[0]) dos_chdir(path);
}

// Hands the machine over to someone else: the ports and the tick go back.
void release_machine() {
    ports_restore();
    tick_timers_remove();
}

void take_machine() {
    tick_timers_resume();
    ports_init();
}

int16_t wpshell_service(uint8_t service, CpuRegs& regs) {
    if (wpshell_handle == -1) return -1;
    regs.ah = service;
    regs.al = static_cast<uint8_t>(wpshell_handle);
    pc_int1a(regs);
    return 0;
}

}  // namespace

int wpshell_present() {
    FarAddress vector = pc_get_int1a_vector();
    FarAddress signature{vector.segment, static_cast<uint16_t>(vector.offset + 2)};
    char bytes[sizeof SIGNATURE];
    pc_read_far(signature, bytes, sizeof bytes);
    return std::memcmp(bytes, SIGNATURE, sizeof bytes) == 0 ? 1 : 0;
}

int16_t wpshell_call_50() {
    CpuRegs regs;
    regs.ah = 0x50;
    pc_int1a(regs);
    wpshell_handle = regs.al;
    return regs.ah == 0 ? 0 : -1;
}

int16_t wpshell_call_51() {
    CpuRegs regs;
    if (wpshell_service(0x51, regs) != 0) return -1;
    return regs.ah == 1 ? -1 : regs.ah;
}

int16_t wpshell_call_55() {
    CpuRegs regs;
    if (wpshell_service(0x55, regs) != 0) return -1;
    return regs.ah != 0 ? 1 : 0;
}

int16_t wpshell_call_57() {
    CpuRegs regs;
    if (wpshell_service(0x57, regs) != 0) return -1;
    if (regs.ah != 0) return -1;
    return regs.al == 1 ? 1 : 0;
}

void dos_shell() {
    scr_save_rect(0, 0, VIDEO_COLUMNS - 1, VIDEO_ROWS - 1, screen_buffer);

    char directory[PATH_SIZE];
    remember_directory(directory);

    const char* current = env_get("PROMPT");
    bool had_prompt = current != nullptr;
    std::string old_value = had_prompt ? current : "";
    shell_prompt = std::string("PROMPT=") + PROMPT_MESSAGE + (had_prompt ? old_value : "$n$g");
    bool replaced = env_put(shell_prompt.c_str()) == 0;
    if (replaced && had_prompt) restore_prompt = "PROMPT=" + old_value;

    video_reset();
    release_machine();

    const char* comspec = env_get("COMSPEC");
    if (host_run_program(comspec ? comspec : "COMMAND.COM") == -1)
        warning_box("Kan COMMAND.COM niet vinden", ' ', "\r\033");

    take_machine();
    win_cursor_off();

    if (replaced) {
        if (had_prompt)
            env_put(restore_prompt.c_str());
        else
            env_remove("PROMPT");
    }

    restore_directory(directory);
    scr_restore_rect(0, 0, VIDEO_COLUMNS - 1, VIDEO_ROWS - 1, screen_buffer);
}

void wpshell_switch() {
    scr_save_rect(0, 0, VIDEO_COLUMNS - 1, VIDEO_ROWS - 1, screen_buffer);

    char directory[PATH_SIZE];
    remember_directory(directory);

    release_machine();
    int16_t answer = wpshell_call_51();
    take_machine();
    if (wpshell_ends_program(answer)) program_exit();

    win_cursor_off();
    restore_directory(directory);
    scr_restore_rect(0, 0, VIDEO_COLUMNS - 1, VIDEO_ROWS - 1, screen_buffer);
}

int16_t shell_hotkey(uint16_t) {
    if (hotkey_active) return 0;
    hotkey_active = 1;
    if (wpshell_present()) {
        int16_t answer = note_box("Ga naar WP-SHELL (j/n)? ", 'j', "jn1\r\033");
        if (answer == 'j' || answer == '1') wpshell_switch();
    } else {
        int16_t answer = note_box("Ga naar DOS (j/n)? ", 'j', "jn1\r\033");
        if (answer == 'j' || answer == '1') dos_shell();
    }
    hotkey_active = 0;
    return 0;
}
