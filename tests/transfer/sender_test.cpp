// The sender on the test double: what it says when it finds nothing to
// send, and the question before it makes a directory on the other side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "cable_pair.h"
#include "control/prompts.h"
#include "control/result_codes.h"
#include "control/startup.h"
#include "fixture.h"
#include "platform/dos/dos.h"
#include "transfer/messages.h"
#include "transfer/receiver.h"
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

// The key given once the directory question is on the screen (0: none).
uint16_t directory_answer = 0;
void answer_directory_question() {
    if (directory_answer != 0 && test_screen_text().find("aan te maken?") != std::string::npos) {
        test_keys_type({directory_answer});
        directory_answer = 0;
    }
}

TEST(Sender, TheDirectoryQuestionMakesTheDirectorySkipsItOrEndsTheSend) {
    // A receiver whose drive lacks the directory: "j" makes it, "n" goes on
    // without it, Esc ends the send; without the question it is made.
    struct Case {
        int16_t confirm;
        uint16_t key;
        int16_t decision;
        int16_t exists_after;
    };
    const Case cases[] = {{1, 'j', DECIDE_CONTINUE, 0},
                          {1, 'n', DECIDE_CONTINUE, ERR_NOT_FOUND},
                          {1, KEY_ESC, DECIDE_ABORT, ERR_NOT_FOUND},
                          {0, 0, DECIDE_CONTINUE, 0}};
    // The receiver's drive, made here so that the test can remove it.
    static std::string drive;
    drive = (std::filesystem::temp_directory_path() / "kopel-sender-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    const CableSide receiver = {0x378,
                                [] {
                                    if (dos_mount('C', drive.c_str()) != 0) return std::string("no drive");
                                    open_window(2, 10, 76, 13, " Ontvangen ");
                                    for (;;) receive_request();
                                },
                                true};
    for (const Case& c : cases) {
        std::filesystem::remove_all(drive + "/NEWDIR");
        auto r = run_pair({0x378,
                           [c] {
                               open_window(2, 10, 76, 13, " Zenden ");
                               TransferSettings s;
                               settings_defaults(s);
                               std::strcpy(s.target_dir, "C:\\");
                               s.confirm_dirs = c.confirm;
                               directory_answer = c.key;
                               test_keys_on_idle(answer_directory_question);
                               const int16_t decision = check_remote_dir(s, "NEWDIR");
                               return std::to_string(decision) + " " +
                                      std::to_string(request_dir_exists("C:\\NEWDIR"));
                           },
                           false, true},
                          receiver);
        EXPECT_EQ(r.a, std::to_string(c.decision) + " " + std::to_string(c.exists_after))
            << "confirm " << c.confirm << ", key " << c.key;
        EXPECT_EQ(r.b, "") << "the receiver";
    }
    std::filesystem::remove_all(drive);
}

}  // namespace
