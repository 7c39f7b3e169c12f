// Start-up, the transfer settings, the main loop and the orderly exit.
#include "control/startup.h"

#include <cstdio>
#include <cstring>

#include "control/batch.h"
#include "control/command_line.h"
#include "control/help.h"
#include "control/shell_escape.h"
#include "link/cable_test.h"
#include "link/connection.h"
#include "link/port_access.h"
#include "platform/base/hooks.h"
#include "platform/host/host.h"
#include "platform/pc/bios.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "tui/keyboard.h"
#include "tui/menu.h"
#include "tui/prompts.h"
#include "tui/window.h"
#include "tui/window_output.h"

TransferSettings settings;

namespace {

constexpr size_t WPSHELL_RESERVE = 25000;

const char* const MAIN_MENU_ITEMS[] = {
    "1,1 - Verzenden van files en directories,1",
    "2,2 - Ontvangen van files en directories,2",
    "3,3 - Testen van de verbindingskabel    ,3",
    "4,4 - Verlaat programma                 ,4",
    "",
};

// The WP-SHELL start check: a task shell that asks for it may end KOPEL
// before it has started.
void wpshell_start_check() {
    if (!wpshell_present()) return;
    if (wpshell_call_50() != 0) return;
    // Service 57h answering AH = 0 with AL other than 1 (result 0) means:
    // nothing to do.
    if (wpshell_call_57() == 0) return;
    void* reserve = mem_alloc(WPSHELL_RESERVE);
    int16_t answer51 = wpshell_call_51();
    if (wpshell_ends_program(answer51)) program_exit();
    mem_free(reserve);
}

void exit_on_terminate() {
    batch_terminating();
    program_exit();
}

int16_t wait_ticks_set = 0;
bool skip_existing_set = false;

}  // namespace

void settings_defaults(TransferSettings& s) {
    std::memset(&s, 0, sizeof s);
    s.mode = RUN_HELP;
    s.auto_start = 0;
    s.wait_ticks = DEFAULT_WAIT_TICKS;
}

void settings_set_wait_ticks(int16_t ticks) { wait_ticks_set = ticks; }

void settings_set_skip_existing(bool on) { skip_existing_set = on; }

void settings_from_command_line(int argc, char** argv, TransferSettings& s) {
    settings_defaults(s);
    parse_command_line(argc, argv, s);
    if (wait_ticks_set > 0) s.wait_ticks = wait_ticks_set;
    if (skip_existing_set) s.skip_existing = 1;
}

void video_reset() {
    uint8_t page;
    uint8_t mode = bios_get_video_mode(&page);
    bios_set_video_mode(mode);
}

void show_banner() {
    char title[TITLE_SIZE];
    std::snprintf(title, sizeof title, " Versie %s ", KOPEL_VERSION);
    open_window(5, 2, 70, 5, title);
    win_printf("  KOPEL .. Programma om files en directories te verzenden\r\n");
    win_printf("           en te ontvangen via de parallelle poort\r\n\n");
    win_printf("  Vrije software voor Linux en DOS, zonder enige garantie.\r\n");
    win_printf("  Kabel: 5-draads nul-printerkabel tussen twee parallelle poorten.");

    open_window(2, 19, 30, 4, " Functie Toetsen ");
    win_printf("  F1      : Opheffen (= Esc)\r\n");
    win_printf("  Ctrl F1 : Ga naar DOS\r\n");
    win_printf("  F3      : Help\r\n");
    win_printf("  F7      : Verlaat KOPEL");
}

void program_init(int argc, char** argv) {
    prompts_on_window_failure(program_exit);
    wpshell_start_check();
    settings_from_command_line(argc, argv, settings);
    win_init();
    show_banner();
    register_f1();
    hotkey_set(KEY_CTRL_F1, shell_hotkey);
    hotkey_set(KEY_F3, show_help);
    hotkey_set(KEY_F7, program_exit_hotkey);
    ports_init();
    tick_timers_init();
    host_on_terminate(exit_on_terminate);
}

void main_menu(TransferSettings& s) {
    open_window(10, 10, 60, 6, " Hoofdmenu ");
    int result = menu_select(30, 1, MAIN_MENU_ITEMS);
    if (result >= 1 && result <= 5) {
        s.mode = static_cast<int16_t>(result);
    } else if (result == MENU_ESCAPE) {
        s.mode = RUN_QUIT;
    } else {
        ask_key(2, 5, "Kan geen menu maken, tik <Return> ", ' ', "\r\033", 0);
        s.mode = RUN_QUIT;
    }
    win_close();
}

void program_exit() {
    // A half-received file is not left behind, whatever ends the program
    // (F7, a signal, a cable gone).
    discard_partial_file();
    int code = 0;
    // A run without a person tells its caller how it went.
    if (batch_active()) code = batch_finish();
    if (wpshell_present()) {
        // Wait until the task shell lets KOPEL go; a missing handle (-1)
        // ends the waiting as well.
        while (wpshell_call_55() == 0) {
        }
    }
    tick_timers_remove();
    ports_restore();
    while (win_close() == 0) {
    }
    video_reset();
    win_exit_program(code);
}

int16_t program_exit_hotkey(uint16_t) { program_exit(); }

void kopel_main(int argc, char** argv) {
    program_init(argc, argv);
    // A refused batch send runs no mode: it only ends its receiver.
    bool running = !batch_refused();
    if (!running) batch_mode_ended();
    while (running) {
        if (settings.auto_start == 0) main_menu(settings);
        switch (settings.mode) {
        case RUN_SEND: send_mode(settings); break;
        case RUN_RECEIVE:
            // The sender's quit request ends the receiving program.
            if (receive_mode(settings) == 1) {
                batch_quit_received();
                program_exit();
            }
            break;
        case RUN_TEST: cable_test_mode(); break;
        case RUN_HELP: show_help(0); break;
        default: running = false; break;
        }
        settings.auto_start = 0;
        // In batch mode the named mode runs once and the program ends.
        if (batch_active()) {
            batch_mode_ended();
            running = false;
        }
    }
    program_exit();
}
