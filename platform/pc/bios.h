// BIOS services: video (INT 10h) and keyboard (INT 16h).
#pragma once

#include <cstdint>

// ---- INT 10h --------------------------------------------------------------
// 0Fh: current video mode (AL) and active page (BH).
uint8_t bios_get_video_mode(uint8_t* active_page);
// 00h: set a video mode; clears the screen (blanks in attribute 7) and puts
// the cursor at 0, 0.
void bios_set_video_mode(uint8_t mode);
// 01h: cursor shape, start and end scan line (low 5 bits each).  A start
// line past the cell (16 or more) or after the end line hides the cursor
// (cursor_visibility in platform/terminal_look.h, the one rule for it).
void bios_set_cursor_shape(uint8_t start, uint8_t end);
// 02h and 03h: cursor position of a display page.
void bios_set_cursor_pos(uint8_t page, uint8_t row, uint8_t column);
void bios_get_cursor_pos(uint8_t page, uint8_t* row, uint8_t* column,
                         uint8_t* shape_start, uint8_t* shape_end);
// 06h (up) and 07h (down): scroll a rectangle by lines (0 blanks it), new
// lines blank in attr.
void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);

// ---- INT 16h --------------------------------------------------------------
// 00h: wait for a key and take it: scan code high, character low.
uint16_t bios_kbd_read();
// 01h: 1 when a key waits (it stays in the buffer).
int bios_kbd_ready();
// Waits for a key while the program has nothing else to do: the screen is
// shown, then the keyboard sleeps until a key comes or `ms` have passed.
void bios_kbd_idle(int ms);
// 02h: shift state byte (Num Lock = 0x20).
uint8_t bios_kbd_shift_state();

// The BIOS type-ahead buffer holds 15 key words, as on a PC; the platform's
// console backend (terminal or test script) fills it.
constexpr int BIOS_KBD_BUFFER = 15;
// Puts a key word into the type-ahead buffer; 0 when it was full.
int bios_kbd_stuff(uint16_t key_word);
