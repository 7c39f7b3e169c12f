// Where the link stood when an exchange failed, as text for the batch log
// and the trace.
#include "link/trace.h"

#include <cstdarg>
#include <cstdio>

#include "link/connection.h"
#include "link/line_reading.h"
#include "link/port_access.h"
#include "link/result_codes.h"

// Turns the place where a frame or handshake failed into one line of text and passes it to up to
// two sinks, the report and the trace. The failure must stand in link_stop before link_trace_frame
// or link_trace_handshake is called; these choose the wording by result code and use
// link_stop_text for a recorded stop. Report lines go out bare, while trace_line puts the tick
// count in front. A sink left null gets nothing.
LinkPlace link_place;
LinkStop link_stop;

namespace {

LinkLineSink report_sink = nullptr;
LinkLineSink trace_sink = nullptr;

constexpr int LINE_SIZE = 256;

const char* role_name(uint16_t role) {
    return role == ROLE_SENDER ? "sender" : role == ROLE_RECEIVER ? "receiver" : "link";
}

// The field's name and how many bytes it has (0: not a frame field).
const char* field_name(LinkField field) {
    switch (field) {
    case LinkField::type: return "type";
    case LinkField::length: return "length";
    case LinkField::data: return "data";
    case LinkField::checksum: return "checksum";
    case LinkField::verdict: return "verdict";
    default: return nullptr;
    }
}

// A receiver's wait for a frame to begin.
bool waits_for_frame(const LinkStop& stop) {
    // Level 1 at byte 0 means that not even the type's first nibble has come; with level 0 the low
    // nibble was taken, so a stop there lies inside a frame and is reported.
    return stop.place.role == ROLE_RECEIVER && stop.place.field == LinkField::type && stop.place.index == 0 &&
           stop.level == 1;
}

// Appends printf output at `at`; returns the new length (never past size - 1).
__attribute__((format(printf, 4, 5))) int append(char* out, int size, int at, const char* format, ...) {
    if (at >= size - 1) return at;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out + at, static_cast<size_t>(size - at), format, args);
    va_end(args);
    if (n < 0) return at;
    // vsnprintf returns the length the whole text would have had, so the sum is capped at the
    // terminator's position: size 256, at 250 and n 20 give 255, not 270. A later call then finds
    // no room and adds nothing.
    return at + n < size - 1 ? at + n : size - 1;
}

void trace_line(const char* text) {
    if (!trace_sink) return;
    // The extra 32 bytes hold the prefix, at most 23 characters with a ten-digit tick count, so a
    // full text is not cut.
    char line[LINE_SIZE + 32];
    std::snprintf(line, sizeof line, "link: tick %lu: %s", static_cast<unsigned long>(tick_now()), text);
    trace_sink(line);
}

}  // namespace

int link_stop_text(const LinkStop& stop, char* out, int size) {
    if (size <= 0) return 0;
    out[0] = '\0';
    const LinkPlace& p = stop.place;
    int at = append(out, size, 0, "%s, port %X: ", role_name(p.role), static_cast<unsigned>(p.port));
    // Esc and a vanished side take precedence; left refines what would otherwise be told as a
    // plain time-out.
    const char* what = stop.code == ERR_ABORTED     ? "Esc"
                       : stop.code == ERR_OTHER_GONE ? "the other side stopped"
                       : stop.left                   ? "the other side left"
                                                     : "time-out";
    at = append(out, size, at, "%s ", what);
    // Tested before the field name, because a frame handed over whole has no nibble or strobe to
    // wait for, even where its field is set.
    if (p.beside) {
        at = append(out, size, at, "waiting for the frame of %u bytes handed over whole %s", unsigned{p.length},
                    p.field == LinkField::verdict ? "to be answered" : "to be taken");
    } else if (const char* name = field_name(p.field)) {
        if (waits_for_frame(stop)) {
            at = append(out, size, at, "waiting for a frame to begin (its type's low nibble, strobe 1)");
        } else {
            if (p.field == LinkField::data)
                at = append(out, size, at, "at data byte %u of %u", unsigned{p.index}, unsigned{p.length});
            else
                at = append(out, size, at, "at %s byte %u of 2", name, unsigned{p.index});
            // The side that drives the field waits for the other side's
            // acknowledgements; the other waits for its nibbles.
            const bool driving = (p.role == ROLE_SENDER) != (p.field == LinkField::verdict);
            // A sender at data gives true != false, so it drives and waits for an acknowledgement;
            // at the verdict true != true is false, so it waits for the receiver's nibble. Strobe
            // 1 goes with the low nibble, 0 with the high.
            at = append(out, size, at, ", waiting for %s%s nibble (strobe %u)",
                        driving ? "the acknowledgement of the " : "the ", stop.level ? "low" : "high",
                        unsigned{stop.level});
        }
    } else if (p.field == LinkField::count) {
        at = append(out, size, at, "at handshake count %u, waiting for the other side's %u", unsigned{p.index},
                    unsigned{stop.level});
    } else if (p.field == LinkField::role) {
        at = append(out, size, at, "at the handshake's role value, waiting for the other side's role %u",
                    unsigned{stop.level});
    } else {
        at = append(out, size, at, "before a frame");
    }
    return append(out, size, at, "; the lines showed strobe %u, data %u (status %02X)",
                  unsigned{line_strobe(stop.status)}, unsigned{line_nibble(stop.status)}, unsigned{stop.status});
}

void link_report_set(LinkLineSink sink) { report_sink = sink; }

void link_trace_set(LinkLineSink sink) { trace_sink = sink; }

bool link_tracing() { return trace_sink != nullptr; }

void link_trace_frame(int16_t result) {
    if (result == 0 || (!report_sink && !trace_sink)) return;
    char text[LINE_SIZE];
    // link_stop keeps its last contents, so its code must equal this result; otherwise the text
    // would describe an earlier stop, and the plain line with the result number is used instead.
    if ((result == ERR_TIMEOUT || result == ERR_ABORTED || result == ERR_OTHER_GONE) && link_stop.code == result) {
        link_stop_text(link_stop, text, sizeof text);
        // Esc and an idle receiver's wait stay out of the report but still reach the trace below.
        if (report_sink && result != ERR_ABORTED && !waits_for_frame(link_stop)) report_sink(text);
    } else if (result == ERR_END_UNSURE) {
        std::snprintf(text, sizeof text,
                      "%s, port %X: the frame before may not have been taken (the other side %s, the lines "
                      "cannot tell which frame it gave up): this frame fails too",
                      role_name(link_place.role), static_cast<unsigned>(link_place.port),
                      link_stop.left ? "was seen searching for the connection" : "showed nothing within the wait");
        if (report_sink) report_sink(text);
    } else if (result == ERR_CHECKSUM) {
        std::snprintf(text, sizeof text, "%s, port %X: the frame of %u bytes was answered as damaged",
                      role_name(link_place.role), static_cast<unsigned>(link_place.port),
                      unsigned{link_place.length});
    } else {
        std::snprintf(text, sizeof text, "%s, port %X: the frame ended with %d", role_name(link_place.role),
                      static_cast<unsigned>(link_place.port), int{result});
    }
    trace_line(text);
}

void link_trace_handshake(int16_t result) {
    if (!trace_sink) return;
    char text[LINE_SIZE];
    // The recorded stop serves a time-out alone; other results are told with the current link_role
    // and link_port.
    if (result == ERR_TIMEOUT && link_stop.code == ERR_TIMEOUT) {
        link_stop_text(link_stop, text, sizeof text);
    } else {
        std::snprintf(text, sizeof text, "%s, port %X: the handshake ended with %d", role_name(link_role),
                      static_cast<unsigned>(link_port), int{result});
    }
    trace_line(text);
}

void link_trace_note(const char* text) { trace_line(text); }

void link_report_note(const char* text) {
    if (report_sink) report_sink(text);
    trace_line(text);
}
