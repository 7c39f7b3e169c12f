// Terminal input bytes to BIOS key words.
#include "platform/terminal/terminal_keys.h"

#include "platform/terminal/cp437.h"

namespace {

enum Modifier : int { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

// Keys without a character, with their scan codes plain, with Shift, with
// Ctrl and with Alt, as the PC BIOS gives them.
struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};
enum Key : int {
    K_F1, K_F2, K_F3, K_F4, K_F5, K_F6, K_F7, K_F8, K_F9, K_F10, K_F11, K_F12,
    K_HOME, K_UP, K_PGUP, K_LEFT, K_RIGHT, K_END, K_DOWN, K_PGDN, K_INS, K_DEL,
    K_NONE
};
constexpr std::array<ScanCodes, K_NONE> SCAN = {{
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
}};

constexpr uint16_t SHIFT_TAB = 0x0F00;
constexpr uint16_t CTRL_AT = 0x0300;  // Ctrl-@ (NUL from the terminal)

void put(KeyList& out, uint16_t word) {
    if (out.count < static_cast<int>(out.keys.size())) out.keys[static_cast<size_t>(out.count++)] = word;
}

void put_key(KeyList& out, int key, int mods) {
    if (key < 0 || key >= K_NONE) return;
    const ScanCodes& s = SCAN[static_cast<size_t>(key)];
    uint8_t scan = (mods & MOD_CTRL) ? s.ctrl : (mods & MOD_ALT) ? s.alt : (mods & MOD_SHIFT) ? s.shift : s.plain;
    put(out, static_cast<uint16_t>(scan << 8));
}

// Alt with a letter, digit, "-" or "=": the BIOS gives the scan code alone.
uint16_t alt_word(int c) {
    static constexpr uint8_t LETTERS[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                            0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                            0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(LETTERS[c - 'a'] << 8);
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(LETTERS[c - 'A'] << 8);
    if (c >= '1' && c <= '9') return static_cast<uint16_t>((0x78 + c - '1') << 8);
    if (c == '0') return 0x8100;
    if (c == '-') return 0x8200;
    if (c == '=') return 0x8300;
    return 0;
}

uint16_t backspace_word(const KeyDecoder& d, uint8_t byte) {
    return byte == d.erase ? 8 : 127;
}

// A control or ASCII byte outside any sequence.
void plain_byte(const KeyDecoder& d, uint8_t byte, KeyList& out) {
    if (byte == 0x7F || byte == 0x08) put(out, backspace_word(d, byte));
    else if (byte == 0) put(out, CTRL_AT);
    else put(out, byte);
}

// A character given by its code point with modifiers (the "CSI code;mods u"
// and "CSI 27;mods;code ~" forms of terminals that report every modified
// key).
void modified_char(KeyList& out, int code, int mods) {
    bool ctrl = mods & MOD_CTRL;
    if (code == 127 || code == 8) return put(out, ctrl ? 127 : 8);
    if (code == 9) return put(out, (mods & MOD_SHIFT) ? SHIFT_TAB : 9);
    if (code == 13) return put(out, ctrl ? 10 : 13);
    if (code == 27) return put(out, 27);
    if (ctrl && ((code >= 'a' && code <= 'z') || (code >= '@' && code <= '_')))
        return put(out, static_cast<uint16_t>(code & 0x1F));
    if ((mods & MOD_ALT) && code < 0x80) {
        if (uint16_t w = alt_word(code)) put(out, w);
        return;
    }
    if (code < 0x20) return put(out, static_cast<uint16_t>(code));
    int c = unicode_to_cp437(static_cast<char32_t>(code));
    if (c > 0) put(out, static_cast<uint16_t>(c));
}

// The parameters of a sequence: numbers separated by ";" (":" parts of a
// number are skipped).  Returns false for private forms ("<", "=", ">", "?").
struct Params {
    std::array<int, 4> value{};
    int count = 0;
};
bool parse_params(const uint8_t* p, int n, Params& out) {
    if (n > 0 && p[0] >= 0x3C && p[0] <= 0x3F) return false;
    out = Params{};
    int current = 0;
    bool any = false, skip = false;
    for (int i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c >= '0' && c <= '9') {
            if (!skip && current < 100000) current = current * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            if (out.count < 4) out.value[static_cast<size_t>(out.count++)] = any ? current : 0;
            current = 0;
            any = skip = false;
        } else if (c == ':') {
            skip = true;
        } else {
            return false;  // intermediate bytes: not a key
        }
    }
    if ((any || n > 0) && out.count < 4) out.value[static_cast<size_t>(out.count++)] = any ? current : 0;
    return true;
}

int mods_of(int param) { return param > 1 ? (param - 1) & (MOD_SHIFT | MOD_ALT | MOD_CTRL) : 0; }

int letter_key(uint8_t final) {
    switch (final) {
    case 'A': return K_UP;
    case 'B': return K_DOWN;
    case 'C': return K_RIGHT;
    case 'D': return K_LEFT;
    case 'H': return K_HOME;
    case 'F': return K_END;
    case 'P': return K_F1;
    case 'Q': return K_F2;
    case 'R': return K_F3;
    case 'S': return K_F4;
    default: return K_NONE;
    }
}

int tilde_key(int n) {
    switch (n) {
    case 1: case 7: return K_HOME;
    case 2: return K_INS;
    case 3: return K_DEL;
    case 4: case 8: return K_END;
    case 5: return K_PGUP;
    case 6: return K_PGDN;
    case 11: case 12: case 13: case 14: case 15: return K_F1 + (n - 11);
    case 17: case 18: case 19: case 20: case 21: return K_F6 + (n - 17);
    case 23: return K_F11;
    case 24: return K_F12;
    default: return K_NONE;
    }
}

// rxvt's Shift-F3 to Shift-F10 (Shift-F1 and Shift-F2 are F11 and F12).
int rxvt_shift_f(int n) {
    switch (n) {
    case 25: return K_F3;
    case 26: return K_F4;
    case 28: return K_F5;
    case 29: return K_F6;
    case 31: return K_F7;
    case 32: return K_F8;
    case 33: return K_F9;
    case 34: return K_F10;
    default: return K_NONE;
    }
}

// The keypad in application mode (SS3 forms) with Num Lock on.
int keypad_char(uint8_t final) {
    if (final >= 'p' && final <= 'y') return '0' + (final - 'p');
    switch (final) {
    case 'M': return 13;
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return 0;
    }
}

// A complete sequence: seq[0] is "[" (CSI) or "O" (SS3), the last byte the
// final byte.
void decode_sequence(const KeyDecoder& d, KeyList& out) {
    const uint8_t* s = d.seq.data();
    int n = d.seq_length;
    uint8_t final = s[n - 1];
    if (s[0] == '[' && n == 3 && s[1] == '[') {
        // Linux console F1 to F5.
        if (final >= 'A' && final <= 'E') put_key(out, K_F1 + (final - 'A'), 0);
        return;
    }
    Params p;
    if (!parse_params(s + 1, n - 2, p)) return;
    if (s[0] == 'O') {
        int mods = p.count > 0 ? mods_of(p.value[p.count - 1]) : 0;
        if (final >= 'a' && final <= 'd') {
            // rxvt: Ctrl with the arrows.
            static constexpr int ARROWS[4] = {K_UP, K_DOWN, K_RIGHT, K_LEFT};
            return put_key(out, ARROWS[final - 'a'], MOD_CTRL);
        }
        int key = letter_key(final);
        if (key != K_NONE) return put_key(out, key, mods);
        if (int c = keypad_char(final)) put(out, static_cast<uint16_t>(c));
        return;
    }
    int first = p.count > 0 ? p.value[0] : 0;
    int second = p.count > 1 ? p.value[1] : 0;
    switch (final) {
    case '~': case '^': case '$': case '@': {
        if (first == 27 && final == '~' && p.count >= 3) return modified_char(out, p.value[2], mods_of(second));
        int mods = mods_of(second);
        if (final == '^') mods |= MOD_CTRL;
        if (final == '$') mods |= MOD_SHIFT;
        if (final == '@') mods |= MOD_CTRL | MOD_SHIFT;
        int key = tilde_key(first);
        if (key == K_NONE && (key = rxvt_shift_f(first)) != K_NONE) mods |= MOD_SHIFT;
        return put_key(out, key, mods);
    }
    case 'u':
        return modified_char(out, first, mods_of(second));
    case 'Z':
        return put(out, SHIFT_TAB);
    case 'a': case 'b': case 'c': case 'd': {
        // rxvt: Shift with the arrows.
        static constexpr int ARROWS[4] = {K_UP, K_DOWN, K_RIGHT, K_LEFT};
        return put_key(out, ARROWS[final - 'a'], MOD_SHIFT);
    }
    default: {
        int key = letter_key(final);
        if (key == K_NONE) return;  // not a key (focus, mouse, reports)
        int mods = p.count > 1 ? mods_of(second) : mods_of(first);
        return put_key(out, key, mods);
    }
    }
}

void feed_character(KeyDecoder& d, uint8_t byte, KeyList& out);

// A byte after an Esc or inside a sequence.
void feed_sequence(KeyDecoder& d, uint8_t byte, KeyList& out) {
    if (d.seq_length == 0) {
        if (byte == '[' || byte == 'O') {
            d.seq[0] = byte;
            d.seq_length = 1;
            return;
        }
        d.esc = false;
        if (byte == 0x1B) {
            // Esc Esc: the first is the Esc key, the second may begin more.
            put(out, 27);
            d.esc = true;
            return;
        }
        if (uint16_t w = alt_word(byte)) return put(out, w);
        if (byte >= 0x20 && byte < 0x7F) return;  // Alt with a key the BIOS has no word for
        put(out, 27);
        return feed_character(d, byte, out);
    }
    auto reset = [&d] {
        d.esc = false;
        d.seq_length = 0;
        d.seq_overflow = false;
    };
    if (d.seq[0] == '[' && d.seq_length == 1 && byte == '[') {
        // The Linux console's F1 to F5: one letter follows.
        d.seq[1] = byte;
        d.seq_length = 2;
        return;
    }
    bool linux_f = d.seq[0] == '[' && d.seq_length == 2 && d.seq[1] == '[';
    if (byte >= 0x40 && byte <= 0x7E) {
        if (d.seq_length < static_cast<int>(d.seq.size())) d.seq[static_cast<size_t>(d.seq_length++)] = byte;
        else d.seq_overflow = true;
        if (!d.seq_overflow) decode_sequence(d, out);
        reset();
        return;
    }
    if (byte >= 0x20 && byte <= 0x3F && !linux_f) {
        if (d.seq_length < static_cast<int>(d.seq.size()) - 1) d.seq[static_cast<size_t>(d.seq_length++)] = byte;
        else d.seq_overflow = true;
        return;
    }
    // Not part of a sequence: the sequence is dropped, the byte stands on
    // its own.
    reset();
    feed_character(d, byte, out);
}

void put_code_point(const KeyDecoder&, char32_t cp, KeyList& out) {
    int c = unicode_to_cp437(cp);
    if (c > 0) put(out, static_cast<uint16_t>(c));
}

void feed_character(KeyDecoder& d, uint8_t byte, KeyList& out) {
    if (d.utf8_left > 0) {
        if ((byte & 0xC0) == 0x80) {
            d.code_point = (d.code_point << 6) | (byte & 0x3F);
            if (--d.utf8_left == 0) {
                static constexpr char32_t MIN[5] = {0, 0, 0x80, 0x800, 0x10000};
                char32_t cp = d.code_point;
                bool valid = cp >= MIN[d.utf8_length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
                if (valid) put_code_point(d, cp, out);
            }
            return;
        }
        d.utf8_left = 0;  // broken character: dropped
    }
    if (byte == 0x1B) {
        d.esc = true;
        d.seq_length = 0;
        return;
    }
    if (byte < 0x80) return plain_byte(d, byte, out);
    if (!d.utf8) return put_code_point(d, byte, out);
    if (byte >= 0xC2 && byte <= 0xDF) {
        d.utf8_left = 1;
        d.code_point = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        d.utf8_left = 2;
        d.code_point = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        d.utf8_left = 3;
        d.code_point = byte & 0x07;
    }
    // Anything else cannot begin a character: dropped.
    d.utf8_length = d.utf8_left + 1;
}

}  // namespace

void keys_feed(KeyDecoder& d, uint8_t byte, KeyList& out) {
    if (d.esc) return feed_sequence(d, byte, out);
    feed_character(d, byte, out);
}

void keys_timeout(KeyDecoder& d, KeyList& out) {
    if (d.esc) {
        if (d.seq_length == 0) put(out, 27);
        else if (d.seq_length == 1 && d.seq[0] == 'O') put(out, alt_word('O'));
        else if (d.seq_length == 1 && d.seq[0] == '[') put(out, 0x1A00);  // Alt-[
    }
    d.esc = false;
    d.seq_length = 0;
    d.seq_overflow = false;
    d.utf8_left = 0;
}

bool keys_waiting(const KeyDecoder& d) { return d.esc || d.utf8_left > 0; }
