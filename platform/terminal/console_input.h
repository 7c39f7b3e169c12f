// Direct console input as DOS function 06h (DL = 0xFFh) gives it: a key
// already typed, taken from the BIOS type-ahead buffer without waiting and
// without going through any keyboard layer above the BIOS.
#pragma once

// -1 when no character waits, else the character byte.  A key without a
// character (function keys, arrows) gives 0 first and its scan code on the
// next call.
int dos_direct_console_input();
