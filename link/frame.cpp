// Frame transmission: one frame nibble by nibble with its checksum, and the
// receiver's verdict back.
#include "link/frame.h"

#include "control/result_codes.h"
#include "link/port_access.h"
#include "platform/pc.h"

namespace {

constexpr uint16_t REPLY_DAMAGED = 0xFFFD;
constexpr int SETTLE_READS = 16;   // a line that never settles is taken as last read

// The check run when one wait has gone on for a whole idle interval: 0 to
// go on waiting, else the code that ends the exchange.
int16_t frame_idle() {
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    if (timer_expired()) return ERR_TIMEOUT;
    return 0;
}

// Waits until the other side's strobe (status bit 7) shows the level;
// `seen` is the status read that showed it.
int16_t wait_strobe(uint16_t status, uint8_t level, uint8_t& seen) {
    const uint8_t want = static_cast<uint8_t>(level << 7);
    for (;;) {
        for (int bursts = POLL_BURSTS; bursts != 0; --bursts) {
            for (int i = 0; i < POLL_BURST; ++i) {
                seen = pc_inp(status);
                if ((seen & 0x80) == want) return 0;
            }
        }
        int16_t code = frame_idle();
        if (code != 0) return code;
    }
}

int16_t wait_strobe(uint16_t status, uint8_t level) {
    uint8_t seen = 0;
    return wait_strobe(status, level, seen);
}

int16_t drive_byte(uint16_t port, uint8_t byte) {
    const uint16_t status = static_cast<uint16_t>(port + 1);
    const uint16_t control = static_cast<uint16_t>(port + 2);
    pc_outp(port, byte);
    pc_outp(control, 1);
    if (int16_t code = wait_strobe(status, 1)) return code;
    pc_outp(port, static_cast<uint8_t>(byte >> 4));
    pc_outp(control, 0);
    return wait_strobe(status, 0);
}

// The data lines once two reads in a row agree on them, starting with the
// read that showed the strobe.  The other side holds them steady until it
// sees the acknowledgement, so a disturbed read only costs another read;
// the other side cannot tell.
uint8_t settled_nibble(uint16_t status, uint8_t last) {
    for (int i = 0; i < SETTLE_READS; ++i) {
        uint8_t now = pc_inp(status);
        if (((now ^ last) & 0x78) == 0) return now;
        last = now;
    }
    return last;
}

int16_t listen_byte(uint16_t port, uint8_t& byte) {
    const uint16_t status = static_cast<uint16_t>(port + 1);
    const uint16_t control = static_cast<uint16_t>(port + 2);
    uint8_t seen = 0;
    if (int16_t code = wait_strobe(status, 1, seen)) return code;
    uint8_t low = settled_nibble(status, seen);
    pc_outp(control, 1);
    if (int16_t code = wait_strobe(status, 0, seen)) return code;
    uint8_t high = settled_nibble(status, seen);
    pc_outp(control, 0);
    byte = static_cast<uint8_t>(((low & 0x78) >> 3) | ((high & 0x78) << 1));
    return 0;
}

int16_t drive_word(uint16_t port, uint16_t word, uint16_t* sum) {
    for (int shift = 0; shift <= 8; shift += 8) {
        uint8_t byte = static_cast<uint8_t>(word >> shift);
        if (int16_t code = drive_byte(port, byte)) return code;
        if (sum) *sum = static_cast<uint16_t>(*sum + byte);
    }
    return 0;
}

int16_t listen_word(uint16_t port, uint16_t& word, uint16_t* sum) {
    uint8_t low = 0, high = 0;
    if (int16_t code = listen_byte(port, low)) return code;
    if (int16_t code = listen_byte(port, high)) return code;
    if (sum) *sum = static_cast<uint16_t>(*sum + low + high);
    word = static_cast<uint16_t>(low | (high << 8));
    return 0;
}

}  // namespace

int16_t frame_send(uint16_t port, uint16_t type, const uint8_t* data, uint16_t length,
                   uint16_t wait_ticks) {
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    timer_start(static_cast<int16_t>(wait_ticks));
    uint16_t sum = 0;
    if (int16_t code = drive_word(port, type, &sum)) return code;
    if (int16_t code = drive_word(port, length, &sum)) return code;
    for (uint16_t i = 0; i < length; ++i) {
        if (int16_t code = drive_byte(port, data[i])) return code;
        sum = static_cast<uint16_t>(sum + data[i]);
    }
    if (int16_t code = drive_word(port, sum, nullptr)) return code;
    pc_io_delay(TURN_PAUSE);
    uint16_t reply = 0;
    if (int16_t code = listen_word(port, reply, nullptr)) return code;
    pc_io_delay(TURN_PAUSE);
    return static_cast<int16_t>(reply);
}

int16_t frame_receive(uint16_t port, uint16_t* type, uint8_t* data, uint16_t* length,
                      uint16_t wait_ticks, uint16_t capacity) {
    if (console_esc_pending() == ERR_ABORTED) return ERR_ABORTED;
    timer_start(static_cast<int16_t>(wait_ticks));
    uint16_t sum = 0;
    if (int16_t code = listen_word(port, *type, &sum)) return code;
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
    uint16_t reply = (checksum == sum && n <= capacity) ? 0 : REPLY_DAMAGED;
    if (int16_t code = drive_word(port, reply, nullptr)) return code;
    pc_io_delay(TURN_PAUSE);
    return static_cast<int16_t>(reply);
}
