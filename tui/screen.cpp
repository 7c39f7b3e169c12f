// Screen access: cells and rectangles in text video memory, the cursor.
#include "tui/screen.h"

#include <array>

#include "platform/pc/bios.h"
#include "platform/pc/pc.h"

// Reads and writes character cells directly in video memory and leaves scrolling and the cursor to
// the BIOS. A cell has its attribute in the high byte and its character in the low byte; columns
// and rows count from 0, and rectangles include both corners. Saving, restoring and filling a
// rectangle look up the segment first, while the functions for single cells and strings use the
// cached one, so scr_video_segment must run after a change of mode. Callers keep the coordinates
// within the screen.
uint16_t video_segment = VIDEO_SEGMENT_COLOUR;

namespace {

// The byte offset of each row in video memory: two bytes a cell.
using RowOffsets = std::array<uint16_t, VIDEO_MEMORY_ROWS>;

constexpr RowOffsets make_row_offsets() {
    RowOffsets table{};
    for (size_t r = 0; r < table.size(); ++r) table[r] = static_cast<uint16_t>(2 * VIDEO_COLUMNS * r);
    return table;
}

constexpr RowOffsets row_offset = make_row_offsets();

// The cell at (x, y) of the cached segment.
uint16_t* cell_at(int x, int y) {
    uint16_t* base = pc_video_memory(video_segment);
    // The offset counts bytes and the pointer steps by cells of two, hence the halving: with 80
    // columns, (5, 3) gives (480 + 10) / 2 = 245, which is 3 * 80 + 5.
    return base + (row_offset[static_cast<size_t>(y)] + 2 * x) / 2;
}

uint8_t current_mode() {
    uint8_t page;
    return bios_get_video_mode(&page);
}

}  // namespace

void scr_video_segment() { video_segment = video_segment_of_mode(current_mode()); }

// Stores the rows one after another without gaps, so the buffer needs width times height cells:
// columns 0 to 9 of rows 0 to 2 take 30. scr_restore_rect expects the same order and size.
void scr_save_rect(int x1, int y1, int x2, int y2, uint16_t* buffer) {
    scr_video_segment();
    int n = x2 - x1 + 1;
    for (int row = y1; row <= y2; ++row) {
        const uint16_t* from = cell_at(x1, row);
        for (int i = 0; i < n; ++i) *buffer++ = from[i];
    }
}

void scr_restore_rect(int x1, int y1, int x2, int y2, const uint16_t* buffer) {
    scr_video_segment();
    int n = x2 - x1 + 1;
    for (int row = y1; row <= y2; ++row) {
        uint16_t* to = cell_at(x1, row);
        for (int i = 0; i < n; ++i) to[i] = *buffer++;
    }
}

void scr_fill_rect(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr) {
    scr_video_segment();
    uint16_t cell = static_cast<uint16_t>(attr * 256 + ch);
    int n = x2 - x1 + 1;
    for (int row = y1; row <= y2; ++row) {
        uint16_t* to = cell_at(x1, row);
        for (int i = 0; i < n; ++i) to[i] = cell;
    }
}

void scr_scroll_rect(int x1, int y1, int x2, int y2, int lines, uint8_t attr) {
    // The low byte is read as signed: 1 scrolls up and -1 scrolls down a line. Zero must stop
    // here, because the BIOS takes a count of 0 as an order to blank the whole rectangle.
    int8_t count = static_cast<int8_t>(lines & 0xFF);
    if (count == 0) return;
    auto cl = static_cast<uint8_t>(x1), ch = static_cast<uint8_t>(y1);
    auto dl = static_cast<uint8_t>(x2), dh = static_cast<uint8_t>(y2);
    if (count > 0) bios_scroll_up(static_cast<uint8_t>(count), attr, cl, ch, dl, dh);
    else bios_scroll_down(static_cast<uint8_t>(-count), attr, cl, ch, dl, dh);
}

void scr_put_char(int x, int y, uint8_t ch, uint8_t attr) {
    *cell_at(x, y) = static_cast<uint16_t>(attr * 256 + ch);
}

void scr_put_chars(int x, int y, const char* s, uint8_t attr, int n) {
    uint16_t* to = cell_at(x, y);
    // Copies n characters without looking for an end mark. Without the unsigned cast a character
    // above 127 could count as negative and spoil the attribute.
    for (int i = 0; i < n; ++i) to[i] = static_cast<uint16_t>(attr * 256 + static_cast<uint8_t>(s[i]));
}

void scr_put_cell(int x, int y, uint16_t cell) { *cell_at(x, y) = cell; }

uint16_t scr_get_cell(int x, int y) { return *cell_at(x, y); }

uint16_t scr_get_cursor() {
    uint8_t row, column;
    bios_get_cursor_pos(0, &row, &column, nullptr, nullptr);
    // Row 5, column 10 gives 0x050A.
    return static_cast<uint16_t>(row * 256 + column);
}

void scr_set_cursor(int column, int row) {
    uint8_t page;
    bios_get_video_mode(&page);
    bios_set_cursor_pos(page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
}

void scr_set_cursor_shape(int start, int end) {
    bios_set_cursor_shape(static_cast<uint8_t>(start & 0x1F), static_cast<uint8_t>(end & 0x1F));
}

CursorShape scr_default_cursor_shape() {
    // Characters are taller in the monochrome mode, so the underline sits on lower scan lines.
    if (current_mode() == VIDEO_MODE_MONO) return {11, 12};
    return {6, 7};
}

// A start line behind the end line leaves no cursor to be seen.
CursorShape scr_hidden_cursor_shape() { return {17, 0}; }

void scr_size(int* columns, int* rows) {
    *columns = VIDEO_COLUMNS;
    *rows = VIDEO_ROWS;
}
