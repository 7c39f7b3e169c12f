// The sender on the test double: what it says when it finds nothing to send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "control/prompts.h"
#include "control/startup.h"
#include "fixture.h"
#include "transfer/sender.h"
#include "tui/keyboard.h"
#include "tui/window.h"

namespace {

std::string screen_at_question;

// The first key wait: the screen as the user sees it, then Return.
void answer_return() {
    if (screen_at_question.empty()) screen_at_question = test_screen_text();
    test_keys_type({KEY_RETURN});
}

TEST(Sender, ASendThatFindsNothingSaysSoAndAsksNothingOfTheReceiver) {
    struct Case {
        const char* source_dir;
        const char* pattern;
        int16_t copy_subdirs;
        const char* note;
    };
    const Case cases[] = {
        {"C:\\NOSUCH", "*.*", 1, "Bron-directory \"C:\\NOSUCH\" bestaat niet"},
        {"", "NOPE.TXT", 0, "Niets verzonden: geen files gevonden voor \"NOPE.TXT\""},
        {"C:\\TREE", "NOPE.TXT", 0, "Niets verzonden: geen files gevonden voor \"C:\\TREE\\NOPE.TXT\""},
        {"", "/SUBDIRS", 0, "geen files gevonden voor \"/SUBDIRS\""},   // a mistyped option
        {"C:\\EMPTY", "*.*", 1, "geen files gevonden voor \"C:\\EMPTY\\*.*\""},
        // Only a directory, and no subdirectories asked for.
        {"C:\\TREE", "*.*", 0, "Niets verzonden: geen files gevonden voor \"C:\\TREE\\*.*\""},
        // Only a hidden file, and hidden files not asked for.
        {"C:\\HIDDEN", "*.*", 0, "Niets verzonden"},
    };
    for (const Case& c : cases) {
        test_platform_reset();
        std::string root = test_scratch_drive('C');
        for (const char* d : {"/TREE", "/TREE/SUB", "/EMPTY", "/HIDDEN"}) mkdir((root + d).c_str(), 0755);
        FILE* f = std::fopen((root + "/HIDDEN/.secret").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        settings_defaults(settings);
        settings.mode = RUN_SEND;
        settings.auto_start = 1;
        std::strcpy(settings.source_dir, c.source_dir);
        std::strcpy(settings.pattern, c.pattern);
        settings.copy_subdirs = c.copy_subdirs;
        win_init();
        screen_at_question.clear();
        test_keys_on_idle(answer_return);
        send_mode();
        test_keys_on_idle(nullptr);
        EXPECT_NE(screen_at_question.find(c.note), std::string::npos) << c.pattern << "\n" << screen_at_question;
        EXPECT_NE(screen_at_question.find("Type <Return>"), std::string::npos) << c.pattern;
        EXPECT_EQ(screen_at_question.find("Zoek naar verbinding"), std::string::npos) << c.pattern;
    }
}

}  // namespace
