// Frame transmission: one frame nibble by nibble with its checksum, and the
// receiver's verdict back.
//
// Within one direction every level is held until the other side has
// answered it, so a side that was off the processor for a while finds it
// still there.  Only at the two turns does a side change its lines without
// an answer to wait for: the receiver, having acknowledged the last nibble
// of the checksum, goes on to drive its verdict; the sender, having
// acknowledged the last nibble of the verdict, goes on to its next frame.
// The other side may miss the acknowledgement in between.  It can still
// tell that the other side went on, from the data lines: a listening side
// shows LISTEN_LINES, which neither a verdict nor a message type begins
// with, so a new value with the strobe still up means a new nibble is
// being driven, which the other side only does after the acknowledgement.
// The turn is then taken as made.  A verdict once driven is never taken
// back: the receiver keeps it on its lines until the sender has visibly
// read it.
#include "link/frame.h"

#include "link/line_reading.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "platform/pc.h"
#include "platform/realtime.h"

namespace {

constexpr uint16_t REPLY_DAMAGED = 0xFFFD;
// What a side shows on its data lines while it listens (the driving side
// never reads them then): the rest value, with which neither a verdict nor
// a message type begins.
constexpr uint8_t LISTEN_LINES = REST_LINES;
// What a receiver shows while it waits for a frame to begin: the first
// count of the handshake, so that a sender that has given the connection
// up and searches for it again goes on to its next count and back, which
// the waiting receiver sees (Watch::left) and joins it.
constexpr uint8_t WAITING_LINES = 0x00;
// Positive, beside the result codes: the other side was seen driving a new
// nibble while this one waited for its acknowledgement.
constexpr int16_t MOVED_ON = 1;

// What else than the awaited strobe level ends a wait.
struct Watch {
    // The other side's data lines settle on a value other than `held`
    // (MOVED_ON).
    bool moved = false;
    uint8_t held = 0;
    // The other side's data lines come back to a value they showed before,
    // without the strobe level: it has left the frame and is searching for
    // the connection (its handshake counts on the data lines and rests
    // between attempts), so this frame is lost anyway (ERR_TIMEOUT without
    // waiting for the count-down).
    bool left = false;
    // No time-out: only Esc ends the wait.
    bool endless = false;
    // With `moved`: once the lines have stood unchanged for GUESS_INTERVALS,
    // take them as the new nibble all the same (MOVED_ON).  Only where a
    // wrong guess cannot let both sides take a frame differently.
    bool guess = false;
};

constexpr Watch IN_FRAME = {false, 0, true, false, false};
// How long the lines must stand unchanged before the guess: this many idle
// intervals (each 80,000 reads: a few milliseconds on the virtual cable,
// tens on a real port).  A running program on the other end would long
// have answered by then; one kept off its processor for longer costs a
// time-out and a repetition.
constexpr int GUESS_INTERVALS = 3;
// The guess is also taken once the lines have stood unchanged for this
// many ticks, looked at every 4096 reads (GUESS_CHECK_BURSTS bursts): a
// reader that the cable or the host slows down on a quiet line (a plain
// cable naps between its reads once nothing has moved for a while, a
// loaded machine gives it the processor in time slices) would otherwise
// take seconds for the reads of three idle intervals.
constexpr uint32_t GUESS_TICKS = 2;
constexpr int GUESS_CHECK_BURSTS = 4096 / POLL_BURST;

// The check run when one wait has gone on for a whole idle interval: 0 to
// go on waiting, else the code that ends the exchange.
int16_t frame_idle(bool endless) {
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    if (!timer_expired()) return 0;
    if (!endless) return ERR_TIMEOUT;
    // A wait without a time-out goes on at ordinary priority once the
    // count-down has run out: no real-time spin outlasts it.
    realtime_frame(false);
    return 0;
}

// The ticks left of the link count-down.
uint32_t ticks_left() { return link_timer < 0 ? 0 : tick_timer_read(link_timer); }

// What a wait has seen of the other side's data lines besides the strobe.
struct Lines {
    uint8_t raw = 0;          // the data lines of the last read
    bool known = false;       // a settled value has been taken
    uint8_t settled = 0;      // the last settled value
    uint16_t values = 0;      // the settled values seen, one bit each
    int comebacks = 0;        // settled values seen again after another
    int unchanged_intervals = 0;
    uint32_t changed_at = 0;  // the ticks left of the count-down at the last change
};

// A read showed the data lines change: 0 to go on waiting, MOVED_ON or
// ERR_TIMEOUT as the watch says, or 0 with `level_seen` set when the settled
// read shows the level after all.
int16_t lines_changed(uint16_t status, uint8_t first, uint8_t want, const Watch& watch, Lines& lines,
                      uint8_t& seen, bool& level_seen) {
    const uint8_t now = line_settle(status, first, false);
    lines.raw = now & LINE_DATA_BITS;
    if ((now & LINE_STROBE_BIT) == want) {
        seen = now;
        level_seen = true;
        return 0;
    }
    const uint8_t value = line_nibble(now);
    if (lines.known && value == lines.settled) return 0;
    lines.unchanged_intervals = 0;
    lines.changed_at = ticks_left();
    if (watch.moved && value != watch.held) {
        // Read once more before the turn is taken as made: a disturbed
        // line must not make this side read a verdict or a frame that the
        // other side is not driving.
        const uint8_t again = line_settle(status, pc_inp(status), false);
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
    // something, as only its search for the connection does (a frame's
    // first nibble follows the lines at rest, or the role shown at the end
    // of the handshake and then the rest, without coming back).  Twice, so
    // that a disturbed read that happened to settle does not count.  The
    // lines at rest do not count: a program that starts shows them between
    // whatever its port held and its first wait.
    if (value == REST_LINES) return 0;
    if (watch.left && (lines.values & (1u << value)) != 0 && ++lines.comebacks >= 2) return ERR_TIMEOUT;
    lines.values = static_cast<uint16_t>(lines.values | (1u << value));
    lines.known = true;
    lines.settled = value;
    return 0;
}

// The guess of Watch::guess: the lines as they stand are the other side's
// new nibble, unless they show the awaited level after all.
int16_t take_guess(uint16_t status, uint8_t want, uint8_t& seen) {
    seen = line_settle(status, pc_inp(status));
    return (seen & LINE_STROBE_BIT) == want ? 0 : MOVED_ON;
}

// Waits until the other side's strobe shows the level; `seen` is the status
// read that showed it (or, for MOVED_ON, the settled status that showed the
// new data lines).
int16_t wait_strobe(uint16_t status, uint8_t level, uint8_t& seen, const Watch& watch) {
    const uint8_t want = static_cast<uint8_t>(level << LINE_STROBE_SHIFT);
    const bool watching = watch.moved || watch.left;
    Lines lines;
    // The count-down is read only where the guess needs it: most waits are
    // the four of every byte in a frame, where it would only cost time.
    if (watch.guess) lines.changed_at = ticks_left();
    bool first = true;
    for (;;) {
        for (int bursts = POLL_BURSTS; bursts != 0; --bursts) {
            if (watch.guess && bursts % GUESS_CHECK_BURSTS == 0 && lines.changed_at - ticks_left() >= GUESS_TICKS)
                return take_guess(status, want, seen);
            for (int i = 0; i < POLL_BURST; ++i) {
                seen = pc_inp(status);
                if ((seen & LINE_STROBE_BIT) == want) return 0;
                if (!watching) continue;
                // A change of the data lines is settled and looked at.  The
                // first read only tells what they show, unless the wait is
                // for the other side going on, which may already have
                // happened.
                if (first) {
                    first = false;
                    lines.raw = seen & LINE_DATA_BITS;
                    if (!watch.moved) continue;
                } else if ((seen & LINE_DATA_BITS) == lines.raw) {
                    continue;
                }
                bool level_seen = false;
                if (int16_t code = lines_changed(status, seen, want, watch, lines, seen, level_seen)) return code;
                if (level_seen) return 0;
            }
        }
        if (int16_t code = frame_idle(watch.endless)) return code;
        if (watch.guess && ++lines.unchanged_intervals >= GUESS_INTERVALS) return take_guess(status, want, seen);
    }
}

// How the last wait of a driven byte ends.
enum class Then {
    next_byte,   // the other side answers the high nibble as usual
    verdict,     // the sender's last byte: the receiver may be seen already driving its verdict
    done,        // the receiver's last byte: held until the sender has visibly read it
};

// Drives one byte, low nibble first.  With Then::verdict the result may be
// MOVED_ON, `turned` then holding the status that shows the verdict's first
// nibble.
int16_t drive_byte(uint16_t port, uint8_t byte, Then then, uint8_t* turned = nullptr) {
    const uint16_t status = port_status(port);
    uint8_t seen = 0;
    pc_outp(port, byte);
    pc_outp(port_control(port), CONTROL_STROBE);
    if (int16_t code = wait_strobe(status, 1, seen, IN_FRAME)) return code;
    Watch last = IN_FRAME;
    if (then != Then::next_byte) {
        // What the other side shows while it acknowledges; it changes only
        // once that side drives something new.
        last.moved = true;
        last.held = line_nibble(line_settle(status, seen));
        // The sender may guess that the receiver began its verdict: if it
        // had not, the receiver never sees this side's last level and the
        // frame stalls, or it sees it and the verdict is read with its
        // first nibble wrong, which no verdict of 0 can become.  The
        // receiver must not guess: taking a verdict as read that was not
        // would let the sender repeat a frame already taken.
        last.guess = then == Then::verdict;
        if (then == Then::done) last = {true, last.held, false, true, false};
    }
    pc_outp(port, static_cast<uint8_t>(byte >> 4));
    pc_outp(port_control(port), 0);
    int16_t code = wait_strobe(status, 0, seen, last);
    if (code == MOVED_ON && then == Then::done) return 0;
    if (code == MOVED_ON && turned) *turned = seen;
    return code;
}

// Listens for one byte.  `first`, when given, is a settled status that
// already shows the low nibble with the strobe up.  `show`, when given,
// goes onto this side's data lines before the first acknowledgement.
int16_t listen_byte(uint16_t port, uint8_t& byte, const uint8_t* first = nullptr, const uint8_t* show = nullptr) {
    const uint16_t status = port_status(port);
    const uint16_t control = port_control(port);
    uint8_t seen = 0;
    uint8_t low = 0;
    if (first) {
        low = *first;
    } else {
        if (int16_t code = wait_strobe(status, 1, seen, IN_FRAME)) return code;
        low = line_settle(status, seen);
    }
    if (show) pc_outp(port, *show);
    pc_outp(control, CONTROL_STROBE);
    if (int16_t code = wait_strobe(status, 0, seen, IN_FRAME)) return code;
    const uint8_t high = line_settle(status, seen);
    pc_outp(control, 0);
    byte = line_byte(low, high);
    return 0;
}

int16_t drive_word(uint16_t port, uint16_t word, uint16_t* sum, Then then = Then::next_byte,
                   uint8_t* turned = nullptr) {
    const auto low = static_cast<uint8_t>(word);
    const auto high = static_cast<uint8_t>(word >> 8);
    if (int16_t code = drive_byte(port, low, Then::next_byte)) return code;
    if (int16_t code = drive_byte(port, high, then, turned)) return code;
    if (sum) *sum = static_cast<uint16_t>(*sum + low + high);
    return 0;
}

int16_t listen_word(uint16_t port, uint16_t& word, uint16_t* sum, const uint8_t* first = nullptr) {
    uint8_t low = 0, high = 0;
    if (int16_t code = listen_byte(port, low, first)) return code;
    if (int16_t code = listen_byte(port, high)) return code;
    if (sum) *sum = static_cast<uint16_t>(*sum + low + high);
    word = static_cast<uint16_t>(low | (high << 8));
    return 0;
}

// True once so much time has gone since the sender began the frame (at the
// latest when its first strobe was seen, `started` ticks before the end of
// the count-down) that its own count-down may run out before it reads the
// verdict, and it could give the frame up: a good verdict it never read
// would be repeated and taken twice.  A quarter of the wait is left as the
// margin for the time the sender may have begun before this side looked.
bool verdict_late(uint16_t wait_ticks, uint32_t started) {
    if (static_cast<int16_t>(wait_ticks) <= 0 || link_timer < 0) return false;
    return started - ticks_left() > wait_ticks - wait_ticks / 4u;
}

// A frame under way: on a real port it runs at real-time priority where the
// system allows it, from here to the end of the routine or until the
// count-down runs out (every wait in it is bounded by the count-down or a
// guess, and the one without a time-out gives the priority back then).
struct FrameUnderWay {
    FrameUnderWay() { realtime_frame(true); }
    ~FrameUnderWay() { realtime_frame(false); }
    FrameUnderWay(const FrameUnderWay&) = delete;
    FrameUnderWay& operator=(const FrameUnderWay&) = delete;
};

}  // namespace

int16_t frame_send(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length,
                   uint16_t wait_ticks) {
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    const FrameUnderWay under_way;
    timer_start(static_cast<int16_t>(wait_ticks));
    uint16_t sum = 0;
    if (int16_t code = drive_word(port, type, &sum)) return code;
    if (int16_t code = drive_word(port, length, &sum)) return code;
    for (uint16_t i = 0; i < length; ++i) {
        if (int16_t code = drive_byte(port, data[i], Then::next_byte)) return code;
        sum = static_cast<uint16_t>(sum + data[i]);
    }
    uint8_t turned = 0;
    const int16_t code = drive_word(port, sum, nullptr, Then::verdict, &turned);
    if (code < 0) return code;
    // The receiver has taken the checksum: the data lines are free.
    pc_outp(port, LISTEN_LINES);
    if (code != MOVED_ON) pc_io_delay(TURN_PAUSE);
    uint16_t reply = 0;
    if (int16_t failed = listen_word(port, reply, nullptr, code == MOVED_ON ? &turned : nullptr))
        return failed;
    pc_io_delay(TURN_PAUSE);
    return static_cast<int16_t>(reply);
}

int16_t frame_receive(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length,
                      uint16_t wait_ticks, uint16_t capacity) {
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    timer_start(static_cast<int16_t>(wait_ticks));
    pc_outp(port, WAITING_LINES);
    // When the sender's first strobe is already up, it may have begun the
    // frame any time before; the count-down's start is then the reference.
    const bool already_up = line_strobe(pc_inp(port_status(port))) == 1;
    uint16_t sum = 0;
    uint8_t low = 0, high = 0;
    if (int16_t code = listen_byte(port, low, nullptr, &LISTEN_LINES)) return code;
    // Waiting for a frame to begin may last long; the frame itself does not.
    const FrameUnderWay under_way;
    const uint32_t started = already_up ? wait_ticks : ticks_left();
    if (int16_t code = listen_byte(port, high)) return code;
    sum = static_cast<uint16_t>(low + high);
    *type = static_cast<uint16_t>(low | (high << 8));
    if (int16_t code = listen_word(port, *length, &sum)) return code;
    const uint16_t n = *length;
    for (uint16_t i = 0; i < n; ++i) {
        uint8_t byte = 0;
        if (int16_t code = listen_byte(port, byte)) return code;
        sum = static_cast<uint16_t>(sum + byte);
        // Bytes beyond the caller's buffer are taken off the line but not
        // kept; such a frame is answered as damaged below.
        if (i < capacity) data[i] = byte;
    }
    uint16_t checksum = 0;
    if (int16_t code = listen_word(port, checksum, nullptr)) return code;
    pc_io_delay(TURN_PAUSE);
    const bool good = checksum == sum && n <= capacity && !verdict_late(wait_ticks, started);
    const uint16_t reply = good ? 0 : REPLY_DAMAGED;
    if (int16_t code = drive_word(port, reply, nullptr, Then::done)) return code;
    pc_io_delay(TURN_PAUSE);
    return static_cast<int16_t>(reply);
}
