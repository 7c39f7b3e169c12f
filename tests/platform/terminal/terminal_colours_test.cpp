/*
 * Checks how a PC text attribute and cursor shape are turned into what a terminal can show.
 * attribute_look depends on the number of colours: with sixteen or more, brightness picks a higher
 * colour number; with eight it becomes bold; with none, reverse and bold are what remains. The
 * cursor test also compares the terminal's rule with that of the test double, so the two must
 * change together.
 */
#include <gtest/gtest.h>

#include "platform/pc/bios.h"
#include "platform/terminal/terminal_look.h"
#include "platform/test_double.h"

namespace {

// Curses colour numbers.
enum { BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE };

struct Expect {
    uint8_t attribute;
    int foreground, background;
    bool bold, blink;
};

// For terminals with colours: reverse must stay off, because the two colours already express it.
// The attribute and colour count go into each failure text.
void check(int colours, std::initializer_list<Expect> cases) {
    for (const Expect& e : cases) {
        CellLook look = attribute_look(e.attribute, colours);
        EXPECT_EQ(look.foreground, e.foreground) << std::hex << int(e.attribute) << " in " << std::dec << colours;
        EXPECT_EQ(look.background, e.background) << std::hex << int(e.attribute) << " in " << std::dec << colours;
        EXPECT_EQ(look.bold, e.bold) << std::hex << int(e.attribute) << " in " << std::dec << colours;
        EXPECT_EQ(look.blink, e.blink) << std::hex << int(e.attribute) << " in " << std::dec << colours;
        EXPECT_FALSE(look.reverse);
    }
}

TEST(TerminalColours, AttributesInSixteenOrMoreColours) {
    for (int colours : {16, 256}) {
        // The attribute has blue in its lowest colour bit and red in its highest, curses the other
        // way round. In 0x1E the background 1 (001) becomes 4, BLUE. The foreground 0xE is the
        // bright bit plus 6 (110), which becomes 3, YELLOW, and 8 more for bright.
        check(colours, {
                           {0x07, WHITE, BLACK, false, false},       // light grey on black
                           {0x70, BLACK, WHITE, false, false},       // reverse
                           {0x0F, WHITE + 8, BLACK, false, false},   // bright white
                           {0x09, BLUE + 8, BLACK, false, false},    // light blue
                           {0x08, BLACK + 8, BLACK, false, false},   // dark grey
                           {0x1E, YELLOW + 8, BLUE, false, false},   // yellow on blue
                           {0x46, YELLOW, RED, false, false},        // brown on red
                           {0x53, CYAN, MAGENTA, false, false},      // cyan on magenta
                           {0x2C, RED + 8, GREEN, false, false},     // light red on green
                           {0xF0, BLACK, WHITE, false, true},        // blink bit
                           {0x9F, WHITE + 8, BLUE, false, true},
                       });
    }
}

TEST(TerminalColours, BrightIsBoldInEightColours) {
    // In 0xCE the top bit is blink and the 4 below it becomes RED; the low half gives YELLOW, with
    // its bright bit shown as bold.
    check(8, {
                 {0x07, WHITE, BLACK, false, false},
                 {0x70, BLACK, WHITE, false, false},
                 {0x0F, WHITE, BLACK, true, false},
                 {0x09, BLUE, BLACK, true, false},
                 {0xCE, YELLOW, RED, true, true},
             });
}

TEST(TerminalColours, NoColoursAtAll) {
    // The foreground is -1 here, meaning no colour number. 0x70 shows as reverse and 0x0F as bold.
    CellLook normal = attribute_look(0x07, 0), reverse = attribute_look(0x70, 0), bright = attribute_look(0x0F, 0);
    EXPECT_EQ(normal.foreground, -1);
    EXPECT_FALSE(normal.reverse || normal.bold);
    EXPECT_TRUE(reverse.reverse);
    EXPECT_TRUE(bright.bold);
    EXPECT_FALSE(bright.reverse);
}

// The test double hides the cursor by the same rule as the terminal.
TEST(TerminalColours, CursorShapes) {
    // A start line past the end line hides the cursor, as in 7,6. The pair 16,31 is hidden
    // although its start comes first.
    const struct {
        uint8_t start, end;
        int visibility;
    } cases[] = {
        {17, 0, 0},  {16, 31, 0}, {7, 6, 0},   {5, 0, 0},       // hidden
        {6, 7, 1},   {11, 12, 1}, {13, 14, 1}, {4, 7, 1},       // underline: the normal cursor
        {0, 7, 2},   {1, 12, 2},  {0, 13, 2},                   // block
    };
    // These tests have no fixture, so the double is reset here before its cursor is used.
    test_platform_reset();
    for (const auto& c : cases) {
        EXPECT_EQ(cursor_visibility(c.start, c.end), c.visibility) << int(c.start) << "," << int(c.end);
        bios_set_cursor_shape(c.start, c.end);
        EXPECT_EQ(test_cursor_hidden(), c.visibility == 0) << int(c.start) << "," << int(c.end);
    }
}

}  // namespace
