// The user's terminal as screen and keyboard, through ncursesw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/backend.h"

// Takes the terminal.  0, or -1 with a message in error.
int terminal_open(char* error, int error_size);
// The console on the terminal taken by terminal_open.
extern const ConsoleBackend terminal_console;
// Puts a text (code page 437) into the terminal's window or tab title; the
// title from before comes back when the terminal is given back (and while a
// shell has it).  Does nothing without a terminal or on a type that shows no
// title.
void terminal_set_title(const char* text);
// Waits up to timeout_ms for input on fd and reads what came, at most
// size bytes.  The count read; 0 when nothing came (or a signal came
// first); -1 when the input is gone: its end reached, or hung up or failed
// with nothing left to read.
int terminal_read_input(int fd, int timeout_ms, uint8_t* buffer, size_t size);
