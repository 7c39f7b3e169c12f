// The platform's test double: a memory screen, scripted keys, manual ticks,
// scratch drives and a stand-in for a resident task shell.  Every part of
// the program is tested in-process on it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/backend.h"

// Puts the whole platform into a fresh state: memory screen in mode 3 with
// blanks, empty type-ahead buffer and script, manual ticks, interrupts
// enabled, the BIOS tick vector, the empty bus, no drives, no resident
// shell, no failing allocations, no exit hook, tones cleared; the scratch
// drives this process made are removed.
void test_platform_reset();

// ---- Keys -----------------------------------------------------------------
// Appends key words to the script.  A character key is its character code,
// or the full BIOS word (scan code high) where a test needs it; a key
// without a character is its scan code times 256.
void test_keys_type(std::initializer_list<uint16_t> keys);
// Appends each byte of a text as a character key.
void test_keys_type_text(const char* text);
// The keys of the script not yet typed.
int test_keys_pending();
// Called whenever the program polls an empty keyboard with an empty script;
// the callback may type keys.  Without one, a program that keeps polling an
// empty script is stopped with a message after many polls.
void test_keys_on_idle(void (*callback)());
// Num Lock state that INT 16h 02h reports (on by default).
void test_set_numlock(bool on);

// ---- Ticks ----------------------------------------------------------------
// Delivers n timer ticks now (or as soon as interrupts are enabled).
void test_ticks_advance(unsigned n);
// Delivers one tick every `every` calls of the platform's service point
// (0 turns it off), so waits on a count-down end in tests.
void test_ticks_auto(unsigned every);

// ---- Screen ---------------------------------------------------------------
// The cell (character low, attribute high) at column x, row y of the
// screen of the current mode.
uint16_t test_screen_cell(int x, int y);
// One row of the screen (segment of the current mode) as UTF-8.
std::string test_screen_row(int y);
// The 25 rows, each followed by "\n".
std::string test_screen_text();
// Cursor as BIOS function 03h gives it, and whether its shape hides it
// (as on the terminal: see cursor_visibility).
int test_cursor_column();
int test_cursor_row();
bool test_cursor_hidden();

// ---- Resident task shell (INT 1Ah, signature "SHELL001") --------------------
struct WpShellScript {
    uint8_t ah_50 = 0, al_50 = 3;     // answer to 50h
    uint8_t ah_51 = 0;                // answer to 51h
    uint8_t ah_57 = 0, al_57 = 0;     // answer to 57h
    // Answers to successive 55h calls; the last one repeats.
    uint8_t ah_55[8] = {1};
    int ah_55_count = 1;
};
// Installs the stand-in with its answers at the vector of INT 1Ah.
void test_wpshell_install(const WpShellScript& script);
// How often each service number was called, and the AL of the last call.
int test_wpshell_calls(uint8_t service);
uint8_t test_wpshell_last_al(uint8_t service);

// ---- Process end and heap ---------------------------------------------------
// Called by host_exit before the process ends (for example to print state
// that a death test matches).
void test_set_exit_hook(void (*hook)(int code));
// The next `after` allocations succeed, every later one fails (-1: never).
void test_mem_fail_after(int after);

// ---- Drives ---------------------------------------------------------------
// Makes a fresh scratch directory (kopel-drive-* in the temporary
// directory), mounts it as the drive and makes that the current drive.
// Returns its host path.  It is removed with all it holds at the next
// test_platform_reset or when the process that made it ends.
std::string test_scratch_drive(char letter);
// Removes the host path with all it holds, following no link and making
// read-only directories writable on the way.
void test_remove_tree(const std::string& path);

// ---- Time -------------------------------------------------------------------
// Lets ms milliseconds pass, without waiting, for the DOS file services'
// judgement whether a directory changed just now (until the next reset).
void test_time_passes(unsigned ms);
