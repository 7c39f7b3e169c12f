// Small text helpers: ASCII letter case, items of a comma-separated list, a
// number in text and a bounded comparison.  Nothing here depends on any
// other part of the program.
#pragma once

#include <cstdint>

// The upper-case form of an ASCII letter; any other character as it is.
char char_upper(char c);
// The lower-case form of an ASCII letter; any other character as it is.
char char_lower(char c);
// 1 for an ASCII capital A-Z, else 0.
int is_upper(char c);
// 1 for an ASCII small letter a-z, else 0.
int is_lower(char c);
// The index of the first c in s, or -1 (also for c = NUL).
int char_index(const char* s, char c);
// Removes every c from s in place; returns s.
char* remove_char(char* s, char c);
// Copies item n (from 0) of the comma-separated list into out, empty when
// the list has fewer items; returns out (it must hold the whole list).
char* list_item(int n, const char* list, char* out);
// The number at the start of text (blanks, tabs and one '-' allowed before
// the digits), wrapping in 16 bits; 0 where no digit comes.
int16_t parse_number(const char* text);
// Compares at most n characters as strncmp does, the characters taken as
// signed: -1, 0 or 1.
int bounded_compare(const char* a, const char* b, int n);
