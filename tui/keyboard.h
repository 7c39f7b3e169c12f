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

constexpr int KEY_STORE_SIZE = 50;
constexpr int HOTKEY_SLOTS = 20;

using HotkeyHandler = int16_t (*)(uint16_t key);

extern void (*kbd_idle_hook)();

uint16_t kbd_bios_read();
int kbd_bios_ready();
int numlock_on();
int kbd_push(uint16_t key);
int kbd_hit();
uint16_t kbd_get();
uint16_t kbd_wait_key();
int hotkey_set(uint16_t key, HotkeyHandler handler);
int16_t f1_handler(uint16_t key);
void register_f1();

// Empties the key store and the hot-key table (a fresh keyboard layer).
void kbd_reset();
