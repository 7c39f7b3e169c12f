// The command line: options and path arguments into the settings.
#include "control/command_line.h"

#include <cstring>

#include "control/startup.h"
#include "transfer/paths.h"
#include "tui/text.h"

namespace {

struct OptionEntry {
    const char* keyword;
    const char* short_form;
};

// Tested in this order; the first match wins.
constexpr OptionEntry FLAG_OPTIONS[] = {
    {"ZEND", "Z"},   {"ONTVANG", "O"}, {"TEST", "T"},        {"HELP", "H"},
    {"HIDDEN", "HI"}, {"SUBDIR", "S"},  {"BEVESTIGING", "B"},
};

// Copies at most size - 1 characters and always terminates.
void copy_bounded(char* out, const char* in, size_t size) {
    size_t n = std::strlen(in);
    if (n >= size) n = size - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

void apply_flag(int index, TransferSettings& s) {
    switch (index) {
    case 0: s.mode = RUN_SEND; s.auto_start = 1; break;
    case 1: s.mode = RUN_RECEIVE; s.auto_start = 1; break;
    case 2: s.mode = RUN_TEST; s.auto_start = 1; break;
    case 3: s.mode = RUN_HELP; s.auto_start = 1; break;
    case 4: s.copy_hidden = 1; break;
    case 5: s.copy_subdirs = 1; break;
    case 6: s.confirm_dirs = 1; break;
    default: break;
    }
}

}  // namespace

int match_option(const char* argument, const char* short_form, const char* keyword, int16_t* value) {
    if (value) *value = 0;
    if (argument[0] != '/' && argument[0] != '-') return 0;
    // The working copy is as long as a path.  A longer option cannot be
    // any keyword (the longest has 11 characters), so it matches none.
    const char* rest = argument + 1;
    const char* colon = std::strchr(rest, ':');
    size_t option_length = colon ? static_cast<size_t>(colon - rest) : std::strlen(rest);
    if (colon && value) *value = parse_number(colon + 1);
    if (option_length > PATH_SIZE - 1) return 0;
    char copy[PATH_SIZE];
    std::memcpy(copy, rest, option_length);
    copy[option_length] = '\0';
    for (char* c = copy; *c; ++c) *c = char_upper(*c);
    int copy_length = static_cast<int>(option_length);
    return bounded_compare(copy, short_form, static_cast<int>(std::strlen(short_form))) == 0 &&
                   bounded_compare(copy, keyword, copy_length) == 0
               ? 1
               : 0;
}

void parse_command_line(int argc, char** argv, TransferSettings& s) {
    bool first_path = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool matched = false;
        for (int k = 0; k < 7 && !matched; ++k) {
            if (match_option(arg, FLAG_OPTIONS[k].short_form, FLAG_OPTIONS[k].keyword, nullptr)) {
                apply_flag(k, s);
                matched = true;
            }
        }
        if (matched) continue;
        int16_t n = 0;
        if (match_option(arg, "W", "WACHT", &n)) {
            if (n == 0) n = 5;
            int32_t product = static_cast<int32_t>(n) * 182000;
            s.wait_ticks = static_cast<int16_t>(static_cast<uint16_t>(product / 1000));
            continue;
        }
        // A path argument.  One longer than a settings field is cut there;
        // the path functions never see more.
        char path[PATH_SIZE];
        copy_bounded(path, arg, sizeof path);
        if (first_path) {
            first_path = false;
            path_split(path, s.source_dir, s.pattern);
            if (s.pattern[0] == '\0' || bounded_compare(s.pattern, "/QS", 3) == 0)
                std::strcpy(s.pattern, "*.*");
        } else {
            path_split(path, s.target_dir, s.target_name);
            if (s.target_name[0] == '\0') std::strcpy(s.target_name, s.pattern);
        }
    }
}
