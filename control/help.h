// The help screens: the help mode and the F3 hot-key handler.
#pragma once

#include <cstdint>

int16_t show_help(uint16_t key);
