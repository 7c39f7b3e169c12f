// Terminal input as BIOS key words: the bytes a terminal sends (characters
// in UTF-8, escape sequences of xterm, VTE, rxvt, tmux and the Linux
// console) turned into the words a PC keyboard puts into the type-ahead
// buffer (scan code high, character low).
//
// A key that yields a character arrives as that character's code page 437
// code with scan code 0; the program never looks at the scan code of a
// character key.  A key without a character arrives as its BIOS scan code
// times 256 (F1 0x3B00, Ctrl-Left 0x7300).
//
// Backspace: terminals send one of DEL (0x7F) and BS (0x08) for Backspace
// and the other one for Ctrl-Backspace (xterm and VTE: DEL and BS; the Linux
// console likewise).  The tty's erase character tells which one is
// Backspace; the other becomes Ctrl-Backspace (127).  So Ctrl-H types
// Ctrl-Backspace as well.
//
// Pure: no terminal is touched, so every table here is testable.
#pragma once

#include <array>
#include <cstdint>

// How long a lone Esc waits for the rest of a sequence.
constexpr int KEY_ESC_WAIT_MS = 50;

struct KeyDecoder {
    // Settings: UTF-8 input (else each byte from 0x80 up is a Latin-1
    // character) and the byte that the tty uses as erase (Backspace).
    bool utf8 = true;
    uint8_t erase = 0x7F;
    // An escape sequence being read: the bytes after the Esc.
    std::array<uint8_t, 24> seq{};
    int seq_length = 0;
    bool esc = false;          // an Esc came, perhaps the start of a sequence
    bool seq_overflow = false; // too long to be a key: skipped to its end
    // A UTF-8 character being read.
    char32_t code_point = 0;
    int utf8_left = 0;
    int utf8_length = 0;
};

// The key words that one step produced.
struct KeyList {
    std::array<uint16_t, 8> keys{};
    int count = 0;
};

// Takes one byte from the terminal.
void keys_feed(KeyDecoder& decoder, uint8_t byte, KeyList& out);
// No byte came for KEY_ESC_WAIT_MS: a lone Esc is the Esc key, a partial
// sequence or character is dropped.
void keys_timeout(KeyDecoder& decoder, KeyList& out);
// An Esc, a sequence or a character is still waiting for bytes.
bool keys_waiting(const KeyDecoder& decoder);
