// Prompts and message boxes: the dialogue helpers every mode uses.
#pragma once

#include <cstddef>
#include <cstdint>

// The user's decisions after a failure.
// The error dialog: its question after the message, the room it has in
// all, and so the most characters of a message it shows (212).
inline constexpr char ERROR_DIALOG_SUFFIX[] = "\r\n  Afbreken, Opnieuw of Doorgaan (A, O, D)? ";
inline constexpr size_t ERROR_DIALOG_BUFFER = 258;
inline constexpr size_t ERROR_DIALOG_MESSAGE_ROOM = ERROR_DIALOG_BUFFER - 1 - (sizeof ERROR_DIALOG_SUFFIX - 1);

constexpr int16_t DECIDE_CONTINUE = 1;   // "Doorgaan": on with the next item
constexpr int16_t DECIDE_RETRY = 2;      // "Opnieuw": try the item again (also: go on after a link failure)
constexpr int16_t DECIDE_ABORT = 3;      // "Afbreken": back to the main menu

// Questions without a person to answer them (on: every question keeps
// its default key at once) and back again.
void prompts_set_unattended(bool on);
// A screen that no one sees (on: a batch or headless run): the lines a
// transfer keeps up to date as it goes, its status and progress (and the
// terminal's title), are not drawn and cost nothing.  Off by default.
void prompts_set_unseen(bool on);
bool prompts_unseen();
// The end of the program when a window cannot be opened, after the error
// box has told it; installed by the program (nullptr: end with status 1).
void prompts_on_window_failure(void (*end_program)());

// Shows the prompt at column, row of the current window and waits for one of
// the allowed keys (Return and blank take the default); returns the key,
// the prompt erased afterwards when clear is 1.
int16_t ask_key(int column, int row, const char* prompt, char default_key,
                const char* allowed, int clear);
// A message that must be read: the keys typed before it came are dropped
// (their hot keys still act), then it waits at column, row for Return, the
// blank or Esc, as ask_key with the blank as default, and is erased.
// Returns the key (the blank for Return).
int16_t acknowledge(int column, int row, const char* message);
// Opens a framed window with its inner area at column, row; returns its
// handle (a window that cannot be opened ends the program).
int open_window(int column, int row, int width, int height, const char* title);
// Message boxes titled " Melding ", " Waarschuwing " and " Fout "; return the key.
int16_t note_box(const char* message, char default_key, const char* allowed);
int16_t warning_box(const char* message, char default_key, const char* allowed);
int16_t error_box(const char* message, char default_key, const char* allowed);
// The abort/retry/continue question under the message; returns
// DECIDE_ABORT, _RETRY or _CONTINUE.
int16_t error_dialog(const char* message);
// The question after an Esc of the link: back to the main menu?
// DECIDE_ABORT for "j", else DECIDE_RETRY (go on).
int16_t back_to_menu_prompt();
// Clears the window and shows the Esc hint on row 0.
void show_esc_hint();
// The progress line on row 4: bytes, and the retries when they changed;
// nothing on a screen unseen.
void show_progress(uint32_t bytes, uint16_t retries);
// The status line on row 3 ("Ontvang file ..."): format with one %s for the
// path, kept within its row (the path's beginning gives way to "...");
// nothing on a screen unseen.
void show_status(const char* format, const char* path);
// Writes blanks up to the end of the cursor's row.
void clear_to_eol();
// The turning star of a wait, count times.
void show_twirl(int count);
