// Placeholder link until its Parts land.
#include "link/cable_test.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/port_access.h"

// Answers the link's calls without touching a port, the keyboard or the tick: connecting, sending
// and receiving return -6, no count-down is ever handed out, and link_connected stays false unless
// a caller sets it.
uint16_t link_port = PORT_278;
uint16_t port_attempts = 0;
int16_t link_timer = -1;
void ports_init() {}
void ports_restore() {}
void port_next() {}
void port_search_step() {}
int16_t console_esc_pending() { return 0; }
bool esc_pressed() { return false; }
void tick_handler() {}
void tick_timers_init() {}
void tick_timers_resume() {}
int tick_timers_remove() { return 0; }
int tick_timer_alloc(uint32_t) { return -1; }
uint32_t tick_timer_read(int) { return TICK_FREE; }
int tick_timer_free(int) { return -1; }
void timer_start(int16_t) {}
// Agrees with link_timer at -1: with no count-down to run, a loop waiting on this ends at once.
bool timer_expired() { return true; }

bool link_connected = false;
bool port_searching = true;
uint16_t link_role = 0;
uint16_t link_retry_total = 0;
int16_t link_send(uint16_t, const uint8_t*, uint16_t) { return -6; }
int16_t link_receive(uint16_t*, uint8_t*, uint16_t*, uint16_t) { return -6; }
int16_t link_connect() { return -6; }
void link_disconnect() {}
int cable_test_mode() { return 0; }
