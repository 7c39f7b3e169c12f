// Port access and tick timers: the three printer ports, the port search
// order, the Esc checks of the link and the tick count-downs.
#include "link/port_access.h"

#include <array>
#include <utility>

#include "link/connection.h"
#include "link/result_codes.h"
#include "platform/terminal/console_input.h"
#include "platform/pc/pc.h"
#include "tui/keyboard.h"

// Keeps the port choice, the saved control registers and a table of count-downs that the timer
// tick drives. tick_handler lowers the slots at each tick, while the timer functions reach them
// with interrupts off. The link's own count-down is one such slot, held in link_timer. Hook the
// tick before waiting on a count-down, and call ports_init before ports_restore.
uint16_t link_port = PORT_278;
uint16_t port_attempts = 0;
int16_t link_timer = -1;

namespace {

constexpr std::array<uint16_t, 3> PORTS = {PORT_278, PORT_378, PORT_3BC};

// Control registers as ports_init found them.
std::array<uint8_t, 3> saved_control{};
bool control_saved = false;

// The tick count-downs and the hook on the user timer tick.
std::array<volatile uint32_t, TICK_SLOTS> tick_slots = [] {
    // Zero means run out, not free, so slots left at zero could never be allocated.
    std::array<volatile uint32_t, TICK_SLOTS> slots{};
    for (auto& s : slots) s = TICK_FREE;
    return slots;
}();
uint8_t tick_installed = 0;
TickVector previous_tick = nullptr;
// Every tick since the start, as the BIOS counts them for the time of day.
volatile uint32_t ticks_counted = 0;

// The old vector is fetched first because tick_handler chains to it; hooking twice in a row would
// make the handler call itself.
void hook_tick() {
    previous_tick = pc_get_tick_vector();
    pc_set_tick_vector(tick_handler);
}

}  // namespace

void ports_init() {
    for (size_t i = 0; i < PORTS.size(); ++i) {
        pc_outp(PORTS[i], REST_LINES);
        saved_control[i] = pc_inp(port_control(PORTS[i]));
    }
    control_saved = true;
}

void ports_restore() {
    if (!control_saved) return;
    for (size_t i = 0; i < PORTS.size(); ++i)
        pc_outp(port_control(PORTS[i]), saved_control[i]);
}

void port_next() {
    if (link_port == PORT_278) link_port = PORT_378;
    else if (link_port == PORT_378) link_port = PORT_3BC;
    else link_port = PORT_278;
}

// In three steps a receiver moves four ports and the other side three, so their offset shifts.
// From 278 with port_attempts 0, a receiver tries 378, 278, 378, 3BC; the other side 378, 3BC,
// 278, 378.
void port_search_step() {
    port_next();
    port_attempts = static_cast<uint16_t>((port_attempts + 1) % 3);
    if (port_attempts == 2 && link_role == ROLE_RECEIVER) port_next();
}

// Keys ahead of an Esc are read and dropped; those behind it stay waiting.
int16_t console_esc_pending() {
    for (;;) {
        int ch = dos_direct_console_input();
        if (ch < 0) return 0;
        if (ch == KEY_ESC) return ERR_ABORTED;
    }
}

bool esc_pressed() { return kbd_hit() && kbd_get() == KEY_ESC; }

void tick_handler() {
    ticks_counted = ticks_counted + 1;
    for (auto& slot : tick_slots) {
        uint32_t count = slot;
        // A slot at 0 must stay there: one less would wrap to TICK_FREE and release a count-down
        // its owner still reads.
        if (count != 0 && count != TICK_FREE) slot = count - 1;
    }
    if (previous_tick) previous_tick();
}

void tick_timers_init() {
    if (tick_installed == 0) {
        pc_disable();
        hook_tick();
        for (auto& slot : tick_slots) slot = TICK_FREE;
        pc_enable();
    }
    ++tick_installed;
}

void tick_timers_resume() {
    if (tick_installed == 0) {
        pc_disable();
        hook_tick();
        pc_enable();
    }
    ++tick_installed;
}

int tick_timers_remove() {
    if (tick_installed == 0) return 0;
    --tick_installed;
    bool was = pc_save_disable();
    pc_set_tick_vector(previous_tick);
    pc_restore(was);
    return 1;
}

// Finding and filling the slot happen with interrupts off, and the caller's interrupt state is put
// back afterwards.
int tick_timer_alloc(uint32_t count) {
    bool was = pc_save_disable();
    int found = -1;
    for (int i = 0; i < TICK_SLOTS; ++i) {
        if (tick_slots[static_cast<size_t>(i)] == TICK_FREE) {
            tick_slots[static_cast<size_t>(i)] = count;
            found = i;
            break;
        }
    }
    pc_restore(was);
    return found;
}

uint32_t tick_timer_read(int slot) {
    if (slot < 0 || slot >= TICK_SLOTS) return TICK_FREE;
    bool was = pc_save_disable();
    uint32_t count = tick_slots[static_cast<size_t>(slot)];
    pc_restore(was);
    return count;
}

int tick_timer_free(int slot) {
    if (slot < 0 || slot >= TICK_SLOTS) return -1;
    bool was = pc_save_disable();
    tick_slots[static_cast<size_t>(slot)] = TICK_FREE;
    pc_restore(was);
    return 0;
}

// The old slot is freed first, so restarts don't use up the table. With no slot free, link_timer
// becomes -1 and timer_expired is true at once.
void timer_start(int16_t ticks) {
    if (link_timer != -1) tick_timer_free(link_timer);
    link_timer = static_cast<int16_t>(tick_timer_alloc(static_cast<uint32_t>(static_cast<int32_t>(ticks))));
    pc_enable();
}

void port_access_swap(PortAccessState& state) {
    std::swap(link_port, state.port);
    std::swap(port_attempts, state.attempts);
    std::swap(link_timer, state.timer);
    for (size_t i = 0; i < PORTS.size(); ++i) std::swap(saved_control[i], state.saved_control[i]);
    std::swap(control_saved, state.control_saved);
    for (size_t i = 0; i < tick_slots.size(); ++i) {
        // Only this side's slots are volatile, so std::swap finds no common type and the values
        // pass through a local.
        const uint32_t mine = tick_slots[i];
        tick_slots[i] = state.slots[i];
        state.slots[i] = mine;
    }
    std::swap(tick_installed, state.installed);
    const uint32_t counted = ticks_counted;
    ticks_counted = state.ticks_counted;
    state.ticks_counted = counted;
    std::swap(previous_tick, state.previous_tick);
}

uint32_t tick_now() {
    bool was = pc_save_disable();
    const uint32_t now = ticks_counted;
    pc_restore(was);
    return now;
}

bool timer_expired() {
    // The -1 test comes first because tick_timer_read gives TICK_FREE for that slot, never 0, and
    // the wait would not end.
    bool expired = link_timer == -1 || tick_timer_read(link_timer) == 0;
    // A polling loop needs interrupts on, or no tick would lower the count.
    pc_enable();
    return expired;
}
