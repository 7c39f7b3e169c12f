// The frame receiver fed an arbitrary stream of status-register reads.
#include <cstdint>
#include <cstring>

#include "link/frame.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "link/trace.h"
#include "platform/backend.h"
#include "platform/test_double.h"

namespace {

const uint8_t* stream = nullptr;
size_t stream_size = 0;
size_t position = 0;
uint8_t guard_before[64];
uint8_t buffer[4096];
uint8_t guard_after[64];

uint8_t fuzz_read(uint16_t port) {
    if ((port & 3) != 1) return 0xFF;
    if (position < stream_size) return stream[position++];
    return 0x00;   // the line goes quiet: the receiver must give up in time
}
void fuzz_write(uint16_t, uint8_t) {}

// Every wait of the receiver but one gives up once its count-down has run
// out: the last, at the end of its verdict, waits for the sender to go on
// however long that takes, and ends only at Esc.  Long after the stream
// has run out (the ticks go on at every poll), Esc is typed once.
constexpr unsigned long POLLS_BEFORE_ESC = 2000;
constexpr uint16_t ESC_KEY = 0x011B;   // scan code 1, character 27
unsigned long polls_after_stream = 0;
bool esc_typed = false;
void on_idle_poll() {
    if (position < stream_size || esc_typed || ++polls_after_stream < POLLS_BEFORE_ESC) return;
    esc_typed = true;
    test_keys_type({ESC_KEY});
}
void nothing() {}
const PortBackend fuzz_bus = {fuzz_read, fuzz_write, nothing, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test_platform_reset();
    platform_set_ports(&fuzz_bus);
    test_ticks_auto(1);
    tick_timers_init();
    stream = data;
    stream_size = size;
    position = 0;
    polls_after_stream = 0;
    esc_typed = false;
    test_keys_on_idle(on_idle_poll);
    std::memset(guard_before, 0xA5, sizeof guard_before);
    std::memset(guard_after, 0x5A, sizeof guard_after);
    uint16_t type = 0, length = 0;
    // A small buffer inside a larger one: nothing may be stored past it.
    const uint16_t capacity = static_cast<uint16_t>(size % 64);
    int16_t r = frame_receive(0x378, &type, buffer, &length, 2, capacity);
    if (r != 0 && r != ERR_CHECKSUM && r != ERR_TIMEOUT && r != ERR_ABORTED) __builtin_trap();
    // Only the wait without a time-out may have needed the Esc.
    if (r == ERR_ABORTED && esc_typed && link_stop.place.field != LinkField::verdict) __builtin_trap();
    for (size_t i = capacity; i < sizeof buffer; ++i)
        if (buffer[i] != 0) __builtin_trap();
    for (uint8_t b : guard_before)
        if (b != 0xA5) __builtin_trap();
    for (uint8_t b : guard_after)
        if (b != 0x5A) __builtin_trap();
    std::memset(buffer, 0, sizeof buffer);
    tick_timers_remove();
    return 0;
}
