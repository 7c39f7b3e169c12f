// The user's terminal as screen and keyboard, through ncursesw.
#pragma once

#include "platform/backend.h"

// Takes the terminal.  0, or -1 with a message in error.
int terminal_open(char* error, int error_size);
extern const ConsoleBackend terminal_console;
// Puts a text (code page 437) into the terminal's window or tab title; the
// title from before comes back when the terminal is given back (and while a
// shell has it).  Does nothing without a terminal or on a type that shows no
// title.
void terminal_set_title(const char* text);
