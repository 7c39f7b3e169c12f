// The field editor: a one-line text input field in the current window.
#include "tui/alfainv2/field_editor.h"

#include <cstring>

#include "tui/keyboard.h"
#include "tui/screen.h"
#include "tui/window_output.h"

namespace {

// Edits one line of text in a private copy and writes it back to the caller's buffer when an
// ending key arrives. field_edit loops over reading a key, testing whether it ends the edit,
// applying it to the FieldState and redrawing. Cursor positions run from 1 to length + 1, the last
// being just past the text. Until the started flag is set, the first typed character replaces the
// whole text, while a moving key keeps it for editing.
constexpr uint16_t EDIT_ATTR = 9;
constexpr uint16_t FINAL_ATTR = 7;
constexpr char FILL = ' ';
constexpr int MAX_WIDTH = FIELD_MAX_WIDTH;

void trim_trailing_blanks(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

// Pads the text with blanks up to the width and cuts it there.
void pad_to_width(FieldState& f) {
    auto n = static_cast<int>(std::strlen(f.text));
    for (int i = n; i < f.width; ++i) f.text[i] = FILL;
    f.text[f.width] = '\0';
    // The padding counts as text from here on: "AB" in a field of width 10 has length 10, so End
    // goes to position 11.
    f.length = f.width;
}

char at(const FieldState& f, int position) { return f.text[position - 1]; }
bool beyond_end(const FieldState& f) { return f.cursor > f.length; }

void start_at_home(FieldState& f) {
    f.started = 1;
    f.cursor = 1;
}

void start_at_end(FieldState& f) {
    f.started = 1;
    f.cursor = static_cast<int16_t>(f.length + 1);
}

bool word_start(const FieldState& f, int position) {
    return position > 1 && position <= f.length && at(f, position) != ' ' && at(f, position - 1) == ' ';
}

void word_left(FieldState& f) {
    if (f.cursor <= 1) return;
    // Steps at least once, so a cursor already on a word start goes to the previous word, or to
    // position 1 if there is none.
    do --f.cursor;
    while (f.cursor > 1 && !word_start(f, f.cursor));
}

void word_right(FieldState& f) {
    if (f.cursor > f.length) return;
    do ++f.cursor;
    while (f.cursor <= f.length && !word_start(f, f.cursor));
}

void delete_here(FieldState& f) {
    if (beyond_end(f)) return;
    // The count includes the terminator: with "ABCD" and the cursor at 2, three bytes move and
    // leave "ACD". The cursor stays where it is.
    std::memmove(f.text + f.cursor - 1, f.text + f.cursor, static_cast<size_t>(f.length - f.cursor + 1));
    --f.length;
}

void delete_word(FieldState& f) {
    // Between words, only the blanks from the cursor up to the next word go.
    if (f.cursor > 1 && at(f, f.cursor) == ' ' && at(f, f.cursor - 1) == ' ') {
        while (!beyond_end(f) && at(f, f.cursor) == ' ') delete_here(f);
        return;
    }
    // From inside a word or the blank right after it, the cursor first goes back to the word's
    // start. In "ONE TWO SIX" with the cursor on W, "TWO" and the blank after it go, leaving "ONE
    // SIX".
    if (at(f, f.cursor) == ' ' || (f.cursor > 1 && at(f, f.cursor) != ' ' && at(f, f.cursor - 1) != ' '))
        word_left(f);
    while (!beyond_end(f) && at(f, f.cursor) != ' ') delete_here(f);
    while (!beyond_end(f) && at(f, f.cursor) == ' ') delete_here(f);
}

void type_character(FieldState& f, char c) {
    if (!f.started) {
        f.text[0] = c;
        f.text[1] = '\0';
        f.length = 1;
        f.started = 1;
        f.cursor = 2;
        return;
    }
    if (f.overwrite && !beyond_end(f)) {
        f.text[f.cursor - 1] = c;
        ++f.cursor;
        return;
    }
    // A full field takes nothing past its last position. Elsewhere an insert drops the last
    // character: width 5, "ABCDE" and X at position 2 give "AXBCD".
    if (f.length >= f.width && f.cursor > f.width) return;
    if (f.length < f.width) ++f.length;
    // Cut to width - 1 characters, then insert at the cursor.
    if (static_cast<int>(std::strlen(f.text)) > f.width - 1) f.text[f.width - 1] = '\0';
    auto n = std::strlen(f.text);
    size_t at_index = static_cast<size_t>(f.cursor - 1);
    std::memmove(f.text + at_index + 1, f.text + at_index, n - at_index + 1);
    f.text[at_index] = c;
    ++f.cursor;
}

bool is_ending_key(uint16_t key, const uint16_t* ending_keys) {
    // Key 0 ends every edit, since the list uses 0 as its terminator and could not name it.
    if (key == 0) return true;
    for (const uint16_t* k = ending_keys; k && *k; ++k)
        if (*k == key) return true;
    return false;
}

}  // namespace

int line_input(int column, int row, int width, char* buffer, const char* ending_chars) {
    uint16_t keys[10] = {KEY_RETURN, KEY_ESC, 0};
    if (ending_chars) {
        int n = 0;
        // The given characters replace Return and Esc rather than adding to them. At most nine are
        // taken, leaving room for the closing 0, and the cast keeps characters above 127 from
        // being sign-extended.
        for (; n < 9 && ending_chars[n]; ++n) keys[n] = static_cast<uint8_t>(ending_chars[n]);
        keys[n] = 0;
    }
    return field_edit(column, row, width, buffer, keys);
}

int field_edit(int column, int row, int width, char* buffer, const uint16_t* ending_keys) {
    trim_trailing_blanks(buffer);
    FieldState f{};
    f.cursor = 1;
    f.overwrite = 1;
    f.started = 0;
    std::strncpy(f.text, buffer, MAX_WIDTH);
    f.text[MAX_WIDTH] = '\0';
    f.length = static_cast<int16_t>(std::strlen(f.text));
    // The working copy holds at most MAX_WIDTH characters: wider fields are refused.
    if (width < 1 || width > MAX_WIDTH) return -1;
    f.width = static_cast<int16_t>(width);
    f.edit_attr = EDIT_ATTR;
    f.final_attr = FINAL_ATTR;

    scr_video_segment();
    CursorShape shape = win_get_cursor_shape();
    win_cursor_off();
    pad_to_width(f);
    field_redraw(column, row, f);
    // The cursor waits beyond the field until editing has started.
    win_gotoxy(column + width + 1, row);

    uint16_t key;
    for (;;) {
        key = field_get_key(f);
        if (is_ending_key(key, ending_keys)) break;
        field_handle_key(key, f);
        field_redraw(column, row, f);
        if (f.started) win_gotoxy(column + f.cursor - 1, row);
    }

    pad_to_width(f);
    // The buffer must have room for width + 1 characters, because the padded text is copied before
    // it is trimmed. This happens for any ending key, so after Esc the buffer holds the edited
    // text too.
    std::memcpy(buffer, f.text, static_cast<size_t>(f.width) + 1);
    win_puts_at(column, row, f.text, static_cast<uint8_t>(f.final_attr));
    trim_trailing_blanks(buffer);
    win_gotoxy(column + width + 1, row);
    win_set_cursor_shape(shape.start, shape.end);
    return key;
}

uint16_t field_get_key(FieldState& f) {
    // The cursor is visible only during the wait, so redrawing happens with it off.
    win_cursor_on();
    if (!f.overwrite) win_set_cursor_shape(1, scr_default_cursor_shape().end);
    while (!kbd_hit()) {
        if (kbd_idle_hook) kbd_idle_hook();
    }
    uint16_t key = kbd_get();
    win_cursor_off();
    return key;
}

void field_handle_key(uint16_t key, FieldState& f) {
    switch (key) {
    case KEY_BACKSPACE:
        if (!f.started) start_at_end(f);
        if (f.cursor > 1) {
            // Stepping back first makes delete_here remove the character to the left of the old
            // position.
            --f.cursor;
            delete_here(f);
        }
        break;
    case KEY_DEL:
        if (f.started) delete_here(f);
        break;
    case KEY_CTRL_BACKSPACE:
        delete_word(f);
        break;
    case KEY_HOME:
        start_at_home(f);
        break;
    case KEY_END:
        start_at_end(f);
        break;
    case KEY_LEFT:
        // The first Left only goes to the end, and the first Right only to the start; stepping
        // begins with the next key.
        if (!f.started) start_at_end(f);
        else if (f.cursor > 1) --f.cursor;
        break;
    case KEY_RIGHT:
        if (!f.started) start_at_home(f);
        else if (!beyond_end(f)) ++f.cursor;
        break;
    case KEY_CTRL_LEFT:
        if (!f.started) start_at_end(f);
        word_left(f);
        break;
    case KEY_CTRL_RIGHT:
        if (!f.started) start_at_home(f);
        word_right(f);
        break;
    case KEY_CTRL_END:
        if (f.started) {
            // Cuts from the cursor on: "ABCDE" with the cursor at 3 becomes "AB", and the cursor
            // is then just past the end.
            f.length = static_cast<int16_t>(f.cursor - 1);
            f.text[f.length] = '\0';
        }
        break;
    case KEY_CTRL_HOME:
        start_at_home(f);
        f.length = 0;
        f.text[0] = '\0';
        break;
    case KEY_INS:
        // Leaves the started flag alone, so a character typed next still replaces the old text.
        f.overwrite = f.overwrite ? 0 : 1;
        break;
    default:
        if (key >= 32 && key <= 255) type_character(f, static_cast<char>(key));
        break;
    }
}

void field_redraw(int column, int row, const FieldState& f) {
    win_puts_at(column, row, f.text, static_cast<uint8_t>(f.edit_attr));
    // After a deletion the text is shorter than the field; blanking the rest wipes the characters
    // left on the screen.
    for (int i = f.length; i < f.width; ++i)
        win_put_char_at(column + i, row, FILL, static_cast<uint8_t>(f.edit_attr));
}
