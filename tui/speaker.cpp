// Speaker tones through timer channel 2 and the speaker gate.
#include "tui/speaker.h"

#include "platform/pc/pc.h"

// Programs timer channel 2 with the divisor, low byte first, opens the speaker gate through the
// low two bits of port 0x61, busy-waits and puts the port's earlier value back.
void speaker_tone(uint16_t divisor, uint16_t length) {
    pc_outp(0x43, 0xB6);
    pc_outp(0x42, static_cast<uint8_t>(divisor & 0xFF));
    pc_outp(0x42, static_cast<uint8_t>(divisor >> 8));
    uint8_t kept = pc_inp(0x61);
    pc_outp(0x61, static_cast<uint8_t>(kept | 0x03));
    for (uint16_t i = 0; i < length; ++i) {
        volatile int count = 300;
        while (count > 0) count = count - 1;
        pc_speaker_pause();
    }
    pc_outp(0x61, kept);
}
