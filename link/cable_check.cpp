// Recognising the PLIP cable by the other side's strobe at rest.
#include "link/cable_check.h"

#include <cstdio>

#include "link/connection.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "link/trace.h"
#include "tui/prompts.h"
#include "tui/window_output.h"

// Callers gather status reads in a StrobeAtRest, and the verdict comes from its two counts alone.
// The connection code passes them to cable_check_refuses, which keeps the window row and the log
// in step with the verdict; the cable test asks for the verdict only and leaves `shown` untouched.
const char CABLE_DATA4_TEXT[] = "PLIP-kabel: verplaats in beide stekkers de draad van pen 6 naar pen 1";
const char CABLE_DATA4_REPORT[] =
    "a PLIP cable: the other side's Busy (pin 11) follows its Data 4 (pin 6), not its Strobe (pin 1); "
    "move the wire from pin 6 to pin 1 in both plugs";

namespace {
bool shown = false;
}  // namespace

void strobe_at_rest_note(StrobeAtRest& seen, uint8_t status) {
    // Both counts stop together, so a full counter cannot make them differ.
    if (seen.reads == UINT16_MAX) return;
    ++seen.reads;
    if (line_strobe(status) == 1) ++seen.high;
}

bool strobe_at_rest_data4_cable(const StrobeAtRest& seen) {
    // One read at 0 rules the cable out: 7 high of 8 fails, as does an empty record.
    return seen.reads >= CABLE_CHECK_READS && seen.high == seen.reads;
}

bool cable_check_refuses(const StrobeAtRest& seen) {
    const bool data4 = strobe_at_rest_data4_cable(seen);
    if (!data4 && !shown) return false;
    win_gotoxy(2, CABLE_CHECK_ROW);
    if (data4) win_printf("%s", CABLE_DATA4_TEXT);
    clear_to_eol();
    // `shown` still holds the previous call's verdict here, so it must be updated only after the
    // report.
    if (data4 && !shown) {
        char text[256];
        std::snprintf(text, sizeof text, "%s, port %X: %s",
                      link_role == ROLE_SENDER ? "sender" : link_role == ROLE_RECEIVER ? "receiver" : "link",
                      static_cast<unsigned>(link_port), CABLE_DATA4_REPORT);
        link_report_note(text);
    }
    shown = data4;
    return data4;
}

bool cable_check_data4_found() { return shown; }
