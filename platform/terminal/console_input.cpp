// DOS function 06h over the BIOS type-ahead buffer.
#include "platform/terminal/console_input.h"

#include "platform/pc/bios.h"

namespace {
// Scan code owed to the next call; -1 when none is.
int pending_scan = -1;
}

int dos_direct_console_input() {
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    if (!bios_kbd_ready()) return -1;
    uint16_t key = bios_kbd_read();
    int ch = key & 0xFF;
    // F1 is 0x3B00: this call returns 0, the next 0x3B.
    if (ch == 0) pending_scan = key >> 8;
    return ch;
}
