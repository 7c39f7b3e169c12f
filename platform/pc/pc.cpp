// The emulated PC: port dispatch, interrupt flag, vectors, video memory and
// the speaker model.
#include "platform/pc/pc.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/pc/pc_control.h"

namespace {

// Holds the state of the emulated machine: interrupts and timer ticks, video memory, the speaker
// and one resident program. Raised ticks are counted first and reach the tick vector only while
// interrupts are on and no handler is running; the rest wait for a later pc_enable or
// pc_raise_ticks. Writes to the timer and speaker ports build up tone records that callers read
// back by index.
bool interrupt_flag = true;
unsigned pending_ticks = 0;
bool in_tick_handler = false;

// Does nothing, but stands in for a null handler so that tick_vector can always be called.
void bios_tick() {}
TickVector tick_vector = bios_tick;

std::array<uint16_t, 16384> colour_memory{};
std::array<uint16_t, 16384> mono_memory{};
std::array<uint16_t, 16384> scratch_memory{};

// Speaker: timer channel 2 and the gate of port 0x61.
uint8_t port_61 = 0;
uint16_t channel2_divisor = 0;
bool channel2_high_next = false;
bool tone_on = false;
uint16_t tone_pauses = 0;
std::vector<ToneRecord> tones;

// A resident program on INT 1Ah.
Int1aHandler resident_handler = nullptr;
FarAddress resident_vector{0xF000, 0xFE6E};
std::vector<uint8_t> resident_image;

// A handler that itself enables interrupts or raises ticks does not nest: the inner call finds
// in_tick_handler set, and this loop delivers the ticks afterwards. If the first of 3 pending
// ticks leaves interrupts off, the other 2 stay counted.
void deliver_pending_ticks() {
    while (pending_ticks > 0 && interrupt_flag && !in_tick_handler) {
        --pending_ticks;
        in_tick_handler = true;
        tick_vector();
        in_tick_handler = false;
    }
}

}  // namespace

uint8_t pc_inp_other(uint16_t port) {
    switch (port) {
    case 0x61: return port_61;
    case 0x42: return static_cast<uint8_t>(channel2_divisor);
    default: return 0xFF;
    }
}

void pc_outp_other(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x43:
        // The next byte for port 0x42 is then the low one, even if an earlier pair was left half
        // written.
        if ((value & 0xC0) == 0x80) channel2_high_next = false;   // channel 2 programmed
        break;
    case 0x42:
        // The divisor comes as low byte, then high byte: 0xA9 followed by 0x04 gives 0x04A9, or
        // 1193.
        if (!channel2_high_next) {
            channel2_divisor = static_cast<uint16_t>((channel2_divisor & 0xFF00) | value);
            channel2_high_next = true;
        } else {
            channel2_divisor = static_cast<uint16_t>((channel2_divisor & 0x00FF) | (value << 8));
            channel2_high_next = false;
        }
        break;
    case 0x61: {
        // The speaker sounds only with both low bits set, so a tone starts and ends where that
        // condition changes, not at each write.
        bool was_on = (port_61 & 0x03) == 0x03;
        port_61 = value;
        bool now_on = (port_61 & 0x03) == 0x03;
        if (!was_on && now_on) {
            tone_on = true;
            tone_pauses = 0;
        } else if (was_on && !now_on && tone_on) {
            tone_on = false;
            // The divisor is taken at the end of the tone; one changed while it sounded replaces
            // the earlier value.
            tones.push_back({channel2_divisor, tone_pauses});
            // The clicks stay silent; a long tone rings the terminal bell.
            if (tone_pauses >= 100 && platform_console()->bell) platform_console()->bell();
        }
        break;
    }
    default: break;
    }
}

void pc_disable() { interrupt_flag = false; }
// Waiting ticks run inside this call, before it returns to the caller.
void pc_enable() {
    interrupt_flag = true;
    deliver_pending_ticks();
}
bool pc_interrupts_enabled() { return interrupt_flag; }
// Hand the result to pc_restore. In nested sections the inner restore then keeps interrupts off,
// and only the outermost one turns them on and delivers ticks.
bool pc_save_disable() {
    bool was = interrupt_flag;
    interrupt_flag = false;
    return was;
}
void pc_restore(bool enabled) {
    if (enabled) pc_enable();
    else interrupt_flag = false;
}

TickVector pc_get_tick_vector() { return tick_vector; }
void pc_set_tick_vector(TickVector handler) { tick_vector = handler ? handler : bios_tick; }
TickVector pc_bios_tick_handler() { return bios_tick; }

void pc_raise_ticks(unsigned n) {
    pending_ticks += n;
    deliver_pending_ticks();
}

void pc_int1a(CpuRegs& regs) {
    if (resident_handler) resident_handler(regs);
    // The BIOS clock services leave the registers as they are for every
    // function number the program uses.
}

FarAddress pc_get_int1a_vector() { return resident_vector; }

void pc_read_far(FarAddress at, void* out, size_t n) {
    auto* bytes = static_cast<uint8_t*>(out);
    // Bytes outside the resident image, or all of them without a resident program, read as 0.
    std::memset(bytes, 0, n);
    if (!resident_handler) return;
    // Both addresses become linear, so different pairs can name the same byte: 1234:0010 and
    // 1235:0000 (hex) are both 0x12350.
    uint32_t start = (uint32_t(resident_vector.segment) << 4) + resident_vector.offset;
    uint32_t from = (uint32_t(at.segment) << 4) + at.offset;
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = from + static_cast<uint32_t>(i);
        // The first test keeps the unsigned subtraction from wrapping for addresses below the
        // image.
        if (a >= start && a - start < resident_image.size()) bytes[i] = resident_image[a - start];
    }
}

void pc_install_resident_int1a(Int1aHandler handler, FarAddress vector, const uint8_t* image,
                               size_t size) {
    resident_handler = handler;
    if (handler) {
        resident_vector = vector;
        // The bytes are copied, so the caller's buffer need not outlive this call.
        resident_image.assign(image, image + size);
    } else {
        resident_vector = {0xF000, 0xFE6E};
        resident_image.clear();
    }
}

uint16_t* pc_video_memory(uint16_t segment) {
    if (segment == VIDEO_SEGMENT_COLOUR) return colour_memory.data();
    if (segment == VIDEO_SEGMENT_MONO) return mono_memory.data();
    // Any other segment still gets writable memory, apart from both screens.
    return scratch_memory.data();
}

void pc_speaker_pause() {
    if (tone_on) ++tone_pauses;
}
int pc_tone_count() { return static_cast<int>(tones.size()); }
// An index out of range, a negative one included, throws std::out_of_range.
ToneRecord pc_tone(int index) { return tones.at(static_cast<size_t>(index)); }
void pc_tones_clear() { tones.clear(); }

// Exchanges the live interrupt state with the given one; a second call with the same state puts it
// back. Ticks pending in the state brought in are not delivered here.
void pc_interrupt_swap(PcInterruptState& state) {
    std::swap(interrupt_flag, state.enabled);
    std::swap(pending_ticks, state.pending);
    std::swap(in_tick_handler, state.in_handler);
    TickVector theirs = state.vector ? state.vector : bios_tick;
    state.vector = tick_vector;
    tick_vector = theirs;
    std::swap(platform_port_calls, state.port_calls);
}

void pc_reset() {
    interrupt_flag = true;
    pending_ticks = 0;
    in_tick_handler = false;
    tick_vector = bios_tick;
    colour_memory.fill(0x0720);
    mono_memory.fill(0x0720);
    port_61 = 0;
    channel2_divisor = 0;
    channel2_high_next = false;
    tone_on = false;
    tones.clear();
    pc_install_resident_int1a(nullptr, {}, nullptr, 0);
}
