// Prompts and message boxes: the dialogue helpers every mode uses.
#pragma once

#include <cstdint>

// Declares the dialogue calls shared by the modes, and the decision values with which error_dialog
// answers.
constexpr int16_t DECIDE_CONTINUE = 1;
constexpr int16_t DECIDE_RETRY = 2;
constexpr int16_t DECIDE_ABORT = 3;

// The allowed keys form one string: "\r\033" names Return and Esc.
int16_t ask_key(int column, int row, const char* prompt, char default_key,
                const char* allowed, int clear);
int open_window(int column, int row, int width, int height, const char* title);
int16_t note_box(const char* message, char default_key, const char* allowed);
int16_t warning_box(const char* message, char default_key, const char* allowed);
int16_t error_box(const char* message, char default_key, const char* allowed);
// Answers with a DECIDE_ value, not with a key as note_box does.
int16_t error_dialog(const char* message);
int16_t link_error_prompt(int16_t code);
void show_esc_hint();
void show_progress(uint32_t bytes, uint16_t retries);
void clear_to_eol();
void show_twirl(int count);
