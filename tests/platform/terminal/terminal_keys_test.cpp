#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/terminal_keys.h"

namespace {

// Feeds the bytes; a lone Esc or a partial sequence at the end counts as
// timed out when `pause` is set.
std::vector<uint16_t> decode(const std::string& bytes, bool pause = true, KeyDecoder d = {}) {
    std::vector<uint16_t> words;
    auto take = [&words](const KeyList& keys) {
        for (int i = 0; i < keys.count; ++i) words.push_back(keys.keys[static_cast<size_t>(i)]);
    };
    for (char c : bytes) {
        KeyList keys;
        keys_feed(d, static_cast<uint8_t>(c), keys);
        take(keys);
    }
    if (pause) {
        KeyList keys;
        keys_timeout(d, keys);
        take(keys);
    }
    return words;
}

struct Case {
    const char* bytes;
    std::vector<uint16_t> words;
    const char* terminal;
};

TEST(TerminalKeys, SequencesOfTheCommonTerminals) {
    const Case cases[] = {
        {"a", {'a'}, "plain"},
        {"\r", {13}, "Return"},
        {"\t", {9}, "Tab"},
        {"\x03", {3}, "Ctrl-C is a character"},
        {"\x7f", {8}, "Backspace (DEL)"},
        {"\x08", {127}, "Ctrl-Backspace (BS) in xterm, VTE, Linux console"},
        {"\x1b", {27}, "lone Esc"},
        {"\x1b\x1b", {27, 27}, "Esc twice"},
        // Function keys.
        {"\x1bOP", {0x3B00}, "xterm/VTE/tmux F1"},
        {"\x1bOS", {0x3E00}, "F4"},
        {"\x1b[11~", {0x3B00}, "rxvt F1"},
        {"\x1b[14~", {0x3E00}, "rxvt F4"},
        {"\x1b[[A", {0x3B00}, "Linux console F1"},
        {"\x1b[[C", {0x3D00}, "Linux console F3"},
        {"\x1b[[E", {0x3F00}, "Linux console F5"},
        {"\x1b[15~", {0x3F00}, "F5"},
        {"\x1b[18~", {0x4100}, "F7"},
        {"\x1b[21~", {0x4400}, "F10"},
        {"\x1b[1;5P", {0x5E00}, "xterm Ctrl-F1"},
        {"\x1bO5P", {0x5E00}, "old xterm Ctrl-F1"},
        {"\x1b[11;5~", {0x5E00}, "Ctrl-F1 in CSI 11~ form"},
        {"\x1b[11^", {0x5E00}, "rxvt Ctrl-F1"},
        {"\x1b[1;2P", {0x5400}, "Shift-F1"},
        // Cursor keys, normal and application mode.
        {"\x1b[A", {0x4800}, "Up"},
        {"\x1b[B", {0x5000}, "Down"},
        {"\x1b[C", {0x4D00}, "Right"},
        {"\x1b[D", {0x4B00}, "Left"},
        {"\x1bOA", {0x4800}, "Up, application mode"},
        {"\x1bOD", {0x4B00}, "Left, application mode"},
        {"\x1b[H", {0x4700}, "xterm Home"},
        {"\x1b[F", {0x4F00}, "xterm End"},
        {"\x1bOH", {0x4700}, "Home, application mode"},
        {"\x1bOF", {0x4F00}, "End, application mode"},
        {"\x1b[1~", {0x4700}, "Linux console/tmux Home"},
        {"\x1b[4~", {0x4F00}, "Linux console/tmux End"},
        {"\x1b[7~", {0x4700}, "rxvt Home"},
        {"\x1b[8~", {0x4F00}, "rxvt End"},
        {"\x1b[2~", {0x5200}, "Insert"},
        {"\x1b[3~", {0x5300}, "Delete"},
        {"\x1b[5~", {0x4900}, "Page Up"},
        {"\x1b[6~", {0x5100}, "Page Down"},
        // Ctrl with the cursor keys.
        {"\x1b[1;5D", {0x7300}, "xterm Ctrl-Left"},
        {"\x1b[1;5C", {0x7400}, "xterm Ctrl-Right"},
        {"\x1b[1;5H", {0x7700}, "xterm Ctrl-Home"},
        {"\x1b[1;5F", {0x7500}, "xterm Ctrl-End"},
        {"\x1b[5D", {0x7300}, "old xterm Ctrl-Left"},
        {"\x1bOd", {0x7300}, "rxvt Ctrl-Left"},
        {"\x1bOc", {0x7400}, "rxvt Ctrl-Right"},
        {"\x1b[7^", {0x7700}, "rxvt Ctrl-Home"},
        {"\x1b[8^", {0x7500}, "rxvt Ctrl-End"},
        {"\x1b[1;5~", {0x7700}, "Ctrl-Home in CSI 1~ form"},
        {"\x1b[4;5~", {0x7500}, "Ctrl-End in CSI 4~ form"},
        {"\x1b[1;2D", {0x4B00}, "Shift-Left is Left"},
        {"\x1b[d", {0x4B00}, "rxvt Shift-Left"},
        // Terminals that report modified characters.
        {"\x1b[127;5u", {127}, "Ctrl-Backspace, CSI u"},
        {"\x1b[27;5;127~", {127}, "Ctrl-Backspace, modifyOtherKeys"},
        {"\x1b[13;2u", {13}, "Shift-Return"},
        // Keypad in application mode, Num Lock on.
        {"\x1bOM", {13}, "keypad Enter"},
        {"\x1bOk", {'+'}, "keypad +"},
        {"\x1bOm", {'-'}, "keypad -"},
        {"\x1bOq", {'1'}, "keypad 1"},
        // Alt with a letter; Esc before a key that is no sequence.
        {"\x1bx", {0x2D00}, "Alt-X"},
        {"\x1b" "1", {0x7800}, "Alt-1"},
        {"\x1b\r", {27, 13}, "Esc, Return"},
        {"\x1b[Z", {0x0F00}, "Shift-Tab"},
        // Several keys in one read.
        {"\x1b[A\x1b[B" "ab\r", {0x4800, 0x5000, 'a', 'b', 13}, "burst"},
        // Sequences that are no keys are dropped whole.
        {"\x1b[I", {}, "focus in"},
        {"\x1b[?1;2c", {}, "device attributes report"},
        {"\x1b[99~", {}, "unknown key"},
        {"\x1b[1;5\rx", {13, 'x'}, "broken sequence: the byte after it counts"},
        {"\x1b[1111111111111111111111111111111111A" "b", {'b'}, "overlong sequence"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.words) << c.terminal;
}

TEST(TerminalKeys, LoneEscWaitsForTheRestOfASequence) {
    KeyDecoder d;
    KeyList keys;
    keys_feed(d, 0x1B, keys);
    EXPECT_EQ(keys.count, 0);
    EXPECT_TRUE(keys_waiting(d));
    // The rest arrives in time: one key, no Esc.
    keys_feed(d, '[', keys);
    keys_feed(d, 'D', keys);
    ASSERT_EQ(keys.count, 1);
    EXPECT_EQ(keys.keys[0], 0x4B00);
    EXPECT_FALSE(keys_waiting(d));
    // No byte follows: the Esc key once, then nothing more.
    keys = {};
    keys_feed(d, 0x1B, keys);
    keys_timeout(d, keys);
    ASSERT_EQ(keys.count, 1);
    EXPECT_EQ(keys.keys[0], 27);
    EXPECT_FALSE(keys_waiting(d));
    // A partial sequence at the time-out is dropped.
    EXPECT_EQ(decode("\x1b[1;"), std::vector<uint16_t>{});
    // A key typed after the time-out is an ordinary key.
    EXPECT_EQ(decode("\x1b", true), std::vector<uint16_t>{27});
}

TEST(TerminalKeys, Utf8CharactersBecomeCodePage437) {
    EXPECT_EQ(decode("\xc3\xa9"), std::vector<uint16_t>{0x82});               // é
    EXPECT_EQ(decode("copi\xc3\xab" "ren"),
              (std::vector<uint16_t>{'c', 'o', 'p', 'i', 0x89, 'r', 'e', 'n'}));  // ë
    EXPECT_EQ(decode("\xc3\x9f"), std::vector<uint16_t>{0xE1});               // ß
    EXPECT_EQ(decode("\xe2\x94\x80"), std::vector<uint16_t>{0xC4});           // ─
    // Without a code page 437 form, or broken: dropped, the rest stays.
    EXPECT_EQ(decode("a\xe2\x82\xac" "b"), (std::vector<uint16_t>{'a', 'b'}));       // €
    EXPECT_EQ(decode("\xf0\x9f\x98\x80" "c"), std::vector<uint16_t>{'c'});           // emoji
    EXPECT_EQ(decode("\xc3" "d"), std::vector<uint16_t>{'d'});                       // cut short
    EXPECT_EQ(decode("\xa9\xc0\xaf" "e"), std::vector<uint16_t>{'e'});               // stray, overlong
    // A character split over two reads is put together.
    KeyDecoder d;
    KeyList keys;
    keys_feed(d, 0xC3, keys);
    EXPECT_TRUE(keys_waiting(d));
    keys_feed(d, 0xAB, keys);
    ASSERT_EQ(keys.count, 1);
    EXPECT_EQ(keys.keys[0], 0x89);
}

TEST(TerminalKeys, SettingsOfTheTty) {
    // A tty whose erase character is BS: BS is Backspace, DEL Ctrl-Backspace.
    KeyDecoder bs;
    bs.erase = 0x08;
    EXPECT_EQ(decode("\x08\x7f", true, bs), (std::vector<uint16_t>{8, 127}));
    // A Latin-1 locale: one byte a character.
    KeyDecoder latin1;
    latin1.utf8 = false;
    EXPECT_EQ(decode("\xe9\xeb\xa4", true, latin1), (std::vector<uint16_t>{0x82, 0x89}));
}

}  // namespace
