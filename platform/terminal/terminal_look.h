// How video memory looks in a terminal: the colours of an attribute byte,
// the cursor of a BIOS cursor shape, and stand-ins for the characters a
// terminal without Unicode cannot show.  Pure, so it is testable without a
// terminal.
#pragma once

#include <cstdint>

// Terminal colours in curses numbering: 0 black, 1 red, 2 green, 3 yellow,
// 4 blue, 5 magenta, 6 cyan, 7 white, 8 to 15 their bright forms.
//
// The attribute byte: foreground in bits 0-3 (bit 3 bright), background in
// bits 4-6, bit 7 blink.  Bit 7 makes the character blink, as a colour
// adapter does at power-on; the background stays one of the eight dark
// colours.  With 16 or more terminal colours the bright foregrounds are
// colours 8 to 15; with 8 they are the dark colour in bold; without colour
// a background other than black shows reversed and a bright foreground bold.
struct CellLook {
    int foreground;  // -1 without colour
    int background;  // -1 without colour
    bool bold;
    bool blink;
    bool reverse;
};
CellLook attribute_look(uint8_t attribute, int terminal_colours);

// The terminal cursor for a BIOS cursor shape (start and end scan line):
// 0 hidden (start line past the cell or after the end line), 2 a block
// (from the top of the cell, start 0 or 1), 1 the terminal's normal cursor.
int cursor_visibility(uint8_t start, uint8_t end);

// For a terminal without Unicode: the VT100 line-drawing letter (as in
// terminfo's acsc) that stands for a code page 437 character, or 0.
char glyph_acs_letter(uint8_t byte);
// The plain ASCII character that stands for a code page 437 character.
char glyph_ascii(uint8_t byte);
