// Placeholder dialogue helpers and help until their Parts land.
#include "control/help.h"
#include "control/prompts.h"

// Answers every dialogue call at once, with no input or output: the key prompts and boxes give 27
// (Esc), and error_dialog gives DECIDE_ABORT.
int16_t ask_key(int, int, const char*, char, const char*, int) { return 27; }
int open_window(int, int, int, int, const char*) { return 1; }
int16_t note_box(const char*, char, const char*) { return 27; }
int16_t warning_box(const char*, char, const char*) { return 27; }
int16_t error_box(const char*, char, const char*) { return 27; }
int16_t error_dialog(const char*) { return DECIDE_ABORT; }
// The same number as DECIDE_ABORT, written as a literal.
int16_t link_error_prompt(int16_t) { return 3; }
void show_esc_hint() {}
void show_progress(uint32_t, uint16_t) {}
void clear_to_eol() {}
void show_twirl(int) {}
int16_t show_help(uint16_t) { return 0; }
