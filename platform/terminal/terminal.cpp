// The user's terminal as screen and keyboard.
//
// Output goes through ncursesw on the alternate screen: video memory is
// shown in the top-left 80 x 25 cells, each code page 437 character as its
// Unicode glyph (or, without a UTF-8 locale, as the terminal's line-drawing
// character or an ASCII stand-in).  Only cells that differ from what the
// terminal already shows are written, with one refresh per update.
//
// Input is read as raw bytes from standard input and decoded here
// (terminal_keys), so every key works whatever the terminfo entry lacks.
#define NCURSES_WIDECHAR 1

#include "platform/terminal/terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <cwchar>
#include <string>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/pc/bios.h"
#include "platform/terminal/cp437.h"
#include "platform/base/clock.h"
#include "platform/pc/pc.h"
#include "platform/base/hooks.h"
#include "platform/terminal/terminal_caps.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/terminal_look.h"

namespace {

constexpr int CELLS = VIDEO_COLUMNS * VIDEO_ROWS;
// The top and bottom rows of the program's screen only ever hold the
// background: a terminal of 24 rows shows rows 0 to 23, one of 23 rows
// rows 1 to 23, and nothing of the program is lost.
constexpr int FEWEST_ROWS = VIDEO_ROWS - 2;
constexpr int KEY_QUEUE = 64;
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

// How one code page 437 character is written: a wide character, or a
// line-drawing character of the terminal (acs, the VT100 letter).
struct Glyph {
    wchar_t wide;
    char acs;
};

struct Terminal {
    bool open = false;
    bool suspended = false;
    bool input_closed = false;
    bool too_small = false;
    int first_row = 0;       // the screen row shown on the terminal's top row
    int last_row = VIDEO_ROWS - 1;
    bool alternate = true;   // the terminal has an alternate screen
    bool titles = false;     // the terminal shows a title set by the escape
    bool title_pushed = false;
    std::string title;       // the title set last, as written
    SCREEN* screen = nullptr;
    termios saved{};
    bool have_saved = false;
    int colours = 0;

    std::array<Glyph, 256> glyphs{};
    // Colour pair of each foreground / background combination, made when
    // first needed (0: not yet).
    std::array<short, 256> pairs{};
    int next_pair = 1;

    // What the terminal shows now.
    std::array<uint16_t, CELLS> shown{};
    bool shown_valid = false;
    int shown_visibility = -1;
    int shown_row = -1, shown_column = -1;

    KeyDecoder decoder;
    unsigned long long last_byte_ms = 0;
    // Keys decoded while the BIOS buffer was full.
    std::array<uint16_t, KEY_QUEUE> queue{};
    int queue_head = 0, queue_count = 0;

    // What a crash writes to give the terminal back (no allocation, no
    // curses in a signal handler).
    char restore[256] = {};
    size_t restore_length = 0;
};

Terminal term;
volatile sig_atomic_t resized = 0;

const char SMALL_NOTICE[] =
    "Het venster is te klein voor KOPEL: maak het minstens 80 kolommen breed en 23 regels hoog.";

void on_winch(int) { resized = 1; }

void write_all(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The terminal's own title comes back (from the terminal's title stack).
void pop_title() {
    if (!term.title_pushed) return;
    std::fflush(stdout);
    write_all("\033[23;0t");
    term.title_pushed = false;
}

// Terminals whose type shows the title escape in their window or tab (and
// tmux as the pane's title); any other type gets no title, so that nothing
// extra appears on its screen.
bool shows_titles(const char* type) {
    static const char* const FAMILIES[] = {"xterm", "screen", "tmux", "rxvt", "alacritty", "foot", "kitty",
                                           "vte", "gnome", "konsole", "putty", "wezterm", "st-", "iterm"};
    for (const char* family : FAMILIES)
        if (std::strncmp(type, family, std::strlen(family)) == 0) return true;
    return std::strcmp(type, "st") == 0;
}

void on_crash(int sig) {
    if (term.open && !term.suspended) {
        ssize_t ignored = write(STDOUT_FILENO, term.restore, term.restore_length);
        (void)ignored;
        if (term.have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &term.saved);
    }
    // The handler was installed to run once: the signal now takes its
    // default action.
    raise(sig);
}

// Appends a terminfo string without its padding marks ("$<5>").
void add_restore(const char* capability) {
    char* s = tigetstr(const_cast<char*>(capability));
    if (!s || s == reinterpret_cast<char*>(-1)) return;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        if (term.restore_length + 1 < sizeof term.restore) term.restore[term.restore_length++] = *p;
    }
}

void clear_whole_screen() {
    char* s = tigetstr(const_cast<char*>("clear"));
    if (s && s != reinterpret_cast<char*>(-1)) putp(s);
}

void build_glyphs(bool utf8) {
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<uint8_t>(b);
        auto wide = static_cast<wchar_t>(cp437_to_unicode(byte));
        Glyph& g = term.glyphs[static_cast<size_t>(b)];
        g = {static_cast<wchar_t>(glyph_ascii(byte)), 0};
        if (b >= 0x20 && b < 0x7F) {
            g.wide = static_cast<wchar_t>(b);
        } else if (utf8 && wcwidth(wide) == 1) {
            g.wide = wide;
        } else if (!utf8 && glyph_acs_letter(byte)) {
            g.acs = glyph_acs_letter(byte);
        } else if (!utf8 && wcwidth(wide) == 1) {
            // A non-Unicode locale that has the character (Latin-1 letters).
            char mb[MB_LEN_MAX];
            std::mbstate_t state{};
            if (std::wcrtomb(mb, wide, &state) != static_cast<size_t>(-1)) g.wide = wide;
        }
    }
}

short pair_for(const CellLook& look) {
    if (look.foreground < 0) return 0;
    size_t key = static_cast<size_t>(look.foreground * 16 + look.background);
    if (term.pairs[key]) return term.pairs[key];
    if (term.next_pair < COLOR_PAIRS && term.next_pair < 256) {
        auto pair = static_cast<short>(term.next_pair++);
        init_pair(pair, static_cast<short>(look.foreground), static_cast<short>(look.background));
        term.pairs[key] = pair;
        return pair;
    }
    // The terminal has no pair left: the nearest one made, the same
    // background first.
    for (size_t k = 0; k < term.pairs.size(); ++k)
        if (term.pairs[k] && static_cast<int>(k % 16) == look.background) return term.pairs[k];
    for (short p : term.pairs)
        if (p) return p;
    return 0;
}

void draw_cell(int row, int column, uint16_t cell) {
    auto byte = static_cast<uint8_t>(cell & 0xFF);
    CellLook look = attribute_look(static_cast<uint8_t>(cell >> 8), term.colours);
    const Glyph& g = term.glyphs[byte];
    attr_t attrs = A_NORMAL;
    if (look.bold) attrs |= A_BOLD;
    if (look.blink) attrs |= A_BLINK;
    if (look.reverse) attrs |= A_REVERSE;
    // Every cell carries the protected mark, so that curses writes a blank
    // as a blank in its colours instead of erasing it with the background
    // colour (it erases only unmarked blanks): the terminal then holds the
    // same cells however an update came about.  Terminals without protected
    // cells show nothing of the mark; on all cells it costs no extra output.
    attrs |= A_PROTECT;
    short pair = pair_for(look);
    if (g.acs) {
        mvaddch(row, column, NCURSES_ACS(g.acs) | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
        return;
    }
    wchar_t text[2] = {g.wide, 0};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(row, column, &cc);
}

void set_cursor(int visibility) {
    if (visibility == 2 && curs_set(2) != ERR) return;
    curs_set(visibility ? 1 : 0);
}

// Takes the terminal's size; too small shows the notice.  Everything is
// drawn again afterwards.
void take_size() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    term.too_small = LINES < FEWEST_ROWS || COLS < VIDEO_COLUMNS;
    term.first_row = LINES >= VIDEO_ROWS - 1 ? 0 : 1;
    term.last_row = std::min(VIDEO_ROWS, term.first_row + LINES) - 1;
    term.shown_valid = false;
    term.shown_visibility = -1;
    attrset(A_NORMAL);
    erase();
    clearok(curscr, TRUE);
    if (term.too_small) {
        curs_set(0);
        // The notice, broken between words to the width there is.
        int row = 0, column = 0;
        for (const char* word = SMALL_NOTICE; *word && row < LINES;) {
            int length = static_cast<int>(std::strcspn(word, " "));
            if (column > 0 && column + 1 + length > COLS) {
                ++row;
                column = 0;
            } else if (column > 0) {
                ++column;
            }
            if (row < LINES) mvaddnstr(row, column, word, length);
            column += length;
            word += length;
            while (*word == ' ') ++word;
        }
        refresh();
    }
}

void terminal_present(bool force) {
    if (!term.open || term.suspended) return;
    if (resized) {
        resized = 0;
        take_size();
        force = true;
    }
    if (term.too_small) return;
    if (force && term.shown_valid) {
        clearok(curscr, TRUE);
        term.shown_valid = false;
    }
    const uint16_t* cells = pc_video_memory(video_segment_of_mode(bios_get_video_mode(nullptr)));
    bool changed = false;
    for (int i = 0; i < CELLS; ++i) {
        if (term.shown_valid && cells[i] == term.shown[static_cast<size_t>(i)]) continue;
        int screen_row = i / VIDEO_COLUMNS;
        if (screen_row < term.first_row || screen_row > term.last_row) continue;
        draw_cell(screen_row - term.first_row, i % VIDEO_COLUMNS, cells[i]);
        term.shown[static_cast<size_t>(i)] = cells[i];
        changed = true;
    }
    term.shown_valid = true;

    uint8_t row = 0, column = 0, start = 0, end = 0;
    bios_get_cursor_pos(0, &row, &column, &start, &end);
    int visibility = cursor_visibility(start, end);
    if (row < term.first_row || row > term.last_row || column >= VIDEO_COLUMNS) visibility = 0;
    if (visibility != term.shown_visibility) {
        set_cursor(visibility);
        term.shown_visibility = visibility;
        changed = true;
    }
    if (visibility && (row != term.shown_row || column != term.shown_column)) changed = true;
    if (!changed) return;
    if (visibility) {
        move(row - term.first_row, column);
        term.shown_row = row;
        term.shown_column = column;
    }
    refresh();
}

void flush_queue() {
    while (term.queue_count > 0 && bios_kbd_stuff(term.queue[static_cast<size_t>(term.queue_head)])) {
        term.queue_head = (term.queue_head + 1) % KEY_QUEUE;
        --term.queue_count;
    }
}

void enqueue(const KeyList& keys) {
    for (int i = 0; i < keys.count; ++i) {
        if (term.queue_count == KEY_QUEUE) return;  // typed far ahead: dropped, as a full PC buffer does
        term.queue[static_cast<size_t>((term.queue_head + term.queue_count) % KEY_QUEUE)] =
            keys.keys[static_cast<size_t>(i)];
        ++term.queue_count;
    }
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

int terminal_read_input(int fd, int timeout_ms, uint8_t* buffer, size_t size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return 0;
    if (p.revents & POLLIN) {
        ssize_t n = read(fd, buffer, size);
        if (n > 0) return static_cast<int>(n);
        return n < 0 && (errno == EINTR || errno == EAGAIN) ? 0 : -1;
    }
    // Hung up or failed, and nothing to read: no read ran, so errno tells
    // nothing here.
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
}

namespace {

void terminal_poll_input(int timeout_ms) {
    if (!term.open || term.suspended || term.input_closed) return sleep_ms(timeout_ms);
    flush_queue();
    if (term.queue_count > 0) return;
    int wait = timeout_ms;
    if (keys_waiting(term.decoder)) {
        long long left = KEY_ESC_WAIT_MS - static_cast<long long>(host_monotonic_ms() - term.last_byte_ms);
        if (left < 0) left = 0;
        if (left < wait) wait = static_cast<int>(left);
    }
    uint8_t bytes[256];
    int n = terminal_read_input(STDIN_FILENO, wait, bytes, sizeof bytes);
    if (n > 0) {
        term.last_byte_ms = host_monotonic_ms();
        for (int i = 0; i < n; ++i) {
            KeyList keys;
            keys_feed(term.decoder, bytes[i], keys);
            enqueue(keys);
        }
    } else if (n < 0) {
        // The terminal is gone: nobody can answer any more.
        term.input_closed = true;
        platform_request_terminate();
    }
    if (keys_waiting(term.decoder) && host_monotonic_ms() - term.last_byte_ms >= KEY_ESC_WAIT_MS) {
        KeyList keys;
        keys_timeout(term.decoder, keys);
        enqueue(keys);
    }
    flush_queue();
}

void terminal_bell() {
    if (term.open && !term.suspended) beep();
}

void terminal_suspend() {
    if (!term.open || term.suspended) return;
    pop_title();
    endwin();
    std::fflush(stdout);
    term.suspended = true;
}

void terminal_resume() {
    if (!term.open || !term.suspended) return;
    term.suspended = false;
    reset_prog_mode();
    term.decoder = KeyDecoder{term.decoder.utf8, term.decoder.erase};
    resized = 0;
    take_size();
    terminal_present(true);
    if (!term.title.empty()) {
        std::string title = term.title;
        term.title.clear();
        terminal_set_title(title.c_str());
    }
}

void terminal_shutdown() {
    if (!term.open) return;
    if (!term.suspended) {
        pop_title();
        endwin();
        // A terminal without an alternate screen keeps what was drawn on
        // it: the shell gets a clear screen back instead.
        if (!term.alternate) clear_whole_screen();
    }
    std::fflush(stdout);
    if (term.have_saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &term.saved);
    term.open = false;
    term.suspended = false;
}

}  // namespace

int terminal_open(char* error, int error_size) {
    auto fail = [&](const char* message) {
        std::snprintf(error, static_cast<size_t>(error_size), "%s", message);
        return -1;
    };
    if (term.open) return 0;
    term.have_saved = tcgetattr(STDIN_FILENO, &term.saved) == 0;

    // Characters come from the user's locale; numbers keep the plain form.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    const char* type = std::getenv("TERM");
    if (!type || !*type) return fail("TERM is not set: the terminal type is unknown");
    // Looked at before anything is written: a terminal that cannot move its
    // cursor would pile every picture up on its bottom row.
    TerminalCaps caps = terminal_caps(type);
    if (!caps.known) {
        static char message[160];
        std::snprintf(message, sizeof message, "the terminal type \"%s\" is not known to this system", type);
        return fail(message);
    }
    bool can_move = caps.moves_cursor;
    term.alternate = caps.alternate;
    term.titles = shows_titles(type);
    if (!can_move) {
        static char message[320];
        std::snprintf(message, sizeof message,
                      "the terminal type \"%s\" cannot move the cursor; KOPEL needs a screen terminal "
                      "(for example TERM=xterm, linux or vt100), or --batch with /Z or /O to send or "
                      "receive without a screen",
                      type);
        return fail(message);
    }
    term.screen = newterm(nullptr, stdout, stdin);
    if (!term.screen) {
        static char message[160];
        std::snprintf(message, sizeof message, "the terminal type \"%s\" is not known to this system", type);
        return fail(message);
    }
    set_term(term.screen);
    raw();
    noecho();
    nonl();
    typeahead(-1);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    if (has_colors()) {
        start_color();
        term.colours = COLORS;
    }
    build_glyphs(utf8);

    term.decoder = KeyDecoder{};
    term.decoder.utf8 = utf8;
    if (term.have_saved && term.saved.c_cc[VERASE] == 0x08) term.decoder.erase = 0x08;

    // CAN first: it ends an escape sequence that a crash cut short.
    term.restore[0] = '\x18';
    term.restore_length = 1;
    add_restore("sgr0");
    add_restore("op");
    add_restore("cnorm");
    add_restore("rmcup");
    // Without an alternate screen the last picture would stay: clear it.
    if (!term.alternate) add_restore("clear");

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : CRASH_SIGNALS) sigaction(sig, &sa, nullptr);
    // An end of the process that passes by the orderly exit still gives
    // the terminal back.
    static bool at_exit_set = false;
    if (!at_exit_set) at_exit_set = std::atexit(terminal_shutdown) == 0;

    term.open = true;
    term.suspended = false;
    term.input_closed = false;
    term.queue_count = 0;
    take_size();
    terminal_present(true);
    return 0;
}

void terminal_set_title(const char* text) {
    if (!term.open || term.suspended || !term.titles || !text) return;
    // Only printable characters reach the terminal: a control character in
    // a file name must not end the escape early.
    std::string shown;
    bool utf8 = term.decoder.utf8;
    for (const char* c = text; *c && shown.size() < 240; ++c) {
        auto byte = static_cast<uint8_t>(*c);
        if (byte >= 0x20 && byte < 0x7F) shown += static_cast<char>(byte);
        else if (byte >= 0x80 && utf8) append_utf8(shown, cp437_to_unicode(byte));
        else shown += '?';
    }
    if (shown == term.title) return;
    term.title = shown;
    std::string bytes;
    if (!term.title_pushed) {
        // The title the terminal had is kept on its title stack.
        bytes += "\033[22;0t";
        term.title_pushed = true;
        const char pop[] = "\033[23;0t";
        static bool in_restore = false;
        if (!in_restore && term.restore_length + sizeof pop < sizeof term.restore) {
            in_restore = true;
            std::memcpy(term.restore + term.restore_length, pop, sizeof pop - 1);
            term.restore_length += sizeof pop - 1;
        }
    }
    bytes += "\033]2;" + shown + "\007";
    std::fflush(stdout);
    write_all(bytes);
}

const ConsoleBackend terminal_console = {terminal_present, terminal_poll_input, terminal_bell,
                                         terminal_suspend, terminal_resume,  terminal_shutdown};
