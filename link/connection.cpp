// Connection and retries: the port search, the handshake that checks the
// roles, the status lines and the repetition of failed frames.
#include "link/connection.h"

#include "control/prompts.h"
#include "control/result_codes.h"
#include "control/startup.h"
#include "link/frame.h"
#include "link/port_access.h"
#include "platform/pc.h"
#include "tui/window_output.h"

bool link_connected = false;
bool port_searching = true;
uint16_t link_role = 0;
uint16_t link_retry_total = 0;

namespace {

constexpr int16_t HANDSHAKE_STEP_TICKS = 3;
constexpr unsigned LINK_PAUSE_COUNT = 1000;

void status_line(const char* format, uint16_t port) {
    win_gotoxy(2, 2);
    win_printf(format, port);
    clear_to_eol();
}

void status_text(const char* text) {
    win_gotoxy(2, 2);
    win_printf("%s", text);
    clear_to_eol();
}

bool repeatable(int16_t result) { return result == ERR_CHECKSUM || result == ERR_TIMEOUT; }

bool keeps_connection(int16_t result) {
    return result == 0 || result == ERR_FAILED || result == ERR_NOT_FOUND;
}

}  // namespace

void link_pause() { pc_io_delay(LINK_PAUSE_COUNT); }

// A step is taken on two reads in a row that show the value: one disturbed
// read on a noisy line does not move this side a step ahead of the other.
int16_t handshake_wait(uint16_t value) {
    timer_start(HANDSHAKE_STEP_TICKS);
    const uint16_t status = static_cast<uint16_t>(link_port + 1);
    bool seen_once = false;
    while (!timer_expired()) {
        const bool match = ((pc_inp(status) >> 3) & 0x0F) == value;
        if (match && seen_once) return 0;
        seen_once = match;
    }
    return ERR_TIMEOUT;
}

int16_t link_handshake() {
    link_connected = false;
    const uint16_t control = static_cast<uint16_t>(link_port + 2);
    pc_outp(control, static_cast<uint8_t>(pc_inp(control) & ~1u));
    for (uint16_t i = 0; i < 16; ++i) {
        if (esc_pressed()) return ERR_ABORTED;
        pc_outp(link_port, static_cast<uint8_t>(i));
        if (handshake_wait(i) != 0) return ERR_TIMEOUT;
        link_pause();
    }
    const bool sender = link_role == ROLE_SENDER;
    pc_outp(link_port, sender ? 1 : 2);
    if (handshake_wait(sender ? 2 : 1) != 0) return ERR_ROLE_CLASH;
    link_pause();
    link_connected = true;
    return 0;
}

int16_t link_connect() {
    while (!link_connected) {
        if (port_searching) port_search_step();
        status_line("Zoek naar verbinding, poort adr = %X", link_port);
        int16_t outcome = link_handshake();
        pc_outp(link_port, 0x0F);
        switch (outcome) {
        case 0:
            port_searching = false;
            status_line("Verbinding geslaagd, poort adr = %X", link_port);
            break;
        case ERR_ABORTED:
            status_text("Verbinding verbroken");
            return ERR_ABORTED;
        case ERR_ROLE_CLASH:
            status_text(link_role == ROLE_SENDER ? "Beide computers proberen te zenden"
                                                 : "Beide computers proberen te ontvangen");
            return ERR_ROLE_CLASH;
        default: break;
        }
    }
    return 0;
}

void link_disconnect() { link_connected = false; }

namespace {

// The repetition rules shared by both directions: `attempt` makes one
// frame attempt on the connected port.
template <typename Attempt>
int16_t link_transfer(uint16_t role, Attempt attempt) {
    link_role = role;
    int16_t repeats = -1;
    int16_t result = 0;
    do {
        int16_t connect = link_connect();
        if (!link_connected) return connect;
        result = attempt();
        if (!keeps_connection(result)) link_connected = false;
        ++repeats;
    } while (repeats < LINK_MAX_REPEATS && repeatable(result));
    link_retry_total = static_cast<uint16_t>(link_retry_total + repeats);
    return result;
}

}  // namespace

int16_t link_send(uint16_t type, const uint8_t* data, uint16_t length) {
    return link_transfer(ROLE_SENDER, [&] {
        return frame_send(link_port, type, data, length, static_cast<uint16_t>(settings.wait_ticks));
    });
}

int16_t link_receive(uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity) {
    return link_transfer(ROLE_RECEIVER, [&] {
        return frame_receive(link_port, type, data, length, static_cast<uint16_t>(settings.wait_ticks),
                             capacity);
    });
}
