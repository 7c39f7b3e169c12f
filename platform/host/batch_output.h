// What the batch mode takes from the host: its log lines on standard error
// and the number of the signal that asked for the end.
#pragma once

// In a line, before its last field: that field is the host's own bytes (a
// host path, UTF-8 as the user's names are), written as they are, not
// taken for code page 437; control characters in it become "?".
constexpr const char BATCH_HOST_FIELD[] = "\x01";
// Writes one log line (code page 437 text, no line end) to standard error
// as UTF-8 with a line end, at once; or hands it to the sink set below
// (without the BATCH_HOST_FIELD mark).
void batch_output_line(const char* line);
// The same on standard output: the lines of a listing (--dry-run).
// A log line written while a live line stands takes the live line's place.
void batch_output_listing_line(const char* line);
// Writes text (code page 437) as the live line on standard error: "\r",
// the text, blanks over the rest of the one before, no line end, so that
// each call rewrites the one line in place; a sink gets it with a leading
// "\r".
void batch_output_live(const char* text);
// True when standard error is a terminal.
bool batch_output_on_terminal();
// True when this program is in the foreground of the terminal on standard
// error (not a job started with "&" beside another).
bool batch_output_in_foreground();
// The width of the terminal on standard error in columns (80 where it does
// not tell).
int batch_output_columns();
// Tests: every line, of the log and of a listing, goes to the sink instead
// (nullptr: standard error and output again).
void batch_output_set_sink(void (*sink)(const char* line));
// Remembers the signal that asked for the end (safe inside a signal handler).
void batch_output_note_signal(int signal_number);
// The signal remembered, or 0 when none came; the remembered one is cleared
// when clear is set.
int batch_output_signal(bool clear = false);
