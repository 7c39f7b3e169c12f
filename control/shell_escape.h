// The shell escape (Ctrl-F1) and the interface to the WP-SHELL task shell.
#pragma once

#include <cstdint>

int16_t shell_hotkey(uint16_t key);
void dos_shell();
void wpshell_switch();
int wpshell_present();
int16_t wpshell_call_50();
int16_t wpshell_call_51();
int16_t wpshell_call_55();
int16_t wpshell_call_57();
// The handle from service 50h, -1 while none was obtained.
extern int16_t wpshell_handle;
