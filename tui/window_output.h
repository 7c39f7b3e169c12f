// Window output: everything written into the current window.  Positions
// are columns and rows of its inner area, from 0; output to a window that
// does not exist goes nowhere.
#pragma once

#include <cstdint>

#include "tui/screen.h"

// Writes one character at the cursor and moves it on, wrapping and
// scrolling; CR, LF, FF (clear), BS (rub out) and TAB (to a multiple of 8)
// act instead of showing.
void win_putc(int ch);
// Writes the formatted text through win_putc (see tui/formatter.h); returns
// the number of characters written.
int win_printf(const char* format, ...);
// Moves the cursor.  0, or -1 for a place outside the window.
int win_gotoxy(int column, int row);
// Column in the low 16 bits, row in the high 16 bits.
uint32_t win_getxy();
// Row in the low 16 bits, column in the high 16 bits.
uint32_t win_getyx();
// Blanks the window and puts the cursor at 0, 0.
void win_clear();
// Blanks the rectangle (corners in either order, clamped to the window).
void win_clear_rect(int c1, int r1, int c2, int r2);
// Fills the rectangle (as win_clear_rect) with the character in the attribute.
void win_fill_rect(int c1, int r1, int c2, int r2, uint8_t ch, uint8_t attr);
// Writes one character in the attribute at a place; the cursor stays.
void win_put_char_at(int column, int row, uint8_t ch, uint8_t attr);
// Writes the text in the attribute from a place on, cut at the window's
// edges; the cursor stays.
void win_puts_at(int column, int row, const char* s, uint8_t attr);
// The cell (attribute high, character low) at a place, 0x2700 outside.
uint16_t win_get_cell(int column, int row);
// Scrolls the rectangle of the window `handle` up by lines (down when
// negative), the freed rows blanks in the attribute.
void win_scroll_rect(int c1, int r1, int c2, int r2, int lines, uint8_t attr, int handle);
// Moves the cursor one row down, scrolling the window at its last row.
void win_linefeed();
// The attribute of the text written from now on.
void win_set_attr(uint8_t attr);
// Hides the window's cursor.
void win_cursor_off();
// Shows the window's cursor in the screen's default shape.
void win_cursor_on();
// Gives the window's cursor the shape (scan lines start to end).
void win_set_cursor_shape(int start, int end);
// The window's cursor shape.
CursorShape win_get_cursor_shape();
