// The tests' stop at a chosen point of the frames (KOPEL_TEST_KILL_AT).
#include "link/stop_point.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/connection.h"
#include "link/trace.h"
#include "platform/host/host.h"

// Ends or pauses the program at chosen points of a link exchange, for tests. stop_point_arm fills
// two choices from the environment, the end in chosen[0] and the pause in chosen[1], and sets the
// flag that the inline stop_point tests. While the flag is set, a point reached goes through
// stop_point_reached, which counts it and then compares both choices with the counters and, for a
// verdict, with link_place. The counters start with arming, so points passed earlier do not count.
bool stop_point_armed = false;

namespace {

struct Chosen {
    StopPoint point = StopPoint::none;
    unsigned nibble = 0;   // verdict: 1 to 4
    unsigned nth = 1;
    unsigned pause_ms = 0;   // 0: the program ends there
};
Chosen chosen[2];   // the end, the pause
unsigned frames_sent = 0;
unsigned frames_received = 0;
unsigned handshakes = 0;

struct Name {
    const char* text;
    StopPoint point;
    unsigned nibble;
};
constexpr Name NAMES[] = {
    {"handshake", StopPoint::handshake, 0}, {"between", StopPoint::between, 0}, {"data", StopPoint::data, 0},
    {"verdict1", StopPoint::verdict, 1},    {"verdict2", StopPoint::verdict, 2}, {"verdict3", StopPoint::verdict, 3},
    {"verdict4", StopPoint::verdict, 4},    {"ack", StopPoint::ack, 0},          {"reply", StopPoint::reply, 0},
};
constexpr unsigned DEFAULT_PAUSE_MS = 1500;

// pause_ms alone decides between the two outcomes, so a choice from KOPEL_TEST_KILL_AT must keep
// it at 0; arm_one sees to that.
void act(const Chosen& c, const char* what, unsigned nth) {
    char text[200];
    std::snprintf(text, sizeof text, "kopel: %s for a test (%s) at %s of number %u",
                  c.pause_ms ? "stands still" : "ended", c.pause_ms ? "KOPEL_TEST_PAUSE_AT" : "KOPEL_TEST_KILL_AT",
                  what, nth);
    if (c.pause_ms) host_stand_still(text, c.pause_ms);
    else host_kill_self(text);
}

// Reads one variable into `c`: POINT[:N[:MS]] (MS only for a pause).
bool arm_one(const char* variable, Chosen& c, bool pause) {
    const char* setting = env_get(variable);
    if (!setting || !*setting) return false;
    const char* colon = std::strchr(setting, ':');
    const size_t length = colon ? static_cast<size_t>(colon - setting) : std::strlen(setting);
    for (const Name& n : NAMES) {
        // Both length and text must match, so that "verdict" alone does not pass for "verdict1".
        if (std::strlen(n.text) != length || std::strncmp(n.text, setting, length) != 0) continue;
        char* rest = nullptr;
        // data:3:500 gives nth 3 and leaves rest at the second colon, from which the 500 is read;
        // without a first colon rest stays null, nth is 1 and a pause gets its default.
        c = {n.point, n.nibble, colon ? static_cast<unsigned>(std::strtoul(colon + 1, &rest, 10)) : 1u, 0};
        if (c.nth == 0) c.nth = 1;
        if (pause) c.pause_ms = rest && *rest == ':' ? static_cast<unsigned>(std::strtoul(rest + 1, nullptr, 10)) : 0;
        if (pause && c.pause_ms == 0) c.pause_ms = DEFAULT_PAUSE_MS;
        return true;
    }
    std::fprintf(stderr, "kopel: %s=%s names no point of a frame; nothing armed\n", variable, setting);
    return false;
}

void check(const Chosen& c, StopPoint point, unsigned nibble) {
    if (point != c.point) return;
    switch (point) {
    case StopPoint::handshake:
        if (handshakes == c.nth) act(c, "handshake count 8", handshakes);
        return;
    case StopPoint::reply:
        if (frames_received == c.nth) act(c, "the verdict of a frame received", frames_received);
        return;
    case StopPoint::verdict:
        if (link_place.role != ROLE_SENDER || link_place.field != LinkField::verdict) return;
        // The verdict's two bytes give nibbles 1 to 4: byte index 1 with nibble 1 makes 1 * 2 + 1
        // = 3, which is verdict3.
        if (link_place.index * 2u + nibble == c.nibble && frames_sent == c.nth) {
            char what[48];
            std::snprintf(what, sizeof what, "verdict nibble %u", c.nibble);
            act(c, what, frames_sent);
        }
        return;
    case StopPoint::between:
        if (frames_sent == c.nth) act(c, "the start of a frame sent", frames_sent);
        return;
    case StopPoint::data:
        if (frames_sent == c.nth) act(c, "the middle of a frame's data", frames_sent);
        return;
    case StopPoint::ack:
        if (frames_sent == c.nth) act(c, "the verdict's last acknowledgement", frames_sent);
        return;
    case StopPoint::none: return;
    }
}

}  // namespace

bool stop_point_arm() {
    const bool end = arm_one("KOPEL_TEST_KILL_AT", chosen[0], false);
    const bool pause = arm_one("KOPEL_TEST_PAUSE_AT", chosen[1], true);
    stop_point_armed = end || pause;
    return stop_point_armed;
}

void stop_point_reached(StopPoint point, unsigned nibble) {
    // Counting comes before the checks, so the first frame is number 1. A sent frame is counted at
    // its start, and its later points (data, verdict, ack) compare with that same number.
    switch (point) {
    case StopPoint::between: ++frames_sent; break;
    case StopPoint::reply: ++frames_received; break;
    case StopPoint::handshake: ++handshakes; break;
    default: break;
    }
    // The pause first: a program that stands still and then ends at the
    // same point does both.
    check(chosen[1], point, nibble);
    check(chosen[0], point, nibble);
}
