// Connection and retries: the link as the rest of the program sees it.  A
// frame is sent or received over the connected port; without a connection
// the port search and the handshake run first, and a damaged or timed-out
// frame is repeated up to LINK_MAX_REPEATS times.
#pragma once

#include <cstdint>

#include <vector>

#include "link/frame.h"
#include "link/timing.h"
#include "link/trace.h"

constexpr uint16_t ROLE_SENDER = 1;     // this side sends frames (its handshake role value)
constexpr uint16_t ROLE_RECEIVER = 2;   // this side receives frames (its handshake role value)
constexpr int LINK_MAX_REPEATS = 10;    // repetitions of one damaged or timed-out frame
constexpr int16_t HANDSHAKE_UNCONFIRMED = 3;   // see link_handshake
constexpr int16_t HANDSHAKE_TURNED = 4;        // see link_handshake
// Role clashes in a row that a connection which has passed frames takes
// for a frame one side did not take (see link_send), before it reports one.
constexpr int LINK_CLASHES_SURVIVED = 3;

extern bool link_connected;         // the handshake has succeeded and no frame has failed since
extern bool port_searching;         // no port has connected yet: each attempt tries the next port
extern uint16_t link_role;          // ROLE_SENDER or ROLE_RECEIVER of the last exchange (0 before)
extern uint16_t link_retry_total;   // frame repetitions since the caller last set it to 0

// The connection's state as one computer's link keeps it; a simulation of
// two computers in one process swaps it.
struct ConnectionState {
    bool connected = false;
    bool searching = true;
    uint16_t role = 0;
    uint16_t retry_total = 0;
    long handshakes = 0;   // handshake attempts made
    bool unconfirmed = false;
    LinkPlace place;
    LinkStop stop;
    FrameEnd end;                 // how the last frame sent ended
    FrameTurn turn;               // the hold at the turn of the frames received
    uint16_t kept_type = 0;       // that frame, while its end is unconfirmed
    std::vector<uint8_t> kept;
    bool send_kept = false;       // the receiver gave it up: sent again first
    bool kept_open = false;       // nothing has come from the other side since that frame
    bool turned = false;          // the handshake turned this receiver into a sender for it
    bool exchanged = false;       // a frame has passed since the link was reset
    int clashes = 0;              // role clashes in a row since the last frame passed
};
// Exchanges the connection's state with `state`.
void connection_swap(ConnectionState& state);

// Told of every frame that link_send or link_receive ends with: the role,
// the result, and the frame (its type and length, and the data sent, or
// the `kept` bytes of it that the caller's buffer holds).  nullptr (the
// program): nobody is told.
using LinkWatch = void (*)(uint16_t role, int16_t result, uint16_t type, const uint8_t* data, uint16_t length,
                           uint16_t kept);
extern LinkWatch link_watch;

// Sends one frame of the type with length bytes of data, connecting first if
// need be; each attempt waits wait_ticks.  Returns the receiver's verdict (0
// for a frame taken), or a result code (ERR_ABORTED, ERR_ROLE_CLASH, the
// ERR_CHECKSUM / ERR_TIMEOUT of the last repetition, or ERR_END_UNSURE: the
// frame sent before may not have been taken, and this one is not either).
// On a connection that has passed frames, a role clash is the mark of a
// frame that one side took and the other did not: up to
// LINK_CLASHES_SURVIVED in a row end the call with ERR_TIMEOUT instead, so
// that the two sides come back to their roles with the next request.
int16_t link_send(uint16_t type, const uint8_t* data, uint16_t length,
                  uint16_t wait_ticks = DEFAULT_WAIT_TICKS);
// Receives one frame into type, data and length, connecting first if need
// be; capacity: the size of the caller's buffer (see frame_receive).  Where
// the last frame sent ended unconfirmed and the other side, in the
// handshake, shows the receiving role too, it waits for that frame still
// (it gave it up): this side turns, sends it again, and then receives.
// Returns 0, or a result code as link_send does.
int16_t link_receive(uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity,
                     uint16_t wait_ticks = DEFAULT_WAIT_TICKS);
// After the last frame of a session (nothing follows it): where its end
// was unconfirmed, looks for END_PHASE_TICKS whether the receiver gave it
// up and searches, and then sends it once more.  Returns 0, or the result
// of that repetition.
int16_t link_settle(uint16_t wait_ticks = DEFAULT_WAIT_TICKS);
// Searches and handshakes until connected; shows the outcome on the status
// line.  Returns 0, ERR_ABORTED (Esc) or ERR_ROLE_CLASH.
int16_t link_connect();
// Forgets the connection: the next frame handshakes again on the same port.
void link_disconnect();
// Puts the link back as a freshly started program has it: port 0x278, no
// search attempts, no count-down, not connected, searching, no role, no
// repetitions, no stop noted, the line disturbances forgotten.
void link_reset();
// One handshake attempt on link_port in the role of link_role: the counts
// 0 to 15, then the role values.  Returns 0 once connected, ERR_ABORTED,
// ERR_ROLE_CLASH or ERR_TIMEOUT; HANDSHAKE_TURNED for a receiver that met
// the other side's receiving role while the last frame it sent may not have
// been taken, and turned sender for it (link_connected set); or, for a
// sender that missed the other side's role while it stood and found its
// lines at rest, HANDSHAKE_UNCONFIRMED
// (link_connected set): it may go on with its frame, and the connection
// counts only once the other side answers that frame's first nibble.  `failed_before`: the attempts failed in a
// row after the other side had answered, which make this one hold its
// values longer; `answered`, when given, tells whether the other side
// answered at least one step.
int16_t link_handshake(int failed_before = 0, bool* answered = nullptr);
// Waits one handshake step for the other side's data lines to settle on
// value.  Returns 0, or ERR_TIMEOUT.
int16_t handshake_wait(uint16_t value);
// The short pause after a handshake step, so that the other side sees it.
void link_pause();
