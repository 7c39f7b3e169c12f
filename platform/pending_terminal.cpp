// Placeholder terminal until the ncursesw console lands.
#include <cstdio>

#include "platform/terminal.h"

int terminal_open(char* error, int error_size) {
    std::snprintf(error, static_cast<size_t>(error_size), "the terminal console is not available");
    return -1;
}
const ConsoleBackend terminal_console = memory_console;
