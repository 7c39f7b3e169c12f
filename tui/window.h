// The window manager: overlapping framed windows, their stacking order, the
// owner map and repainting.
#pragma once

#include <cstdint>

#include "platform/pc.h"   // VIDEO_COLUMNS, VIDEO_MEMORY_ROWS

constexpr int MAX_WINDOWS = 60;
constexpr uint8_t NO_WINDOW = 0xFF;
constexpr uint16_t BACKGROUND_CELL = 0x07B0;
// A window title: at most TITLE_SIZE - 1 characters.
constexpr int TITLE_SIZE = 80;

struct WindowRecord {
    int16_t placed;
    int16_t x, y;
    int16_t width, height;
    int16_t frame_x1, frame_y1, frame_x2, frame_y2;
    int16_t buffer_width, buffer_height;
    int16_t border;
    uint16_t* buffer;
    int16_t cursor_column, cursor_row;
    int16_t cursor_start, cursor_end;
    int16_t cursor_off;
    int16_t border_style;
    int16_t border_attr;
    int16_t text_attr;
    char title[TITLE_SIZE];
    int16_t in_use;
};

extern WindowRecord window_table[MAX_WINDOWS];
extern uint8_t owner_map[VIDEO_MEMORY_ROWS][VIDEO_COLUMNS];
extern int16_t window_stack[MAX_WINDOWS];
extern int16_t window_stack_count;
extern int16_t current_window;
extern const uint8_t BORDER_STYLES[6][8];

int win_init();
int win_create(int width, int height, int style, int border_attr, int text_attr, const char* title);
int win_show(int x, int y, int handle);
int win_place(int x, int y, int handle);
int win_hide(int handle);
int win_destroy(int handle);
int win_close();
int win_top();
void win_exit();
[[noreturn]] void win_exit_program(int code);
void win_cursor_update(int force);
void win_refresh(int handle);
void map_rebuild(int x1, int y1, int x2, int y2);
void screen_redraw(int x1, int y1, int x2, int y2);

// Called first and last by every operation that creates, shows, hides or
// destroys a window or writes into one; they do nothing.
void win_enter_hook();
void win_leave_hook();
