// What a terminal type can do, looked up in terminfo before the terminal is
// taken.
#pragma once

struct TerminalCaps {
    bool known = false;       // the type is in terminfo
    bool moves_cursor = false;
    bool alternate = false;   // has an alternate screen
};

// Looks up the terminal type for the terminal on standard output; nothing
// is written to it.
TerminalCaps terminal_caps(const char* type);
