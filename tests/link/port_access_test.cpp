// Port set-up, the port search order, the Esc checks and the tick timers,
// on the test double's manual ticks.
#include <array>
#include <map>
#include <vector>

#include "link/result_codes.h"
#include "support/fixture.h"
#include "support/link_state.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/port_access.h"
#include "platform/pc/bios.h"
#include "platform/terminal/console_input.h"
#include "platform/pc/pc.h"
#include "tui/keyboard.h"

namespace {

// A bus that remembers every register and logs every write.
std::map<uint16_t, uint8_t> registers;
// In the order written. Tests that set registers[...] directly bypass this log, so it holds only
// what the code under test wrote.
std::vector<std::pair<uint16_t, uint8_t>> writes;
// A port that nothing has set reads 0xFF. Its status nibble, bits 3 to 6, is then 15.
uint8_t recording_read(uint16_t port) {
    auto it = registers.find(port);
    return it == registers.end() ? 0xFF : it->second;
}
void recording_write(uint16_t port, uint8_t value) {
    registers[port] = value;
    writes.emplace_back(port, value);
}
void recording_nothing() {}
const PortBackend recording_bus = {recording_read, recording_write, recording_nothing, nullptr};

int chained_ticks = 0;
void counting_tick() { ++chained_ticks; }

class LinkLocal : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        link_state_reset();
        // These are globals of the file, so anything left from one test would show up in the
        // checks of the next.
        registers.clear();
        writes.clear();
        chained_ticks = 0;
        platform_set_ports(&recording_bus);
    }
    void TearDown() override {
        // tick_timers_remove gives 1 when it took the hook off and 0 when there was none, so the
        // loop ends at once for a test that never hooked.
        while (tick_timers_remove()) {
        }
    }
};

TEST_F(LinkLocal, CountDownRules) {
    EXPECT_TRUE(timer_expired()) << "before any timer_start";
    tick_timers_init();

    timer_start(0);
    EXPECT_EQ(link_timer, 0);
    EXPECT_TRUE(timer_expired());

    // Without freeing the old slot this count would land in slot 1, and each further timer_start
    // would use up another slot.
    timer_start(3);
    EXPECT_EQ(link_timer, 0) << "the old slot is freed first";
    EXPECT_EQ(tick_timer_alloc(7), 1) << "the link holds one slot only";
    // Both slots count on the same ticks: after two, the link's 3 is at 1 and the 7 in slot 1 is
    // at 5. The third tick brings the link's slot to 0.
    test_ticks_advance(2);
    EXPECT_FALSE(timer_expired());
    EXPECT_EQ(tick_timer_read(1), 5u);
    test_ticks_advance(1);
    EXPECT_TRUE(timer_expired());
    test_ticks_advance(5);
    EXPECT_EQ(tick_timer_read(0), 0u) << "a run-out count stays at 0";
    EXPECT_EQ(tick_timer_read(0), 0u);
    EXPECT_TRUE(timer_expired()) << "timer_expired does not free the slot";

    // The tick count is widened with its sign.
    timer_start(static_cast<int16_t>(40000));
    // 40000 is 0x9C40, which as an int16_t is -25536. Widened to 32 bits it becomes 0xFFFF9C40, a
    // huge unsigned count that 100 ticks hardly touch.
    EXPECT_EQ(tick_timer_read(link_timer), 0xFFFF9C40u);
    test_ticks_advance(100);
    EXPECT_FALSE(timer_expired());
}

TEST_F(LinkLocal, SlotsAcrossTheSixteenBitBoundaryAndOutOfRange) {
    tick_timers_init();
    // 65536 needs a 17th bit, so the first tick must borrow from the upper half to give 65535.
    // Another 65535 ticks then bring it to 0.
    int slot = tick_timer_alloc(65536);
    ASSERT_EQ(slot, 0);
    test_ticks_advance(1);
    EXPECT_EQ(tick_timer_read(slot), 65535u);
    test_ticks_advance(65535);
    EXPECT_EQ(tick_timer_read(slot), 0u);

    // A slot number outside 0 to TICK_SLOTS - 1 reads like a free slot. Freeing it gives -1, where
    // freeing a real slot gives 0.
    EXPECT_EQ(tick_timer_read(-1), TICK_FREE);
    EXPECT_EQ(tick_timer_read(TICK_SLOTS), TICK_FREE);
    EXPECT_EQ(tick_timer_free(TICK_SLOTS), -1);
    EXPECT_EQ(tick_timer_free(-1), -1);
    EXPECT_EQ(tick_timer_free(slot), 0);
    EXPECT_EQ(tick_timer_read(slot), TICK_FREE);

    // Ticks wait while interrupts are disabled; a free slot never counts.
    slot = tick_timer_alloc(10);
    // The four ticks are held back, not lost: once interrupts are enabled again the slot drops
    // from 10 to 6.
    pc_disable();
    test_ticks_advance(4);
    EXPECT_EQ(tick_timer_read(slot), 10u);
    EXPECT_FALSE(pc_interrupts_enabled()) << "the caller's interrupt state is kept";
    pc_enable();
    EXPECT_EQ(tick_timer_read(slot), 6u);
    EXPECT_EQ(tick_timer_read(slot + 1), TICK_FREE);
}

TEST_F(LinkLocal, NoFreeSlotMeansTheCountDownHasRunOut) {
    tick_timers_init();
    for (int i = 0; i < TICK_SLOTS; ++i) ASSERT_EQ(tick_timer_alloc(100), i);
    EXPECT_EQ(tick_timer_alloc(100), -1);
    // With every slot taken, link_timer becomes -1 and timer_expired counts that as run out, so a
    // wait ends at once instead of lasting for ever.
    timer_start(50);
    EXPECT_EQ(link_timer, -1);
    EXPECT_TRUE(timer_expired());
}

TEST_F(LinkLocal, HookChainsAndShellEscapesLeaveVectorAndPortsAsFound) {
    // The control registers of the three ports (base + 2) get different values, so that a value
    // restored to the wrong port would show.
    registers[0x27A] = 0xC4;
    registers[0x37A] = 0xE1;
    registers[0x3BE] = 0x0C;
    ports_restore();
    EXPECT_TRUE(writes.empty()) << "nothing saved yet, nothing written";

    pc_set_tick_vector(counting_tick);
    EXPECT_EQ(tick_timers_remove(), 0) << "not hooked";

    // Start.
    ports_init();
    tick_timers_init();
    // ports_init leaves 0x0F on the data lines of all three ports.
    EXPECT_EQ(registers[0x278], 0x0F);
    EXPECT_EQ(registers[0x378], 0x0F);
    EXPECT_EQ(registers[0x3BC], 0x0F);
    EXPECT_EQ(pc_get_tick_vector(), &tick_handler);
    int slot = tick_timer_alloc(5);
    test_ticks_advance(2);
    EXPECT_EQ(chained_ticks, 2) << "every tick is passed on";
    EXPECT_EQ(tick_timer_read(slot), 3u);

    // This is written after ports_init saved 0xE1, so the check at the end tells the saved value
    // from the current one. Two rounds show that what resume and ports_init set up can be undone
    // again.
    registers[0x37A] = 0x01;   // the link drove its strobe
    for (int shell = 0; shell < 2; ++shell) {
        ports_restore();
        EXPECT_EQ(tick_timers_remove(), 1);
        EXPECT_EQ(pc_get_tick_vector(), &counting_tick);
        test_ticks_advance(3);
        EXPECT_EQ(tick_timer_read(slot), 3u) << "no count-down while unhooked";
        tick_timers_resume();
        ports_init();
        EXPECT_EQ(tick_timer_read(slot), 3u) << "resume keeps the slots";
    }
    // End.
    EXPECT_EQ(tick_timers_remove(), 1);
    ports_restore();
    EXPECT_EQ(pc_get_tick_vector(), &counting_tick);
    EXPECT_EQ(registers[0x27A], 0xC4);
    EXPECT_EQ(registers[0x37A], 0xE1);
    EXPECT_EQ(registers[0x3BE], 0x0C);
}

TEST_F(LinkLocal, PortSearchOrder) {
    // The sender goes round 378, 3BC, 278. The receiver does the same but moves on once more at
    // attempts 2, 5 and 8: at attempt 2 it passes 3BC and lands on 278. Over nine attempts each
    // pairing of a sender port with a receiver port therefore comes up exactly once, whichever
    // ports the cable joins.
    const std::array<uint16_t, 9> sender = {0x378, 0x3BC, 0x278, 0x378, 0x3BC, 0x278, 0x378, 0x3BC, 0x278};
    const std::array<uint16_t, 9> receiver = {0x378, 0x278, 0x378, 0x3BC, 0x378, 0x3BC, 0x278, 0x3BC, 0x278};
    for (auto [role, expected] : {std::pair{ROLE_SENDER, sender}, std::pair{ROLE_RECEIVER, receiver}}) {
        // Both roles start from the same state, and since the search moves before it tries, the
        // first port is 378 and not 278.
        link_port = PORT_278;
        port_attempts = 0;
        link_role = role;
        for (size_t i = 0; i < expected.size(); ++i) {
            port_search_step();
            EXPECT_EQ(link_port, expected[i]) << "role " << role << ", attempt " << i + 1;
        }
    }
    // A port outside the cycle leads back into it at 278.
    link_port = 0x123;
    port_next();
    EXPECT_EQ(link_port, PORT_278);
}

TEST_F(LinkLocal, ConsoleEscPendingDropsKeysUpToEsc) {
    EXPECT_EQ(console_esc_pending(), 0);
    // x, F1 and y are taken on the way to Esc, and z behind it stays for the next reader.
    test_keys_type({'x', KEY_F1, 'y', KEY_ESC, 'z'});
    EXPECT_EQ(console_esc_pending(), ERR_ABORTED);
    EXPECT_EQ(dos_direct_console_input(), 'z');
    EXPECT_EQ(dos_direct_console_input(), -1);

    test_keys_type({'q', KEY_F7});
    EXPECT_EQ(console_esc_pending(), 0) << "other keys, extended ones too, are dropped";
    EXPECT_EQ(dos_direct_console_input(), -1);
}

TEST_F(LinkLocal, DirectConsoleInputGivesExtendedKeysInTwoParts) {
    // A key word has the scan code in its high byte and the character in its low byte: 0x1E61
    // gives 0x61, 'a', in one call. F3 has no character, so it gives 0 first and its scan code
    // 0x3D on the next call.
    test_keys_type({KEY_F3, 0x1E61});
    EXPECT_EQ(dos_direct_console_input(), 0);
    EXPECT_EQ(dos_direct_console_input(), 0x3D);
    EXPECT_EQ(dos_direct_console_input(), 'a');
    EXPECT_EQ(dos_direct_console_input(), -1);
}

// Unlike console_esc_pending, each call looks at one key only, so an Esc queued behind another key
// is seen by the following call.
TEST_F(LinkLocal, EscPressedTakesOneKey) {
    EXPECT_EQ(kbd_hit(), 0) << "no key typed";
    test_keys_type({'x'});
    ASSERT_NE(kbd_hit(), 0) << "a typed key is waiting";
    EXPECT_FALSE(esc_pressed());
    EXPECT_EQ(bios_kbd_ready(), 0) << "the key was taken and lost";
    EXPECT_FALSE(esc_pressed()) << "no key waiting";
    test_keys_type({KEY_ESC, 'z'});
    EXPECT_TRUE(esc_pressed());
    EXPECT_FALSE(esc_pressed()) << "z is taken";
}

TEST_F(LinkLocal, EscBeforeAFrameTouchesNoPort) {
    uint8_t buffer[4] = {};
    uint16_t type = 0, length = 0;
    test_keys_type({'a', KEY_ESC});
    EXPECT_EQ(frame_send(PORT_378, 1, buffer, 4, 91), ERR_ABORTED);
    test_keys_type({KEY_ESC});
    EXPECT_EQ(frame_receive(PORT_378, &type, buffer, &length, 91, sizeof buffer), ERR_ABORTED);
    EXPECT_TRUE(writes.empty());
}

TEST_F(LinkLocal, HandshakeOnAPortWithNothingBehindItTimesOut) {
    tick_timers_init();
    // Nothing advances the ticks by hand during the wait, so they must run on their own or the
    // count-down would never end.
    test_ticks_auto(1);
    link_port = PORT_378;
    link_role = ROLE_SENDER;
    registers[0x37A] = 0xE5;
    // The unset status register shows 15 on the lines, so the first count value, 0, is never seen.
    EXPECT_EQ(handshake_wait(0), ERR_TIMEOUT);
    EXPECT_EQ(link_handshake(), ERR_TIMEOUT);
    EXPECT_FALSE(link_connected);
    EXPECT_EQ(registers[0x37A], 0xE4) << "own strobe cleared, other control bits kept";
    EXPECT_EQ(registers[0x378], 0x00) << "gave up at the first count step";
}

// The other side's data lines as a noisy cable shows them: `steady` on every
// read but each `every`-th (0: none), which shows `flicker` instead.
uint8_t steady_lines = 0, flicker_lines = 0;
int flicker_every = 0;
long lines_reads = 0;
uint8_t flickering_read(uint16_t port) {
    if (port != PORT_378 + 1) return recording_read(port);
    ++lines_reads;
    const bool flicker = flicker_every != 0 && lines_reads % flicker_every == 0;
    // The four lines sit in bits 3 to 6 and the other bits stay set: lines of 5 read as 0x87 |
    // 0x28 = 0xAF.
    return static_cast<uint8_t>(0x87 | ((flicker ? flicker_lines : steady_lines) << 3));
}
const PortBackend flickering_bus = {flickering_read, recording_write, recording_nothing, nullptr};

TEST_F(LinkLocal, AHandshakeStepWantsTheValueOnMoreThanOneRead) {
    // A value that one disturbed read shows now and then, between reads of
    // another, is not the other side's count: the step times out.  Shown
    // steadily, it is taken at once.
    struct Case {
        uint8_t steady, flicker;
        int every;
        int16_t result;
    };
    // The step waits for 5. With a flicker every 3 the reads run 3, 3, 5, 3, 3, 5, so 5 never
    // shows twice in a row and the step times out. In the third case 5 is the steady value and the
    // stray 3 must not spoil it.
    const Case cases[] = {{3, 5, 7, ERR_TIMEOUT}, {3, 5, 3, ERR_TIMEOUT}, {5, 3, 7, 0}, {5, 5, 0, 0}};
    platform_set_ports(&flickering_bus);
    tick_timers_init();
    test_ticks_auto(1);
    link_port = PORT_378;
    for (const Case& c : cases) {
        steady_lines = c.steady;
        flicker_lines = c.flicker;
        flicker_every = c.every;
        lines_reads = 0;
        // The unary plus prints the uint8_t values as numbers, not as characters.
        EXPECT_EQ(handshake_wait(5), c.result) << "lines " << +c.steady << ", " << +c.flicker << " every " << c.every;
    }
}

// Esc, typed once the wait has begun (the frame looks at the keyboard
// first before it touches the port).
int idle_polls = 0;
void type_esc_later() {
    // The test for exactly 2 types Esc once per case, however often the hook runs after that.
    if (++idle_polls == 2) test_keys_type({KEY_ESC});
}

TEST_F(LinkLocal, AFrameWaitLooksAtEscAndItsCountDownAtEveryTick) {
    // Reads that take no time, a tick every 256 of them: the wait does not
    // count on its idle interval of reads to look at the keyboard and at
    // its count-down (a dozing virtual cable reads a few hundred times
    // between two sleeps of 64 ms).
    platform_set_ports(&flickering_bus);
    tick_timers_init();
    test_ticks_auto(1);
    // The status now reads 0x87 every time. The strobe bit never changes, so no byte can be
    // completed and only Esc or the count-down ends the receive.
    steady_lines = 0;
    flicker_every = 0;
    uint8_t buffer[16] = {};
    uint16_t type = 0, length = 0;
    struct Case {
        bool esc;
        int16_t result;
    };
    for (const Case c : {Case{true, ERR_ABORTED}, Case{false, ERR_TIMEOUT}}) {
        lines_reads = 0;
        idle_polls = 0;
        test_keys_on_idle(c.esc ? type_esc_later : nullptr);
        EXPECT_EQ(frame_receive(PORT_378, &type, buffer, &length, 3, sizeof buffer), c.result);
        // Three ticks are about 3 * 256 = 768 reads, so the limit of 5120 leaves room but still
        // catches a wait that looks up too rarely.
        EXPECT_LT(lines_reads, 20 * 256) << (c.esc ? "Esc" : "the count-down") << " seen late";
    }
    test_keys_on_idle(nullptr);
}

}  // namespace
