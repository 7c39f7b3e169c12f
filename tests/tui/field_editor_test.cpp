// Field editor: key sequences and the buffers they leave.
#include <cstring>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "tui/alfainv2/field_editor.h"
#include "tui/keyboard.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Queues keys in the test keyboard, runs line_input at column 2, row 1 of a small window, and
// checks the returned ending code and the text left in the caller's buffer. Keys have to be queued
// before the call, or supplied by an idle hook during it, because a valid field goes on reading
// until an ending key arrives. The key queue and the NumLock state outlive a single call, so the
// tests set NumLock where a keypad key depends on it and check that the queue is drained.
class FieldTest : public TuiTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TuiTest::SetUp());
        int h = win_create(60, 5, 3, 7, 7, "");
        ASSERT_EQ(win_show(5, 5, h), 0);
    }
};

struct Case {
    const char* initial;
    int width;
    // Each list ends with a key that ends the field (Return, Esc or the Ctrl-Break code 0); the
    // keys before it do the editing.
    std::vector<uint16_t> keys;
    int result;
    const char* expected;
};

// A printable first key replaces the whole text ("*.*" becomes "a"), while a movement key keeps it
// for editing. Typing overwrites until Ins switches to inserting, and a second Ins switches back:
// in "ab", an inserted x gives "xab", then an overwriting y gives "xyb". Inserting at the start of
// a full field pushes its last character out, so "abcdef" becomes "Xabcde".
TEST_F(FieldTest, KeySequences) {
    const Case cases[] = {
        {"*.*", 12, {'a', KEY_RETURN}, 13, "a"},
        {"*.*", 12, {KEY_RETURN}, 13, "*.*"},
        {"C:\\DATA   ", 12, {KEY_ESC}, 27, "C:\\DATA"},
        {"C:\\DATA   ", 12, {0}, 0, "C:\\DATA"},                          // Ctrl-Break
        {"abc", 8, {KEY_RIGHT, 'X', KEY_RETURN}, 13, "Xbc"},
        {"abc", 8, {KEY_INS, KEY_HOME, 'X', KEY_RETURN}, 13, "Xabc"},
        {"abcdef", 6, {KEY_INS, KEY_HOME, 'X', KEY_RETURN}, 13, "Xabcde"},
        {"abcdef", 6, {KEY_INS, KEY_END, 'X', KEY_RETURN}, 13, "abcdef"},   // full: refused at the end
        {"abc", 8, {KEY_CTRL_HOME, KEY_RETURN}, 13, ""},
        {"abcdef", 8, {KEY_HOME, KEY_RIGHT, KEY_RIGHT, KEY_CTRL_END, KEY_RETURN}, 13, "ab"},
        {"abc", 8, {'x', 'y', KEY_ESC}, 27, "xy"},
        {"abc", 8, {KEY_DEL, KEY_RETURN}, 13, "abc"},                      // not started yet
        {"abc", 8, {KEY_HOME, KEY_DEL, KEY_RETURN}, 13, "bc"},
        {"abc", 8, {KEY_BACKSPACE, KEY_RETURN}, 13, "abc"},                // a padding blank goes
        {"abcdef", 6, {KEY_BACKSPACE, KEY_BACKSPACE, KEY_RETURN}, 13, "abcd"},
        {"abc", 5, {KEY_LEFT, 'X', KEY_RETURN}, 13, "abc"},                // behind the padding
        {"abc", 5, {KEY_LEFT, KEY_LEFT, 'X', KEY_RETURN}, 13, "abc X"},
        {"abc", 5, {KEY_RIGHT, KEY_RIGHT, KEY_LEFT, KEY_LEFT, KEY_LEFT, 'X', KEY_RETURN}, 13, "Xbc"},
        {"one two three", 13, {KEY_CTRL_LEFT, 'X', KEY_RETURN}, 13, "one two Xhree"},
        {"one two three", 13, {KEY_CTRL_LEFT, KEY_CTRL_LEFT, 'X', KEY_RETURN}, 13, "one Xwo three"},
        {"one two", 10, {KEY_CTRL_RIGHT, 'X', KEY_RETURN}, 13, "one Xwo"},
        {"one two", 10, {KEY_HOME, KEY_CTRL_RIGHT, KEY_CTRL_RIGHT, 'X', KEY_RETURN}, 13, "one two"},
        {"one two", 7, {KEY_END, KEY_CTRL_BACKSPACE, KEY_RETURN}, 13, "one"},
        {"one two", 7, {KEY_HOME, KEY_CTRL_BACKSPACE, KEY_RETURN}, 13, "two"},
        {"one   two", 9, {KEY_HOME, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_CTRL_BACKSPACE,
                          KEY_RETURN}, 13, "one two"},
        {"one two", 7, {KEY_HOME, KEY_RIGHT, KEY_RIGHT, KEY_CTRL_BACKSPACE, KEY_RETURN}, 13, "two"},
        {"ab", 4, {KEY_INS, KEY_HOME, 'x', KEY_INS, 'y', KEY_RETURN}, 13, "xyb"},
        {"abc", 8, {KEY_UP, KEY_F3, 1, KEY_PAD_MINUS, KEY_RETURN}, 13, "abc"},
    };
    for (const Case& c : cases) {
        char buffer[80];
        std::strcpy(buffer, c.initial);
        for (uint16_t k : c.keys) test_keys_type({k});
        // NumLock must be off for the last row: with it on, the keypad minus would arrive as '-'
        // instead of a key that types nothing.
        test_set_numlock(false);
        EXPECT_EQ(line_input(2, 1, c.width, buffer, nullptr), c.result) << c.initial;
        EXPECT_STREQ(buffer, c.expected) << c.initial << " with " << c.keys.size() << " keys";
        // An unread key would be taken by the next row's field.
        EXPECT_EQ(test_keys_pending(), 0);
    }
}

TEST_F(FieldTest, KeypadMinusTypesOnlyWithNumLock) {
    char buffer[80] = "";
    // Both passes share the buffer, so false has to come first: a '-' left by the other pass would
    // survive into this one.
    for (bool numlock : {false, true}) {
        test_set_numlock(numlock);
        test_keys_type({KEY_PAD_MINUS, KEY_RETURN});
        line_input(2, 1, 5, buffer, nullptr);
        EXPECT_STREQ(buffer, numlock ? "-" : "");
    }
}

TEST_F(FieldTest, EndingCharactersAndWidthCheck) {
    char buffer[80] = "keep  ";
    test_keys_type({'a', 'b', 'q'});
    // The ending character is returned but not stored, and a list given here replaces the default
    // endings.
    EXPECT_EQ(line_input(2, 1, 10, buffer, "q\t"), 'q');
    EXPECT_STREQ(buffer, "ab");
    test_keys_type({KEY_ESC, KEY_RETURN});   // neither ends this field
    test_keys_type({'\t'});
    EXPECT_EQ(line_input(2, 1, 10, buffer, "q\t"), '\t');
    EXPECT_STREQ(buffer, "ab");
    std::strcpy(buffer, "trim   ");
    // No key is queued, so the refusal must come before any reading; the trailing blanks are
    // trimmed even then.
    EXPECT_EQ(line_input(2, 1, 0, buffer, nullptr), -1);
    EXPECT_STREQ(buffer, "trim");
    EXPECT_EQ(line_input(2, 1, 80, buffer, nullptr), -1);
}

uint16_t attr_during = 0;
std::string text_during;
// Starts as true so that the check below fails if the hook never ran.
bool cursor_hidden_during = true;
// Runs while line_input waits on an empty queue, the one moment the field can be seen in its
// editing state. Queuing Return at the end lets the call finish.
void look_at_field() {
    attr_during = win_get_cell(2, 1) >> 8;
    text_during.clear();
    for (int c = 2; c < 8; ++c) text_during += static_cast<char>(win_get_cell(c, 1) & 0xFF);
    cursor_hidden_during = test_cursor_hidden();
    test_keys_type({KEY_RETURN});
}

TEST_F(FieldTest, DrawsInEditAttributeThenInNormal) {
    char buffer[80] = "*.*";
    test_keys_on_idle(look_at_field);
    EXPECT_EQ(line_input(2, 1, 6, buffer, nullptr), 13);
    test_keys_on_idle(nullptr);
    EXPECT_EQ(attr_during, 9);
    EXPECT_EQ(text_during, "*.*   ");
    EXPECT_FALSE(cursor_hidden_during);
    EXPECT_EQ(win_get_cell(2, 1), 0x072A);
    EXPECT_EQ(win_get_cell(7, 1), 0x0720);
    EXPECT_EQ(win_get_cell(8, 1), 0x0720);
    // The low half of win_getxy is the column: field start 2, width 6, and one more gives 9.
    EXPECT_EQ(win_getxy() & 0xFFFF, 2u + 6u + 1u);
    EXPECT_TRUE(test_cursor_hidden());
}

}  // namespace
