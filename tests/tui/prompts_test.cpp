// Dialogue helpers: questions, boxes, the error dialog and status lines.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "support/fixture.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Drives the prompt helpers with typed keys and checks what they return, what they leave in the
// cells and where the cursor ends. The fixture opens a window of 60 columns and 10 rows for each
// test, and positions count from its corner; only the box test reads the whole screen. Most keys
// are queued before the call. To see a prompt that is still waiting, a test installs an idle
// callback, which copies the cells into file-level variables and then types the key that lets the
// call return.
class PromptTest : public TuiTest {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only leaves that function, so it is checked here
        // before a window is opened on a screen that was not set up.
        ASSERT_NO_FATAL_FAILURE(TuiTest::SetUp());
        open_window(5, 5, 60, 10, " Zenden ");
    }
};

// The low byte of a cell is its character; the high byte holds the colours and is dropped. The
// bound of 60 is the width of the fixture's window.
std::string row_text(int row, int from = 0) {
    std::string s;
    for (int c = from; c < 60; ++c) s += static_cast<char>(win_get_cell(c, row) & 0xFF);
    return s;
}
// Only blanks at the end are cut, so the leading ones still prove in which column a text begins.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
// The cursor comes packed in one value, column in the low 16 bits and row in the high 16: column
// 15 of row 7 is 0x0007000F.
int column() { return static_cast<int>(win_getxy() & 0xFFFF); }
int row() { return static_cast<int>(win_getxy() >> 16); }

TEST_F(PromptTest, AskKeyFoldsAndRejects) {
    register_f1();
    struct Case {
        std::vector<uint16_t> keys;
        int16_t answer;
    };
    // Return and the blank both give the default 'j', although the blank is not among the accepted
    // keys passed to ask_key.
    const Case cases[] = {
        {{KEY_RETURN}, 'j'}, {{' '}, 'j'},        {{'J'}, 'j'},      {{'n'}, 'n'},
        {{'x', 'N'}, 'n'},   {{KEY_UP, 'n'}, 'n'}, {{KEY_ESC}, 27},   {{KEY_F1}, 27},
        {{0x0C, 'n'}, 'n'},  {{0x89, 'n'}, 'n'},
    };
    for (const Case& c : cases) {
        for (uint16_t k : c.keys) test_keys_type({k});
        EXPECT_EQ(ask_key(2, 1, "Doorgaan (j/n)? ", 'j', "jn\r\033", 0), c.answer) << c.keys.size();
        // An empty queue shows that each key was consumed: of 'x', 'N' the first is refused and
        // the second, folded to 'n', answers.
        EXPECT_EQ(test_keys_pending(), 0);
        EXPECT_EQ(trimmed(row_text(1, 2)), "Doorgaan (j/n)? " + std::string(1, static_cast<char>(c.answer)));
    }
    EXPECT_EQ(trimmed(row_text(0)), "");   // a control key is shown, never acted on
}

std::string seen_row;
uint16_t seen_default = 0;
// Runs while ask_key waits after refusing 'x'; without the 'n' typed here the wait would not end.
void look_then_answer() {
    seen_row = trimmed(row_text(1, 2));
    // The prompt starts in column 2 and is 16 characters long, so the default stands in column 18
    // and the cursor after it in 19.
    seen_default = win_get_cell(18, 1);
    test_keys_type({'n'});
}

TEST_F(PromptTest, RejectedKeyIsEchoedThenTheQuestionIsAskedAgain) {
    test_keys_type({'x'});
    test_keys_on_idle(look_then_answer);
    EXPECT_EQ(ask_key(2, 1, "Doorgaan (j/n)? ", 'j', "jn\r\033", 0), 'n');
    test_keys_on_idle(nullptr);
    EXPECT_EQ(seen_row, "Doorgaan (j/n)? j");
    EXPECT_EQ(seen_default, 0x0F6A);   // the default in bright white
    EXPECT_EQ(column(), 19);
}

TEST_F(PromptTest, ClearFlagBlanksEveryLineOfThePrompt) {
    test_keys_type({'a'});
    EXPECT_EQ(ask_key(2, 6, "Regel een\r\n  regel twee? ", 'o', "aod\r\033", 1), 'a');
    EXPECT_EQ(trimmed(row_text(6)), "");
    EXPECT_EQ(trimmed(row_text(7)), "");
    // The second line fills columns 0 to 13, the answer cell is 14, and the cursor rests one past
    // it.
    EXPECT_EQ(column(), 15);   // where the default stood behind the prompt
    EXPECT_EQ(row(), 7);
}

TEST_F(PromptTest, ErrorDialogAnswers) {
    struct Case {
        uint16_t key;
        int16_t decision;
    };
    for (Case c : {Case{KEY_RETURN, DECIDE_RETRY}, Case{' ', DECIDE_RETRY}, Case{'O', DECIDE_RETRY},
                   Case{'A', DECIDE_ABORT}, Case{'a', DECIDE_ABORT}, Case{'D', DECIDE_CONTINUE},
                   Case{KEY_ESC, DECIDE_ABORT}}) {
        test_keys_type({c.key});
        EXPECT_EQ(error_dialog("Kan file niet openen"), c.decision) << c.key;
        // The hint in row 0 outlives the dialog, while the rows of the question are blanked again.
        EXPECT_EQ(trimmed(row_text(0)), "  Druk <Esc> om programma af te breken");
        EXPECT_EQ(trimmed(row_text(6)), "");
        EXPECT_EQ(trimmed(row_text(7)), "");
    }
}

std::string long_question;
void look_at_long_question() {
    long_question.clear();
    // Rows are joined without a separator, so a text that runs over the right edge can still be
    // found whole.
    for (int r = 0; r < 10; ++r) long_question += row_text(r);
    test_keys_type({'d'});
}

TEST_F(PromptTest, ErrorDialogCutsAnOverlongMessage) {
    std::string message(400, 'm');
    test_keys_on_idle(look_at_long_question);
    EXPECT_EQ(error_dialog(message.c_str()), DECIDE_CONTINUE);
    test_keys_on_idle(nullptr);
    EXPECT_NE(long_question.find("Afbreken, Opnieuw of Doorgaan (A, O, D)? o"), std::string::npos);
    size_t ms = 0;
    for (char ch : long_question) ms += ch == 'm';
    // 212 of the 400 letters remain: 258 less 1 and less 45. Every 'm' in the window is counted,
    // so other visible text must have none; the hint checked in ErrorDialogAnswers has three.
    EXPECT_EQ(ms, 258u - 1u - 45u);
}

TEST_F(PromptTest, ProgressLineRewritesRetriesOnlyWhenNeededAndStaysInItsRow) {
    show_progress(0, 0);
    EXPECT_EQ(trimmed(row_text(4)), "  #Bytes = 0        --  #Retries = 0");
    // Column 35 holds the retry count. The planted '?' survives the next call, whose count is
    // unchanged, and goes when the count becomes 1.
    win_put_char_at(35, 4, '?', 7);
    show_progress(4096, 0);
    EXPECT_EQ(trimmed(row_text(4)), "  #Bytes = 4096     --  #Retries = ?");
    show_progress(8192, 1);
    EXPECT_EQ(trimmed(row_text(4)), "  #Bytes = 8192     --  #Retries = 1");
    // A count that reaches the retries pushes them on by a blank.
    show_progress(123456789, 1);
    EXPECT_EQ(trimmed(row_text(4)), "  #Bytes = 123456789 --  #Retries = 1");
    show_progress(4294967295u, 2);
    // The byte count starts in column 11 and the dashes normally in column 20, so eight digits and
    // a blank fit; ten digits move the dashes to column 22.
    EXPECT_EQ(trimmed(row_text(4)), "  #Bytes = 4294967295 --  #Retries = 2");
    show_progress(0, 2);   // a new file: the whole line again, nothing of the longer one left
    EXPECT_EQ(trimmed(row_text(4)), "  #Bytes = 0        --  #Retries = 2");
    EXPECT_EQ(trimmed(row_text(5)), "");
}

TEST_F(PromptTest, StatusLinesStayInTheirRow) {
    // The window is 60 columns wide; status lines begin at column 2.
    const std::string deep = "C:\\EEN\\TWEE\\DRIE\\VIER\\VIJF\\ZES\\ZEVEN\\ACHT\\NEGEN\\TIEN\\ELF\\TWAALF";
    struct Case {
        const char* format;
        std::string path;
        std::string shown;   // trimmed row 3
    };
    // Both cut lines fill the row exactly: 2 blanks, 15 characters of "Maak directory ", a quote,
    // 3 dots, 38 of path and a quote make 60. "Verzend file " is 2 shorter, so 40 of its path
    // stay.
    const Case cases[] = {
        {"Ontvang file \"%s\"", "C:\\BRIEF.TXT", "  Ontvang file \"C:\\BRIEF.TXT\""},
        // Too long: the path gives way from its beginning, its end stays.
        {"Maak directory \"%s\"", deep, "  Maak directory \"..." + deep.substr(deep.size() - 38) + "\""},
        {"Verzend file \"%s\"", deep + "\\X.TXT",
         "  Verzend file \"..." + (deep + "\\X.TXT").substr(deep.size() + 6 - 40) + "\""},
    };
    for (const Case& c : cases) {
        win_gotoxy(0, 4);
        win_printf("row below");
        show_status(c.format, c.path.c_str());
        EXPECT_EQ(trimmed(row_text(3)), c.shown) << c.path;
        EXPECT_EQ(trimmed(row_text(4)), "row below") << "nothing spilled onto the next row";
    }
    // A longer line first, a short one after: nothing of the first stays.
    show_status("Maak directory \"%s\"", deep.c_str());
    show_status("Ontvang file \"%s\"", "A.TXT");
    EXPECT_EQ(trimmed(row_text(3)), "  Ontvang file \"A.TXT\"");
}

// A screen no one sees (a batch or headless run) takes no status or
// progress line: nothing of the window changes, not even its cursor; seen
// again, the lines are drawn as before.
TEST_F(PromptTest, AScreenUnseenDrawsNoStatusOrProgress) {
    win_gotoxy(7, 1);
    prompts_set_unseen(true);
    show_status("Ontvang file \"%s\"", "C:\\BRIEF.TXT");
    show_progress(0, 0);
    show_progress(4096, 1);
    // Read before the flag is put back, which must happen before the drawing checks at the end.
    const bool unseen = prompts_unseen();
    prompts_set_unseen(false);
    EXPECT_TRUE(unseen);
    EXPECT_EQ(trimmed(row_text(3)), "");
    EXPECT_EQ(trimmed(row_text(4)), "");
    EXPECT_EQ(column(), 7);
    EXPECT_EQ(row(), 1);
    show_status("Ontvang file \"%s\"", "C:\\BRIEF.TXT");
    show_progress(0, 1);
    EXPECT_EQ(trimmed(row_text(3)), "  Ontvang file \"C:\\BRIEF.TXT\"");
    EXPECT_EQ(trimmed(row_text(4)), "  #Bytes = 0        --  #Retries = 1");
}

TEST_F(PromptTest, ClearToEndOfLineAndTwirl) {
    win_printf("abcdef");
    win_gotoxy(3, 9);
    win_printf("last row");
    win_gotoxy(3, 9);
    // Blanks from column 3 onward; in the last row this also scrolls the window by one row.
    clear_to_eol();
    EXPECT_EQ(column(), 0);
    EXPECT_EQ(row(), 9);
    EXPECT_EQ(trimmed(row_text(8)), "");   // scrolled up: "last" moved and was blanked
    EXPECT_EQ(trimmed(row_text(9)), "");
    EXPECT_EQ(trimmed(row_text(0)), "");   // "abcdef" scrolled out
    win_gotoxy(0, 2);
    clear_to_eol();
    EXPECT_EQ(row(), 2);
    win_gotoxy(5, 3);
    // The 'z' makes the check below meaningful: the cell must end as a blank in colour 7, with the
    // cursor back on it.
    win_put_char_at(5, 3, 'z', 7);
    show_twirl(3);
    EXPECT_EQ(column(), 5);
    EXPECT_EQ(win_get_cell(5, 3), 0x0720);
}

std::string box_row;
// Screen row 22, the message, comes first and row 21, the title, second, so offsets from 80 on are
// in the title row.
void look_at_box() {
    box_row.clear();
    for (int x = 0; x < 80; ++x) box_row += static_cast<char>(test_screen_cell(x, 22) & 0xFF);
    for (int x = 0; x < 80; ++x) box_row += static_cast<char>(test_screen_cell(x, 21) & 0xFF);
    test_keys_type({KEY_RETURN});
}

TEST_F(PromptTest, MessageBoxesSitAtTheBottom) {
    struct Case {
        int16_t (*box)(const char*, char, const char*);
        int column;
        const char* title;
    };
    for (Case c : {Case{note_box, 36, " Melding "}, Case{warning_box, 37, " Waarschuwing "},
                   Case{error_box, 37, " Fout "}}) {
        uint16_t under = test_screen_cell(40, 22);
        test_keys_on_idle(look_at_box);
        // Return gives the default 'x', which need not be among the accepted keys itself.
        EXPECT_EQ(c.box("Bericht", 'x', "\r\033"), 'x');
        test_keys_on_idle(nullptr);
        EXPECT_EQ(box_row.substr(static_cast<size_t>(c.column), 8), "Berichtx") << c.title;
        std::string title(c.title);
        // Titles are centred on screen column 55: the 9 characters of " Melding " begin at 55 - 4
        // = 51.
        EXPECT_EQ(box_row.substr(80 + 35 + 20 - title.size() / 2, title.size()), title);
        EXPECT_EQ(test_screen_cell(40, 22), under);   // closed again
        EXPECT_EQ(current_window, win_top());
    }
}

}  // namespace
