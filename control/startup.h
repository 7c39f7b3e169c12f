// Start-up, the transfer settings, the main loop and the orderly exit.
#pragma once

#include <cstdint>

#include "transfer/settings.h"

// What the program does next (TransferSettings::mode; menu item values).
enum RunMode : int16_t {
    RUN_SEND = 1,
    RUN_RECEIVE = 2,
    RUN_TEST = 3,
    RUN_QUIT = 4,
    RUN_HELP = 5,
};

constexpr const char* KOPEL_VERSION = KOPEL_PROJECT_VERSION;   // from the build's project version

// The one settings record of the run.
extern TransferSettings settings;

// Fills a settings record with the initial values.
void settings_defaults(TransferSettings& s);
// The wait of one frame in ticks that the run takes after its command line
// (--wait=SECONDS of the launcher), or 0 for the command line's own.
void settings_set_wait_ticks(int16_t ticks);
// From now on every settings record of a command line leaves out the files
// that the receiver has already (--skip-existing).
void settings_set_skip_existing(bool on);
// The settings of a command line as the run takes them: defaults, the
// command line, the wait set above.
void settings_from_command_line(int argc, char** argv, TransferSettings& s);

// The program: start-up, main loop, exit.  Does not return.
[[noreturn]] void kopel_main(int argc, char** argv);
// Start-up: the task shell's check, the settings from the command line,
// the windows and the banner, the hot keys, the ports and the tick.
void program_init(int argc, char** argv);
// The orderly exit: the partial file discarded, the batch totals, the tick
// and the ports given back, every window closed.  The exit status is the
// batch run's, else 0.
[[noreturn]] void program_exit();
// The F7 hot-key handler: program_exit (its key code is ignored).
int16_t program_exit_hotkey(uint16_t key);
// The banner window with the version and the function-key window.
void show_banner();
// The main menu: sets s.mode to the mode chosen (RUN_QUIT for Esc or a
// menu that cannot be made).
void main_menu(TransferSettings& s);
// Sets the current video mode again, as a program leaving the screen does.
void video_reset();
