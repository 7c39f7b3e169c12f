// Keyboard layer: key codes, the key store and the hot-key table.
#include <vector>

#include "support/fixture.h"
#include "tui/keyboard.h"

namespace {

// Checks how raw keyboard words become key codes, and how reading a key deals with hot keys,
// pushed-back keys and waiting. kbd_bios_read delivers the translated word alone, while kbd_get
// also runs the hot-key handlers and drops the keys they consume. Handlers log their calls in the
// shared list seen, which has to be cleared before a test compares it. The table test needs all
// slots free at the start, so keyboard state is reset before each test.
class KeyboardTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        kbd_reset();
    }
};

std::vector<uint16_t> seen;
int16_t consume(uint16_t key) {
    seen.push_back(key);
    return 0;
}
// Returning 1 hands the key on to the reader, where 0 swallows it. Setting bit 0 in the log tells
// this handler's entries from those of consume: 0x0500 is logged as 0x0501.
int16_t pass_on(uint16_t key) {
    seen.push_back(static_cast<uint16_t>(key | 1));
    return 1;
}

TEST_F(KeyboardTest, BiosWordsBecomeKeyCodes) {
    struct Case {
        uint16_t word;
        bool numlock;
        uint16_t code;
    };
    // Both minus keys carry the character 0x2D, so the upper byte decides: 0x4A2D follows NumLock,
    // 0x0C2D is '-' without it.
    for (Case c : {Case{0x1C0D, true, 13}, Case{0x011B, true, 27}, Case{0x4700, true, KEY_HOME},
                   Case{0x3B00, false, KEY_F1}, Case{0x0000, true, 0}, Case{0x4A2D, false, KEY_PAD_MINUS},
                   Case{0x4A2D, true, '-'}, Case{0x4E2B, false, KEY_PAD_PLUS}, Case{0x4E2B, true, '+'},
                   Case{0x0C2D, false, '-'}, Case{0x1E61, false, 'a'}}) {
        test_set_numlock(c.numlock);
        EXPECT_EQ(numlock_on(), c.numlock ? 1 : 0);
        test_keys_type({c.word});
        EXPECT_EQ(kbd_bios_ready(), 1);
        EXPECT_EQ(kbd_bios_read(), c.code) << std::hex << c.word;
    }
    EXPECT_EQ(kbd_bios_ready(), 0);
}

TEST_F(KeyboardTest, F1ArrivesAsEscAndOtherKeysOnce) {
    register_f1();
    test_keys_type({KEY_F1, 'x'});
    EXPECT_EQ(kbd_get(), KEY_ESC);
    EXPECT_EQ(kbd_get(), 'x');
    EXPECT_EQ(kbd_hit(), 0);
}

TEST_F(KeyboardTest, HandlersConsumeOrPassKeysOn) {
    seen.clear();
    hotkey_set(KEY_F3, consume);
    hotkey_set(KEY_F7, pass_on);
    test_keys_type({KEY_F3, KEY_F3, 'a', KEY_F7});
    EXPECT_EQ(kbd_get(), 'a');   // both F3 consumed on the way
    EXPECT_EQ(kbd_get(), KEY_F7);
    EXPECT_EQ(seen, (std::vector<uint16_t>{KEY_F3, KEY_F3, KEY_F7 | 1}));
    // A new handler replaces the old one in place; no handler removes it.
    hotkey_set(KEY_F7, consume);
    test_keys_type({KEY_F7, 'b'});
    EXPECT_EQ(kbd_get(), 'b');
    hotkey_set(KEY_F3, nullptr);
    test_keys_type({KEY_F3});
    EXPECT_EQ(kbd_get(), KEY_F3);
}

TEST_F(KeyboardTest, TableHoldsTwentyAndClosesGaps) {
    // Registers 0x0100, 0x0200 and so on up to 0x1400, filling the table.
    for (uint16_t k = 1; k <= HOTKEY_SLOTS; ++k) ASSERT_EQ(hotkey_set(static_cast<uint16_t>(k << 8), consume), 0);
    EXPECT_EQ(hotkey_set(0x7F00, consume), -1);
    EXPECT_EQ(hotkey_set(0x0500, pass_on), 0);   // replacing needs no free slot
    EXPECT_EQ(hotkey_set(0x0100, nullptr), 0);   // remove the first
    EXPECT_EQ(hotkey_set(0x7F00, consume), 0);   // the last slot is free again
    EXPECT_EQ(hotkey_set(0x7E00, consume), -1);
    EXPECT_EQ(hotkey_set(0x7E00, nullptr), -1);  // not there, and no free slot either
    seen.clear();
    // 0x0200 and 0x1400 must still be found after the first entry was removed. 0x0500 ends the
    // read because its replaced handler passes it on.
    test_keys_type({0x0200, 0x1400, 0x7F00, 0x0500});
    EXPECT_EQ(kbd_get(), 0x0500);
    EXPECT_EQ(seen, (std::vector<uint16_t>{0x0200, 0x1400, 0x7F00, 0x0501}));
}

TEST_F(KeyboardTest, KeyStoreIsLastInFirstOutAndBounded) {
    for (int i = 0; i < KEY_STORE_SIZE; ++i) ASSERT_EQ(kbd_push(static_cast<uint16_t>('a' + i % 26)), 1);
    EXPECT_EQ(kbd_push('!'), -1);
    EXPECT_EQ(kbd_get(), 'a' + (KEY_STORE_SIZE - 1) % 26);
    EXPECT_EQ(kbd_get(), 'a' + (KEY_STORE_SIZE - 2) % 26);
    while (kbd_hit()) kbd_get();
}

TEST_F(KeyboardTest, MenuWaitTurnsCtrlBreakIntoThree) {
    test_keys_type({0x0000, 0x4800});
    // The same zero word reads as 0 through kbd_bios_read.
    EXPECT_EQ(kbd_wait_key(), 3);
    EXPECT_EQ(kbd_wait_key(), KEY_UP);
}

int idle_calls = 0;
void count_idle() {
    // The fifth call supplies the key, so a final count of five also shows that the hook stops
    // once a key is there.
    if (++idle_calls == 5) test_keys_type({'z'});
}

TEST_F(KeyboardTest, IdleHookRunsWhileWaiting) {
    idle_calls = 0;
    kbd_idle_hook = count_idle;
    EXPECT_EQ(kbd_get(), 'z');
    kbd_idle_hook = nullptr;
    EXPECT_EQ(idle_calls, 5);
}

}  // namespace
