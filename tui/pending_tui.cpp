// Placeholder text user interface until its Parts land.
#include <cstdarg>

#include "platform/bios.h"
#include "tui/alfainv2/field_editor.h"
#include "tui/keyboard.h"
#include "tui/menu.h"
#include "tui/screen.h"
#include "tui/speaker.h"
#include "tui/window.h"
#include "tui/window_output.h"

// Gives the screen, window, keyboard, menu and input functions bodies that draw nothing and return
// fixed answers, so callers can link and run without a display. Key reads and input fields answer
// Esc and menus answer MENU_ESCAPE at once, so nobody waits for a person. Only the two BIOS key
// functions reach further down. Many names are also defined in tui/keyboard.cpp, tui/menu.cpp and
// tui/screen.cpp, so one program can link only one of the two sets.
uint16_t video_segment = 0xB800;
void scr_video_segment() {}
void scr_save_rect(int, int, int, int, uint16_t*) {}
void scr_restore_rect(int, int, int, int, const uint16_t*) {}
void scr_fill_rect(int, int, int, int, uint8_t, uint8_t) {}
void scr_scroll_rect(int, int, int, int, int, uint8_t) {}
void scr_put_char(int, int, uint8_t, uint8_t) {}
void scr_put_chars(int, int, const char*, uint8_t, int) {}
void scr_put_cell(int, int, uint16_t) {}
// A blank (0x20) in the low byte under attribute 0x07 in the high byte.
uint16_t scr_get_cell(int, int) { return 0x0720; }
uint16_t scr_get_cursor() { return 0; }
void scr_set_cursor(int, int) {}
void scr_set_cursor_shape(int, int) {}
CursorShape scr_default_cursor_shape() { return {6, 7}; }
CursorShape scr_hidden_cursor_shape() { return {17, 0}; }
void scr_size(int* c, int* r) { *c = 80; *r = 25; }

int16_t current_window = 0;
int win_init() { return 0; }
// Not negative, so open_window in tui/prompts.cpp takes it as a window that opened; win_show's 0
// passes its test too.
int win_create(int, int, int, int, int, const char*) { return 1; }
int win_show(int, int, int) { return 0; }
int win_place(int, int, int) { return 0; }
int win_hide(int) { return 0; }
int win_destroy(int) { return 0; }
int win_close() { return -1; }
int win_top() { return -1; }
void win_exit() {}
// Only declared here; the body in tui/pending_exit.cpp ends the program through host_exit.
void win_exit_program(int code);
void win_cursor_update(int) {}
void win_refresh(int) {}
void map_rebuild(int, int, int, int) {}
void screen_redraw(int, int, int, int) {}

void win_putc(int) {}
int win_printf(const char*, ...) { return 0; }
int win_gotoxy(int, int) { return 0; }
uint32_t win_getxy() { return 0; }
uint32_t win_getyx() { return 0; }
void win_clear() {}
void win_clear_rect(int, int, int, int) {}
void win_fill_rect(int, int, int, int, uint8_t, uint8_t) {}
void win_put_char_at(int, int, uint8_t, uint8_t) {}
void win_puts_at(int, int, const char*, uint8_t) {}
uint16_t win_get_cell(int, int) { return 0x2700; }
void win_scroll_rect(int, int, int, int, int, uint8_t, int) {}
void win_linefeed() {}
void win_set_attr(uint8_t) {}
void win_cursor_off() {}
void win_cursor_on() {}
void win_set_cursor_shape(int, int) {}
CursorShape win_get_cursor_shape() { return {17, 0}; }

void (*kbd_idle_hook)() = nullptr;
uint16_t kbd_bios_read() { return bios_kbd_read(); }
int kbd_bios_ready() { return bios_kbd_ready(); }
int numlock_on() { return 1; }
// Reports success but keeps nothing: kbd_hit still answers 0 afterwards, so a loop that polls it
// for a key would not end.
int kbd_push(uint16_t) { return 1; }
int kbd_hit() { return 0; }
uint16_t kbd_get() { return KEY_ESC; }
uint16_t kbd_wait_key() { return KEY_ESC; }
int hotkey_set(uint16_t, HotkeyHandler) { return 0; }
int16_t f1_handler(uint16_t) { return 0; }
void register_f1() {}

int menu_select(int, int, const char* const*) { return MENU_ESCAPE; }
int menu_run(char**) { return MENU_ESCAPE; }
int menu_find_hotkey(int, char**) { return -1; }
void speaker_tone(uint16_t, uint16_t) {}
// Returns as if Esc had been pressed, with the text buffer left as the caller filled it.
int line_input(int, int, int, char*, const char*) { return KEY_ESC; }
int field_edit(int, int, int, char*, const uint16_t*) { return KEY_ESC; }
