// Window manager: records, stacking, the owner map and repainting.
#include <string>

#include "support/fixture.h"
#include "platform/pc/bios.h"
#include "tui/keyboard.h"
#include "tui/screen.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

using WindowTest = TuiTest;

// A cell holds the character in its low byte and the attribute in its high byte, so tests through
// this helper pass whatever the colours are.
uint8_t ch_at(int x, int y) { return static_cast<uint8_t>(test_screen_cell(x, y) & 0xFF); }

// A framed window filled with one character.
int filled(int x, int y, int w, int h, char c) {
    int handle = win_create(w, h, 2, 7, 7, "");
    EXPECT_GE(handle, 0);
    EXPECT_EQ(win_show(x, y, handle), 0);
    // The fill names no handle: it goes to the current window, which win_show has just set. Its
    // coordinates count from the inside of the frame, so 0,0 is the screen cell x,y.
    win_fill_rect(0, 0, w - 1, h - 1, static_cast<uint8_t>(c), 7);
    return handle;
}

TEST_F(WindowTest, StartsOnTheBackgroundWithOutputGoingNowhere) {
    // Samples the corners, the edge middles and the centre of the 80 x 25 screen rather than all
    // 2000 cells.
    for (int y : {0, 12, 24})
        for (int x : {0, 40, 79}) EXPECT_EQ(test_screen_cell(x, y), BACKGROUND_CELL);
    win_printf("hidden");
    EXPECT_EQ(test_screen_cell(1, 1), BACKGROUND_CELL);
    // A start window exists and takes output, but it isn't shown, so the stack has no top and -1
    // is returned.
    EXPECT_EQ(win_top(), -1);
}

TEST_F(WindowTest, OutputToADestroyedWindowGoesNowhere) {
    ASSERT_EQ(win_destroy(current_window), 0);   // the start window, never shown
    win_printf("gone\r\n");
    win_puts_at(0, 0, "gone", 7);
    win_clear();
    EXPECT_EQ(win_gotoxy(0, 0), -1);
    // With no window to read, the call gives a fixed cell: character 0 with attribute 0x27.
    EXPECT_EQ(win_get_cell(0, 0), 0x2700);
    EXPECT_EQ(test_screen_cell(1, 1), BACKGROUND_CELL);
}

TEST_F(WindowTest, FrameAndCentredTitle) {
    int h = win_create(60, 6, 3, 7, 7, " Hoofdmenu ");
    ASSERT_GE(h, 0);
    ASSERT_EQ(win_show(10, 10, h), 0);
    // The position given to win_show is that of the inside. An inside of 60 x 6 at 10,10 covers
    // columns 10..69 and rows 10..15, so the frame lies one cell further out, at columns 9 and 70
    // and rows 9 and 16.
    EXPECT_EQ(test_screen_cell(9, 9), 0x07D5);
    EXPECT_EQ(test_screen_cell(70, 9), 0x07B8);
    EXPECT_EQ(test_screen_cell(9, 16), 0x07D4);
    EXPECT_EQ(test_screen_cell(70, 16), 0x07BE);
    EXPECT_EQ(ch_at(9, 12), 0xB3);
    // The inside is 60 wide and the title takes 11, which leaves 49 cells of line. The odd one
    // goes to the left: 25 cells before the title (columns 10..34) and 24 after it (46..69).
    EXPECT_EQ(ch_at(10 + 24, 9), 0xCD);
    std::string title;
    for (int c = 0; c < 11; ++c) title += static_cast<char>(ch_at(10 + 25 + c, 9));
    EXPECT_EQ(title, " Hoofdmenu ");
    EXPECT_EQ(ch_at(10 + 36, 9), 0xCD);
    EXPECT_EQ(owner_map[9][9], h);
    EXPECT_EQ(current_window, h);
}

TEST_F(WindowTest, CreationLimits) {
    std::string t79(79, 't'), t80(80, 't');
    // The title limit is 79 characters and doesn't depend on the width: this window is only 10
    // wide.
    EXPECT_GE(win_create(10, 2, 1, 7, 7, t79.c_str()), 0);
    EXPECT_EQ(win_create(10, 2, 1, 7, 7, t80.c_str()), -1);
    // One limit is broken at a time: wider than 80, taller than 25, no width at all, and a third
    // argument of 7. None of these refusals may use up a handle, or the count below would come out
    // short.
    EXPECT_EQ(win_create(81, 2, 0, 7, 7, ""), -1);
    EXPECT_EQ(win_create(10, 26, 0, 7, 7, ""), -1);
    EXPECT_EQ(win_create(0, 3, 0, 7, 7, ""), -1);
    EXPECT_EQ(win_create(3, 3, 7, 7, 7, ""), -1);
    // Handle 0 is the start window and 1 the one above: 58 more fit.
    for (int i = 0; i < 58; ++i) ASSERT_GE(win_create(1, 1, 0, 7, 7, ""), 0);
    EXPECT_EQ(win_create(1, 1, 0, 7, 7, ""), -1);
    // Showing handle 7 makes it current, so the win_close that follows frees that record. It is
    // then the one free slot in a full table, and the next creation must return 7 again.
    EXPECT_EQ(win_show(5, 5, 7), 0);
    EXPECT_EQ(win_close(), 0);
    EXPECT_EQ(win_create(1, 1, 0, 7, 7, ""), 7);
}

TEST_F(WindowTest, FailedAllocationLeavesNoRecord) {
    test_mem_fail_after(0);
    EXPECT_EQ(win_create(10, 2, 3, 7, 7, "x"), -1);
    test_mem_fail_after(-1);
    // Handle 1 is the first one after the start window, so getting it here proves that the failed
    // creation gave its slot back.
    EXPECT_EQ(win_create(10, 2, 3, 7, 7, "x"), 1);
}

TEST_F(WindowTest, PlacementBounds) {
    int wide = win_create(80, 1, 0, 7, 7, "");
    // Without a frame an 80-wide window just fits from column 0. Starting at column 1 it would end
    // in column 80, one past the edge.
    EXPECT_EQ(win_place(0, 24, wide), 0);
    EXPECT_EQ(win_place(1, 24, wide), -1);
    EXPECT_EQ(win_place(-1, 5, wide), -1);
    // A pair of -1s is accepted as a position, while a single -1 is refused as off the screen.
    EXPECT_EQ(win_place(-1, -1, wide), 0);
    EXPECT_EQ(win_show(0, 0, 42), -1);
}

TEST_F(WindowTest, HidingTheMiddleWindowRepaintsOnlyItsRectangle) {
    int a = filled(5, 5, 20, 6, 'A');    // frame 4..25 x 4..11
    int b = filled(15, 8, 20, 6, 'B');   // frame 14..35 x 7..14
    int c = filled(25, 11, 20, 6, 'C');  // frame 24..45 x 10..17
    // Cell 20,9 lies in both A and B, cell 30,8 in B alone and cell 30,12 in both B and C, so the
    // three show what is uncovered, cleared and left alone.
    EXPECT_EQ(ch_at(20, 9), 'B');
    EXPECT_EQ(win_hide(b), 0);
    EXPECT_EQ(ch_at(20, 9), 'A');                    // the bottom window again
    EXPECT_EQ(test_screen_cell(30, 8), BACKGROUND_CELL);
    EXPECT_EQ(ch_at(30, 12), 'C');                   // the top window untouched
    // The owner map is indexed row first, the reverse of the x, y order of ch_at.
    EXPECT_EQ(owner_map[9][20], a);
    EXPECT_EQ(owner_map[12][30], c);
    EXPECT_EQ(owner_map[8][30], NO_WINDOW);
    // Hiding a hidden window is an error, and hiding one that isn't current leaves the current
    // window as it was.
    EXPECT_EQ(win_hide(b), -1);
    EXPECT_EQ(current_window, c);
}

TEST_F(WindowTest, ShowingAShownWindowRaisesAndMovesIt) {
    int a = filled(5, 5, 20, 6, 'A');
    filled(15, 8, 20, 6, 'B');
    EXPECT_EQ(ch_at(20, 9), 'B');
    // With -1, -1 the window keeps its place and only comes to the top.
    EXPECT_EQ(win_show(-1, -1, a), 0);
    EXPECT_EQ(ch_at(20, 9), 'A');
    EXPECT_EQ(owner_map[9][20], a);
    // A move has to repaint the place left behind: B shows again where A covered it, and the
    // background where A stood alone.
    EXPECT_EQ(win_show(50, 5, a), 0);
    EXPECT_EQ(ch_at(20, 9), 'B');
    EXPECT_EQ(test_screen_cell(6, 6), BACKGROUND_CELL);
    EXPECT_EQ(ch_at(51, 6), 'A');
}

TEST_F(WindowTest, HidingTheCurrentWindowHandsOverToTheNewTop) {
    int a = filled(5, 5, 20, 6, 'A');
    filled(40, 5, 20, 6, 'B');
    win_close();
    EXPECT_EQ(current_window, a);
    win_printf("x");
    // The text starts at the top left of a, so neither the fill nor the time spent under another
    // window moved its cursor.
    EXPECT_EQ(ch_at(5, 5), 'x');
}

TEST_F(WindowTest, CoveredCursorIsSwitchedOff) {
    int a = filled(5, 5, 20, 6, ' ');
    win_cursor_on();
    win_gotoxy(3, 2);
    EXPECT_FALSE(test_cursor_hidden());
    // The hardware cursor is the window's origin plus its own position: 5 + 3 = 8 and 5 + 2 = 7.
    EXPECT_EQ(test_cursor_column(), 8);
    EXPECT_EQ(test_cursor_row(), 7);
    int cover = win_create(5, 3, 2, 7, 7, "");
    // win_place puts a window on top without making it current; win_show would hand the cursor to
    // the cover and defeat the test. Its inside, 6..10 x 6..8, takes in the cursor at 8,7.
    ASSERT_EQ(win_place(6, 6, cover), 0);   // over the cursor, a stays current
    EXPECT_EQ(current_window, a);
    EXPECT_TRUE(test_cursor_hidden());
    ASSERT_EQ(win_hide(cover), 0);
    EXPECT_FALSE(test_cursor_hidden());
    uint8_t row, col, start, end;
    bios_get_cursor_pos(0, &row, &col, &start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);
}

TEST_F(WindowTest, ClosingEverythingLeavesTheBackground) {
    filled(5, 5, 20, 6, 'A');
    filled(15, 8, 20, 6, 'B');
    // Ends at the first close that fails.
    while (win_close() == 0) {
    }
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_EQ(test_screen_cell(x, y), BACKGROUND_CELL);
    win_exit();
    EXPECT_FALSE(test_cursor_hidden());
    EXPECT_EQ(test_cursor_column(), 0);
    EXPECT_EQ(test_cursor_row(), 24);
}

TEST_F(WindowTest, MonochromeUsesItsOwnSegmentAndCursor) {
    // The mode must be set before win_init, which chooses the segment and the cursor shape from
    // it.
    bios_set_video_mode(7);
    ASSERT_EQ(win_init(), 0);
    EXPECT_EQ(video_segment, 0xB000);
    filled(5, 5, 10, 3, 'M');
    EXPECT_EQ(ch_at(5, 5), 'M');   // the screen of the current mode
    CursorShape s = scr_default_cursor_shape();
    EXPECT_EQ(s.start, 11);
    EXPECT_EQ(s.end, 12);
}

TEST(ScreenTest, RectanglesAndScrolling) {
    // No fixture here, so the test resets the platform and obtains the segment itself before it
    // draws.
    test_platform_reset();
    scr_video_segment();
    scr_fill_rect(0, 0, 79, 24, 'x', 7);
    // The count rules, not the end of the string: the third cell receives the NUL, hence 0x7000 at
    // column 4.
    scr_put_chars(2, 3, "ab", 0x70, 3);
    EXPECT_EQ(test_screen_cell(2, 3), 0x7061);
    EXPECT_EQ(test_screen_cell(4, 3), 0x7000);
    static uint16_t saved[4000];
    scr_save_rect(0, 0, 79, 24, saved);
    scr_fill_rect(0, 0, 79, 24, ' ', 7);
    scr_restore_rect(0, 0, 79, 24, saved);
    EXPECT_EQ(test_screen_cell(3, 3), 0x7062);
    EXPECT_EQ(scr_get_cell(79, 24), 0x0778);

    scr_put_char(0, 1, '1', 7);
    // Scrolling by 0 lines changes nothing here, whereas the BIOS scroll call blanks the whole
    // rectangle for 0.
    scr_scroll_rect(0, 0, 79, 24, 0, 7);
    EXPECT_EQ(scr_get_cell(0, 1), 0x0731);
    // A negative count moves the text down, so the '1' goes from row 1 to row 2 and the freed top
    // row becomes blanks in the given attribute. A positive count moves it up again.
    scr_scroll_rect(0, 0, 79, 24, -1, 0x1F);
    EXPECT_EQ(scr_get_cell(0, 2), 0x0731);
    EXPECT_EQ(scr_get_cell(0, 0), 0x1F20);
    scr_scroll_rect(0, 0, 79, 24, 1, 7);
    EXPECT_EQ(scr_get_cell(0, 1), 0x0731);

    scr_set_cursor_shape(17, 0);
    EXPECT_TRUE(test_cursor_hidden());
    // The added 32 and 64 must not reach the cursor: 38 reads back as 6 and 71 as 7.
    scr_set_cursor_shape(6 + 32, 7 + 64);
    uint8_t row, col, start, end;
    bios_get_cursor_pos(0, &row, &col, &start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);
    scr_set_cursor(12, 5);
    // Row in the high byte, column in the low byte: 5 and 12 give 0x050C.
    EXPECT_EQ(scr_get_cursor(), 0x050C);
}

}  // namespace
