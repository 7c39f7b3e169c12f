// The command line: options and path arguments into the settings.
#pragma once

#include <cstdint>

#include "tui/text.h"   // parse_number, which an option's value is read with

struct TransferSettings;

// Reads the options (those of PROGRAM_OPTIONS: / or -, any case, shortened
// down to the short form) and the paths into the settings: the first other
// argument is the source, every later one the target.
void parse_command_line(int argc, char** argv, TransferSettings& s);
