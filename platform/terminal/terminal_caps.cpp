// What a terminal type can do, looked up in terminfo before the terminal is
// taken.
#include "platform/terminal/terminal_caps.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace {

bool has_string(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    return s && s != reinterpret_cast<char*>(-1) && *s;
}

}  // namespace

TerminalCaps terminal_caps(const char* type) {
    TerminalCaps caps;
    int error = 0;
    TERMINAL* before = cur_term;
    if (setupterm(const_cast<char*>(type), STDOUT_FILENO, &error) != OK) return caps;
    caps.known = true;
    caps.moves_cursor = has_string("cup");
    caps.alternate = has_string("smcup");
    TERMINAL* looked_up = set_curterm(before);
    if (looked_up) del_curterm(looked_up);
    return caps;
}
