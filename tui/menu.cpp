// The menu: a vertical pick list with a highlight bar, hot keys and clicks.
#include "tui/menu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/host.h"
#include "tui/keyboard.h"
#include "tui/screen.h"
#include "tui/speaker.h"
#include "tui/text.h"
#include "tui/window_output.h"

namespace {

// Runs a vertical pick list over entries kept as comma-separated strings, whose fields are cut out
// whenever they are needed. menu_select puts a column and a row before each item and hands the new
// list to menu_run, which draws it, moves the bar by the keys and returns field 4 of the chosen
// entry as a number. Both find the length by walking to the empty string, so a list must end with
// one. The cursor is off while the menu runs, and its old shape is set again on each way out.
char empty_entry[1] = "";

// Field n of an entry, in a buffer that always holds it.
std::string field(int n, const char* entry) {
    // A field is never longer than its entry, so the entry's length plus the end mark is enough;
    // the resize then drops what lies behind the text.
    std::string out(std::strlen(entry) + 1, '\0');
    list_item(n, entry, out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

int field_number(int n, const char* entry) { return parse_number(field(n, entry).c_str()); }

void draw_entry(const char* entry, uint8_t attr) {
    win_puts_at(field_number(0, entry), field_number(1, entry), field(3, entry).c_str(), attr);
}

struct Bar {
    char** entries;
    // -1 means that no entry is highlighted yet, so the first move has no old bar to take away.
    int shown = -1;
    void move_to(int selection) {
        if (shown == selection) return;
        if (shown >= 0) draw_entry(entries[shown], ATTR_NORMAL);
        draw_entry(entries[selection], ATTR_REVERSE);
        shown = selection;
    }
};

}  // namespace

int menu_select(int centre_column, int first_row, const char* const* items) {
    int n = 0;
    while (items[n][0] != '\0') ++n;
    // One pointer more than there are items, for the end mark; that one is static, so the loops
    // that free the entries leave it alone.
    auto** entries = static_cast<char**>(mem_alloc(sizeof(char*) * static_cast<size_t>(n + 1)));
    if (!entries) return -1;
    for (int i = 0; i < n; ++i) {
        const char* item = items[i];
        const char* first = std::strchr(item, ',');
        const char* second = first ? std::strchr(first + 1, ',') : nullptr;
        int text_length = (first && second) ? static_cast<int>(second - first - 1)
                          : first             ? static_cast<int>(std::strlen(first + 1))
                                              : 0;
        // For "N,Nieuw,1" the text is 5 long, so with centre 40 the column is 40 - (5 - 2) / 2 =
        // 39. On row 10 the entry reads "39,10,N,Nieuw,1": hot key, text and value move from
        // fields 0 to 2 to fields 2 to 4.
        int column = centre_column - (text_length - 2) / 2;
        int row = first_row + i;
        // Room for exactly what the entry needs, whatever the numbers.
        int needed = std::snprintf(nullptr, 0, "%d,%d,%s", column, row, item);
        entries[i] = needed < 0 ? nullptr : static_cast<char*>(mem_alloc(static_cast<size_t>(needed) + 1));
        if (!entries[i]) {
            // Only the entries before i have been allocated at this point.
            for (int j = 0; j < i; ++j) mem_free(entries[j]);
            mem_free(entries);
            return -1;
        }
        std::snprintf(entries[i], static_cast<size_t>(needed) + 1, "%d,%d,%s", column, row, item);
    }
    entries[n] = empty_entry;
    int result = menu_run(entries);
    for (int i = 0; i < n; ++i) mem_free(entries[i]);
    mem_free(entries);
    return result;
}

int menu_run(char** entries) {
    scr_video_segment();
    int n = 0;
    while (entries[n][0] != '\0') ++n;
    CursorShape shape = win_get_cursor_shape();
    win_cursor_off();
    auto finish = [&](int result) {
        win_set_cursor_shape(shape.start, shape.end);
        return result;
    };
    for (int i = 0; i < n; ++i) draw_entry(entries[i], ATTR_NORMAL);
    Bar bar{entries};
    int selection = 0;
    bool draw = true;
    for (;;) {
        // While keys are waiting the bar stays where it is and only the selection moves, so a held
        // arrow key does not redraw each step.
        if (draw && !kbd_hit()) bar.move_to(selection);
        uint16_t key = kbd_wait_key();
        uint16_t divisor = 0, length = 0;
        switch (key) {
        case KEY_HOME:
            selection = 0;
            divisor = 3200, length = 20;
            break;
        case KEY_END:
            selection = n - 1;
            divisor = 3200, length = 20;
            break;
        case KEY_UP:
        case KEY_LEFT:
        case KEY_BACKSPACE:
            // Wraps at the ends: with 5 entries, up from 0 gives 4, and down from 4 gives 0.
            selection = selection == 0 ? n - 1 : selection - 1;
            divisor = 3000, length = 20;
            break;
        case KEY_DOWN:
        case KEY_RIGHT:
        case ' ':
            selection = selection == n - 1 ? 0 : selection + 1;
            divisor = 3000, length = 20;
            break;
        case KEY_RETURN:
            // The bar may lag behind the selection when keys were typed ahead, so it catches up
            // before the menu ends.
            bar.move_to(selection);
            return finish(field_number(4, entries[selection]));
        case KEY_ESC:
            return finish(MENU_ESCAPE);
        default: {
            // Only keys without a case of their own get here, so a blank moves the bar even if an
            // entry names it as hot key.
            int found = menu_find_hotkey(key, entries);
            if (found >= 0) {
                bar.move_to(found);
                return finish(field_number(4, entries[found]));
            }
            divisor = 4000, length = 150;
            break;
        }
        }
        speaker_tone(divisor, length);
        draw = !kbd_hit();
        if (draw) bar.move_to(selection);
    }
}

int menu_find_hotkey(int key, char** entries) {
    auto wanted = static_cast<uint8_t>(char_lower(static_cast<char>(key & 0xFF)));
    for (int i = 0; entries[i][0] != '\0'; ++i) {
        std::string hot = field(2, entries[i]);
        // When two entries share a hot key, the earlier one is taken.
        if (static_cast<uint8_t>(char_lower(hot[0])) == wanted) return i;
    }
    return -1;
}
