// Inside the emulated PC: how its keyboard services pace themselves on the
// service point's clock.
#pragma once

// Keyboard activity, for the pacing of idle polls.
void platform_note_key();
// How long a poll of an empty keyboard may wait: 0 while the program is
// busy, a few milliseconds once nothing has happened for a while.
int platform_idle_poll_ms();
// Shows the screen as it stands and sleeps until a key comes or `ms` have
// passed (a program that only waits for a key).
void platform_key_sleep(int ms);
