// Frame transmission: one frame nibble by nibble with its checksum, and the
// receiver's verdict back.
//
// Within one direction every level is held until the other side has
// answered it, so a side that was off the processor for a while finds it
// still there.  Only at the two turns does a side change its lines without
// an answer to wait for, and there the wire leaves one side unable to see
// what the other did; these rules keep both sides to the same outcome:
//
// - No time ever stands for a level.  A side takes a verdict, a nibble or
//   the other side's going on only from what the lines show.  A wait gives
//   the exchange up only once the count-down has run out and the other
//   side has shown nothing for SILENCE_TICKS in that wait, so an exchange
//   that keeps moving is never cut off, however long it takes.
// - The turn to the verdict.  The receiver acknowledges the checksum's last
//   nibble with its strobe down and holds it until the sender visibly goes
//   on (the sender shows LISTEN_LINES on seeing it) or for TURN_HOLD,
//   longer than a slow port's accesses.  A sender that missed the
//   acknowledgement takes the turn as made only when the data lines show a
//   new value with the strobe still up: the verdict's first nibble, which
//   the receiver drives only after acknowledging.  Where the lines show the
//   same before and after (a receiver whose lines rest at its last verdict's
//   0), the sender cannot tell and waits; the frame then fails on both
//   sides and is repeated by both.
// - The verdict.  A good verdict the receiver has begun to drive, and a
//   verdict the sender has begun to read, are never given up for time:
//   each side waits for the next level, or Esc, or the other side's lines
//   showing a value come back after another, which a side in the verdict
//   never shows but a side searching for the connection does.  So the
//   sender cannot give up a verdict the receiver then takes as read, and
//   the receiver cannot give up one the sender then reads to its end.  A
//   handshake keeps its strobe down, so a side that gave up can pass for
//   the verdict's second or fourth nibble but never for the first or third.
// - The turn after the verdict.  The receiver takes its verdict as read at
//   the sender's last acknowledgement, or, having missed it, when the
//   sender's data lines change: it only changes them to go on.  It then
//   shows LISTEN_LINES.  The sender holds its acknowledgement until it sees
//   them (a program of this kind) or for VERDICT_HOLD (one that shows
//   nothing).  A receiver of the other kind that was away just then still
//   waits for that acknowledgement when the next frame's first level
//   comes, and keeps its lines as they were: the sender, whose next
//   frame's first level stays unanswered, puts its strobe down again long
//   enough for it to be seen (FrameEnd), and a receiver that gave the frame
//   up meanwhile is seen searching and given it again.
//
// Beside the levels: where the bus has a frame path and both ends pass
// frames on it (two programs of this kind on the virtual cable), and a
// whole frame goes faster there (both share one processor), the sender
// offers the whole frame there and the receiver takes it and answers it
// at once; the waits are those of the levels, with their
// watches, count-downs and Esc, and end as well when the frame path shows
// what they wait for.  An offer not yet taken is taken back when the wait
// gives up; one taken is waited for to its verdict, as a verdict once
// begun is on the levels.  A receiver waiting for a frame takes it from
// either.  Nothing of this changes a level.
#include "link/frame.h"

#include "link/connection.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "link/stop_point.h"
#include "link/trace.h"
#include "platform/pc/pc.h"
#include "platform/bus/realtime.h"

namespace {

// What a side shows on its data lines while it listens inside a frame (the
// driving side never reads them then), and what a receiver shows once it
// has taken a verdict as read: the rest value, with which neither a verdict
// nor a message type begins.
constexpr uint8_t LISTEN_LINES = REST_LINES;
// What a side shows instead where its lines showed LISTEN_LINES already, so
// that the other side sees them change: another value with which neither
// a verdict nor a message type begins.
constexpr uint8_t LISTEN_OTHER = 0x0E;
uint8_t listen_lines_after(uint8_t shown) { return shown == LISTEN_LINES ? LISTEN_OTHER : LISTEN_LINES; }
// What a receiver shows once it has waited WAITING_AFTER_TICKS for a frame
// to begin: the first count of the handshake, so that a sender that has
// given the connection up and searches for it again goes on to its next
// count and back, which the waiting receiver sees (Watch::left) and joins
// it.  Not at once: the other side may be a sender that has just connected
// and takes the rest value for this side being connected as well.
constexpr uint8_t WAITING_LINES = 0x00;
// Positive, beside the result codes: the other side was seen driving a new
// nibble while this one waited for its acknowledgement.
constexpr int16_t MOVED_ON = 1;
// Positive, beside the result codes: the frame path shows what the wait
// is for (Beside).
constexpr int16_t FRAME_NEWS = 2;
// The level of a wait for the frame path alone: no strobe level ends it.
constexpr int NO_LEVEL = -1;

// What a wait looks for on the frame path besides the levels.
struct Beside {
    enum What : uint8_t {
        taken,      // the sender: its offer taken (or the other end no longer passing frames)
        answered,   // the sender: its offer answered (or the same)
        offered,    // the receiver: a frame offered
    };
    const FramePath* path = nullptr;
    uint16_t port = 0;
    What what = offered;
};

bool beside_news(const Beside& b) {
    // The other end may begin to pass frames while this one waits: waiting
    // looks for that as well.
    if (b.what == Beside::offered) return b.path->waiting(b.port);
    uint16_t verdict = 0;
    const int state = b.path->offered(b.port, &verdict);
    if (state == FRAME_ANSWERED || (b.what == Beside::taken && state == FRAME_TAKEN)) return true;
    return !b.path->open(b.port);
}

// What else than the awaited strobe level ends a wait.
struct Watch {
    // The other side's data lines settle on a value other than `held`
    // (MOVED_ON).
    bool moved = false;
    uint8_t held = 0;
    // The other side's data lines come back to a value they showed before,
    // after another, without the strobe level: it has left the frame and is
    // searching for the connection (its handshake counts on the data lines
    // and rests between attempts), so this frame is lost (ERR_TIMEOUT).
    bool left = false;
    // With `left`: the rest value and the waiting value count too.  Right
    // where the other side shows nothing but a constant or the nibbles of
    // a verdict; not where it may still be waiting for a frame to begin.
    bool all_values = false;
    // No time-out: only Esc and `left` end the wait.
    bool endless = false;
    // A receiver waiting for a frame: shows WAITING_LINES on `port` once the
    // wait has lasted WAITING_AFTER_TICKS.
    bool show_waiting = false;
    uint16_t port = 0;
    // Where the other side answers with a level it may show only for a
    // moment: this side's strobe (down) written again now and then, which
    // changes nothing on the wire but keeps a reader that naps on quiet
    // lines (the virtual cable's plain end) reading without a pause.
    uint16_t keen_control = 0;
};

// The sender at the frame's first nibble: the receiver shows a constant, or
// its waiting value and then its listening value.
constexpr Watch SENDING = {.left = true};
// The sender after it: the receiver shows nothing but a constant, and then
// the nibbles of its verdict.
constexpr Watch SENDING_ON = {.left = true, .all_values = true};
// The receiver inside a frame: the sender's lines carry the data.
constexpr Watch RECEIVING = {};
// Either side once a good verdict is under way.
constexpr Watch IN_VERDICT = {.left = true, .all_values = true, .endless = true};

// No one is there to press Esc (frame_set_unattended).
bool unattended = false;

// The count-down of this wait has run out and the other side has been
// quiet long enough: the exchange is given up.
struct Quiet {
    bool counting = false;
    uint32_t since = 0;
    bool waiting_shown = false;
};

// The check run when one wait has gone on for a whole idle interval, or
// over a whole tick and then at every new tick (see POLL_BURSTS): 0 to go
// on waiting, else the code that ends the exchange.
int16_t frame_idle(const Watch& watch, Quiet& quiet, uint16_t status) {
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    const uint32_t now = tick_now();
    if (!quiet.counting) {
        quiet.counting = true;
        quiet.since = now;
    }
    if (watch.show_waiting && !quiet.waiting_shown && now - quiet.since >= WAITING_AFTER_TICKS) {
        pc_outp(watch.port, WAITING_LINES);
        quiet.waiting_shown = true;
    }
    // A wait without a time-out ends at once where the bus knows that the
    // other program is gone (a cable in memory whose other end ended).
    if (watch.endless) {
        const PortBackend* bus = platform_ports();
        if (bus && bus->gone && bus->gone(static_cast<uint16_t>(status - 1))) return ERR_OTHER_GONE;
    }
    if (!timer_expired()) return 0;
    if (watch.endless) {
        // A wait without a time-out goes on at ordinary priority once the
        // count-down has run out: no real-time spin outlasts it.  Without a
        // person to end it, it ends once the other side has been quiet for
        // long: that computer has stopped.
        realtime_frame(false);
        return unattended && now - quiet.since >= UNATTENDED_QUIET_TICKS ? ERR_OTHER_GONE : 0;
    }
    return now - quiet.since >= SILENCE_TICKS ? ERR_TIMEOUT : 0;
}

// What a wait has seen of the other side's data lines besides the strobe.
struct Lines {
    uint8_t raw = 0;          // the data lines of the last read
    bool known = false;       // a settled value has been taken
    uint8_t settled = 0;      // the last settled value
    uint16_t values = 0;      // the settled values seen, one bit each
    int comebacks = 0;        // settled values seen again after another
};

// A read showed the data lines change: 0 to go on waiting, MOVED_ON or
// ERR_TIMEOUT as the watch says, or 0 with `level_seen` set when the settled
// read shows the level after all.
int16_t lines_changed(uint16_t status, uint8_t first, int want, const Watch& watch, Lines& lines,
                      uint8_t& seen, bool& level_seen) {
    const uint8_t now = line_settle(status, first, false, want);
    lines.raw = now & LINE_DATA_BITS;
    if ((now & LINE_STROBE_BIT) == want) {
        seen = now;
        level_seen = true;
        return 0;
    }
    const uint8_t value = line_nibble(now);
    if (lines.known && value == lines.settled) return 0;
    if (watch.moved && value != watch.held) {
        // Read once more before the turn is taken as made: a disturbed
        // line must not make this side read a verdict or a frame that the
        // other side is not driving.
        const uint8_t again = line_settle(status, pc_inp(status), false, want);
        if ((again & LINE_STROBE_BIT) == want) {
            seen = again;
            level_seen = true;
            return 0;
        }
        if (line_nibble(again) == value) {
            seen = again;
            return MOVED_ON;
        }
        return 0;
    }
    // Values that come back after another: the other side repeats
    // something, as only its search for the connection does.  Where the
    // other side may be waiting for a frame, twice and without the rest
    // value, which a program shows between its attempts and whenever it
    // starts; inside a verdict once, whatever the value.
    if (!watch.all_values && value == REST_LINES) return 0;
    const int wanted = watch.all_values ? 1 : 2;
    if (watch.left && (lines.values & (1u << value)) != 0 && ++lines.comebacks >= wanted) return ERR_TIMEOUT;
    lines.values = static_cast<uint16_t>(lines.values | (1u << value));
    lines.known = true;
    lines.settled = value;
    return 0;
}

// A wait that ends the exchange notes where it stood (link_place), the
// level it waited for and the lines it saw last; returns `code`.
int16_t stopped(int16_t code, bool left, int level, uint8_t status) {
    link_stop.place = link_place;
    link_stop.code = code;
    link_stop.left = left;
    link_stop.level = static_cast<uint8_t>(level == NO_LEVEL ? 0 : level);
    link_stop.status = status;
    return code;
}

// Waits until the other side's strobe shows the level; `seen` is the status
// read that showed it (or, for MOVED_ON, the settled status that showed the
// new data lines).  With `beside`, FRAME_NEWS once the frame path shows what
// it says, looked at after every read; the level may then be NO_LEVEL.
int16_t wait_strobe(uint16_t status, int level, uint8_t& seen, const Watch& watch, const Beside* beside = nullptr) {
    const int want = level == NO_LEVEL ? NO_LEVEL : level << LINE_STROBE_SHIFT;
    const bool watching = watch.moved || watch.left;
    Lines lines;
    Quiet quiet;
    bool first = true;
    // The ticks this wait has seen go by, first looked at after a burst
    // without the level (most waits of an exchange end before).
    bool tick_known = false;
    uint32_t tick = 0;
    unsigned ticks_gone = 0;
    for (;;) {
        for (int bursts = POLL_BURSTS; bursts != 0; --bursts) {
            if (watch.keen_control && (bursts & KEEN_BURSTS) == 0) pc_outp(watch.keen_control, 0);
            for (int i = 0; i < POLL_BURST; ++i) {
                seen = pc_inp(status);
                if ((seen & LINE_STROBE_BIT) == want) return 0;
                if (beside && beside_news(*beside)) return FRAME_NEWS;
                if (!watching) continue;
                // A change of the data lines is settled and looked at.  The
                // first read only tells what they show, unless the wait is
                // for the other side going on, which may already have
                // happened.
                if (first) {
                    first = false;
                    lines.raw = seen & LINE_DATA_BITS;
                    if (!watch.moved || line_nibble(seen) == watch.held) continue;
                } else if ((seen & LINE_DATA_BITS) == lines.raw) {
                    continue;
                }
                bool level_seen = false;
                if (int16_t code = lines_changed(status, seen, want, watch, lines, seen, level_seen))
                    return code < 0 ? stopped(code, code == ERR_TIMEOUT, level, seen) : code;
                if (level_seen) return 0;
            }
            const uint32_t now = tick_now();
            if (!tick_known) {
                tick_known = true;
                tick = now;
            } else if (now != tick) {
                tick = now;
                if (++ticks_gone >= IDLE_AFTER_TICKS) break;
            }
        }
        if (int16_t code = frame_idle(watch, quiet, status)) return stopped(code, false, level, seen);
    }
}

// Whether the other side's data lines show something else than `held`
// (looked at twice before it counts).
bool lines_moved_from(uint16_t status, uint8_t held) {
    const uint8_t first = pc_inp(status);
    return line_nibble(first) != held && line_nibble(line_settle(status, first, false)) != held;
}

// Keeps this side's lines as they are, at least TURN_PAUSE turns, and
// then until the other side's data lines show something else than `held`
// or `hold` turns have gone by.  True when the other side was seen to go
// on.
bool hold_level(uint16_t port, uint8_t held, unsigned hold) {
    const uint16_t status = port_status(port);
    pc_io_delay(TURN_PAUSE);
    for (unsigned turns = TURN_PAUSE; turns < hold; turns += HOLD_STEP) {
        if (lines_moved_from(status, held)) return true;
        pc_io_delay(HOLD_STEP);
    }
    return lines_moved_from(status, held);
}

// How the last wait of a driven byte ends.
enum class Then {
    next_byte,   // the other side answers the high nibble as usual
    verdict,     // the sender's last byte: the receiver may be seen already driving its verdict
    done,        // the receiver's last byte: held until the sender has visibly read it
};

// Drives one byte, low nibble first, the waits watched as `watch` says.
// With Then::verdict the result may be MOVED_ON, `turned` then holding the
// status that shows the verdict's first nibble.
// The second half of drive_byte, once the low nibble is answered (`seen`
// the status that showed it).
int16_t drive_high(uint16_t port, uint8_t byte, const Watch& watch, uint8_t seen, Then then = Then::next_byte,
                   uint8_t* turned = nullptr) {
    const uint16_t status = port_status(port);
    Watch last = watch;
    if (then != Then::next_byte) {
        // What the other side shows while it acknowledges; it changes only
        // once that side drives something new.
        last.moved = true;
        last.held = line_nibble(line_settle(status, seen));
        // The receiver's last wait has no time-out: it ends when the sender
        // goes on, which it only does once it has read the verdict.
        if (then == Then::done) last = {.moved = true, .held = last.held, .endless = true};
        // Both sides then wait for a level the other side may show only
        // for its turn pause.
        last.keen_control = port_control(port);
    }
    pc_outp(port, static_cast<uint8_t>(byte >> 4));
    pc_outp(port_control(port), 0);
    int16_t code = wait_strobe(status, 0, seen, last);
    if (code == MOVED_ON && then == Then::done) return 0;
    if (code == MOVED_ON && turned) *turned = seen;
    return code;
}

int16_t drive_byte(uint16_t port, uint8_t byte, const Watch& watch, Then then = Then::next_byte,
                   uint8_t* turned = nullptr) {
    const uint16_t status = port_status(port);
    uint8_t seen = 0;
    pc_outp(port, byte);
    pc_outp(port_control(port), CONTROL_STROBE);
    if (int16_t code = wait_strobe(status, 1, seen, watch)) return code;
    return drive_high(port, byte, watch, seen, then, turned);
}

// Listens for one byte, the waits watched as `watch` says.  `first`, when
// given, is a settled status that already shows the low nibble with the
// strobe up.  `show`, when given, goes onto this side's data lines before
// the first acknowledgement.
int16_t listen_byte(uint16_t port, uint8_t& byte, const Watch& watch, const uint8_t* first = nullptr,
                    const uint8_t* show = nullptr) {
    const uint16_t status = port_status(port);
    const uint16_t control = port_control(port);
    uint8_t seen = 0;
    uint8_t low = 0;
    if (first) {
        low = *first;
    } else {
        if (int16_t code = wait_strobe(status, 1, seen, watch)) return code;
        low = line_settle(status, seen);
    }
    if (show) pc_outp(port, *show);
    stop_point(StopPoint::verdict, 1);
    pc_outp(control, CONTROL_STROBE);
    if (int16_t code = wait_strobe(status, 0, seen, watch)) return code;
    const uint8_t high = line_settle(status, seen);
    stop_point(StopPoint::verdict, 2);
    pc_outp(control, 0);
    byte = line_byte(low, high);
    return 0;
}

int16_t drive_word(uint16_t port, uint16_t word, uint16_t* sum, const Watch& watch, Then then = Then::next_byte,
                   uint8_t* turned = nullptr) {
    const auto low = static_cast<uint8_t>(word);
    const auto high = static_cast<uint8_t>(word >> 8);
    link_place.index = 0;
    if (int16_t code = drive_byte(port, low, watch)) return code;
    link_place.index = 1;
    if (int16_t code = drive_byte(port, high, watch, then, turned)) return code;
    if (sum) *sum = static_cast<uint16_t>(*sum + low + high);
    return 0;
}

int16_t listen_word(uint16_t port, uint16_t& word, uint16_t* sum, const Watch& watch) {
    uint8_t low = 0, high = 0;
    link_place.index = 0;
    if (int16_t code = listen_byte(port, low, watch)) return code;
    link_place.index = 1;
    if (int16_t code = listen_byte(port, high, watch)) return code;
    if (sum) *sum = static_cast<uint16_t>(*sum + low + high);
    word = static_cast<uint16_t>(low | (high << 8));
    return 0;
}

// The sender reads the verdict.  `turned`, when given, is the status that
// showed its first nibble already driven.  Once the first nibble is taken
// nothing but the other side's leaving ends the reading.
int16_t listen_verdict(uint16_t port, uint16_t& reply, const uint8_t* turned) {
    uint8_t low = 0, high = 0;
    const uint16_t status = port_status(port);
    uint8_t first = 0;
    link_place.field = LinkField::verdict;
    link_place.index = 0;
    if (turned) {
        first = *turned;
    } else {
        uint8_t seen = 0;
        if (int16_t code = wait_strobe(status, 1, seen, SENDING_ON)) return code;
        first = line_settle(status, seen);
    }
    if (int16_t code = listen_byte(port, low, IN_VERDICT, &first)) return code;
    link_place.index = 1;
    if (int16_t code = listen_byte(port, high, IN_VERDICT)) return code;
    reply = static_cast<uint16_t>(low | (high << 8));
    return 0;
}

// A frame under way: on a real port it runs at real-time priority where the
// system allows it, from here to the end of the routine or until the
// count-down runs out (every wait in it is bounded by the count-down, and
// one without a time-out gives the priority back then).
struct FrameUnderWay {
    FrameUnderWay() { realtime_frame(true); }
    ~FrameUnderWay() { realtime_frame(false); }
    FrameUnderWay(const FrameUnderWay&) = delete;
    FrameUnderWay& operator=(const FrameUnderWay&) = delete;
};

// The sender's frame offered on the frame path: waited for as the first
// nibble's acknowledgement is (SENDING), and taken back if the wait gives
// up before the other end takes it; once taken, its verdict is waited for
// as on the levels (IN_VERDICT), without a time-out.  The verdict,
// ERR_TIMEOUT or ERR_ABORTED (Esc, also where the frame was taken).
int16_t send_beside(const FramePath* path, uint16_t port) {
    const uint16_t status = port_status(port);
    link_place.beside = true;
    uint8_t seen = 0;
    uint16_t verdict = 0;
    const Beside taken = {.path = path, .port = port, .what = Beside::taken};
    int16_t code = wait_strobe(status, NO_LEVEL, seen, SENDING, &taken);
    if (path->offered(port, &verdict) == FRAME_OFFERED) {
        // No longer passing frames over there (a new program on that end).
        if (code == FRAME_NEWS) code = stopped(ERR_TIMEOUT, true, NO_LEVEL, seen);
        if (path->withdraw(port)) return code;
    }
    link_place.acknowledged = true;
    link_place.field = LinkField::verdict;
    // Esc given while the offer stood ends the frame once it is answered.
    const int16_t aborted = code == ERR_ABORTED ? code : 0;
    const Beside answered = {.path = path, .port = port, .what = Beside::answered};
    while (path->offered(port, &verdict) != FRAME_ANSWERED) {
        code = wait_strobe(status, NO_LEVEL, seen, IN_VERDICT, &answered);
        if (code < 0) return code;
        if (path->offered(port, &verdict) != FRAME_ANSWERED && !path->open(port))
            return stopped(ERR_TIMEOUT, true, NO_LEVEL, seen);
    }
    return aborted ? aborted : static_cast<int16_t>(verdict);
}

// The receiver takes the frame the other end offers on the frame path and
// answers it: good where it fits the caller's buffer, else as damaged (as
// on the levels).  False when the offer was taken back meanwhile, else
// true with the verdict given.
bool receive_beside(const FramePath* path, uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length,
                    uint16_t capacity, int16_t& verdict) {
    if (!path->take(port, type, data, length, capacity)) return false;
    link_place.length = *length;
    link_place.field = LinkField::verdict;
    const auto reply = static_cast<uint16_t>(*length <= capacity ? 0 : ERR_CHECKSUM);
    path->answer(port, reply);
    verdict = static_cast<int16_t>(reply);
    return true;
}

// The bytes of a frame on the wire in order: type, length, data, checksum.
struct WireBytes {
    uint16_t type;
    const uint8_t* data;
    uint16_t length;
    uint16_t checksum;
    uint8_t at(uint32_t i) const {
        if (i < 2) return static_cast<uint8_t>(type >> (8 * i));
        if (i < 4) return static_cast<uint8_t>(length >> (8 * (i - 2)));
        if (i < 4u + length) return data[i - 4];
        return static_cast<uint8_t>(checksum >> (8 * (i - 4 - length)));
    }
    uint32_t count() const { return 6u + length; }
};

// Whether a receiver that took `first` for the frame's first byte and then
// every byte of the frame one place late could find its checksum good.  It
// could not where the length it reads asks for more bytes than come: the
// frame then stalls on both sides.
bool late_frame_could_pass(uint8_t first, const WireBytes& b) {
    auto r = [&](uint32_t k) { return k == 0 ? first : b.at(k - 1); };
    const uint32_t length = r(2) | (r(3) << 8);
    if (length + 6 > b.count() + 1) return false;
    uint16_t sum = 0;
    for (uint32_t k = 0; k < 4 + length; ++k) sum = static_cast<uint16_t>(sum + r(k));
    return sum == static_cast<uint16_t>(r(4 + length) | (r(5 + length) << 8));
}

// How the first level of a frame after an unconfirmed end went.
enum class FirstLevel {
    answered,   // the receiver answered the low nibble as usual (`seen`)
    taken,      // the receiver took the first byte whole, with the guard as its high nibble
};

// The high nibble a receiver takes for the first byte where it answers its
// low nibble just as the strobe goes back down (see below): the byte's own
// where that is safe, else another with which the frame, begun anew and
// taken one byte late, cannot pass its checksum.
uint8_t guard_nibble(const WireBytes& frame) {
    const uint8_t low = frame.at(0) & 0x0F;
    const auto own = static_cast<uint8_t>(frame.at(0) >> 4);
    if (!late_frame_could_pass(static_cast<uint8_t>(low | (own << 4)), frame)) return own;
    for (uint8_t g = 0;; ++g)
        if (!late_frame_could_pass(static_cast<uint8_t>(low | (g << 4)), frame)) return g;
}

// The first level of a frame whose frame before ended unconfirmed
// (FrameEnd).  A receiver of the kind that shows nothing while it listens
// may still be waiting for the last acknowledgement of the frame before,
// having been away while it stood; it takes this side's strobe coming up
// for nothing and waits on.  So the first level is shown and taken back in
// turns, END_PHASE_TICKS each, until the other side shows where it is:
// - up (the first nibble, strobe 1): an answer confirms the end, since a
//   receiver still waiting for it keeps its strobe down;
// - down (strobe 0, the data lines at 0): the level the waiting receiver
//   looks for.  Taking the strobe down, the data lines first show the guard
//   nibble, and stay so until this side has read the other's strobe down:
//   a receiver that answered the first nibble just as it went, unseen,
//   takes the guard for its high nibble (guard_nibble keeps the frame begun
//   anew from passing where that happened unseen).  Its strobe read up
//   there: the byte is taken.
// Either way, the other side's data lines showing a count of the
// handshake (1 to 13) mean that it searches for the connection: its first
// count, 0, is what this side's data lines show while the strobe is down.
// A receiver that took the frame before began its wait for this one at
// the earliest at the last acknowledgement, and answers an up phase as
// soon as it reads one; it searches only once that wait has run out.  So
// one seen searching sooner than any wait it can be given (this side's
// `wait_ticks`, the same on both sides, and at most SHORTEST_WAIT_TICKS)
// after the acknowledgement gave the frame before up (`end.given_up`: it
// goes again).  One seen searching later may have
// given up either frame, and the lines show nothing that tells which: so
// may one that shows nothing until this frame's count-down runs out.
// Then neither frame is counted as taken: ERR_END_UNSURE, and the caller
// fails whatever the two belong to (a file: it is sent again whole).
// Returns 0 with `how`, ERR_TIMEOUT (with `end.given_up`), ERR_END_UNSURE,
// or ERR_ABORTED on Esc.
int16_t first_level_after_unconfirmed(uint16_t port, const WireBytes& frame, uint16_t wait_ticks, FrameEnd& end,
                                      FirstLevel& how, uint8_t& seen) {
    const uint16_t status = port_status(port);
    const uint16_t control = port_control(port);
    const uint8_t guard = guard_nibble(frame);
    const auto first = frame.at(0);
    auto searching = [&](uint8_t settled) {
        const uint8_t value = line_nibble(settled);
        return line_strobe(settled) == 0 && value >= 1 && value <= 13 && value != end.lines;
    };
    uint32_t tick = tick_now();
    // The count-down ran out in an up phase: one down phase still goes,
    // where a receiver that searches shows it.
    bool last_phase = false;
    for (bool up = true;; up = !up) {
        if (up && last_phase) {
            end.unconfirmed = false;
            return stopped(ERR_END_UNSURE, false, 0, seen);
        }
        if (up) {
            pc_outp(port, first);
            pc_outp(control, CONTROL_STROBE);
        } else {
            pc_outp(port, guard);
            pc_outp(control, 0);
            seen = line_settle(status, pc_inp(status));
            if (line_strobe(seen) == 1) {
                // Its acknowledgement of the high nibble follows.
                end.unconfirmed = false;
                if (int16_t failed = wait_strobe(status, 0, seen, SENDING_ON)) return failed;
                how = FirstLevel::taken;
                return 0;
            }
            pc_outp(port, 0);
        }
        unsigned ticks = 0;
        while (ticks < END_PHASE_TICKS) {
            for (int i = 0; i < POLL_BURST; ++i) {
                seen = pc_inp(status);
                const bool strobe_up = line_strobe(seen) == 1;
                if (!(up && strobe_up) && !(line_nibble(seen) >= 1 && line_nibble(seen) <= 13)) continue;
                seen = line_settle(status, seen);
                if (up && line_strobe(seen) == 1) {
                    end.unconfirmed = false;
                    how = FirstLevel::answered;
                    return 0;
                }
                if (searching(seen)) {
                    end.unconfirmed = false;
                    const uint32_t window = wait_ticks < SHORTEST_WAIT_TICKS ? wait_ticks : SHORTEST_WAIT_TICKS;
                    if (tick_now() - end.since < window) {
                        end.given_up = true;
                        return stopped(ERR_TIMEOUT, true, up ? 1 : 0, seen);
                    }
                    return stopped(ERR_END_UNSURE, true, up ? 1 : 0, seen);
                }
            }
            const uint32_t now = tick_now();
            if (now == tick) continue;
            tick = now;
            ++ticks;
            if (console_esc_pending() == ERR_ABORTED) return stopped(ERR_ABORTED, false, up ? 1 : 0, seen);
            if (timer_expired() && !last_phase) {
                last_phase = true;
                if (up) break;
                end.unconfirmed = false;
                return stopped(ERR_END_UNSURE, false, 0, seen);
            }
        }
        if (up && link_tracing()) link_trace_note("first level unanswered after an unconfirmed end: strobe down again");
    }
}

}  // namespace

void frame_set_unattended(bool on) { unattended = on; }
bool frame_unattended() { return unattended; }

int16_t frame_send(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length,
                   uint16_t wait_ticks, FrameEnd* end) {
    link_place = {ROLE_SENDER, LinkField::type, 0, length, port, false};
    stop_point(StopPoint::between);
    link_stop.code = 0;
    if (end) end->given_up = false;
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    if (const FramePath* path = platform_ports()->frames;
        path && path->faster(port) && path->open(port) && path->offer(port, type, data, length)) {
        timer_start(static_cast<int16_t>(wait_ticks));
        const int16_t verdict = send_beside(path, port);
        // Answered there, the frame ends there: nothing is left to confirm.
        if (end && verdict == 0) end->unconfirmed = false;
        return verdict;
    }
    const FrameUnderWay under_way;
    timer_start(static_cast<int16_t>(wait_ticks));
    uint16_t sum = 0;
    for (uint16_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    sum = static_cast<uint16_t>(sum + (type & 0xFF) + (type >> 8) + (length & 0xFF) + (length >> 8));
    bool first_taken = false;
    if (end && end->unconfirmed) {
        FirstLevel how = FirstLevel::answered;
        uint8_t seen = 0;
        const int16_t code = first_level_after_unconfirmed(port, {type, data, length, sum}, wait_ticks, *end, how, seen);
        link_place.acknowledged = code == 0;
        if (code) return code;
        if (how == FirstLevel::answered) {
            if (int16_t high = drive_high(port, static_cast<uint8_t>(type), SENDING, seen)) return high;
        }
        first_taken = true;
    }
    if (!first_taken) {
        // The receiver's first acknowledgement: a wait that stopped in the
        // second nibble had it.
        const int16_t code = drive_byte(port, static_cast<uint8_t>(type), SENDING);
        link_place.acknowledged = code == 0 || link_stop.level == 0;
        if (code) return code;
    }
    link_place.index = 1;
    if (int16_t code = drive_byte(port, static_cast<uint8_t>(type >> 8), SENDING_ON)) return code;
    link_place.field = LinkField::length;
    if (int16_t code = drive_word(port, length, nullptr, SENDING_ON)) return code;
    link_place.field = LinkField::data;
    for (uint16_t i = 0; i < length; ++i) {
        link_place.index = i;
        if (i == length / 2) stop_point(StopPoint::data);
        if (int16_t code = drive_byte(port, data[i], SENDING_ON)) return code;
    }
    link_place.field = LinkField::checksum;
    uint8_t turned = 0;
    const int16_t code = drive_word(port, sum, nullptr, SENDING_ON, Then::verdict, &turned);
    if (code < 0) return code;
    // The receiver has taken the checksum: the data lines are free, and
    // show it.
    pc_outp(port, listen_lines_after(static_cast<uint8_t>(sum >> 12)));
    if (code != MOVED_ON) pc_io_delay(TURN_PAUSE);
    uint16_t reply = 0;
    if (int16_t failed = listen_verdict(port, reply, code == MOVED_ON ? &turned : nullptr)) return failed;
    stop_point(StopPoint::ack);
    // The last acknowledgement stands until the receiver shows it took it,
    // or for the hold; a receiver that shows nothing leaves the end
    // unconfirmed, for the next frame to settle.
    const auto held = static_cast<uint8_t>(reply >> 12);
    const uint32_t acknowledged = tick_now();
    const bool went_on = hold_level(port, held, VERDICT_HOLD);
    if (end) *end = {.unconfirmed = reply == 0 && !went_on, .since = acknowledged, .lines = held};
    return static_cast<int16_t>(reply);
}

int16_t frame_receive(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length,
                      uint16_t wait_ticks, uint16_t capacity, FrameTurn* turn) {
    link_place = {ROLE_RECEIVER, LinkField::type, 0, 0, port, false};
    link_stop.code = 0;
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    timer_start(static_cast<int16_t>(wait_ticks));
    uint16_t sum = 0;
    uint8_t low = 0, high = 0;
    {
        // The wait for a frame to begin watches for a sender searching the
        // connection instead, and shows the waiting value after a while.
        // Where frames pass beside the levels, the frame may come either way.
        Watch begin = {.left = true, .show_waiting = true, .port = port};
        const uint8_t* first = nullptr;
        uint8_t settled = 0;
        if (const FramePath* path = platform_ports()->frames) {
            const uint16_t status = port_status(port);
            const Beside offered = {.path = path, .port = port, .what = Beside::offered};
            for (;;) {
                uint8_t seen = 0;
                const int16_t code = wait_strobe(status, 1, seen, begin, &offered);
                if (code == FRAME_NEWS) {
                    int16_t verdict = 0;
                    if (receive_beside(path, port, type, data, length, capacity, verdict)) return verdict;
                    continue;
                }
                if (code) return code;
                settled = line_settle(status, seen);
                first = &settled;
                break;
            }
        }
        if (int16_t code = listen_byte(port, low, begin, first, &LISTEN_LINES)) return code;
    }
    // Waiting for a frame to begin may last long; the frame itself does not.
    const FrameUnderWay under_way;
    link_place.index = 1;
    if (int16_t code = listen_byte(port, high, RECEIVING)) return code;
    sum = static_cast<uint16_t>(low + high);
    *type = static_cast<uint16_t>(low | (high << 8));
    link_place.field = LinkField::length;
    if (int16_t code = listen_word(port, *length, &sum, RECEIVING)) return code;
    const uint16_t n = *length;
    link_place.length = n;
    link_place.field = LinkField::data;
    for (uint16_t i = 0; i < n; ++i) {
        link_place.index = i;
        uint8_t byte = 0;
        if (int16_t code = listen_byte(port, byte, RECEIVING)) return code;
        sum = static_cast<uint16_t>(sum + byte);
        // Bytes beyond the caller's buffer are taken off the line but not
        // kept; such a frame is answered as damaged below.
        if (i < capacity) data[i] = byte;
    }
    uint16_t checksum = 0;
    link_place.field = LinkField::checksum;
    if (int16_t code = listen_word(port, checksum, nullptr, RECEIVING)) return code;
    // The acknowledgement of the checksum's last nibble stands until the
    // sender shows it has seen it.
    hold_level(port, static_cast<uint8_t>(checksum >> 12), turn ? turn->hold : TURN_HOLD);
    const bool good = checksum == sum && n <= capacity;
    const auto reply = static_cast<uint16_t>(good ? 0 : ERR_CHECKSUM);
    // A good verdict once driven is never given up for time.
    const Watch& verdict = good ? IN_VERDICT : SENDING_ON;
    link_place.field = LinkField::verdict;
    stop_point(StopPoint::reply);
    if (int16_t code = drive_word(port, reply, nullptr, verdict, Then::done)) {
        // The verdict's first nibble never answered: a sender of the kind
        // that shows nothing was away through the hold at the turn and
        // still waits for it.  The next frames hold it longer.
        if (turn && code == ERR_TIMEOUT && link_place.index == 0 && link_stop.level == 1)
            turn->hold = turn->hold * 4 < TURN_HOLD_MAX ? turn->hold * 4 : TURN_HOLD_MAX;
        return code;
    }
    // Taken as read: shown to the sender, which holds its last
    // acknowledgement until it sees this.
    pc_outp(port, listen_lines_after(static_cast<uint8_t>(reply >> 12)));
    return static_cast<int16_t>(reply);
}
