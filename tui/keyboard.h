// The keyboard layer: BIOS keys, the key store and the hot-key table.
#pragma once

#include <cstdint>

constexpr uint16_t KEY_BACKSPACE = 8;
constexpr uint16_t KEY_RETURN = 13;
constexpr uint16_t KEY_ESC = 27;
constexpr uint16_t KEY_CTRL_BACKSPACE = 127;
constexpr uint16_t KEY_F1 = 0x3B00;
constexpr uint16_t KEY_F3 = 0x3D00;
constexpr uint16_t KEY_F7 = 0x4100;
constexpr uint16_t KEY_HOME = 0x4700;
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_PAD_MINUS = 0x4A2D;
constexpr uint16_t KEY_LEFT = 0x4B00;
constexpr uint16_t KEY_RIGHT = 0x4D00;
constexpr uint16_t KEY_PAD_PLUS = 0x4E2B;
constexpr uint16_t KEY_END = 0x4F00;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_INS = 0x5200;
constexpr uint16_t KEY_DEL = 0x5300;
constexpr uint16_t KEY_CTRL_F1 = 0x5E00;
constexpr uint16_t KEY_CTRL_LEFT = 0x7300;
constexpr uint16_t KEY_CTRL_RIGHT = 0x7400;
constexpr uint16_t KEY_CTRL_END = 0x7500;
constexpr uint16_t KEY_CTRL_HOME = 0x7700;

constexpr int KEY_STORE_SIZE = 50;   // keys the store holds
constexpr int HOTKEY_SLOTS = 20;     // hot keys that can be set at once

// A hot key's handler: runs when its key is read; a result of 0 swallows
// the key, any other puts it into the store as well.
using HotkeyHandler = int16_t (*)(uint16_t key);

// Called while a read waits for a key (nullptr: nothing).
extern void (*kbd_idle_hook)();

// Waits for a BIOS key: the character for a key that has one (the keypad's
// + and - only with Num Lock on), else the scan code in the high byte.
uint16_t kbd_bios_read();
// 1 when the BIOS has a key waiting, else 0.
int kbd_bios_ready();
// 1 while Num Lock is on, else 0.
int numlock_on();
// Puts a key into the store, read next: 1, or -1 when the store is full.
int kbd_push(uint16_t key);
// Reads the BIOS keys waiting into the store, running their hot-key
// handlers; 1 when a key is in the store, else 0.
int kbd_hit();
// Waits for a key and takes it from the store (the last one put first).
uint16_t kbd_get();
// Like kbd_get, waiting three idle calls a round; a key 0 reads as 3.
uint16_t kbd_wait_key();
// Sets the key's handler, or removes it with nullptr.  0, or -1 when the
// table is full.
int hotkey_set(uint16_t key, HotkeyHandler handler);
// The F1 handler: F1 reads as Esc.  Returns 0.
int16_t f1_handler(uint16_t key);
// Makes F1 a hot key for f1_handler.
void register_f1();

// Empties the key store and the hot-key table (a fresh keyboard layer).
void kbd_reset();
