// What the program takes from its host besides the DOS and BIOS services:
// the environment, the heap, child programs and the end of the process.
// (The clock and the service point's hooks, which every service needs, are
// in platform/base/.)
#pragma once

#include <cstddef>

// ---- Environment ----------------------------------------------------------
const char* env_get(const char* name);
// Puts "NAME=value" into the environment.  The text itself stays in use
// until it is replaced, so it must outlive its time in force.  0 or -1.
int env_put(const char* entry);
// Removes a variable.
void env_remove(const char* name);

// ---- Heap -----------------------------------------------------------------
void* mem_alloc(size_t bytes);
void mem_free(void* block);

// ---- Child programs -------------------------------------------------------
// Starts a program with no arguments, searched along PATH when the name has
// no directory, hands it the terminal and waits for its end.  The name
// "COMMAND.COM" stands for the user's shell ($SHELL, else /bin/sh).
// Returns the child's exit status, or -1 when it could not be started.
int host_run_program(const char* name);

// ---- End of the process ---------------------------------------------------
// Gives the terminal and the ports back, tells of drives lost, and ends
// the process with the exit code.
[[noreturn]] void host_exit(int code);
