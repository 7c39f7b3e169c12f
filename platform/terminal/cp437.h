// Code page 437, the PC character set, and Unicode.
#pragma once

#include <cstdint>
#include <string>

// The Unicode code point that the PC shows for a byte (the glyphs of the
// display, so 0x01 is a smiling face and 0x7F a house).
char32_t cp437_to_unicode(uint8_t byte);
// The byte for a code point, or -1 when code page 437 has none.  Control
// code points 0x00-0x1F and 0x7F map to themselves.
int unicode_to_cp437(char32_t code_point);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);
// A code page 437 text as UTF-8.
std::string cp437_to_utf8(const char* text);
