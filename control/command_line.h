// The command line: options and path arguments into the settings.
#pragma once

#include <cstdint>

#include "tui/text.h"   // parse_number and bounded_compare, which options are read with

struct TransferSettings;

// Reads the options (/ or -, any case, shortened down to the short form)
// and the paths into the settings: the first other argument is the source,
// every later one the target.
void parse_command_line(int argc, char** argv, TransferSettings& s);
// 1 when the argument is the option (short form .. keyword), else 0; fills
// *value from a ":n" suffix when value is given (0 without one).
int match_option(const char* argument, const char* short_form, const char* keyword, int16_t* value);
