// Where the link stood when an exchange failed: the field and byte of the
// frame or the step of the handshake, the level waited for and what the
// other side's lines showed, told as one line of text to whoever asked for
// it (the batch log, a trace on standard error).
#pragma once

#include <cstdint>

// The part of an exchange that a side is at.
enum class LinkField : uint8_t {
    none,
    type,       // the frame's type, bytes 0 and 1
    length,     // its data length, bytes 0 and 1
    data,       // its data, bytes 0 to length - 1
    checksum,   // its checksum, bytes 0 and 1
    verdict,    // the receiver's verdict, bytes 0 and 1
    count,      // a handshake count (index: the count, 0 to 15)
    role,       // the handshake's role value
};

// Where one side's exchange stands; kept per field and byte as it goes,
// never per nibble.
struct LinkPlace {
    uint16_t role = 0;          // ROLE_SENDER or ROLE_RECEIVER
    LinkField field = LinkField::none;
    uint16_t index = 0;         // the byte within the field, or the handshake count
    uint16_t length = 0;        // the frame's data length, once known
    uint16_t port = 0;
    bool acknowledged = false;  // a sender: the other side answered the frame's first nibble
    bool beside = false;        // a sender: the frame is handed over whole beside the levels
};

// Where the last exchange that failed stopped.
struct LinkStop {
    LinkPlace place;
    int16_t code = 0;      // ERR_TIMEOUT or ERR_ABORTED; 0: nothing has stopped yet
    bool left = false;     // the other side's lines came back to a value shown before: it searches
    uint8_t level = 0;     // the strobe level waited for; in the handshake the value
    uint8_t status = 0;    // the last read of the status register: the other side's lines
};

// This side's place and its last stop.  The frames and the handshake write
// them; a simulation of two computers swaps them with the connection.
extern LinkPlace link_place;
extern LinkStop link_stop;

// Writes the last stop as a line of text into out (size bytes, always
// terminated), e.g. "sender, port 378: time-out at data byte 37 of 300,
// waiting for the acknowledgement of the high nibble (strobe 0); the lines
// showed strobe 1, data 5".  Returns the length written.
int link_stop_text(const LinkStop& stop, char* out, int size);

// Told one line of text at a time (code page 437, no line end).
using LinkLineSink = void (*)(const char* line);
// The batch log: told where every frame that timed out stood, except a
// receiver's wait for a frame to begin (an idle receiver waits so for as
// long as the sender takes).  nullptr: nobody is told.
void link_report_set(LinkLineSink sink);
// --trace-link: told every failed frame and handshake attempt with where
// it stood, every connection made and every frame given up.  nullptr: off.
void link_trace_set(LinkLineSink sink);
// True while a trace sink is set.
bool link_tracing();

// The link tells its sinks: a frame attempt that ended with `result`
// (link_stop says where, for a time-out or Esc).
void link_trace_frame(int16_t result);
// A handshake attempt that failed after the other side had answered.
void link_trace_handshake(int16_t result);
// Any other event, as text (traced only).
void link_trace_note(const char* text);
// An event the batch log tells as well as the trace, as text: something
// the user must do about the cable, or a role clash taken for a frame one
// side did not take.
void link_report_note(const char* text);
