// Screen access: cells and rectangles in text video memory, the cursor.
#pragma once

#include <cstdint>

constexpr uint8_t ATTR_NORMAL = 7;
constexpr uint8_t ATTR_REVERSE = 0x70;

struct CursorShape {
    uint8_t start;
    uint8_t end;
};

extern uint16_t video_segment;

void scr_video_segment();
void scr_save_rect(int x1, int y1, int x2, int y2, uint16_t* buffer);
void scr_restore_rect(int x1, int y1, int x2, int y2, const uint16_t* buffer);
void scr_fill_rect(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr);
void scr_scroll_rect(int x1, int y1, int x2, int y2, int lines, uint8_t attr);
void scr_put_char(int x, int y, uint8_t ch, uint8_t attr);
void scr_put_chars(int x, int y, const char* s, uint8_t attr, int n);
void scr_put_cell(int x, int y, uint16_t cell);
uint16_t scr_get_cell(int x, int y);
// Row in the high byte, column in the low byte.
uint16_t scr_get_cursor();
void scr_set_cursor(int column, int row);
void scr_set_cursor_shape(int start, int end);
CursorShape scr_default_cursor_shape();
CursorShape scr_hidden_cursor_shape();
void scr_size(int* columns, int* rows);
