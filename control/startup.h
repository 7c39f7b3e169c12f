// Start-up, the transfer settings, the main loop and the orderly exit.
#pragma once

#include <cstdint>

#include "link/connection.h"   // DEFAULT_WAIT_TICKS
#include "transfer/paths.h"    // PATH_SIZE

enum RunMode : int16_t {
    RUN_SEND = 1,
    RUN_RECEIVE = 2,
    RUN_TEST = 3,
    RUN_QUIT = 4,
    RUN_HELP = 5,
};

constexpr const char* KOPEL_VERSION = "4.10";

struct TransferSettings {
    int16_t mode;
    int16_t auto_start;
    int16_t wait_ticks;
    char source_dir[PATH_SIZE];
    char pattern[PATH_SIZE];
    char target_dir[PATH_SIZE];
    char target_name[PATH_SIZE];
    int16_t copy_hidden;
    int16_t copy_subdirs;
    int16_t confirm_dirs;
};

// The one settings record of the run.
extern TransferSettings settings;

// Fills a settings record with the initial values.
void settings_defaults(TransferSettings& s);

// The program: start-up, main loop, exit.  Does not return.
[[noreturn]] void kopel_main(int argc, char** argv);
void program_init(int argc, char** argv);
// The orderly exit; also the F7 hot-key handler (its key code is ignored).
[[noreturn]] void program_exit();
int16_t program_exit_hotkey(uint16_t key);
void show_banner();
void main_menu(TransferSettings& s);
void video_reset();
