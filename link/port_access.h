// Port access and tick timers: the three printer ports, the port search
// order, the Esc checks of the link and the tick count-downs.
#pragma once

#include <cstdint>

constexpr uint16_t PORT_278 = 0x278;
constexpr uint16_t PORT_378 = 0x378;
constexpr uint16_t PORT_3BC = 0x3BC;
constexpr int TICK_SLOTS = 30;
constexpr uint32_t TICK_FREE = 0xFFFFFFFFu;

extern uint16_t link_port;
extern uint16_t port_attempts;
extern int16_t link_timer;

void ports_init();
void ports_restore();
void port_next();
void port_search_step();
int16_t console_esc_pending();
bool esc_pressed();

void tick_handler();
void tick_timers_init();
void tick_timers_resume();
int tick_timers_remove();
int tick_timer_alloc(uint32_t count);
uint32_t tick_timer_read(int slot);
int tick_timer_free(int slot);
void timer_start(int16_t ticks);
bool timer_expired();
