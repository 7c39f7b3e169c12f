// Connection and retries: the link as the rest of the program sees it.
#pragma once

#include <cstdint>

constexpr uint16_t ROLE_SENDER = 1;
constexpr uint16_t ROLE_RECEIVER = 2;
constexpr int LINK_MAX_REPEATS = 10;

extern bool link_connected;
extern bool port_searching;
extern uint16_t link_role;
extern uint16_t link_retry_total;

int16_t link_send(uint16_t type, const uint8_t* data, uint16_t length);
// capacity: the size of the caller's buffer (see frame_receive).
int16_t link_receive(uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity);
int16_t link_connect();
void link_disconnect();
// One handshake attempt on link_port: 0 connected, ERR_TIMEOUT (a step not
// answered in time), ERR_ROLE_CLASH or ERR_ABORTED.  `failed_before`: the
// attempts failed in a row after the other side had answered, which make
// this one hold its values longer; `answered`, when given, tells whether
// the other side answered at least one step.
int16_t link_handshake(int failed_before = 0, bool* answered = nullptr);
int16_t handshake_wait(uint16_t value);
void link_pause();
