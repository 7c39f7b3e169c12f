// The command line: options and path arguments into the settings.
#pragma once

#include <cstdint>

#include "tui/text.h"   // parse_number and bounded_compare, which options are read with

struct TransferSettings;

void parse_command_line(int argc, char** argv, TransferSettings& s);
// 1 when the argument is the option (short form .. keyword); fills *value
// from a ":n" suffix when value is given.
int match_option(const char* argument, const char* short_form, const char* keyword, int16_t* value);
