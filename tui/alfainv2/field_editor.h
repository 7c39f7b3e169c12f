// The field editor: a one-line text input field in the current window.
#pragma once

#include <cstdint>

// The widest field, in characters.
constexpr int FIELD_MAX_WIDTH = 79;

struct FieldState {
    char text[FIELD_MAX_WIDTH + 1];
    int16_t cursor;
    int16_t length;
    int16_t started;
    int16_t overwrite;
    int16_t width;
    uint16_t edit_attr;
    uint16_t final_attr;
};

int line_input(int column, int row, int width, char* buffer, const char* ending_chars);
int field_edit(int column, int row, int width, char* buffer, const uint16_t* ending_keys);
uint16_t field_get_key(FieldState& f);
void field_handle_key(uint16_t key, FieldState& f);
void field_redraw(int column, int row, const FieldState& f);
