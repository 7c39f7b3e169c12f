// What a transfer reports: a text for every kind of failure, and the
// screen's answer to a failure of the link.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "link/result_codes.h"
#include "support/fixture.h"
#include "transfer/report.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Reads the first 60 cells of a window row. The low byte of a cell is its character; trailing
// blanks are cut, so a cleared row compares equal to "", while leading blanks stay.
std::string trimmed_row(int row) {
    std::string s;
    for (int c = 0; c < 60; ++c) s += static_cast<char>(win_get_cell(c, row) & 0xFF);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(FailureTexts, EveryKindHasAGlossOfItsOwnAndTheSendersNameTheirItem) {
    std::set<std::string> senders, receivers;
    // This counts on the kinds being consecutive numbers, with the sender's kinds below
    // FAIL_CREATE_FILE and the receiver's from there on.
    for (int k = FAIL_OPEN_FILE; k <= FAIL_INCOMPLETE; ++k) {
        const auto kind = static_cast<FailureKind>(k);
        const std::string gloss = failure_gloss(kind);
        EXPECT_NE(gloss, "failure") << k;
        // The log tells the kinds of one side apart by their glosses.
        EXPECT_TRUE((kind < FAIL_CREATE_FILE ? senders : receivers).insert(gloss).second) << gloss;
        char text[FAILURE_TEXT_SIZE];
        const std::string message = failure_text({kind, "C:\\ITEM", nullptr}, text, sizeof text);
        if (kind >= FAIL_CREATE_FILE) {
            EXPECT_EQ(message, "") << "the receiver shows no message: " << gloss;
        } else if (kind != FAIL_DISK_FULL) {
            EXPECT_NE(message.find("\"C:\\ITEM\""), std::string::npos) << gloss;
        }
    }
}

class LinkErrorPromptTest : public TuiTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TuiTest::SetUp());
        open_window(5, 5, 60, 10, " Ontvangen ");
    }
};

TEST_F(LinkErrorPromptTest, OnlyAnEscAsksWhetherToGoBackToTheMenu) {
    // A timeout must not touch the keyboard: the 'q' is still queued after the prompt, and kbd_get
    // takes it out so that the cases below start with an empty queue.
    test_keys_type({'q'});
    EXPECT_EQ(link_error_prompt(ERR_TIMEOUT), DECIDE_RETRY);   // no question
    EXPECT_EQ(test_keys_pending(), 1);
    EXPECT_EQ(kbd_get(), 'q');
    EXPECT_EQ(trimmed_row(0), "  Druk <Esc> om programma af te breken");
    struct Case {
        uint16_t key;
        int16_t decision;
    };
    // Of these keys n and N go on trying; the others, Return and a second Esc among them, abort.
    for (Case c : {Case{'n', DECIDE_RETRY}, Case{'N', DECIDE_RETRY}, Case{'j', DECIDE_ABORT},
                   Case{KEY_RETURN, DECIDE_ABORT}, Case{' ', DECIDE_ABORT}, Case{KEY_ESC, DECIDE_ABORT}}) {
        // Leaves stray text in the window. After either answer row 0 must hold the hint alone and
        // rows 1 and 6 must be blank.
        win_printf("rommel");
        test_keys_type({c.key});
        EXPECT_EQ(link_error_prompt(ERR_ABORTED), c.decision) << c.key;
        EXPECT_EQ(trimmed_row(6), "");
        EXPECT_EQ(trimmed_row(0), "  Druk <Esc> om programma af te breken");
        EXPECT_EQ(trimmed_row(1), "");
    }
}

}  // namespace
