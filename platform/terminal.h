// The user's terminal as screen and keyboard, through ncursesw.
#pragma once

#include "platform/backend.h"

// Takes the terminal.  0, or -1 with a message in error.
int terminal_open(char* error, int error_size);
extern const ConsoleBackend terminal_console;
