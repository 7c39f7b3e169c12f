// BIOS video and keyboard services over the emulated video memory and the
// type-ahead buffer that the console backend fills.
#include "platform/pc/bios.h"

#include <array>

#include "platform/backend.h"
#include "platform/pc/pc.h"
#include "platform/pc/pc_control.h"
#include "platform/pc/pc_internal.h"

namespace {

// Answers the video and keyboard services from a few static variables. Scrolls and mode changes
// write straight into the video memory that belongs to the current mode. Key words enter a ring at
// its tail through bios_kbd_stuff and leave at its head through bios_kbd_read. The calls that look
// for a key first run a platform service point, and turn to the console only while the ring is
// empty.
uint8_t video_mode = 3;
uint8_t cursor_row = 0, cursor_column = 0;
uint8_t shape_start = 6, shape_end = 7;

std::array<uint16_t, BIOS_KBD_BUFFER> kbd_buffer{};
int kbd_head = 0, kbd_count = 0;

uint16_t* screen() { return pc_video_memory(video_segment_of_mode(video_mode)); }

void scroll(bool up, uint8_t lines, uint8_t attr, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    if (x2 >= VIDEO_COLUMNS) x2 = VIDEO_COLUMNS - 1;
    if (y2 >= VIDEO_ROWS) y2 = VIDEO_ROWS - 1;
    if (x1 > x2 || y1 > y2) return;
    uint16_t* cells = screen();
    int height = y2 - y1 + 1;
    // A shift by the full height puts each source row outside the rectangle, so the loop below
    // blanks all of it.
    if (lines == 0 || lines >= height) lines = static_cast<uint8_t>(height);
    uint16_t blank = static_cast<uint16_t>((attr << 8) | 0x20);
    for (int i = 0; i < height; ++i) {
        // The walk starts at the edge the text moves towards, so a row is copied before it is
        // overwritten.
        int row = up ? y1 + i : y2 - i;
        int from = up ? row + lines : row - lines;
        bool inside = up ? from <= y2 : from >= y1;
        for (int c = x1; c <= x2; ++c)
            cells[row * VIDEO_COLUMNS + c] = inside ? cells[from * VIDEO_COLUMNS + c] : blank;
    }
}

}  // namespace

uint8_t bios_get_video_mode(uint8_t* active_page) {
    if (active_page) *active_page = 0;
    return video_mode;
}

void bios_set_video_mode(uint8_t mode) {
    video_mode = mode;
    // Must follow the assignment of video_mode, since screen() picks the memory by it.
    uint16_t* cells = screen();
    for (int i = 0; i < VIDEO_COLUMNS * VIDEO_ROWS; ++i) cells[i] = 0x0720;
    cursor_row = cursor_column = 0;
    if (mode == 7) {
        shape_start = 11;
        shape_end = 12;
    } else {
        shape_start = 6;
        shape_end = 7;
    }
}

void bios_set_cursor_shape(uint8_t start, uint8_t end) {
    shape_start = start & 0x1F;
    shape_end = end & 0x1F;
}

void bios_set_cursor_pos(uint8_t page, uint8_t row, uint8_t column) {
    // Only page 0 has a cursor here; a position for another page is dropped.
    if (page != 0) return;
    cursor_row = row;
    cursor_column = column;
}

void bios_get_cursor_pos(uint8_t page, uint8_t* row, uint8_t* column, uint8_t* start, uint8_t* end) {
    (void)page;
    if (row) *row = cursor_row;
    if (column) *column = cursor_column;
    if (start) *start = shape_start;
    if (end) *end = shape_end;
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    scroll(true, lines, attr, x1, y1, x2, y2);
}

void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    scroll(false, lines, attr, x1, y1, x2, y2);
}

int bios_kbd_stuff(uint16_t key_word) {
    if (kbd_count == BIOS_KBD_BUFFER) return 0;
    // The tail wraps: with head 13 and 4 keys waiting, the new key goes to slot (13 + 4) % 15 = 2.
    kbd_buffer[static_cast<size_t>((kbd_head + kbd_count) % BIOS_KBD_BUFFER)] = key_word;
    ++kbd_count;
    platform_note_key();
    return 1;
}

uint16_t bios_kbd_read() {
    // Returns only with a key; each turn serves the platform before it looks at the ring.
    for (;;) {
        platform_service_point();
        if (kbd_count > 0) {
            uint16_t key = kbd_buffer[static_cast<size_t>(kbd_head)];
            kbd_head = (kbd_head + 1) % BIOS_KBD_BUFFER;
            --kbd_count;
            return key;
        }
        platform_console()->poll_input(20);
    }
}

int bios_kbd_ready() {
    platform_service_point();
    if (kbd_count == 0) platform_console()->poll_input(platform_idle_poll_ms());
    return kbd_count > 0 ? 1 : 0;
}

void bios_kbd_idle(int ms) {
    platform_service_point();
    if (kbd_count == 0) platform_key_sleep(ms);
}

uint8_t numlock_state = 0x20;
uint8_t bios_kbd_shift_state() { return numlock_state; }

// Leaves the video memory alone; pc_reset fills that. Old key words stay in the array but a count
// of 0 hides them.
void bios_reset() {
    video_mode = 3;
    cursor_row = cursor_column = 0;
    shape_start = 6;
    shape_end = 7;
    kbd_head = kbd_count = 0;
    numlock_state = 0x20;
}
