// Window output: everything written into the current window.
#pragma once

#include <cstdint>

#include "tui/screen.h"

void win_putc(int ch);
int win_printf(const char* format, ...);
int win_gotoxy(int column, int row);
// Column in the low 16 bits, row in the high 16 bits.
uint32_t win_getxy();
// Row in the low 16 bits, column in the high 16 bits.
uint32_t win_getyx();
void win_clear();
void win_clear_rect(int c1, int r1, int c2, int r2);
void win_fill_rect(int c1, int r1, int c2, int r2, uint8_t ch, uint8_t attr);
void win_put_char_at(int column, int row, uint8_t ch, uint8_t attr);
void win_puts_at(int column, int row, const char* s, uint8_t attr);
uint16_t win_get_cell(int column, int row);
void win_scroll_rect(int c1, int r1, int c2, int r2, int lines, uint8_t attr, int handle);
void win_linefeed();
void win_set_attr(uint8_t attr);
void win_cursor_off();
void win_cursor_on();
void win_set_cursor_shape(int start, int end);
CursorShape win_get_cursor_shape();
