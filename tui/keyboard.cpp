// The keyboard layer: BIOS keys, the key store and the hot-key table.
#include "tui/keyboard.h"

#include <array>
#include <cstddef>

#include "platform/pc/bios.h"

// Feeds keys from the BIOS through the hot-key table into a small store that works as a stack, so
// the key put last is read first. kbd_hit does the moving and stops as soon as one key is stored;
// kbd_get and kbd_wait_key call it in a loop and idle between looks. Handlers run inside kbd_hit
// and may push keys themselves, which is how F1 turns into Esc.
void (*kbd_idle_hook)() = nullptr;

namespace {

struct HotkeySlot {
    uint16_t key;
    HotkeyHandler handler;
};

std::array<uint16_t, KEY_STORE_SIZE> key_store{};
int16_t key_count = 0;
// Used slots stand at the front without gaps; a key of 0 marks a free slot, and hotkey_set stops
// its search there.
std::array<HotkeySlot, HOTKEY_SLOTS> hotkeys{};

// A wait for a key with nothing else to do sleeps this long between two
// looks at the time (a key ends the sleep at once).
constexpr int KEY_SLEEP_MS = 200;

void idle() {
    if (kbd_idle_hook) kbd_idle_hook();
    else bios_kbd_idle(KEY_SLEEP_MS);
}

}  // namespace

void kbd_reset() {
    key_count = 0;
    hotkeys.fill(HotkeySlot{0, nullptr});
}

uint16_t kbd_bios_read() {
    uint16_t word = bios_kbd_read();
    if ((word & 0xFF) == 0) return word;
    // With Num Lock on, keypad plus 0x4E2B becomes 0x2B; with it off the whole word stays, so it
    // differs from a typed '+'.
    if (word == KEY_PAD_PLUS || word == KEY_PAD_MINUS) return numlock_on() ? (word & 0xFF) : word;
    return word & 0xFF;
}

int kbd_bios_ready() { return bios_kbd_ready() ? 1 : 0; }

int numlock_on() { return (bios_kbd_shift_state() & 0x20) ? 1 : 0; }

int kbd_push(uint16_t key) {
    if (key_count >= KEY_STORE_SIZE) return -1;
    key_store[static_cast<std::size_t>(key_count++)] = key;
    return 1;
}

int kbd_hit() {
    // Swallowed keys leave the store empty and the loop goes on; a stored or pushed key ends it,
    // and later ones wait in the BIOS.
    while (key_count == 0 && kbd_bios_ready()) {
        uint16_t key = kbd_bios_read();
        int16_t decision = 1;
        for (const HotkeySlot& slot : hotkeys) {
            if (slot.key != 0 && slot.key == key) {
                decision = slot.handler(key);
                break;
            }
        }
        if (decision != 0) kbd_push(key);
    }
    return key_count > 0 ? 1 : 0;
}

uint16_t kbd_get() {
    while (!kbd_hit()) idle();
    return key_store[static_cast<std::size_t>(--key_count)];
}

uint16_t kbd_wait_key() {
    while (!kbd_hit()) {
        idle();
        idle();
        idle();
    }
    uint16_t key = kbd_get();
    return key == 0 ? 3 : key;
}

int hotkey_set(uint16_t key, HotkeyHandler handler) {
    for (std::size_t i = 0; i < hotkeys.size(); ++i) {
        HotkeySlot& slot = hotkeys[i];
        if (slot.key == 0) {
            if (handler) slot = {key, handler};
            return 0;
        }
        if (slot.key == key) {
            if (handler) {
                slot.handler = handler;
            } else {
                // Closes the gap, since a free slot in the middle would hide the keys behind it
                // from the search.
                for (std::size_t j = i; j + 1 < hotkeys.size(); ++j) hotkeys[j] = hotkeys[j + 1];
                hotkeys.back() = {0, nullptr};
            }
            return 0;
        }
    }
    return -1;
}

int16_t f1_handler(uint16_t) {
    kbd_push(KEY_ESC);
    return 0;
}

void register_f1() { hotkey_set(KEY_F1, f1_handler); }
