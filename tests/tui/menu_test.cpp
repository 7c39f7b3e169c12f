// Menu and speaker tones.
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "support/fixture.h"
#include "tui/keyboard.h"
#include "tui/menu.h"
#include "tui/speaker.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Runs menu_select with queued keys and checks the value it returns, the tones it sounds and the
// row it highlights. An item string holds the hot key, the text and the return value, separated by
// commas, and an empty string ends the list. Tones pile up in the platform's record until cleared,
// so a test that compares them per menu run clears them first. Where the drawing itself matters,
// an idle hook looks at the window while the menu waits and types the keys that move it on.
const char* const MAIN_ITEMS[] = {
    "1,1 - Verzenden van files en directories,1",
    "2,2 - Ontvangen van files en directories,2",
    "3,3 - Testen van de verbindingskabel    ,3",
    "4,4 - Verlaat programma                 ,4",
    "",
};

const char* const LETTER_ITEMS[] = {"a,Aap,10", "B,Beer,20", "c,Cavia,-3", ""};

class MenuTest : public TuiTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TuiTest::SetUp());
        int h = win_create(60, 6, 3, 7, 7, " Hoofdmenu ");
        ASSERT_EQ(win_show(10, 10, h), 0);
    }
};

std::vector<ToneRecord> tones() {
    std::vector<ToneRecord> out;
    for (int i = 0; i < pc_tone_count(); ++i) out.push_back(pc_tone(i));
    return out;
}

// The inner row of the main menu that carries the highlight, -1 for none.
int highlighted_row() {
    // Two highlighted rows give -2, so a bar that was drawn anew but not erased from its old row
    // is noticed.
    int found = -1;
    for (int r = 1; r <= 4; ++r)
        if ((win_get_cell(12, r) >> 8) == ATTR_REVERSE) found = found < 0 ? r : -2;
    return found;
}

TEST_F(MenuTest, ItemsAreCentredAndChosen) {
    struct Case {
        std::vector<uint16_t> keys;
        int result;
        std::vector<uint16_t> divisors;
    };
    // A step to a neighbour sounds divisor 3000, a jump with Home or End 3200, and a refused key
    // 4000 for the longer 150; Return and a matching hot key are silent. In the fourth row End
    // jumps to item 4 (3200), the blank steps on and wraps to item 1 (3000), and Return picks it.
    const Case cases[] = {
        {{KEY_RETURN}, 1, {}},
        {{KEY_DOWN, KEY_DOWN, KEY_RETURN}, 3, {3000, 3000}},
        {{KEY_UP, KEY_RETURN}, 4, {3000}},                                     // wraps to the last
        {{KEY_END, ' ', KEY_RETURN}, 1, {3200, 3000}},                         // and back to the first
        {{KEY_HOME, KEY_RIGHT, KEY_LEFT, KEY_BACKSPACE, KEY_RETURN}, 4, {3200, 3000, 3000, 3000}},
        {{'3'}, 3, {}},
        {{'x', KEY_F3, '2'}, 2, {4000, 4000}},
        {{KEY_DOWN, KEY_ESC}, MENU_ESCAPE, {3000}},
    };
    for (const Case& c : cases) {
        pc_tones_clear();
        for (uint16_t k : c.keys) test_keys_type({k});
        EXPECT_EQ(menu_select(30, 1, MAIN_ITEMS), c.result);
        std::vector<uint16_t> divisors;
        for (ToneRecord t : tones()) {
            divisors.push_back(t.divisor);
            EXPECT_EQ(t.length, t.divisor == 4000 ? 150 : 20);
        }
        EXPECT_EQ(divisors, c.divisors) << c.keys.size() << " keys, result " << c.result;
    }
    std::string first;
    // The text is 38 characters long and fills columns 12 to 49, centred around column 30.
    for (int c = 12; c < 50; ++c) first += static_cast<char>(win_get_cell(c, 1) & 0xFF);
    EXPECT_EQ(first, "1 - Verzenden van files en directories");
    EXPECT_EQ(win_get_cell(11, 1), 0x0720);
}

TEST_F(MenuTest, LetterHotKeysIgnoreCaseAndValuesMayBeNegative) {
    for (uint16_t key : {'b', 'B'}) {
        test_keys_type({key});
        EXPECT_EQ(menu_select(30, 1, LETTER_ITEMS), 20);
    }
    test_keys_type({'C'});
    EXPECT_EQ(menu_select(30, 1, LETTER_ITEMS), -3);
    // Here two numbers precede the hot key. The entries are arrays because menu_find_hotkey takes
    // writable strings, which literals cannot supply.
    char e0[] = "5,1,q,Quit,7", e1[] = "5,2,,Blank,8", end[] = "";
    char* entries[] = {e0, e1, end};
    EXPECT_EQ(menu_find_hotkey('Q', entries), 0);
    EXPECT_EQ(menu_find_hotkey(KEY_HOME, entries), 1);   // an entry without a hot key
    EXPECT_EQ(menu_find_hotkey('z', entries), -1);
}

TEST_F(MenuTest, CursorShapeIsGivenBack) {
    win_set_cursor_shape(6, 7);
    test_keys_type({KEY_ESC});
    EXPECT_EQ(menu_select(30, 1, MAIN_ITEMS), MENU_ESCAPE);
    CursorShape s = win_get_cursor_shape();
    EXPECT_EQ(s.start, 6);
    EXPECT_EQ(s.end, 7);
}

std::vector<int> bar_rows;
bool typed_ahead = false;
// The hook can run many times while the bar is on row 1; typed_ahead makes sure the three Downs
// are queued once. Return follows only when row 4 is lit.
void watch_bar() {
    int row = highlighted_row();
    bar_rows.push_back(row);
    if (row == 1 && !typed_ahead) {
        typed_ahead = true;
        test_keys_type({KEY_DOWN, KEY_DOWN, KEY_DOWN});
    } else if (row == 4) {
        test_keys_type({KEY_RETURN});
    }
}

TEST_F(MenuTest, TypedAheadKeysMoveBeforeTheBarIsDrawn) {
    bar_rows.clear();
    typed_ahead = false;
    test_keys_on_idle(watch_bar);
    EXPECT_EQ(menu_select(30, 1, MAIN_ITEMS), 4);
    test_keys_on_idle(nullptr);
    // Rows 2 and 3 would mean that the bar was drawn for a step with more keys waiting. The steps
    // themselves still sound, hence three tones.
    for (int row : bar_rows) EXPECT_TRUE(row == -1 || row == 1 || row == 4) << row;
    EXPECT_EQ(bar_rows.back(), 4);
    EXPECT_EQ(pc_tone_count(), 3);
}

TEST_F(MenuTest, NoMemoryNoMenu) {
    // Lets none, one or three allocations succeed before failing. No key is queued, so the menu
    // must give up without waiting for one.
    for (int ok : {0, 1, 3}) {
        test_mem_fail_after(ok);
        EXPECT_EQ(menu_select(30, 1, MAIN_ITEMS), -1);
    }
    test_mem_fail_after(-1);
    EXPECT_EQ(test_keys_pending(), 0);
}

TEST_F(MenuTest, WideNumbersStillFit) {
    // Entry positions beyond two digits each are formatted in full.
    const char* const items[] = {"w,Wide,5", ""};
    test_keys_type({KEY_RETURN});
    EXPECT_EQ(menu_select(1000, 100, items), 5);
}

TEST(SpeakerTest, ToneIsRecordedAndGateRestored) {
    // This test has no fixture, so it resets the platform itself.
    test_platform_reset();
    // The two low bits of port 0x61 gate the timer and the speaker. 0xFC has both clear and the
    // rest set, which shows that the other bits come back unchanged too.
    for (uint8_t before : {0x00, 0x01, 0x02, 0xFC}) {
        pc_tones_clear();
        pc_outp(0x61, before);
        speaker_tone(3000, 20);
        EXPECT_EQ(pc_inp(0x61), before);
        if ((before & 3) != 3) {
            ASSERT_EQ(pc_tone_count(), 1);
            EXPECT_EQ(pc_tone(0).divisor, 3000);
            EXPECT_EQ(pc_tone(0).length, 20);
        }
    }
}

}  // namespace
