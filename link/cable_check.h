// The PLIP cable sold for PC-to-PC transfers joins Data 4 (pin 6), not Strobe
// (pin 1), to the other computer's Busy (pin 11), and leaves pin 1
// unconnected.  Its four data wires are those of the program's own cable,
// so the handshake passes, but no strobe ever arrives and every frame
// stalls.  It shows while the other side's strobe rests at 0 (both sides
// rest it throughout the handshake, and between the cable test's lines):
// on the right cable status bit 7 then reads 0; on this one it reads the
// other side's Data 4, which the handshake values and the test's echo
// never set, turned over by the port: 1 throughout.
#pragma once

#include <cstdint>

// Status reads taken while the other side's strobe rests.
struct StrobeAtRest {
    uint16_t reads = 0;   // reads noted
    uint16_t high = 0;    // of them with bit 7 at 1
};
// Notes a status read taken while the other side's strobe rests at 0.
void strobe_at_rest_note(StrobeAtRest& seen, uint8_t status);
// True when at least CABLE_CHECK_READS reads were noted and every one
// showed bit 7 at 1: the other side's Busy follows its Data 4.
bool strobe_at_rest_data4_cable(const StrobeAtRest& seen);
constexpr uint16_t CABLE_CHECK_READS = 8;
// What the user is told about that cable, and what to do.
extern const char CABLE_DATA4_TEXT[];
// After a handshake that passed: on that cable, the text at column 2,
// row CABLE_CHECK_ROW of the current window, and true (the connection is
// no use: its frames would stall); else false, and a text written before
// is cleared.  The first time the cable is recognised after a handshake
// that found it right (or since the start), the batch log and the trace are
// told CABLE_DATA4_REPORT with the role and the port.
bool cable_check_refuses(const StrobeAtRest& seen);
// True while the last handshake that passed found that cable: a search
// that is given up now failed because of the cable, not for want of an answer.
bool cable_check_data4_found();
// The text for the log, after "sender, port 378: ".
extern const char CABLE_DATA4_REPORT[];
constexpr int CABLE_CHECK_ROW = 6;
