// Placeholder end of the window system until the window manager lands.
#include "platform/host.h"
#include "tui/window.h"

void win_exit_program(int code) { host_exit(code); }
