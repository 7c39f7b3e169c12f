// The command line: options and path arguments into the settings.
#include "control/command_line.h"

#include <cstring>

#include "control/startup.h"
#include "platform/host/program_options.h"
#include "transfer/paths.h"
#include "tui/text.h"

namespace {

// Copies at most size - 1 characters and always terminates.
void copy_bounded(char* out, const char* in, size_t size) {
    // Needs a size of at least 1, because size - 1 is the last index and takes the terminator.
    size_t n = std::strlen(in);
    if (n >= size) n = size - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// Each mode option also sets auto_start, so that kopel_main skips the menu on its first round.
// When several modes are named the last one wins, while the flag options add up.
void apply_option(const ProgramOption& option, const char* argument, TransferSettings& s) {
    switch (option.kind) {
    case OPTION_SEND: s.mode = RUN_SEND; s.auto_start = 1; break;
    case OPTION_RECEIVE: s.mode = RUN_RECEIVE; s.auto_start = 1; break;
    case OPTION_CABLE_TEST: s.mode = RUN_TEST; s.auto_start = 1; break;
    case OPTION_HELP: s.mode = RUN_HELP; s.auto_start = 1; break;
    case OPTION_HIDDEN: s.copy_hidden = 1; break;
    case OPTION_SUBDIRS: s.copy_subdirs = 1; break;
    case OPTION_CONFIRM: s.confirm_dirs = 1; break;
    case OPTION_WAIT: {
        const char* value = program_option_value(argument);
        int16_t n = value ? parse_number(value) : 0;
        // A missing value and a value of 0 both end up as 5.
        if (n == 0) n = 5;
        // Worked in 32 bits because the product outgrows 16: 5 * 182000 = 910000, which gives 910
        // ticks.
        int32_t product = static_cast<int32_t>(n) * 182000;
        s.wait_ticks = static_cast<int16_t>(static_cast<uint16_t>(product / 1000));
        break;
    }
    }
}

}  // namespace

// Only changes what the arguments name, so s must hold its defaults beforehand, as
// settings_from_command_line sees to.
void parse_command_line(int argc, char** argv, TransferSettings& s) {
    bool first_path = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Options may stand before, between or after the paths, since they leave first_path alone.
        if (const ProgramOption* option = program_option_find(arg)) {
            apply_option(*option, arg, s);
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
            // The source came first, so its pattern is already settled here, "*.*" included.
            if (s.target_name[0] == '\0') std::strcpy(s.target_name, s.pattern);
        }
    }
}
