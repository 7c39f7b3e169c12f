// The field editor: a one-line text input field in the current window.
#pragma once

#include <cstdint>

// The widest field, in characters.
constexpr int FIELD_MAX_WIDTH = 79;

// A field being edited.  Positions count from 1.
struct FieldState {
    char text[FIELD_MAX_WIDTH + 1];
    int16_t cursor;       // the position of the cursor in the text
    int16_t length;       // the characters of the text
    int16_t started;      // editing has begun (the first key replaces the text unless it moves)
    int16_t overwrite;    // typing replaces the character at the cursor (else inserts)
    int16_t width;        // the width of the field
    uint16_t edit_attr;   // the field's attribute while it is edited
    uint16_t final_attr;  // and afterwards
};

// field_edit ending at the characters of ending_chars (Return and Esc when
// nullptr).  Returns the key that ended it, or -1 for a bad width.
int line_input(int column, int row, int width, char* buffer, const char* ending_chars);
// Edits the buffer in a field of the width at column, row until one of the
// ending keys (a list ended by 0); the buffer takes the text, trailing
// blanks removed.  Returns the key that ended it, or -1 for a bad width.
int field_edit(int column, int row, int width, char* buffer, const uint16_t* ending_keys);
// Waits for a key with the cursor on (its shape telling insert from
// overwrite); returns it.
uint16_t field_get_key(FieldState& f);
// Carries out one editing key on the field (moving, deleting, typing).
void field_handle_key(uint16_t key, FieldState& f);
// Writes the field's text, padded to its width, at column, row.
void field_redraw(int column, int row, const FieldState& f);
