// The window manager: overlapping framed windows, their stacking order, the
// owner map and repainting.
#pragma once

#include <cstdint>

#include "platform/pc/pc.h"   // VIDEO_COLUMNS, VIDEO_MEMORY_ROWS

constexpr int MAX_WINDOWS = 60;               // windows that can exist at once
constexpr uint8_t NO_WINDOW = 0xFF;            // the owner of a cell no window covers
constexpr uint16_t BACKGROUND_CELL = 0x07B0;   // what shows where no window is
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

extern WindowRecord window_table[MAX_WINDOWS];   // indexed by handle
// The window that shows at each cell of the screen, NO_WINDOW for none.
extern uint8_t owner_map[VIDEO_MEMORY_ROWS][VIDEO_COLUMNS];
extern int16_t window_stack[MAX_WINDOWS];   // shown windows, bottom first
extern int16_t window_stack_count;
extern int16_t current_window;              // the window that output goes to
// The frame characters of the styles 1-6: top-left corner, top, top-right
// corner, left, right, bottom-left corner, bottom, bottom-right corner.
extern const uint8_t BORDER_STYLES[6][8];

// A fresh window system: the background drawn, every window dropped, a
// small unframed window current.  0, or -1 when it cannot be made.
int win_init();
// Makes a window of the inner size, not shown yet; style 0 is unframed,
// 1-6 a frame of BORDER_STYLES with the title in its top.  Returns its
// handle, or -1 (no slot, a bad size or style, a title too long).
int win_create(int width, int height, int style, int border_attr, int text_attr, const char* title);
// Places the window with its inner area at x, y on top and makes it
// current.  0, or -1 for a bad handle or a place off the screen.
int win_show(int x, int y, int handle);
// Places the window on top without making it current; x = y = -1 keeps
// its place.  0, or -1 as win_show.
int win_place(int x, int y, int handle);
// Takes the window off the screen (it keeps its contents).  0, or -1 when
// it was not shown.
int win_hide(int handle);
// Hides and frees the window.  0, or -1 for a bad handle.
int win_destroy(int handle);
// Destroys the top window.  0, or -1 when no window is shown.
int win_close();
// The handle of the top window, -1 when none is shown.
int win_top();
// Closes every window and puts the cursor back at the bottom of the screen.
void win_exit();
// win_exit, then ends the program with the exit code.
[[noreturn]] void win_exit_program(int code);
// Puts the screen's cursor at the current window's cursor where that shows,
// else hides it; force sets the window's cursor shape again.
void win_cursor_update(int force);
// Writes the window's visible cells to the screen again.
void win_refresh(int handle);
// Works out the owner of every cell of the rectangle from the stack again.
void map_rebuild(int x1, int y1, int x2, int y2);
// Repaints the rectangle of the screen from its owners (the background
// where none).
void screen_redraw(int x1, int y1, int x2, int y2);

// Called first and last by every operation that creates, shows, hides or
// destroys a window or writes into one; they do nothing.
void win_enter_hook();
void win_leave_hook();
