// Recognising the LapLink (PLIP) cable by the other side's strobe at rest.
#include "link/cable_check.h"

#include "link/line_reading.h"
#include "tui/prompts.h"
#include "tui/window_output.h"

// Counts status reads and those with the strobe bit high, then turns an unbroken run of highs into
// an on-screen message and a refusal.
const char CABLE_DATA4_TEXT[] = "LapLink-kabel: verplaats in beide stekkers de draad van pen 6 naar pen 1";

namespace {
bool shown = false;
}  // namespace

void strobe_at_rest_note(StrobeAtRest& seen, uint8_t status) {
    // Stops at 65535, since a wrap to 0 would leave high above reads.
    if (seen.reads == UINT16_MAX) return;
    ++seen.reads;
    if (line_strobe(status) == 1) ++seen.high;
}

bool strobe_at_rest_data4_cable(const StrobeAtRest& seen) {
    // 8 reads with 8 high match, 7 high do not; the minimum keeps 0 == 0 from matching.
    return seen.reads >= CABLE_CHECK_READS && seen.high == seen.reads;
}

bool cable_check_refuses(const StrobeAtRest& seen) {
    const bool data4 = strobe_at_rest_data4_cable(seen);
    if (!data4 && !shown) return false;
    win_gotoxy(2, CABLE_CHECK_ROW);
    if (data4) win_printf("%s", CABLE_DATA4_TEXT);
    clear_to_eol();
    shown = data4;
    return data4;
}
