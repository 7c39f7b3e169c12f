// Screen access: cells and rectangles in text video memory, the cursor.
#pragma once

#include <cstdint>

constexpr uint8_t ATTR_NORMAL = 7;       // light grey on black
constexpr uint8_t ATTR_REVERSE = 0x70;   // black on light grey

// The scan lines of the cursor, from start to end.
struct CursorShape {
    uint8_t start;
    uint8_t end;
};

// The segment of the text screen, as scr_video_segment last found it.
extern uint16_t video_segment;

// Finds the segment of the text screen from the video mode.
void scr_video_segment();
// Copies the cells of the rectangle (corners inclusive) into buffer, row by row.
void scr_save_rect(int x1, int y1, int x2, int y2, uint16_t* buffer);
// Writes the cells of buffer back into the rectangle, as scr_save_rect took them.
void scr_restore_rect(int x1, int y1, int x2, int y2, const uint16_t* buffer);
// Fills the rectangle with the character in the attribute.
void scr_fill_rect(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr);
// Scrolls the rectangle up by lines (down when negative; the low 8 bits,
// signed), the freed rows blanks in the attribute.
void scr_scroll_rect(int x1, int y1, int x2, int y2, int lines, uint8_t attr);
// Writes one character in the attribute at x, y.
void scr_put_char(int x, int y, uint8_t ch, uint8_t attr);
// Writes n characters of s in the attribute from x, y on.
void scr_put_chars(int x, int y, const char* s, uint8_t attr, int n);
// Writes a cell (attribute high, character low) at x, y.
void scr_put_cell(int x, int y, uint16_t cell);
// The cell at x, y.
uint16_t scr_get_cell(int x, int y);
// Row in the high byte, column in the low byte.
uint16_t scr_get_cursor();
// Moves the screen's cursor.
void scr_set_cursor(int column, int row);
// Gives the screen's cursor the shape (scan lines, low 5 bits each).
void scr_set_cursor_shape(int start, int end);
// The ordinary cursor of the video mode.
CursorShape scr_default_cursor_shape();
// A shape that hides the cursor.
CursorShape scr_hidden_cursor_shape();
// The size of the screen in columns and rows.
void scr_size(int* columns, int* rows);
