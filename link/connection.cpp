// Connection and retries: the port search, the handshake that checks the
// roles, the status lines and the repetition of failed frames.
#include "link/connection.h"

#include <cstdio>
#include <utility>

#include "link/cable_check.h"
#include "link/frame.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "link/stop_point.h"
#include "link/trace.h"
#include "platform/pc/pc.h"
#include "tui/prompts.h"
#include "tui/window_output.h"

bool link_connected = false;
bool port_searching = true;
uint16_t link_role = 0;
uint16_t link_retry_total = 0;
LinkWatch link_watch = nullptr;

namespace {
long handshake_attempts = 0;
// The last handshake did not see the other side's role: the connection is
// taken only once the first frame's first nibble is answered.
bool unconfirmed = false;
// How the last frame this side sent ended (FrameEnd), and, while its end is
// unconfirmed, the frame itself: a receiver that is seen to have given it
// up gets it again before the next one.
FrameEnd frame_end;
FrameTurn frame_turn;
uint16_t kept_type = 0;
std::vector<uint8_t> kept;
bool send_kept = false;
// That frame's end was unconfirmed and nothing has come from the other
// side since: a receiver that gave it up may still wait for it.
bool kept_open = false;
// The last handshake turned this receiver into a sender for that frame.
bool turned = false;
// A frame has passed since the link was reset, and the role clashes met
// in a row since the last one.
bool exchanged = false;
int clashes = 0;
}  // namespace

void connection_swap(ConnectionState& state) {
    std::swap(handshake_attempts, state.handshakes);
    std::swap(unconfirmed, state.unconfirmed);
    std::swap(frame_end, state.end);
    std::swap(frame_turn, state.turn);
    std::swap(kept_type, state.kept_type);
    std::swap(kept, state.kept);
    std::swap(send_kept, state.send_kept);
    std::swap(kept_open, state.kept_open);
    std::swap(turned, state.turned);
    std::swap(exchanged, state.exchanged);
    std::swap(clashes, state.clashes);
    std::swap(link_place, state.place);
    std::swap(link_stop, state.stop);
    std::swap(link_connected, state.connected);
    std::swap(port_searching, state.searching);
    std::swap(link_role, state.role);
    std::swap(link_retry_total, state.retry_total);
}

namespace {

// Positive, beside the result codes: the other side has gone a step ahead.
constexpr int16_t HANDSHAKE_AHEAD = 1;
static_assert(HANDSHAKE_UNCONFIRMED != HANDSHAKE_AHEAD);
// No value of the data lines (they show 0 to 15).
constexpr uint16_t NO_VALUE = 0xFFFF;
// The handshake counts 0 to LAST_COUNT before the role values.
constexpr uint16_t LAST_COUNT = 15;
// After failed attempts each value of the handshake is held longer than the
// pause: the other side may be a program that was kept off its processor
// while this one showed a value (under load, for whole time slices of a few
// milliseconds) and, keeping no memory of the lines, starts its count
// anew.  The hold ends as soon as the other side shows something else than
// the value it showed at this step, which it only does once it has seen
// this side's (or once it gives the attempt up); at most this many pauses
// of HOLD_TURNS turns, by the number of attempts failed in a row.  The
// first attempt is not slowed down.
// The role value is the handshake's one level that the other side answers
// with nothing it must wait for: having seen it, the other side pauses,
// connects and goes on.  So it stands until the other side shows that it
// went on (it no longer shows its own role, or its strobe is up: it began
// a frame), at most ROLE_HOLD_TICKS: longer than the interrupts of another
// computer.  So does the last count.
// Positive, beside the result codes: the other side began a frame.
constexpr int16_t FRAME_BEGUN = 2;
// The other side's strobe as the steps of the last handshake saw it.
StrobeAtRest handshake_strobe;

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

void trace_connection(const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "%s, port %X: %s", link_role == ROLE_SENDER ? "sender" : "receiver",
                  static_cast<unsigned>(link_port), what);
    link_trace_note(text);
}

// The connection is made: the port stays, and the user is told.
void connection_made() {
    port_searching = false;
    status_line("Verbinding geslaagd, poort adr = %X", link_port);
    if (link_tracing()) trace_connection("connected");
}

// After a failed attempt the lines stay at rest for a moment before the
// next one begins: the other side, if it still waits inside a frame, sees
// the data lines go from a count to the rest value and back, gives its
// frame up and joins the search, instead of waiting out its time-out.
// Nothing is looked at meanwhile: where the bus can let the time go by
// without reads, it does (on a real port each read is a system call).
void rest_between_attempts() {
    // While the port is searched for, the attempts keep the pace that the
    // two search orders are made for.
    if (port_searching) return;
    timer_start(REST_TICKS);
    const uint16_t status = port_status(link_port);
    const PortBackend* bus = platform_ports();
    while (!timer_expired()) {
        if (bus->rest) bus->rest(REST_STEP_NS);
        (void)pc_inp(status);
    }
}

bool repeatable(int16_t result) { return result == ERR_CHECKSUM || result == ERR_TIMEOUT; }

bool keeps_connection(int16_t result) {
    return result == 0 || result == ERR_FAILED || result == ERR_NOT_FOUND;
}

}  // namespace

void link_pause() { pc_io_delay(LINK_PAUSE_COUNT); }

namespace {

// A handshake wait that ran out notes where it stood (see link_stop).
int16_t step_timed_out(LinkField field, uint16_t index, uint16_t awaited, uint8_t status) {
    link_place = {link_role, field, index, 0, link_port, false};
    link_stop.place = link_place;
    link_stop.code = ERR_TIMEOUT;
    link_stop.left = false;
    link_stop.level = static_cast<uint8_t>(awaited);
    link_stop.status = status;
    return ERR_TIMEOUT;
}

// Holds this side's lines, after the pause of a step, while the other side
// still shows `shown`, at most `rounds` pauses.
void hold_step(uint16_t shown, int rounds) {
    const uint16_t status = port_status(link_port);
    for (int round = 0; round < rounds && line_nibble(pc_inp(status)) == shown; ++round) pc_io_delay(HOLD_TURNS);
}

// A step is taken once several reads in a row agree on the value (see
// line_settle): one disturbed read on a noisy line does not move this side
// a step ahead of the other.  The other side showing a value between
// `ahead_low` and `ahead_high` instead (HANDSHAKE_AHEAD) means it has
// already taken this step and gone on, which it only does after it has seen
// this side's value: this side missed the other's value while it was off
// the processor, and catches up (`ahead_seen` gets the value).
int16_t step_wait(uint16_t value, uint16_t ahead_low, uint16_t ahead_high, uint16_t* ahead_seen = nullptr) {
    timer_start(HANDSHAKE_STEP_TICKS);
    const uint16_t status = port_status(link_port);
    uint8_t seen = 0;
    while (!timer_expired()) {
        seen = pc_inp(status);
        const uint16_t lines = line_nibble(seen);
        const bool ahead = lines >= ahead_low && lines <= ahead_high;
        if (lines != value && !ahead) continue;
        const uint8_t settled_status = line_settle(status, seen);
        const uint16_t settled = line_nibble(settled_status);
        if (settled == value) {
            strobe_at_rest_note(handshake_strobe, settled_status);   // both strobes rest
            return 0;
        }
        if (settled >= ahead_low && settled <= ahead_high) {
            if (ahead_seen) *ahead_seen = settled;
            return HANDSHAKE_AHEAD;
        }
    }
    return step_timed_out(LinkField::count, value, value, seen);
}

}  // namespace

int16_t handshake_wait(uint16_t value) {
    return step_wait(value, NO_VALUE, NO_VALUE);
}

namespace {

// The role step: waits one step for the other side's role value.  0 when
// it shows it; FRAME_BEGUN when, this side receiving, the other side's
// strobe is up instead (it has seen this side's role, connected and begun
// its frame); else ERR_ROLE_CLASH when it showed this side's own role
// (ROLE_MET at once where `may_turn`), or ERR_TIMEOUT, `at_rest` telling
// whether its lines were at rest at the end.
constexpr int16_t ROLE_MET = 3;
static_assert(ROLE_MET != FRAME_BEGUN);
int16_t role_wait(uint16_t own, uint16_t other, bool receiving, bool& at_rest, bool may_turn = false) {
    timer_start(HANDSHAKE_STEP_TICKS);
    const uint16_t status = port_status(link_port);
    bool noted = false;
    uint16_t last = NO_VALUE;
    uint8_t seen = 0;
    while (!timer_expired()) {
        seen = pc_inp(status);
        const uint16_t lines = line_nibble(seen);
        const bool strobe = receiving && line_strobe(seen) == 1;
        if (!strobe && lines == last) continue;
        const uint8_t settled = line_settle(status, seen);
        last = line_nibble(settled);
        if (receiving && line_strobe(settled) == 1) return FRAME_BEGUN;
        if (last == other) return 0;
        if (last == own && may_turn) return ROLE_MET;
        if (last == own) noted = true;
    }
    at_rest = last == REST_LINES;
    if (noted) return ERR_ROLE_CLASH;
    return step_timed_out(LinkField::role, 0, other, seen);
}

// Holds this side's value `own`, after the pause, while the other side
// still shows `other` with its strobe down, `ticks` at most.  Two programs of this kind both
// hold so, each while the other shows its value: now and then the lines
// show HOLD_MARK for a moment instead, which ends the other's hold.  A
// computer that waits for this side's value reads on past the moment.
void hold_value(uint16_t own, uint16_t other, uint32_t ticks) {
    const uint16_t status = port_status(link_port);
    const uint32_t start = tick_now();
    for (unsigned round = 0; tick_now() - start < ticks; ++round) {
        const unsigned phase = round % HOLD_MARK_EVERY;
        if (phase == 0) pc_outp(link_port, HOLD_MARK);
        if (phase == HOLD_MARK_ROUNDS) pc_outp(link_port, static_cast<uint8_t>(own));
        const uint8_t seen = pc_inp(status);
        if (line_nibble(seen) != other || line_strobe(seen) != 0) {
            const uint8_t settled = line_settle(status, seen);
            if (line_nibble(settled) != other || line_strobe(settled) != 0) break;
        }
        pc_io_delay(ROLE_HOLD_STEP);
    }
    pc_outp(link_port, static_cast<uint8_t>(own));
}

}  // namespace

int16_t link_handshake(int failed_before, bool* answered) {
    ++handshake_attempts;
    turned = false;
    const int hold = HOLD_ROUNDS[failed_before < 2 ? failed_before : 2];
    if (answered) *answered = false;
    link_connected = false;
    handshake_strobe = {};
    const uint16_t control = port_control(link_port);
    pc_outp(control, static_cast<uint8_t>(pc_inp(control) & ~unsigned{CONTROL_STROBE}));
    const bool sender = link_role == ROLE_SENDER;
    const uint16_t own_role = sender ? ROLE_SENDER : ROLE_RECEIVER;
    const uint16_t other_role = sender ? ROLE_RECEIVER : ROLE_SENDER;
    for (uint16_t i = 0; i <= LAST_COUNT; ++i) {
        if (esc_pressed()) return ERR_ABORTED;
        if (i == 8) stop_point(StopPoint::handshake);
        pc_outp(link_port, static_cast<uint8_t>(i));
        // The next count; after the last count the other side shows a role
        // value, its own or (both in the same role) this side's.  A count
        // read where the other side shows a role value or its lines at rest
        // (1, 2 and 15 are both) costs at worst a failed attempt: a side
        // that went on by mistake times out at its next step.
        const uint16_t ahead_low = i < LAST_COUNT ? static_cast<uint16_t>(i + 1) : ROLE_SENDER;
        const uint16_t ahead_high = i < LAST_COUNT ? static_cast<uint16_t>(i + 1) : ROLE_RECEIVER;
        uint16_t seen = NO_VALUE;
        const int16_t step = step_wait(i, ahead_low, ahead_high, &seen);
        if (step == ERR_TIMEOUT) return ERR_TIMEOUT;
        if (answered) *answered = true;
        // The other side shows the role this one expects: it has seen the
        // last count and waits for this side's role, which it will see
        // while this side pauses below.
        if (step == HANDSHAKE_AHEAD && i == LAST_COUNT && seen == other_role) {
            pc_outp(link_port, static_cast<uint8_t>(own_role));
            link_pause();
            hold_value(own_role, other_role, ROLE_HOLD_TICKS);
            hold_step(other_role, hold);
            link_connected = true;
            return 0;
        }
        // A side that is ahead waits for this one: no pause then.  The
        // last count is held as the role is: the other side answers it
        // with its role, and a side that misses it sees this side's role
        // instead, then the lines at rest, which are the last count too.
        if (step == 0) {
            link_pause();
            if (i == LAST_COUNT) hold_value(i, i, COUNT_HOLD_TICKS);
            hold_step(i, hold);
        }
    }
    pc_outp(link_port, static_cast<uint8_t>(own_role));
    bool at_rest = false;
    int16_t role = role_wait(own_role, other_role, !sender, at_rest, !sender && kept_open);
    if (role == ROLE_MET) {
        // The other side receives too, while the frame this side sent last
        // ended unconfirmed and nothing has come since: it gave that frame
        // up (it received it no further than its verdict) and waits for it
        // still.  This side shows the sending role instead, which that side
        // is still looking for, and sends it again (see link_receive).  A
        // side of this kind that turns as well shows the same: a clash.
        if (link_tracing()) trace_connection("the other side receives too and the last frame sent may not "
                                             "have been taken: this side turns sender for it");
        pc_outp(link_port, static_cast<uint8_t>(ROLE_SENDER));
        role = role_wait(ROLE_SENDER, ROLE_RECEIVER, false, at_rest);
        if (role != 0) return role == ERR_ROLE_CLASH ? ERR_ROLE_CLASH : ERR_TIMEOUT;
        link_pause();
        hold_value(ROLE_SENDER, ROLE_RECEIVER, ROLE_HOLD_TICKS);
        hold_step(ROLE_RECEIVER, hold);
        link_connected = true;
        turned = true;
        return HANDSHAKE_TURNED;
    }
    if (role == FRAME_BEGUN) {
        link_connected = true;
        return 0;
    }
    if (role != 0) {
        // Only the other side showing this side's role is a clash.  A
        // sender that missed the other side's role while it stood, and
        // finds its lines at rest, may face a receiver that has connected
        // and waits for the frame: it goes on with the frame, which such a
        // receiver answers and any other side does not.  Nothing is taken
        // as connected until that answer (see link_transfer).  Anything
        // else (the other side began counting anew) is a failed attempt,
        // tried again.
        if (role == ERR_ROLE_CLASH) return ERR_ROLE_CLASH;
        if (!sender || !at_rest) return ERR_TIMEOUT;
        link_connected = true;
        return HANDSHAKE_UNCONFIRMED;
    }
    link_pause();
    hold_value(own_role, other_role, ROLE_HOLD_TICKS);
    hold_step(other_role, hold);
    link_connected = true;
    return 0;
}

int16_t link_connect() {
    // Attempts failed after the other side had answered: it is there, but
    // misses this side's values.
    int failed = 0;
    while (!link_connected) {
        if (port_searching) port_search_step();
        status_line("Zoek naar verbinding, poort adr = %X", link_port);
        bool answered = false;
        int16_t outcome = link_handshake(failed, &answered);
        if (outcome != 0 && outcome != HANDSHAKE_UNCONFIRMED && answered) {
            ++failed;
            link_trace_handshake(outcome);
        }
        pc_outp(link_port, REST_LINES);
        switch (outcome) {
        case 0:
        case HANDSHAKE_TURNED:
        case HANDSHAKE_UNCONFIRMED:
            // This side's strobe stood down all through the handshake: a
            // receiver still waiting for the last acknowledgement has seen it.
            frame_end.unconfirmed = false;
            // A cable whose frames would stall: said so, and searched on.
            if (cable_check_refuses(handshake_strobe)) {
                link_connected = false;
                rest_between_attempts();
                break;
            }
            unconfirmed = outcome == HANDSHAKE_UNCONFIRMED;
            if (unconfirmed) {
                if (link_tracing()) trace_connection("the other side's role not seen, its lines at rest: "
                                                     "the frame goes out and its first answer decides");
                break;
            }
            connection_made();
            break;
        case ERR_ABORTED:
            status_text("Verbinding verbroken");
            return ERR_ABORTED;
        case ERR_ROLE_CLASH:
            // On a cable already found to be the PLIP cable the two sides
            // connect and are refused over and over, each resting and
            // starting anew at its own moment; a count of the other side's
            // new attempt (1 and 2 are counts as well as roles) can then
            // look like this side's role.  Only a cable that lets a frame
            // through can tell a clash: searched on, the advice kept.
            if (cable_check_data4_found()) {
                if (link_tracing()) trace_connection("this side's role seen on a PLIP cable: searched on");
                rest_between_attempts();
                break;
            }
            status_text(link_role == ROLE_SENDER ? "Beide computers proberen te zenden"
                                                 : "Beide computers proberen te ontvangen");
            return ERR_ROLE_CLASH;
        default:
            rest_between_attempts();
            break;
        }
    }
    return 0;
}

void link_disconnect() {
    link_connected = false;
    kept_open = false;
}

void link_reset() {
    link_port = PORT_278;
    port_attempts = 0;
    link_timer = -1;
    link_connected = false;
    port_searching = true;
    link_role = 0;
    link_retry_total = 0;
    unconfirmed = false;
    frame_end = {};
    frame_turn = {};
    kept.clear();
    send_kept = false;
    kept_open = false;
    turned = false;
    exchanged = false;
    clashes = 0;
    link_place = {};
    link_stop = {};
    line_reading_reset();
}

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
        if (!link_connected) {
            // On a connection that has passed frames nobody started both
            // computers in one role: one side took a frame that the other
            // did not, and waits for what follows it in the other role.
            // This call fails as a frame does; the caller's next request
            // or answer brings the roles back.
            if (connect == ERR_ROLE_CLASH && exchanged && clashes < LINK_CLASHES_SURVIVED) {
                ++clashes;
                char text[160];
                std::snprintf(text, sizeof text,
                              "%s, port %X: both computers %s on a connection that has passed frames: this "
                              "frame fails, the next request meets the roles again",
                              link_role == ROLE_SENDER ? "sender" : "receiver", static_cast<unsigned>(link_port),
                              link_role == ROLE_SENDER ? "send" : "receive");
                link_report_note(text);
                return ERR_TIMEOUT;
            }
            return connect;
        }
        result = attempt();
        link_trace_frame(result);
        if (!keeps_connection(result)) link_connected = false;
        if (unconfirmed) {
            // The frame of a handshake that did not see the other side's
            // role: its first nibble answered, the other side is there and
            // connected; unanswered, nobody took anything, and the search
            // goes on as after a failed attempt.
            unconfirmed = false;
            if (!link_place.acknowledged) {
                link_connected = false;
                if (result == ERR_ABORTED) return result;
                continue;
            }
            connection_made();
        }
        ++repeats;
    } while (repeats < LINK_MAX_REPEATS && repeatable(result));
    link_retry_total = static_cast<uint16_t>(link_retry_total + repeats);
    return result;
}

// A frame passed: the clashes met before it are forgotten.
void frame_passed() {
    exchanged = true;
    clashes = 0;
}

}  // namespace

int16_t link_send(uint16_t type, const uint8_t* data, uint16_t length, uint16_t wait_ticks) {
    const int16_t result = link_transfer(ROLE_SENDER, [&] {
        if (send_kept) {
            // The receiver gave the frame before up after this side had
            // counted it as taken: it goes again first, on this connection.
            if (link_tracing()) trace_connection("the frame before was given up by the other side: sent again");
            const auto n = static_cast<uint16_t>(kept.size());
            const int16_t again = frame_send(link_port, kept_type, kept.data(), n, wait_ticks, &frame_end);
            if (again != 0) return again;
            send_kept = false;
        }
        const int16_t sent = frame_send(link_port, type, data, length, wait_ticks, &frame_end);
        if (frame_end.given_up) send_kept = true;
        return sent;
    });
    kept_open = false;
    if (result == 0) {
        frame_passed();
        if (frame_end.unconfirmed) {
            kept_type = type;
            kept.assign(data, data + length);
            kept_open = true;
        }
    }
    // A send that failed is the caller's to repeat, from where it chooses.
    if (result != 0) send_kept = false;
    if (link_watch) link_watch(ROLE_SENDER, result, type, data, length, length);
    return result;
}

namespace {

// The last frame's end is unconfirmed: the data lines show the handshake's
// first count, the strobe stays down, for END_PHASE_TICKS.  A receiver
// still waiting for the last acknowledgement takes it, one that took the
// frame goes on with it, and one that gave it up (its wait ran out first)
// searches and answers the count with the next: true then.
bool gave_up_last() {
    pc_outp(link_port, 0);
    const uint16_t status = port_status(link_port);
    // The ticks are counted as they change: ticks that were due while this
    // side was away come at once.
    uint32_t tick = tick_now();
    unsigned ticks = 0;
    bool searching = false;
    while (!searching && ticks <= END_PHASE_TICKS) {
        if (const uint32_t now = tick_now(); now != tick) {
            tick = now;
            ++ticks;
        }
        const uint8_t seen = pc_inp(status);
        const uint16_t value = line_nibble(seen);
        if (line_strobe(seen) != 0 || value < 1 || value > 13) continue;
        const uint8_t settled = line_settle(status, seen);
        searching = line_strobe(settled) == 0 && line_nibble(settled) >= 1 && line_nibble(settled) <= 13;
    }
    pc_outp(link_port, REST_LINES);
    return searching;
}

}  // namespace

int16_t link_settle(uint16_t wait_ticks) {
    for (int round = 0; round < LINK_MAX_REPEATS; ++round) {
        if (!kept_open || !frame_end.unconfirmed || !link_connected) return 0;
        frame_end.unconfirmed = false;
        kept_open = false;
        if (!gave_up_last()) return 0;
        if (link_tracing()) trace_connection("the other side searches after the last frame: it gave it up, sent again");
        link_connected = false;
        const auto n = static_cast<uint16_t>(kept.size());
        const int16_t again =
            link_transfer(ROLE_SENDER, [&] { return frame_send(link_port, kept_type, kept.data(), n, wait_ticks, &frame_end); });
        if (again != 0) return again;
        kept_open = frame_end.unconfirmed;
    }
    return kept_open ? ERR_END_UNSURE : 0;
}

int16_t link_receive(uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity, uint16_t wait_ticks) {
    // This side's strobe stays down until the other side begins its frame:
    // a receiver still waiting for this side's last acknowledgement sees
    // it, and nothing is left to confirm.
    frame_end.unconfirmed = false;
    const int16_t result = link_transfer(ROLE_RECEIVER, [&] {
        if (turned) {
            // The handshake turned this side sender for the frame it sent
            // last, which the other side still waits for (link_handshake).
            turned = false;
            if (link_tracing()) trace_connection("the last frame sent goes again, then this side receives");
            link_role = ROLE_SENDER;
            const auto n = static_cast<uint16_t>(kept.size());
            const int16_t again = frame_send(link_port, kept_type, kept.data(), n, wait_ticks, &frame_end);
            link_role = ROLE_RECEIVER;
            if (again != 0) return again;
            kept_open = frame_end.unconfirmed;
            frame_end.unconfirmed = false;
        }
        return frame_receive(link_port, type, data, length, wait_ticks, capacity, &frame_turn);
    });
    if (result == 0) {
        frame_passed();
        kept_open = false;
    }
    if (link_watch) link_watch(ROLE_RECEIVER, result, *type, data, *length, *length < capacity ? *length : capacity);
    return result;
}
