// The source selection dialog: what to send and where to, asked inside the
// send window and kept in the settings.
#include "transfer/source_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/host_paths.h"
#include "transfer/paths.h"
#include "transfer/settings.h"
#include "tui/alfainv2/field_editor.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/text.h"
#include "tui/window_output.h"

namespace {

constexpr const char* PLACEHOLDER = "Type <Return> voor huidige dir";
constexpr int PLACEHOLDER_LENGTH = 30;
constexpr int FIELD_END = 74;
constexpr const char* YES_NO_KEYS = "jn\r\033";

struct Position {
    int column;
    int row;
};

Position cursor_position() {
    uint32_t xy = win_getxy();
    return {static_cast<int>(xy & 0xFFFF), static_cast<int>(xy >> 16)};
}

int edit_at(Position p, char* field) {
    return line_input(p.column, p.row, FIELD_END - p.column, field, nullptr);
}

void strip_and_upper(char* field) {
    remove_char(field, ' ');
    for (char* c = field; *c; ++c) *c = char_upper(*c);
}

// What a field holds, without the blanks around it, in `typed`: false (and
// the field emptied) while it still shows the placeholder.
bool typed_text(char* field, std::string& typed) {
    if (bounded_compare(field, PLACEHOLDER, PLACEHOLDER_LENGTH) == 0) {
        field[0] = '\0';
        return false;
    }
    typed = field;
    const size_t first = typed.find_first_not_of(' ');
    const size_t last = typed.find_last_not_of(' ');
    typed = first == std::string::npos ? "" : typed.substr(first, last - first + 1);
    return true;
}

// The source field: a host path of this computer, as the launcher takes
// one ("~/project/", "/home/jan/brieven/", "docs/"), becomes the DOS path
// of a drive, a new drive mounted where needed; anything else settles as a
// directory field.  0, or -1 when the host path leads nowhere (the field
// then keeps what was typed).
int settle_source(char* field) {
    std::string typed;
    if (!typed_text(field, typed)) return 0;
    if (!host_path_typed(typed)) {
        strip_and_upper(field);
        return 0;
    }
    std::string dos, why;
    if (host_path_to_dos(typed, dos, why) != 0 || dos.size() >= PATH_SIZE) {
        std::snprintf(field, PATH_SIZE, "%s", typed.c_str());
        return -1;
    }
    // A directory field names the directory without its closing backslash,
    // except a drive's root.
    if (dos.size() > 3 && dos.back() == '\\') dos.pop_back();
    std::snprintf(field, PATH_SIZE, "%s", dos.c_str());
    for (char* c = field; *c; ++c) *c = char_upper(*c);
    return 0;
}

// The target field: a directory on the receiving computer, which a host
// path of this one cannot name.  A relative path typed with slashes, as on
// the command line ("doel/sub/"), takes backslashes ("DOEL\SUB\"); an
// absolute host path ("/home/jan/in/", "~/in/") is refused: -1, the field
// keeping what was typed.  Else 0.
int settle_target(char* field) {
    std::string typed;
    if (!typed_text(field, typed)) return 0;
    if (host_path_typed(typed)) {
        if (host_path_absolute(typed)) {
            std::snprintf(field, PATH_SIZE, "%s", typed.c_str());
            return -1;
        }
        for (char* c = field; *c; ++c)
            if (*c == '/') *c = '\\';
    }
    strip_and_upper(field);
    return 0;
}

// A yes/no question on a new line; -1 for Esc, else 1 for "j", 0 otherwise.
int ask_yes_no(const char* question, bool default_yes) {
    win_printf("\r\n\n  ");
    Position p = cursor_position();
    int16_t answer = ask_key(p.column, p.row, question, default_yes ? 'j' : 'n', YES_NO_KEYS, 0);
    if (answer == KEY_ESC) return -1;
    return answer == 'j' ? 1 : 0;
}

}  // namespace

int source_dialog(TransferSettings& s) {
    win_printf("  Van welke dir moet er gecopieerd worden? ");
    Position source_at = cursor_position();
    for (;;) {
        if (s.source_dir[0] == '\0') std::strcpy(s.source_dir, PLACEHOLDER);
        if (edit_at(source_at, s.source_dir) == KEY_ESC) return -1;
        int typed = settle_source(s.source_dir);
        if (typed == 0 && (s.source_dir[0] == '\0' || is_directory(s.source_dir))) break;
        char message[200];
        std::snprintf(message, sizeof message, "  Bron-directory \"%s\" bestaat niet\r\n  Type <Return> ",
                      s.source_dir);
        ask_key(0, 10, message, ' ', "\r\033", 1);
    }

    win_printf("\r\n\n  Filenaam (\"?\" en \"*\" mogen gebruikt worden)? ");
    if (s.pattern[0] == '\0') std::strcpy(s.pattern, "*.*");
    if (edit_at(cursor_position(), s.pattern) == KEY_ESC) return -1;
    remove_char(s.pattern, ' ');
    if (s.pattern[0] == '\0') std::strcpy(s.pattern, "*.*");
    strip_and_upper(s.pattern);

    win_printf("\r\n\n  Naar welke dir moet er gecopieerd worden? ");
    Position target_at = cursor_position();
    for (;;) {
        if (s.target_dir[0] == '\0') std::strcpy(s.target_dir, PLACEHOLDER);
        if (edit_at(target_at, s.target_dir) == KEY_ESC) return -1;
        if (settle_target(s.target_dir) == 0) break;
        char message[200];
        std::snprintf(message, sizeof message,
                      "  \"%s\" is een pad van deze computer; geef de dir\r\n"
                      "  zoals de ontvanger hem kent (SUB\\, \\SUB\\, C:\\SUB\\). Type <Return> ",
                      s.target_dir);
        ask_key(0, 10, message, ' ', "\r\033", 1);
    }

    std::strcpy(s.target_name, s.pattern);
    if (!has_wildcards(s.pattern)) {
        win_printf("\r\n\n  Toekomstige filenaam? ");
        if (edit_at(cursor_position(), s.target_name) == KEY_ESC) return -1;
        strip_and_upper(s.target_name);
    } else if (s.copy_hidden == 1) {
        int answer = ask_yes_no("\"Hidden\" files meecopi\x89" "ren (j/n)? ", true);
        if (answer < 0) return -1;
        s.copy_hidden = static_cast<int16_t>(answer);
    }

    if (std::strcmp(s.pattern, "*.*") == 0) {
        int answer = ask_yes_no("Subdirectories meecopi\x89" "ren (j/n)? ", s.copy_subdirs == 1);
        if (answer < 0) return -1;
        s.copy_subdirs = static_cast<int16_t>(answer);
    }

    if (s.copy_subdirs == 1) {
        int answer = ask_yes_no("Bevestiging bij aanmaken dir (j/n)? ", s.confirm_dirs == 1);
        if (answer < 0) return -1;
        s.confirm_dirs = static_cast<int16_t>(answer);
    }
    return 0;
}
