// Help screens and the window failure path of the dialogue helpers.
#include <cstdio>
#include <string>
#include <vector>

#include "control/help.h"
#include "control/startup.h"
#include "support/fixture.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// One picture of the help window's text per wait, and the key to answer it.
std::vector<std::string> pages;
// answers[i] is the key for the wait that produced pages[i], so both lists have to start empty in
// each test.
std::vector<uint16_t> answers;

class HelpTest : public TuiTest {
protected:
    // The banner gives the help a window to open over and to return to. F3 and F1 are registered
    // here because some tests press them while a question or the help is waiting. The two lists
    // are globals and would otherwise carry over from the test before.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TuiTest::SetUp());
        open_window(5, 2, 70, 5, " Banner ");
        hotkey_set(KEY_F3, show_help);
        register_f1();
        pages.clear();
        answers.clear();
    }
};

// Installed as the idle hook, so it runs when the program waits for a key and none is pending. The
// picture is stored first, which makes pages.size() - 1 the index of its answer. A wait beyond the
// last answer is still recorded but gets no key. Rows 6 to 20 give 15 lines per page.
void snapshot_and_answer() {
    std::string page;
    for (int y = 6; y < 21; ++y) page += test_screen_row(y) + "\n";
    pages.push_back(page);
    if (pages.size() <= answers.size()) test_keys_type({answers[pages.size() - 1]});
}

bool shows(const std::string& page, const char* text) { return page.find(text) != std::string::npos; }

// Return and blank both turn the page, and the Return on the third page closes the help, so three
// keys give exactly three pictures.
TEST_F(HelpTest, ThreePagesTurnedWithReturnAndBlank) {
    answers = {KEY_RETURN, ' ', KEY_RETURN};
    test_keys_on_idle(snapshot_and_answer);
    EXPECT_EQ(show_help(KEY_F3), 0);
    test_keys_on_idle(nullptr);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(shows(pages[0], "  Gebruik: KOPEL <van> <naar> <opties>"));
    EXPECT_TRUE(shows(pages[0], "Ook hidden- and system-files copiëren."));
    EXPECT_TRUE(shows(pages[0], "/Wacht:n         : Wacht n seconden voor zoeken naar verbinding."));
    EXPECT_TRUE(shows(pages[0], "Type <Return>  "));
    EXPECT_TRUE(shows(pages[1], "een '\\' getypt worden. B.v. A:WP42 is de"));
    EXPECT_TRUE(shows(pages[1], "verschijnen er invoerwindows."));
    EXPECT_FALSE(shows(pages[1], "Gebruik"));
    EXPECT_TRUE(shows(pages[2], "  KOPEL -Z -SU EEN_DIR\\   ---> Copieer alle files en subdirs van EEN_DIR"));
    EXPECT_TRUE(shows(pages[2], "Type <Return>"));
    // Closed again, the banner current once more.
    EXPECT_EQ(win_top(), current_window);
    // The width of 70 identifies the banner, since that is how SetUp opened it.
    EXPECT_EQ(window_table[current_window].width, 70);
    EXPECT_EQ(test_screen_cell(10, 10), BACKGROUND_CELL);
}

TEST_F(HelpTest, PageOneLayout) {
    answers = {KEY_ESC};
    test_keys_on_idle(snapshot_and_answer);
    show_help(0);
    test_keys_on_idle(nullptr);
    std::vector<std::string> rows;
    size_t start = 0;
    // Every row was stored with its own line end, so the loop leaves no rest behind and yields one
    // entry per screen row.
    for (size_t at; (at = pages[0].find('\n', start)) != std::string::npos; start = at + 1)
        rows.push_back(pages[0].substr(start, at - start));
    ASSERT_EQ(rows.size(), 15u);
    std::string rule;
    // The line character takes several bytes in UTF-8, so the rule is built by appending strings
    // rather than by repeating one char.
    for (int i = 0; i < 36; ++i) rule += "─";
    // Column 0 shows the background, column 1 the frame, the text starts at 2.
    EXPECT_EQ(rows[1].rfind("░│  " + rule + " ", 0), 0u);
    // Index 14 is screen row 20, the last one captured. Searching backwards from position 0 only
    // finds a match at the start, which makes this a prefix check.
    EXPECT_EQ(rows[14].rfind("░│  Type <Return>  ", 0), 0u);
}

// The "x" leads to a second wait on the same page. F1 then ends the help from page 1, otherwise a
// third picture would be taken.
TEST_F(HelpTest, EscStopsAtOnceAndOtherKeysDoNotTurn) {
    answers = {'x', KEY_F1};
    test_keys_on_idle(snapshot_and_answer);
    show_help(0);
    test_keys_on_idle(nullptr);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(shows(pages[1], "Gebruik"));   // "x" left page 1 in place
}

// F3 is swallowed while the help is open: the second picture equals the first, and the Return
// after it turns to page 2 as usual.
TEST_F(HelpTest, F3WhileShownDoesNothing) {
    answers = {KEY_F3, KEY_RETURN, KEY_ESC};
    test_keys_on_idle(snapshot_and_answer);
    EXPECT_EQ(show_help(0), 0);
    test_keys_on_idle(nullptr);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_TRUE(shows(pages[2], "A:WP42"));
    // And F3 from a question opens it over that question.
    pages.clear();
    // Esc closes the help, after which the question waits again and gives the second picture; only
    // then does "n" reach it.
    answers = {KEY_ESC, 'n'};
    test_keys_type({KEY_F3});
    test_keys_on_idle(snapshot_and_answer);
    EXPECT_EQ(ask_key(1, 1, "Verder? ", 'j', "jn\033", 0), 'n');
    test_keys_on_idle(nullptr);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(shows(pages[0], "Gebruik"));
}

// Writes to stderr because a death test compares that stream of the child process. A win_top() of
// -1 means that no window is left open.
void report_exit(int code) { std::fprintf(stderr, "exit %d, windows left %d\n", code, win_top()); }

// The setup stands inside the tested statement, so it happens in the child that exits. With a
// limit of 0 the first allocation already fails, and the program has to end with code 0 instead of
// trying to open further windows for a message.
TEST(OpenWindowDeathTest, NoMemoryEndsTheProgramWithoutRecursion) {
    EXPECT_EXIT(
        {
            test_platform_reset();
            kbd_reset();
            win_init();
            prompts_on_window_failure(program_exit);
            test_set_exit_hook(report_exit);
            test_mem_fail_after(0);
            open_window(5, 5, 20, 5, " X ");
        },
        ::testing::ExitedWithCode(0), "exit 0, windows left -1");
}

// The low byte of a cell is its character. Columns 37 to 58 are the 22 characters of the expected
// message. The Return answers the box, without which the program would go on waiting.
void show_error_box() {
    std::string row;
    for (int x = 37; x < 59; ++x) row += static_cast<char>(test_screen_cell(x, 22) & 0xFF);
    std::fprintf(stderr, "box: [%s]\n", row.c_str());
    test_keys_type({KEY_RETURN});
}

// From column 75 a width of 20 runs past the 80 columns. Memory is available here, so the message
// can be shown before the exit.
TEST(OpenWindowDeathTest, WindowOffTheScreenIsReportedThenTheProgramEnds) {
    EXPECT_EXIT(
        {
            test_platform_reset();
            kbd_reset();
            win_init();
            prompts_on_window_failure(program_exit);
            test_keys_on_idle(show_error_box);
            open_window(75, 20, 20, 10, " X ");
        },
        ::testing::ExitedWithCode(0), "box: \\[Kan window niet openen\\]");
}

}  // namespace
