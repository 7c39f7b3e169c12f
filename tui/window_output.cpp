// Window output: everything written into the current window.
#include "tui/window_output.h"

#include <cstdarg>
#include <utility>

#include "tui/formatter.h"
#include "tui/window.h"

namespace {

// Writes text into the current window and keeps its buffer in step with the screen, which is
// touched only where the window shows. Formatted text runs from win_printf through win_putc to
// put_plain, which wraps into win_linefeed and, at the last row, into win_scroll_rect. Single
// cells are written to buffer and screen separately; fills and scrolls of the top window change
// the screen first and read the result back into the buffer.
WindowRecord& cur() { return window_table[current_window]; }

// Output to a window that no longer exists (destroyed, or never created
// because the start failed) goes nowhere.
bool no_window() { return !cur().in_use || !cur().buffer; }

// Tests no bounds, so column and row must already lie in the inner area.
uint16_t& buffer_cell(WindowRecord& w, int column, int row) {
    return w.buffer[(row + w.border) * w.buffer_width + column + w.border];
}

bool is_top(int handle) { return win_top() == handle; }

// Whether the current window shows at its inner position (column, row).
bool visible(int column, int row) {
    // Nothing covers the top window, so the owner map need not be asked.
    if (is_top(current_window)) return true;
    const WindowRecord& w = cur();
    int sx = w.x + column, sy = w.y + row;
    if (sx < 0 || sx >= VIDEO_COLUMNS || sy < 0 || sy >= VIDEO_ROWS) return false;
    return owner_map[sy][sx] == current_window;
}

void cursor_follows() {
    if (cur().cursor_start < 13) win_cursor_update(0);
}

// Orders two corners and clamps them into the inner area of a window.
void order_and_clamp(const WindowRecord& w, int& c1, int& r1, int& c2, int& r2) {
    // Columns 100 to -3 in a window 20 wide become 0 to 19. A rectangle wholly outside shrinks
    // onto the edge and does not vanish: columns 25 to 30 become 19 to 19.
    if (c1 > c2) std::swap(c1, c2);
    if (r1 > r2) std::swap(r1, r2);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    c1 = clamp(c1, w.width - 1);
    c2 = clamp(c2, w.width - 1);
    r1 = clamp(r1, w.height - 1);
    r2 = clamp(r2, w.height - 1);
}

void put_plain(uint8_t ch) {
    WindowRecord& w = cur();
    if (visible(w.cursor_column, w.cursor_row))
        scr_put_char(w.x + w.cursor_column, w.y + w.cursor_row, ch, static_cast<uint8_t>(w.text_attr));
    buffer_cell(w, w.cursor_column, w.cursor_row) = static_cast<uint16_t>((w.text_attr & 0xFF) * 256 + ch);
    ++w.cursor_column;
    // Wraps as soon as the last column is filled, so a character in the bottom right corner
    // scrolls the window at once.
    if (w.cursor_column >= w.width) {
        w.cursor_column = 0;
        win_linefeed();
    }
    cursor_follows();
}

}  // namespace

void win_putc(int ch) {
    if (no_window()) return;
    win_enter_hook();
    WindowRecord& w = cur();
    auto c = static_cast<uint8_t>(ch);
    switch (c) {
    case 13:
        w.cursor_column = 0;
        win_cursor_update(0);
        break;
    case 10:
        // The column stays, so a new line from the left edge takes both CR and LF.
        win_linefeed();
        break;
    case 12:
        win_clear();
        break;
    case 8:
        // Rubbing out stops at column 0 and does not go back to the row above.
        if (w.cursor_column == 0) break;
        --w.cursor_column;
        // The blank overwrites the character and moves the cursor on, hence the second step back.
        // It cannot wrap, as the cursor is at most at the last column but one here.
        win_putc(' ');
        --w.cursor_column;
        win_cursor_update(0);
        break;
    // From column 3 this writes five blanks; at a multiple of 8 it writes none. A wrap to column 0
    // ends it too.
    case 9:
        while (w.cursor_column % 8 != 0) win_putc(' ');
        break;
    default:
        put_plain(c);
        break;
    }
    win_leave_hook();
}

int win_printf(const char* format_text, ...) {
    va_list ap;
    va_start(ap, format_text);
    int count = format_into(win_putc, format_text, ap);
    va_end(ap);
    return count;
}

int win_gotoxy(int column, int row) {
    if (no_window()) return -1;
    WindowRecord& w = cur();
    if (column < 0 || column >= w.width || row < 0 || row >= w.height) return -1;
    w.cursor_column = static_cast<int16_t>(column);
    w.cursor_row = static_cast<int16_t>(row);
    cursor_follows();
    return 0;
}

// Column 5, row 2 gives 0x00020005 here and 0x00050002 from win_getyx.
uint32_t win_getxy() {
    const WindowRecord& w = cur();
    return static_cast<uint32_t>(static_cast<uint16_t>(w.cursor_column)) |
           (static_cast<uint32_t>(static_cast<uint16_t>(w.cursor_row)) << 16);
}

uint32_t win_getyx() {
    const WindowRecord& w = cur();
    return static_cast<uint32_t>(static_cast<uint16_t>(w.cursor_row)) |
           (static_cast<uint32_t>(static_cast<uint16_t>(w.cursor_column)) << 16);
}

void win_clear() {
    if (no_window()) return;
    WindowRecord& w = cur();
    win_clear_rect(0, 0, w.width - 1, w.height - 1);
    w.cursor_column = 0;
    w.cursor_row = 0;
    win_cursor_update(0);
}

// Uses ATTR_NORMAL whatever win_set_attr chose, unlike the blank row that win_linefeed scrolls in.
void win_clear_rect(int c1, int r1, int c2, int r2) { win_fill_rect(c1, r1, c2, r2, ' ', ATTR_NORMAL); }

void win_fill_rect(int c1, int r1, int c2, int r2, uint8_t ch, uint8_t attr) {
    if (no_window()) return;
    win_enter_hook();
    WindowRecord& w = cur();
    order_and_clamp(w, c1, r1, c2, r2);
    // The screen shows the top window whole, so it can be filled in one go and read back. For a
    // covered window that would copy other windows' cells into its buffer, so the cells go one by
    // one.
    if (w.placed && is_top(current_window)) {
        scr_fill_rect(w.x + c1, w.y + r1, w.x + c2, w.y + r2, ch, attr);
        scr_save_rect(w.frame_x1, w.frame_y1, w.frame_x2, w.frame_y2, w.buffer);
    } else {
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c) win_put_char_at(c, r, ch, attr);
    }
    win_leave_hook();
}

void win_put_char_at(int column, int row, uint8_t ch, uint8_t attr) {
    if (no_window()) return;
    WindowRecord& w = cur();
    if (column < 0 || column >= w.width || row < 0 || row >= w.height) return;
    win_enter_hook();
    buffer_cell(w, column, row) = static_cast<uint16_t>(attr * 256 + ch);
    if (visible(column, row)) scr_put_char(w.x + column, w.y + row, ch, attr);
    win_leave_hook();
}

void win_puts_at(int column, int row, const char* s, uint8_t attr) {
    if (no_window()) return;
    WindowRecord& w = cur();
    if (!s || column >= w.width || row < 0 || row >= w.height) return;
    win_enter_hook();
    // Characters left of the window are dropped: "hello" at column -2 shows "llo" from column 0.
    while (column < 0) {
        if (*s == '\0') {
            win_leave_hook();
            return;
        }
        ++s;
        ++column;
    }
    int n = 0;
    while (s[n] && column + n < w.width) {
        buffer_cell(w, column + n, row) = static_cast<uint16_t>(attr * 256 + static_cast<uint8_t>(s[n]));
        ++n;
    }
    if (is_top(current_window)) {
        scr_put_chars(w.x + column, w.y + row, s, attr, n);
    } else {
        for (int i = 0; i < n; ++i)
            if (visible(column + i, row)) scr_put_char(w.x + column + i, w.y + row, static_cast<uint8_t>(s[i]), attr);
    }
    win_leave_hook();
}

uint16_t win_get_cell(int column, int row) {
    if (no_window()) return 0x2700;
    WindowRecord& w = cur();
    if (column < 0 || column >= w.width || row < 0 || row >= w.height) return 0x2700;
    return buffer_cell(w, column, row);
}

void win_scroll_rect(int c1, int r1, int c2, int r2, int lines, uint8_t attr, int handle) {
    if (handle < 0 || handle >= MAX_WINDOWS || !window_table[handle].in_use) return;
    win_enter_hook();
    WindowRecord& w = window_table[handle];
    auto blank = static_cast<uint16_t>(attr * 256 + 0x20);
    order_and_clamp(w, c1, r1, c2, r2);
    if (is_top(handle)) {
        scr_scroll_rect(w.x + c1, w.y + r1, w.x + c2, w.y + r2, lines, attr);
        scr_save_rect(w.frame_x1, w.frame_y1, w.frame_x2, w.frame_y2, w.buffer);
    } else {
        if (lines > 0) {
            // Runs downwards because a row takes its cells from a row below, which must not be
            // overwritten yet. With rows 0 to 4 and lines = 1, row 0 takes row 1 and row 4 turns
            // blank.
            for (int r = r1; r <= r2; ++r)
                for (int c = c1; c <= c2; ++c)
                    buffer_cell(w, c, r) = r + lines <= r2 ? buffer_cell(w, c, r + lines) : blank;
        } else {
            // With lines negative the source lies above, so this runs upwards; with 0 the cells
            // here are copied onto themselves.
            for (int r = r2; r >= r1; --r)
                for (int c = c1; c <= c2; ++c)
                    buffer_cell(w, c, r) = r + lines >= r1 ? buffer_cell(w, c, r + lines) : blank;
        }
        win_refresh(handle);
    }
    win_leave_hook();
}

void win_linefeed() {
    if (no_window()) return;
    WindowRecord& w = cur();
    ++w.cursor_row;
    // In a window 5 high the row becomes 5, the contents move up by one and the cursor goes back
    // to row 4.
    if (w.cursor_row >= w.height) {
        win_scroll_rect(0, 0, w.width - 1, w.height - 1, 1, static_cast<uint8_t>(w.text_attr), current_window);
        w.cursor_row = static_cast<int16_t>(w.height - 1);
    }
    win_cursor_update(0);
}

// Cells already written keep their attribute.
void win_set_attr(uint8_t attr) { cur().text_attr = attr; }

void win_set_cursor_shape(int start, int end) {
    WindowRecord& w = cur();
    w.cursor_start = static_cast<int16_t>(start);
    w.cursor_end = static_cast<int16_t>(end);
    // Forced, since win_cursor_update otherwise writes a shape only when the cursor was off.
    win_cursor_update(1);
}

// Overwrites the window's stored shape, so a caller that wants it back has to take
// win_get_cursor_shape first.
void win_cursor_off() {
    CursorShape s = scr_hidden_cursor_shape();
    win_set_cursor_shape(s.start, s.end);
}

void win_cursor_on() {
    CursorShape s = scr_default_cursor_shape();
    win_set_cursor_shape(s.start, s.end);
}

CursorShape win_get_cursor_shape() {
    const WindowRecord& w = cur();
    return {static_cast<uint8_t>(w.cursor_start), static_cast<uint8_t>(w.cursor_end)};
}
