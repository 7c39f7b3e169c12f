// The window manager: overlapping framed windows, their stacking order, the
// owner map and repainting.
#include "tui/window.h"

#include <cstring>

#include "platform/host/host.h"
#include "tui/screen.h"

// Keeps overlapping windows, each with its own cell buffer for frame and inner area, and shows
// them in text video memory. window_stack orders the shown handles from bottom to top, and
// owner_map names the topmost window at a cell. Placing a window draws its buffer and claims its
// cells; hiding or moving one rebuilds the map over the old rectangle and then repaints that
// rectangle from the owners' buffers. win_init has to run first, since it reads the screen size
// that the bounds checks use.
WindowRecord window_table[MAX_WINDOWS];
// Handles 0 to 59 fit in a byte and stay clear of NO_WINDOW.
uint8_t owner_map[VIDEO_MEMORY_ROWS][VIDEO_COLUMNS];
// A handle stands here at most once, as win_place removes it before pushing it, so MAX_WINDOWS
// entries are enough.
int16_t window_stack[MAX_WINDOWS];
int16_t window_stack_count = 0;
int16_t current_window = 0;

const uint8_t BORDER_STYLES[6][8] = {
    {0x2B, 0x2D, 0x2B, 0x7C, 0x7C, 0x2B, 0x2D, 0x2B},
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},
    {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF},
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},
};

namespace {

int screen_columns = VIDEO_COLUMNS;
int screen_rows = VIDEO_ROWS;
// 0 until win_init has made its first window; win_create chooses the cursor shape by it.
int16_t started = 0;

int max_column() { return screen_columns - 1; }
int max_row() { return screen_rows - 1; }

bool valid_handle(int handle) {
    return handle >= 0 && handle < MAX_WINDOWS && window_table[handle].in_use;
}

// Takes a handle off the stack; false when it was not there.
bool stack_remove(int handle) {
    // Later entries move down one place, so the order of the others holds: 3, 5, 8 without 5
    // becomes 3, 8.
    for (int i = 0; i < window_stack_count; ++i) {
        if (window_stack[i] != handle) continue;
        for (int j = i; j + 1 < window_stack_count; ++j) window_stack[j] = window_stack[j + 1];
        --window_stack_count;
        return true;
    }
    return false;
}

// Draws into the buffer alone; the frame reaches the screen when the window is placed or its cells
// are redrawn.
void draw_frame(WindowRecord& w) {
    // Styles with a frame start at 1, so style 1 uses row 0; style 0 must not get here.
    const uint8_t* chars = BORDER_STYLES[w.border_style - 1];
    auto cell = [&](uint8_t ch) { return static_cast<uint16_t>(w.border_attr * 256 + ch); };
    int bw = w.buffer_width;
    int iw = w.width, ih = w.height;
    int len = static_cast<int>(std::strlen(w.title));
    uint16_t* top = w.buffer;
    top[0] = cell(chars[0]);
    int next = 0;
    for (int j = 0; j < iw; ++j) {
        // Centres the title: with iw = 20 and 4 letters it starts at j = 10 - 2 = 8. A title
        // longer than the width starts at 0 and loses its end.
        if (j >= iw / 2 - len / 2 && next < len)
            top[j + 1] = cell(static_cast<uint8_t>(w.title[next++]));
        else
            top[j + 1] = cell(chars[1]);
    }
    top[iw + 1] = cell(chars[2]);
    for (int r = 1; r <= ih; ++r) {
        w.buffer[r * bw] = cell(chars[3]);
        w.buffer[r * bw + iw + 1] = cell(chars[4]);
    }
    uint16_t* bottom = w.buffer + (ih + 1) * bw;
    bottom[0] = cell(chars[5]);
    for (int j = 0; j < iw; ++j) bottom[j + 1] = cell(chars[6]);
    bottom[iw + 1] = cell(chars[7]);
}

}  // namespace

// The enter and leave hooks around every change of a window.
void win_enter_hook() {}
void win_leave_hook() {}

int win_init() {
    // A fresh window system: whatever an earlier run of it left is dropped.
    for (auto& w : window_table) {
        if (w.in_use && w.buffer) mem_free(w.buffer);
        w = WindowRecord{};
    }
    window_stack_count = 0;
    // Cleared before win_create below, so that the first window gets the default cursor shape and
    // not the hidden one.
    started = 0;

    scr_video_segment();
    scr_size(&screen_columns, &screen_rows);
    scr_fill_rect(0, 0, max_column(), max_row(), BACKGROUND_CELL & 0xFF, BACKGROUND_CELL >> 8);
    std::memset(owner_map, NO_WINDOW, sizeof owner_map);
    // This window becomes current but is not placed here, so output before the first win_show goes
    // into its buffer and not to the screen.
    int handle = win_create(2, 2, 0, 0, 7, "");
    if (handle < 0) return -1;
    current_window = static_cast<int16_t>(handle);
    started = 1;
    return 0;
}

int win_create(int width, int height, int style, int border_attr, int text_attr, const char* title) {
    win_enter_hook();
    if (!title) title = "";
    int handle = -1;
    // Takes the lowest free slot, so the handle of a destroyed window can be given out again.
    for (int i = 0; i < MAX_WINDOWS; ++i) {
        if (!window_table[i].in_use) {
            handle = i;
            break;
        }
    }
    // The title test leaves room for the NUL that strcpy writes below. Width and height are the
    // inner size; a frame comes on top of them.
    if (handle < 0 || std::strlen(title) >= static_cast<size_t>(TITLE_SIZE) || width > screen_columns ||
        height > screen_rows || width < 1 || height < 1 || style < 0 || style > 6) {
        win_leave_hook();
        return -1;
    }
    // Built in a local record and copied into the table at the end, so a failed call leaves the
    // slot free.
    WindowRecord w{};
    w.x = 1;
    w.y = 1;
    w.width = static_cast<int16_t>(width);
    w.height = static_cast<int16_t>(height);
    w.border_style = static_cast<int16_t>(style);
    w.border_attr = static_cast<int16_t>(border_attr);
    w.text_attr = static_cast<int16_t>(text_attr);
    w.border = style != 0 ? 1 : 0;
    // A framed window of 20 by 5 gets a buffer of 22 by 7 cells.
    w.buffer_width = static_cast<int16_t>(width + 2 * w.border);
    w.buffer_height = static_cast<int16_t>(height + 2 * w.border);
    size_t cells = static_cast<size_t>(w.buffer_width) * static_cast<size_t>(w.buffer_height);
    w.buffer = static_cast<uint16_t*>(mem_alloc(cells * sizeof(uint16_t)));
    if (!w.buffer) {
        win_leave_hook();
        return -1;
    }
    // The attribute goes in the high byte and the space in the low one: attribute 7 gives 0x0720.
    uint16_t blank = static_cast<uint16_t>((text_attr & 0xFF) * 256 + 0x20);
    for (size_t i = 0; i < cells; ++i) w.buffer[i] = blank;
    std::strcpy(w.title, title);
    if (w.border) draw_frame(w);
    w.in_use = 1;
    w.cursor_off = 1;
    CursorShape shape = started ? scr_hidden_cursor_shape() : scr_default_cursor_shape();
    w.cursor_start = shape.start;
    w.cursor_end = shape.end;
    window_table[handle] = w;
    win_leave_hook();
    return handle;
}

int win_show(int x, int y, int handle) {
    win_enter_hook();
    int result = win_place(x, y, handle);
    if (result == 0) {
        // Set before the cursor update, which works on current_window. A failed placement leaves
        // the current window as it was.
        current_window = static_cast<int16_t>(handle);
        win_cursor_update(1);
    }
    win_leave_hook();
    return result;
}

int win_place(int x, int y, int handle) {
    if (!valid_handle(handle)) return -1;
    win_enter_hook();
    WindowRecord& w = window_table[handle];
    // A window that was not placed before still has the 1, 1 from win_create.
    if (x == -1 && y == -1) {
        x = w.x;
        y = w.y;
    }
    // Tests the inner area alone: on 80 columns a window 20 wide fits up to x = 60, where its last
    // column is 79.
    if (x < 0 || y < 0 || x + w.width - 1 > max_column() || y + w.height - 1 > max_row()) {
        win_leave_hook();
        return -1;
    }
    // Kept before the frame fields change, since the cells the window leaves are repainted from
    // its old place.
    int16_t old_x1 = w.frame_x1, old_y1 = w.frame_y1, old_x2 = w.frame_x2, old_y2 = w.frame_y2;
    // Taken off first, so that the push below puts the handle on top without a second entry.
    bool was_shown = stack_remove(handle);
    w.placed = 1;
    w.x = static_cast<int16_t>(x);
    w.y = static_cast<int16_t>(y);
    if (w.border) {
        w.frame_x1 = static_cast<int16_t>(x - 1 < 0 ? 0 : x - 1);
        w.frame_y1 = static_cast<int16_t>(y - 1 < 0 ? 0 : y - 1);
        w.frame_x2 = static_cast<int16_t>(x + w.width > max_column() ? max_column() : x + w.width);
        w.frame_y2 = static_cast<int16_t>(y + w.height > max_row() ? max_row() : y + w.height);
    } else {
        w.frame_x1 = static_cast<int16_t>(x);
        w.frame_y1 = static_cast<int16_t>(y);
        w.frame_x2 = static_cast<int16_t>(x + w.width - 1);
        w.frame_y2 = static_cast<int16_t>(y + w.height - 1);
    }
    // Needs no look at owner_map, as the window becomes the topmost one and covers whatever is
    // there.
    scr_restore_rect(w.frame_x1, w.frame_y1, w.frame_x2, w.frame_y2, w.buffer);
    scr_set_cursor(x + w.cursor_column, y + w.cursor_row);
    for (int r = w.frame_y1; r <= w.frame_y2; ++r)
        for (int c = w.frame_x1; c <= w.frame_x2; ++c) owner_map[r][c] = static_cast<uint8_t>(handle);
    window_stack[window_stack_count++] = static_cast<int16_t>(handle);
    if (was_shown) {
        // The map comes before the repaint, because screen_redraw chooses the source of a cell by
        // it. The window is back on the stack by now, so it keeps the cells where its old and new
        // rectangles overlap.
        map_rebuild(old_x1, old_y1, old_x2, old_y2);
        screen_redraw(old_x1, old_y1, old_x2, old_y2);
    }
    // The placed window may not be the current one, so this moves the cursor back to the current
    // window, or hides it where that is now covered.
    win_cursor_update(0);
    win_leave_hook();
    return 0;
}

// The record keeps its place and buffer, so win_place with -1, -1 brings the window back where it
// was.
int win_hide(int handle) {
    if (!valid_handle(handle)) return -1;
    win_enter_hook();
    if (!stack_remove(handle)) {
        win_leave_hook();
        return -1;
    }
    const WindowRecord& w = window_table[handle];
    map_rebuild(w.frame_x1, w.frame_y1, w.frame_x2, w.frame_y2);
    screen_redraw(w.frame_x1, w.frame_y1, w.frame_x2, w.frame_y2);
    // The new top window becomes current. When the last shown window goes, current_window stays as
    // it is; its cells have no owner then, so win_cursor_update hides the cursor.
    if (handle == current_window && window_stack_count > 0) {
        current_window = window_stack[window_stack_count - 1];
        const WindowRecord& top = window_table[current_window];
        scr_set_cursor(top.x + top.cursor_column, top.y + top.cursor_row);
    }
    win_cursor_update(1);
    win_leave_hook();
    return 0;
}

int win_destroy(int handle) {
    if (!valid_handle(handle)) return -1;
    win_enter_hook();
    WindowRecord& w = window_table[handle];
    // The window has to leave the stack and the map before its buffer is freed, as screen_redraw
    // reads the owners' buffers. placed stays set after a hide, so win_hide may find nothing to do
    // and return -1.
    if (w.placed) win_hide(handle);
    mem_free(w.buffer);
    w.buffer = nullptr;
    w.in_use = 0;
    win_leave_hook();
    return 0;
}

int win_close() {
    int top = win_top();
    if (top < 0) return -1;
    win_destroy(top);
    return 0;
}

int win_top() { return window_stack_count > 0 ? window_stack[window_stack_count - 1] : -1; }

void win_exit() {
    while (win_close() == 0) {
    }
    CursorShape shape = scr_default_cursor_shape();
    scr_set_cursor_shape(shape.start, shape.end);
    scr_set_cursor(0, VIDEO_ROWS - 1);
}

void win_exit_program(int code) {
    win_exit();
    host_exit(code);
}

// The cursor shows only where owner_map gives its cell to the current window, so a window on top
// of it hides it. cursor_off records the last state, so the shape is written just on a change or
// with force.
void win_cursor_update(int force) {
    if (current_window < 0 || current_window >= MAX_WINDOWS) return;
    WindowRecord& w = window_table[current_window];
    int column = w.x + w.cursor_column;
    int row = w.y + w.cursor_row;
    bool on_screen = column >= 0 && column <= max_column() && row >= 0 && row <= max_row();
    if (on_screen && owner_map[row][column] == current_window) {
        scr_set_cursor(column, row);
        if (w.cursor_off == 1 || force) {
            w.cursor_off = 0;
            scr_set_cursor_shape(w.cursor_start, w.cursor_end);
        }
    } else if (w.cursor_off == 0) {
        w.cursor_off = 1;
        CursorShape hidden = scr_hidden_cursor_shape();
        scr_set_cursor_shape(hidden.start, hidden.end);
    }
}

void win_refresh(int handle) {
    if (!valid_handle(handle)) return;
    const WindowRecord& w = window_table[handle];
    if (!w.placed) return;
    for (int r = 0; r < w.height; ++r) {
        for (int c = 0; c < w.width; ++c) {
            int sx = w.x + c, sy = w.y + r;
            if (sx > max_column() || sy > max_row() || owner_map[sy][sx] != handle) continue;
            // The border shifts the index: inner 0, 0 of a framed window 20 wide is cell 1 * 22 +
            // 0 + 1 = 23.
            scr_put_cell(sx, sy, w.buffer[(r + w.border) * w.buffer_width + c + w.border]);
        }
    }
}

// The corners must lie inside owner_map, as nothing here clamps them.
void map_rebuild(int x1, int y1, int x2, int y2) {
    for (int r = y1; r <= y2; ++r)
        for (int c = x1; c <= x2; ++c) owner_map[r][c] = NO_WINDOW;
    // Going from bottom to top lets a higher window overwrite a lower one, so the topmost is left
    // as owner.
    for (int i = 0; i < window_stack_count; ++i) {
        int handle = window_stack[i];
        const WindowRecord& w = window_table[handle];
        // The overlap of the two rectangles. Where they do not meet, the loops do not run: columns
        // 10-20 against 30-40 give left 30 and right 20.
        int left = x1 > w.frame_x1 ? x1 : w.frame_x1;
        int right = x2 < w.frame_x2 ? x2 : w.frame_x2;
        int top = y1 > w.frame_y1 ? y1 : w.frame_y1;
        int bottom = y2 < w.frame_y2 ? y2 : w.frame_y2;
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c) owner_map[r][c] = static_cast<uint8_t>(handle);
    }
}

void screen_redraw(int x1, int y1, int x2, int y2) {
    for (int r = y1; r <= y2; ++r) {
        for (int c = x1; c <= x2; ++c) {
            uint8_t owner = owner_map[r][c];
            if (owner == NO_WINDOW) {
                scr_put_cell(c, r, BACKGROUND_CELL);
                continue;
            }
            const WindowRecord& w = window_table[owner];
            // Index from the frame's corner: column 12, row 6 in a frame starting at 10, 5 with a
            // buffer 22 wide is cell 1 * 22 + 2 = 24.
            scr_put_cell(c, r, w.buffer[(r - w.frame_y1) * w.buffer_width + (c - w.frame_x1)]);
        }
    }
}
