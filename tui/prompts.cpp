// Prompts and message boxes: the dialogue helpers every mode uses.
#include "tui/prompts.h"

#include <cstdio>
#include <cstring>

#include "tui/keyboard.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Asks questions and shows messages, status and progress in the current window. The boxes and
// dialogs all come down to ask_key, which draws a prompt with its default key and loops until a
// key is accepted; the boxes open a window of their own around it and close it afterwards. Two
// independent switches change this: unattended makes ask_key return the default without drawing,
// unseen silences the status and progress lines. A window that cannot be opened ends the program
// through window_failure.
constexpr int FRAME_STYLE = 3;
constexpr int STATUS_COLUMN = 2;
constexpr int STATUS_ROW = 3;
constexpr size_t STATUS_BUFFER = 256;

// Set while a window failure is being reported, so that a failure of the
// error box itself ends the program at once.
int16_t reporting_window_failure = 0;
bool unattended = false;
bool unseen = false;
void (*window_failure_end)() = nullptr;

uint16_t cursor_column() { return static_cast<uint16_t>(win_getxy() & 0xFFFF); }

// error_box opens a window too, so a second failure comes back in here; the flag then skips the
// box and goes straight to the end. If the installed function returns, the program still exits
// with status 1.
[[noreturn]] void window_failure() {
    if (!reporting_window_failure) {
        reporting_window_failure = 1;
        error_box("Kan window niet openen", ' ', "\r\033");
    }
    if (window_failure_end) window_failure_end();
    win_exit_program(1);
}

// The window has one row of 40 columns, which the message and the key share.
int16_t box(const char* title, int question_column, const char* message, char default_key,
            const char* allowed) {
    open_window(35, 22, 40, 1, title);
    int16_t answer = ask_key(question_column, 0, message, default_key, allowed, 0);
    win_close();
    return answer;
}

}  // namespace

void prompts_set_unattended(bool on) { unattended = on; }

void prompts_set_unseen(bool on) { unseen = on; }

bool prompts_unseen() { return unseen; }

void prompts_on_window_failure(void (*end_program)()) { window_failure_end = end_program; }

int16_t ask_key(int column, int row, const char* prompt, char default_key, const char* allowed,
                int clear) {
    // No one is there to answer: every question keeps its default.
    if (unattended) return static_cast<int16_t>(static_cast<signed char>(default_key));
    for (;;) {
        win_gotoxy(column, row);
        for (const char* p = prompt; *p; ++p) win_putc(static_cast<uint8_t>(*p));
        win_set_attr(0x0F);
        win_putc(static_cast<uint8_t>(default_key));
        win_set_attr(ATTR_NORMAL);
        // The position just after the default key, column in the low 16 bits and row in the high:
        // column 30 on row 6 is 0x0006001E. The cursor then steps back onto the key, so that the
        // echo replaces it, and the erasing below stops here.
        uint32_t behind = win_getxy();
        win_gotoxy(static_cast<int>(behind & 0xFFFF) - 1, static_cast<int>(behind >> 16));

        win_cursor_on();
        uint16_t key = kbd_get();
        win_cursor_off();

        // Keys without a character have a zero low byte (KEY_F3 is 0x3D00) and so become '\0'.
        // Letters are folded to lower case below, so the allowed list must hold lower case
        // letters.
        auto answer = static_cast<char>(key & 0xFF);
        if (answer == '\r' || answer == ' ') answer = default_key;
        if (answer >= 'A' && answer <= 'Z') answer = static_cast<char>(answer - 'A' + 'a');

        auto shown = static_cast<uint8_t>(answer);
        if (shown == 8 || shown == 9 || shown == 10 || shown == 12 || shown == 13) {
            // A control key is echoed as its glyph, not acted on.
            uint32_t at = win_getxy();
            win_put_char_at(static_cast<int>(at & 0xFFFF), static_cast<int>(at >> 16), shown,
                            static_cast<uint8_t>(window_table[current_window].text_attr));
            win_gotoxy(static_cast<int>(at & 0xFFFF) + 1, static_cast<int>(at >> 16));
        } else {
            win_putc(shown);
        }

        if (clear) {
            win_gotoxy(column, row);
            const WindowRecord& w = window_table[current_window];
            // Bounds the erasing to one window's worth of blanks, should the cursor never land
            // exactly on the end position.
            int limit = w.width * w.height;
            for (int i = 0; i < limit && win_getxy() != behind; ++i) win_putc(' ');
        }

        // The test for '\0' is needed because strchr also finds the terminator of the list, which
        // would let every function key through. A refused key draws the prompt anew.
        if (answer == default_key || (answer != '\0' && std::strchr(allowed, answer)))
            return static_cast<int16_t>(static_cast<signed char>(answer));
    }
}

// More than the KEY_STORE_SIZE of 50, so even a full store is emptied.
constexpr int TYPED_AHEAD_DROPPED = 64;

int16_t acknowledge(int column, int row, const char* message) {
    // A key typed for a question that did not come (the next field, the
    // next question) would otherwise take the message away unread.
    // (A key held down fills the store anew: the dropping ends all the same.)
    if (!unattended)
        for (int dropped = 0; dropped < TYPED_AHEAD_DROPPED && kbd_hit(); ++dropped) kbd_get();
    return ask_key(column, row, message, ' ', "\r\033", 1);
}

int open_window(int column, int row, int width, int height, const char* title) {
    int handle = win_create(width, height, FRAME_STYLE, ATTR_NORMAL, ATTR_NORMAL, title);
    if (handle < 0) window_failure();
    if (win_show(column, row, handle) < 0) {
        // The window that was created but not shown is given up before the error box asks for one
        // of its own.
        win_destroy(handle);
        window_failure();
    }
    return handle;
}

int16_t note_box(const char* message, char default_key, const char* allowed) {
    return box(" Melding ", 1, message, default_key, allowed);
}

int16_t warning_box(const char* message, char default_key, const char* allowed) {
    return box(" Waarschuwing ", 2, message, default_key, allowed);
}

int16_t error_box(const char* message, char default_key, const char* allowed) {
    return box(" Fout ", 2, message, default_key, allowed);
}

static_assert(ERROR_DIALOG_MESSAGE_ROOM == 212, "the error dialog shows 212 characters of a message");

int16_t error_dialog(const char* message) {
    char prompt[ERROR_DIALOG_BUFFER];
    constexpr int room = static_cast<int>(ERROR_DIALOG_MESSAGE_ROOM);
    // The precision cuts the message and never the question after it. A null message shows the
    // question alone.
    std::snprintf(prompt, sizeof prompt, "%.*s%s", room, message ? message : "", ERROR_DIALOG_SUFFIX);
    // Return, blank and an unattended run all give 'o', so DECIDE_RETRY; Esc and 'a' fall through
    // to DECIDE_ABORT.
    int16_t answer = ask_key(2, 6, prompt, 'o', "aod\r\033", 1);
    show_esc_hint();
    if (answer == 'd') return DECIDE_CONTINUE;
    if (answer == 'o') return DECIDE_RETRY;
    return DECIDE_ABORT;
}

int16_t back_to_menu_prompt() {
    int16_t answer = ask_key(2, 6, "Terug naar hoofdmenu (j/n)? ", 'j', "jn\r\033", 1);
    // Only 'n' goes on; Esc counts as a yes.
    return answer == 'n' ? DECIDE_RETRY : DECIDE_ABORT;
}

void show_esc_hint() {
    win_clear();
    win_gotoxy(2, 0);
    win_printf("Druk <Esc> om programma af te breken");
}

void show_progress(uint32_t bytes, uint16_t retries) {
    static uint16_t remembered = 0xFFFF;
    static int separator_column = 0;
    if (unseen) return;
    win_gotoxy(2, 4);
    win_printf("#Bytes = %lu", static_cast<unsigned long>(bytes));
    // Only the count changes, as long as a blank still parts it from the
    // retries.
    if (bytes != 0 && retries == remembered && cursor_column() < separator_column) return;
    do {
        win_putc(' ');
    } while (cursor_column() < 20);
    // Up to 8 digits the separator stands at column 20. A ninth digit brings the cursor to 20
    // itself, so the line is drawn again with the separator at 21.
    separator_column = cursor_column();
    remembered = retries;
    win_printf("--  #Retries = %u", static_cast<unsigned>(retries));
    // Nothing of a longer line before stays behind.
    clear_to_eol();
}

void show_status(const char* format, const char* path) {
    if (unseen) return;
    const WindowRecord& w = window_table[current_window];
    int room = w.width - STATUS_COLUMN;
    char line[STATUS_BUFFER];
    std::snprintf(line, sizeof line, format, path);
    int over = static_cast<int>(std::strlen(line)) - room;
    if (over > 0) {
        // The path loses its beginning: its end names the file.
        size_t path_length = std::strlen(path);
        // The 3 makes up for the dots: with room for 38, a line of 45 is 7 over, so 10 characters
        // go and 3 come back.
        size_t cut = static_cast<size_t>(over) + 3;
        char shown[STATUS_BUFFER];
        if (cut < path_length)
            std::snprintf(shown, sizeof shown, "...%s", path + cut);
        else
            shown[0] = '\0';
        std::snprintf(line, sizeof line, format, shown);
        if (static_cast<int>(std::strlen(line)) > room) line[room > 0 ? room : 0] = '\0';
    }
    win_gotoxy(STATUS_COLUMN, STATUS_ROW);
    // Passed as an argument so that a % in a path is not taken for a conversion.
    win_printf("%s", line);
    clear_to_eol();
}

// Relies on the cursor wrapping to column 0 after the last column. At column 0 it writes nothing,
// which suits a line that has just filled its row.
void clear_to_eol() {
    while (cursor_column() != 0) win_putc(' ');
}

void show_twirl(int count) {
    // Each turn ends with a backspace, so the cursor stays in place and the next text overwrites
    // the star.
    for (int i = 0; i < count; ++i) win_printf("*\b+\b");
}
