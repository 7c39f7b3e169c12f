// The shell escape (Ctrl-F1) and the interface to the WP-SHELL task shell.
#pragma once

#include <cstdint>

// The Ctrl-F1 hot-key handler: asks, then goes to WP-SHELL when it is
// present, else to a DOS shell.  Returns 0; a press while one runs is ignored.
int16_t shell_hotkey(uint16_t key);
// Runs the command shell (COMSPEC) with the ports and the tick handed back,
// its PROMPT telling how to come back; the screen, the directory and the
// PROMPT are restored afterwards.
void dos_shell();
// Switches to the task shell (service 51h) with the ports and the tick
// handed back; ends the program when the shell answers so.
void wpshell_switch();
// 1 when WP-SHELL's signature stands behind the INT 1Ah vector, else 0.
int wpshell_present();
// Service 50h: obtains wpshell_handle.  0 when the shell granted it, else -1.
int16_t wpshell_call_50();
// Service 51h, switching away: the shell's answer (see
// wpshell_ends_program), or -1 without a handle or when it refused.
int16_t wpshell_call_51();
// Service 55h: 1 once the shell lets the program end, 0 while it does not,
// -1 without a handle.
int16_t wpshell_call_55();
// Service 57h: 1 when the shell wants the start-up reserve set aside, 0 for
// nothing to do, -1 without a handle or on an error.
int16_t wpshell_call_57();
// True for an answer of service 51h that tells the program to end (2 or 3).
inline bool wpshell_ends_program(int16_t answer) { return answer == 2 || answer == 3; }
// The handle from service 50h, -1 while none was obtained.
extern int16_t wpshell_handle;
