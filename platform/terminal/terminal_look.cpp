// Colours, cursor and character stand-ins of the terminal console.
#include "platform/terminal/terminal_look.h"

#include <array>
#include <cstddef>

namespace {

// The PC's colour order (blue in bit 0, red in bit 2) in curses numbering
// (red in bit 0, blue in bit 2).
constexpr std::array<int, 8> CURSES_OF_PC = {0, 4, 2, 6, 1, 5, 3, 7};

// ASCII stand-ins, one row of 16 characters per line of the code page.
constexpr char ASCII[257] =
    " oo****oooooodd*"
    "><|!PS_|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--\?\?!<>"
    "::#|+++++++|++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><()/~o..vn2# ";

}  // namespace

// Example: 0x1E has foreground 14 and background 1. With 16 colours it gives 3 + 8 = 11 on 4; with
// 8 colours it gives 3 on 4 in bold; with fewer it gives bold and reverse, both colours staying
// -1.
CellLook attribute_look(uint8_t attribute, int terminal_colours) {
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 0x07;
    CellLook look{-1, -1, false, (attribute & 0x80) != 0, false};
    if (terminal_colours >= 16) {
        // The table reorders just the three colour bits, so the bright bit is masked off for the
        // lookup and added back afterwards.
        look.foreground = CURSES_OF_PC[static_cast<std::size_t>(fg & 7)] + (fg & 8);
        look.background = CURSES_OF_PC[static_cast<std::size_t>(bg)];
    } else if (terminal_colours >= 8) {
        look.foreground = CURSES_OF_PC[static_cast<std::size_t>(fg & 7)];
        look.background = CURSES_OF_PC[static_cast<std::size_t>(bg)];
        look.bold = (fg & 8) != 0;
    } else {
        look.bold = (fg & 8) != 0;
        look.reverse = bg != 0;
    }
    return look;
}

int cursor_visibility(uint8_t start, uint8_t end) {
    if (start >= 16 || start > end) return 0;
    return start <= 1 ? 2 : 1;
}

char glyph_acs_letter(uint8_t byte) {
    switch (byte) {
    // Single, double and mixed lines share one letter, since the VT100 set draws single lines
    // only.
    case 0xB3: case 0xBA: return 'x';
    case 0xC4: case 0xCD: return 'q';
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';
    case 0xB0: case 0xB1: case 0xB2: return 'a';
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return '0';
    case 0x04: return '`';
    case 0xF8: return 'f';
    case 0xF1: return 'g';
    case 0x07: case 0xF9: case 0xFA: return '~';
    case 0x1B: case 0x11: return ',';
    case 0x1A: case 0x10: return '+';
    case 0x19: case 0x1F: return '.';
    case 0x18: case 0x1E: return '-';
    case 0xF3: return 'y';
    case 0xF2: return 'z';
    case 0xE3: return '{';
    case 0x9C: return '}';
    default: return 0;
    }
}

// The table holds 16 rows of 16 characters and the closing NUL, so every byte value is a valid
// index. Example: 0xC4 is row 12, column 4, a '-'.
char glyph_ascii(uint8_t byte) { return ASCII[byte]; }
