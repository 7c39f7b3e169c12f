// Window output: teletype output, formatting, positioned writes, scrolling.
#include <climits>
#include <string>

#include "support/fixture.h"
#include "tui/keyboard.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Writes into a window of 20 by 4 cells and compares two views of it: win_get_cell for the
// window's own contents and test_screen_cell for what is visible on the screen. Window cell 0,0
// lies at screen cell 10,5, so the two differ by that offset while nothing covers the window. A
// cell holds the attribute in its high byte and the character in its low byte. The output calls
// act on the current window, the one shown in SetUp, and each test starts again with a fresh one.
class OutputTest : public PlatformTest {
protected:
    int handle = -1;
    void SetUp() override {
        PlatformTest::SetUp();
        kbd_reset();
        ASSERT_EQ(win_init(), 0);
        handle = win_create(20, 4, 3, 7, 0x1E, "");
        ASSERT_EQ(win_show(10, 5, handle), 0);   // inner area 10..29 x 5..8
    }
    // Static so that the lambda in the printf test, which captures nothing, can call it without a
    // fixture object.
    static std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < window_table[current_window].width; ++c)
            s += static_cast<char>(win_get_cell(c, row) & 0xFF);
        return s;
    }
    static int column() { return static_cast<int>(win_getxy() & 0xFFFF); }
    static int row() { return static_cast<int>(win_getxy() >> 16); }
};

TEST_F(OutputTest, LastColumnWrapsAndLastRowScrolls) {
    // The x goes to column 18 and the y to 19, the last cell. The wrap then needs a row 4 that
    // does not exist, so the text moves up to row 2, which is screen row 7.
    win_gotoxy(18, 3);
    win_printf("xy");
    EXPECT_EQ(test_screen_cell(29, 7) & 0xFF, 'y');
    EXPECT_EQ(column(), 0);
    EXPECT_EQ(row(), 3);   // scrolled: the cursor stays on the last row
    EXPECT_EQ(row_text(2).substr(18), "xy");
    EXPECT_EQ(win_get_cell(0, 3), 0x1E20);   // new line blank in the text attribute
    EXPECT_EQ(test_screen_cell(10, 8), 0x1E20);
    EXPECT_EQ(test_screen_cell(28, 7) & 0xFF, 'x');
}

TEST_F(OutputTest, LineControls) {
    // A line feed alone keeps the column: after "cd" the "ef" starts at column 2 one row lower.
    // The carriage return then goes back to column 0, where g is written, giving "g ef".
    win_printf("ab\r\ncd\nef\rg");
    EXPECT_EQ(row_text(0).substr(0, 2), "ab");
    EXPECT_EQ(row_text(1).substr(0, 2), "cd");
    EXPECT_EQ(row_text(2).substr(0, 4), "g ef");
    EXPECT_EQ(win_get_cell(0, 2) & 0xFF, 'g');
    EXPECT_EQ(column(), 1);
    EXPECT_EQ(row(), 2);
}

TEST_F(OutputTest, TabsAndBackspace) {
    struct Case {
        int start, end_column, end_row;
    };
    // Tab stops lie 8 columns apart, and a tab on a stop stays put, as 0 and 8 show. From 17 the
    // next stop would be 24, beyond the 20 columns, so the rest of the row is blanked and the
    // cursor wraps to the next row.
    for (Case c : {Case{3, 8, 0}, Case{0, 0, 0}, Case{8, 8, 0}, Case{17, 0, 1}}) {
        win_clear();
        // Filling the row with '#' shows exactly which cells the tab blanks.
        win_fill_rect(0, 0, 19, 0, '#', 7);
        win_gotoxy(c.start, 0);
        win_putc('\t');
        EXPECT_EQ(column(), c.end_column) << c.start;
        EXPECT_EQ(row(), c.end_row) << c.start;
        std::string expected(20, '#');
        int stop = c.end_row ? 20 : c.end_column;
        for (int i = c.start; i < stop; ++i) expected[static_cast<size_t>(i)] = ' ';
        EXPECT_EQ(row_text(0), expected) << c.start;
    }
    win_clear();
    win_printf("hello");
    win_putc('\b');
    EXPECT_EQ(column(), 4);
    EXPECT_EQ(row_text(0).substr(0, 5), "hell ");
    win_gotoxy(0, 1);
    // At column 0 a backspace stays where it is and does not climb to the row above.
    win_putc('\b');
    EXPECT_EQ(column(), 0);
    EXPECT_EQ(row(), 1);
}

TEST_F(OutputTest, FormFeedClearsToNormalBlanks) {
    win_printf("abc\r\ndef");
    win_putc('\f');
    EXPECT_EQ(column(), 0);
    EXPECT_EQ(row(), 0);
    // The blanks carry attribute 7, not the window's own 0x1E, unlike the blank row that scrolling
    // brings in.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 20; ++c) ASSERT_EQ(win_get_cell(c, r), 0x0720);
    EXPECT_EQ(test_screen_cell(10, 5), 0x0720);
}

TEST_F(OutputTest, CoveredWindowShowsOnlyWhereVisibleUntilUncovered) {
    int cover = win_create(5, 2, 2, 7, 7, "");
    // win_place puts the new window on top without making it current, so the output below still
    // goes to the covered one.
    ASSERT_EQ(win_place(14, 5, cover), 0);   // covers columns 13..19, rows 4..7
    uint16_t covered_before = test_screen_cell(15, 5);
    uint16_t covered_below = test_screen_cell(15, 6);
    win_gotoxy(0, 0);
    win_printf("0123456789");
    EXPECT_EQ(test_screen_cell(10, 5) & 0xFF, '0');
    EXPECT_EQ(test_screen_cell(15, 5), covered_before);
    // Window column 5 is screen column 15, under the cover: the text is kept in the window and
    // appears when the cover is hidden.
    EXPECT_EQ(win_get_cell(5, 0) & 0xFF, '5');
    win_puts_at(0, 1, "abcdefghij", 7);
    EXPECT_EQ(test_screen_cell(11, 6) & 0xFF, 'b');
    EXPECT_EQ(test_screen_cell(15, 6), covered_below);
    win_hide(cover);
    EXPECT_EQ(test_screen_cell(15, 5) & 0xFF, '5');
    EXPECT_EQ(test_screen_cell(15, 6) & 0xFF, 'f');
}

TEST_F(OutputTest, ScrollingACoveredWindowWorksInItsBuffer) {
    win_printf("one\r\ntwo\r\nthree");
    int cover = win_create(30, 6, 2, 7, 7, "");
    ASSERT_EQ(win_place(5, 3, cover), 0);
    // A positive count moves text up and a negative one down. One up leaves "two" in row 0; two
    // down then carries it to row 2 and blanks rows 0 and 1 in the attribute given.
    win_scroll_rect(0, 0, 19, 3, 1, 0x1E, handle);
    EXPECT_EQ(row_text(0).substr(0, 3), "two");
    EXPECT_EQ(row_text(1).substr(0, 5), "three");
    EXPECT_EQ(win_get_cell(0, 3), 0x1E20);
    win_scroll_rect(19, 3, 0, 0, -2, 7, handle);   // corners given in any order
    EXPECT_EQ(row_text(2).substr(0, 3), "two");
    EXPECT_EQ(win_get_cell(0, 0), 0x0720);
    win_hide(cover);
    EXPECT_EQ(test_screen_cell(10, 7) & 0xFF, 't');
}

TEST_F(OutputTest, PositionedWritesClipAndLeaveTheCursor) {
    win_gotoxy(4, 2);
    // The first two letters fall left of the window, so 'c' (0x63) lands in column 0.
    win_puts_at(-2, 0, "abcdef", 0x70);
    EXPECT_EQ(row_text(0).substr(0, 5), "cdef ");
    EXPECT_EQ(win_get_cell(0, 0), 0x7063);
    EXPECT_EQ(test_screen_cell(10, 5), 0x7063);
    win_puts_at(17, 1, "wxyz", 7);
    EXPECT_EQ(row_text(1).substr(17), "wxy");
    EXPECT_EQ(row_text(2).substr(0, 1), " ");   // nothing wraps
    EXPECT_EQ(test_screen_cell(30, 6) & 0xFF, 0xB3);   // the frame stays
    // These three miss the window entirely, to the left, to the right and below, and must change
    // nothing.
    win_puts_at(-5, 0, "abc", 7);
    win_puts_at(20, 0, "abc", 7);
    win_puts_at(0, 4, "abc", 7);
    EXPECT_EQ(row_text(0).substr(0, 1), "c");
    EXPECT_EQ(column(), 4);
    EXPECT_EQ(row(), 2);

    win_put_char_at(19, 3, 'Q', 0x0F);
    win_put_char_at(20, 3, 'R', 0x0F);
    EXPECT_EQ(win_get_cell(19, 3), 0x0F51);
    // Reading outside the window returns 0x2700, which lets a caller tell it from the cells
    // written here.
    EXPECT_EQ(win_get_cell(20, 3), 0x2700);
    EXPECT_EQ(win_get_cell(-1, 0), 0x2700);
    // A refused position returns -1 and leaves the cursor where it was.
    EXPECT_EQ(win_gotoxy(20, 0), -1);
    EXPECT_EQ(win_gotoxy(0, 4), -1);
    EXPECT_EQ(column(), 4);
    // win_getyx swaps the halves of win_getxy: the column is in the upper 16 bits, the row in the
    // lower.
    EXPECT_EQ(win_getyx(), (4u << 16) | 2u);
}

TEST_F(OutputTest, FillAndClearRectangles) {
    // Corners may come in any order and both belong to the rectangle: columns 2 to 5, rows 1 to 2.
    win_fill_rect(5, 2, 2, 1, '*', 0x4F);
    EXPECT_EQ(win_get_cell(2, 1), 0x4F2A);
    EXPECT_EQ(win_get_cell(5, 2), 0x4F2A);
    EXPECT_EQ(win_get_cell(6, 2), 0x1E20);
    EXPECT_EQ(test_screen_cell(12, 6), 0x4F2A);
    // Clipped to columns 0 to 3 and rows 0 to 1, so column 4 keeps its fill.
    win_clear_rect(-3, -3, 3, 1);
    EXPECT_EQ(win_get_cell(3, 1), 0x0720);
    EXPECT_EQ(win_get_cell(4, 1), 0x4F2A);
}

TEST_F(OutputTest, TextAttributeAndCursorShape) {
    win_set_attr(0x0F);
    win_putc('a');
    EXPECT_EQ(test_screen_cell(10, 5), 0x0F61);
    win_cursor_on();
    CursorShape s = win_get_cursor_shape();
    EXPECT_EQ(s.start, 6);
    EXPECT_FALSE(test_cursor_hidden());
    win_putc('b');
    // Two characters put the window cursor at column 2, which is screen column 12.
    EXPECT_EQ(test_cursor_column(), 12);   // a visible cursor follows output
    win_cursor_off();
    EXPECT_TRUE(test_cursor_hidden());
    win_putc('c');
    EXPECT_EQ(test_cursor_column(), 12);   // a hidden one is not moved
}

TEST_F(OutputTest, PrintfFormats) {
    int n = 0;
    struct Case {
        std::string expected;
        std::string got;
    };
    // Prints into the empty window and reads all four rows back as one string. Trailing blanks are
    // cut off, so formats that pad on the right are enclosed in brackets or followed by a visible
    // character.
    auto capture = [](auto... args) {
        win_clear();
        win_printf(args...);
        std::string s;
        for (int r = 0; r < 4; ++r) s += OutputTest::row_text(r);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    // In "%5.2d" the precision turns -5 into -05 before the width pads it to five. A negative
    // width taken from an argument means left alignment, so -4 gives "a   ". A zero printed with
    // precision 0 produces no digits at all.
    Case cases[] = {
        {"42", capture("%d", 42)},
        {"-42", capture("%i", -42)},
        {"+7| 7|7  |007", capture("%+d|% d|%-3d|%03d", 7, 7, 7, 7)},
        {"  -05", capture("%5.2d", -5)},
        {"-0005", capture("%05d", -5)},
        {"65535|-1", capture("%u|%hd", 65535u, 0xFFFF)},
        {"4294967295", capture("%lu", static_cast<unsigned long>(4294967295UL))},
        {"-2147483648", capture("%ld", static_cast<long>(INT_MIN))},
        {"17|021|ff|0XFF", capture("%o|%#o|%x|%#X", 15u, 17u, 255u, 255u)},
        {"0|0|x", capture("%#x|%#o|%.0dx", 0u, 0u, 0)},
        {"[  ab][ab  ][a]", capture("[%4s][%-4s][%.1s]", "ab", "ab", "abc")},
        {"[   ab][x  ]", capture("[%*s][%-*c]", 5, "ab", 3, 'x')},
        {"[a   ][003]", capture("[%*s][%.*d]", -4, "a", 3, 3)},
        {"(null)", capture("%s", static_cast<const char*>(nullptr))},
        {"100%", capture("%d%%", 100)},
        {"near far", capture("%Ns %Fs", "near", "far")},
        {"x       ab", capture("x\tab")},
        {"abc", capture("abc%n", &n)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(n, 3);
    win_clear();
    // Six for the padded string, one for the bar, three for the number and one for the tab,
    // however many cells the tab blanks.
    EXPECT_EQ(win_printf("%-6s|%3d\t", "ab", 5), 11);   // characters produced
    std::string p = capture("%p", reinterpret_cast<void*>(0xBEEF));
    // Looks only for the digits, since the width and any leading zeros of a pointer are not fixed
    // here.
    EXPECT_NE(p.find("BEEF"), std::string::npos);
}

}  // namespace
