// The help screens: the help mode and the F3 hot-key handler.
#pragma once

#include <cstdint>

// Shows the help pages one after the other until Esc or the last (a second
// call while they show does nothing).  Returns 0, so that F3 is swallowed.
int16_t show_help(uint16_t key);
