// The formatter: printf's conversions (flags - + blank # 0, width and
// precision, also as *, sizes h and l; d i u o x X p c s n %) written one
// character at a time to a sink.  A lone % at the end and an unknown
// conversion are written as they stand.
#pragma once

#include <cstdarg>

// Takes one character of the text, as an unsigned char value.
using FormatPut = void (*)(int ch);

// Formats the arguments by the format into put; returns the number of
// characters put.
int format_into(FormatPut put, const char* format, va_list ap);
