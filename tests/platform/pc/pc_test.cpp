/*
 * Exercises the emulated PC hardware and BIOS: timer ticks, speaker, ports, keyboard buffer, video
 * memory and the resident shell's interrupt. The tests drive it through port, memory and BIOS
 * calls and read the results back through the same calls or through recording helpers. The shared
 * fixture surrounds each test, but a replaced tick handler is put back by the test itself.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/pc/bios.h"
#include "platform/pc/pc.h"

namespace {

// The handler is passed as a plain function without data of its own, so it counts in a global that
// the test first sets to zero.
int ticks_seen = 0;
void count_tick() { ++ticks_seen; }

using PcTest = PlatformTest;

TEST_F(PcTest, TicksWaitWhileInterruptsAreDisabled) {
    ticks_seen = 0;
    pc_set_tick_vector(count_tick);
    test_ticks_advance(2);
    EXPECT_EQ(ticks_seen, 2);
    // The three ticks that come while interrupts are off are kept and delivered by pc_restore,
    // taking the count from 2 to 5.
    bool was = pc_save_disable();
    test_ticks_advance(3);
    EXPECT_EQ(ticks_seen, 2);
    pc_restore(was);
    EXPECT_EQ(ticks_seen, 5);
    pc_set_tick_vector(pc_bios_tick_handler());
}

TEST_F(PcTest, SpeakerRecordsDivisorAndPausesAndRestoresGate) {
    pc_outp(0x61, 0x4C);
    pc_outp(0x43, 0xB6);
    // The divisor goes out low byte first: 3000 is 0x0BB8, so 0xB8 and then 0x0B.
    pc_outp(0x42, 3000 & 0xFF);
    pc_outp(0x42, 3000 >> 8);
    uint8_t kept = pc_inp(0x61);
    // Setting the two low bits turns 0x4C into 0x4F and starts the tone; writing the kept value
    // ends it.
    pc_outp(0x61, kept | 3);
    for (int i = 0; i < 20; ++i) pc_speaker_pause();
    pc_outp(0x61, kept);
    ASSERT_EQ(pc_tone_count(), 1);
    EXPECT_EQ(pc_tone(0).divisor, 3000);
    EXPECT_EQ(pc_tone(0).length, 20);
    EXPECT_EQ(pc_inp(0x61), 0x4C);
}

TEST_F(PcTest, UnpluggedPortsReadAllOnes) {
    for (uint16_t port : {0x278, 0x279, 0x37A, 0x3BD, 0x300}) EXPECT_EQ(pc_inp(port), 0xFF) << port;
}

TEST_F(PcTest, KeyboardBufferHoldsFifteenKeysInOrder) {
    // Of the twenty keys the first fifteen, 'a' to 'o', are kept and the rest dropped. The typed
    // 'z' is read after them.
    for (int i = 0; i < 20; ++i) bios_kbd_stuff(static_cast<uint16_t>('a' + i));
    test_keys_type({'z'});
    EXPECT_EQ(bios_kbd_ready(), 1);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(bios_kbd_read(), 'a' + i);
    EXPECT_EQ(bios_kbd_read(), 'z');
}

TEST_F(PcTest, VideoModeSegmentsAndScrolling) {
    uint16_t* colour = pc_video_memory(0xB800);
    colour[0] = 0x1741;
    // A row has 80 cells, so index 80 starts the second row. A cleared cell is the attribute above
    // a space: 0x1E gives 0x1E20.
    colour[80] = 0x1742;
    bios_scroll_up(1, 0x1E, 0, 0, 79, 1);
    EXPECT_EQ(colour[0], 0x1742);
    EXPECT_EQ(colour[80], 0x1E20);
    bios_scroll_down(1, 0x07, 0, 0, 79, 1);
    EXPECT_EQ(colour[0], 0x0720);
    EXPECT_EQ(colour[80], 0x1742);
    bios_set_video_mode(3);
    EXPECT_EQ(colour[80], 0x0720);
    uint8_t page;
    EXPECT_EQ(bios_get_video_mode(&page), 3);
    EXPECT_NE(pc_video_memory(0xB000), colour);
}

TEST_F(PcTest, ResidentShellSignatureIsReadable) {
    char bytes[8];
    FarAddress v = pc_get_int1a_vector();
    pc_read_far({v.segment, static_cast<uint16_t>(v.offset + 2)}, bytes, 8);
    EXPECT_NE(std::string(bytes, 8), "SHELL001");
    test_wpshell_install(WpShellScript{});
    v = pc_get_int1a_vector();
    pc_read_far({v.segment, static_cast<uint16_t>(v.offset + 2)}, bytes, 8);
    EXPECT_EQ(std::string(bytes, 8), "SHELL001");
    CpuRegs r;
    r.ah = 0x50;
    pc_int1a(r);
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.al, 3);
    EXPECT_EQ(test_wpshell_calls(0x50), 1);
}

}  // namespace
