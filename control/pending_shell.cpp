// Placeholder shell escape until its Part lands.
#include "control/shell_escape.h"

// Reports the task shell as absent: the handle stays -1, presence is 0 and the service calls fail.
int16_t wpshell_handle = -1;
int16_t shell_hotkey(uint16_t) { return 0; }
void dos_shell() {}
void wpshell_switch() {}
int wpshell_present() { return 0; }
int16_t wpshell_call_50() { return -1; }
int16_t wpshell_call_51() { return -1; }
int16_t wpshell_call_55() { return -1; }
int16_t wpshell_call_57() { return -1; }
