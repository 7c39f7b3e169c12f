#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "control/startup.h"
#include "fixture.h"
#include "platform/dos/dos.h"
#include "transfer/source_dialog.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"

namespace {

constexpr uint16_t RET = KEY_RETURN;
constexpr uint16_t ESC = KEY_ESC;

class DialogTest : public PlatformTest {
protected:
    TransferSettings s{};
    std::string root;
    void SetUp() override {
        PlatformTest::SetUp();
        root = test_scratch_drive('C');
        mkdir((root + "/DOS").c_str(), 0755);
        settings_defaults(s);
        win_init();
        open_window(2, 10, 76, 13, " Zenden ");
    }
};

TEST_F(DialogTest, ReturnEverywhereTakesTheDefaults) {
    test_keys_type({RET, RET, RET, RET});   // source, pattern, target, subdirectories
    EXPECT_EQ(source_dialog(s), 0);
    EXPECT_EQ(test_keys_pending(), 0) << "the confirmation question is not asked";
    EXPECT_STREQ(s.source_dir, "");
    EXPECT_STREQ(s.pattern, "*.*");
    EXPECT_STREQ(s.target_dir, "");
    EXPECT_STREQ(s.target_name, "*.*");
    EXPECT_EQ(s.copy_subdirs, 0);
    EXPECT_EQ(s.copy_hidden, 0);
    EXPECT_EQ(s.confirm_dirs, 0);
    EXPECT_NE(test_screen_row(10).find("  Van welke dir moet er gecopieerd worden? "), std::string::npos);
}

TEST_F(DialogTest, SingleFileIsAskedForANewNameOnly) {
    test_keys_type({RET});
    test_keys_type_text("letter.txt\r");
    test_keys_type({RET});
    test_keys_type_text("brief.txt\r");
    EXPECT_EQ(source_dialog(s), 0);
    EXPECT_EQ(test_keys_pending(), 0);
    EXPECT_STREQ(s.pattern, "LETTER.TXT");
    EXPECT_STREQ(s.target_name, "BRIEF.TXT");

    // The next dialog offers the same answers: Return keeps them all.
    TransferSettings again = s;
    test_keys_type({RET, RET, RET, RET});
    EXPECT_EQ(source_dialog(again), 0);
    EXPECT_STREQ(again.pattern, "LETTER.TXT");
    EXPECT_STREQ(again.target_name, "LETTER.TXT");   // the name field starts from the pattern
}

TEST_F(DialogTest, QuestionsFollowTheFlagsAndThePattern) {
    struct Case {
        const char* pattern;
        int16_t hidden, subdirs, confirm;
        const char* answers;   // for the yes/no questions, in order
        int16_t want_hidden, want_subdirs, want_confirm;
    } cases[] = {
        {"*.com", 0, 0, 0, "", 0, 0, 0},        // no name, no subdirectory question
        {"*.com", 0, 1, 0, "j", 0, 1, 1},       // confirmation only, as subdirectories were on
        {"*.*", 1, 0, 0, "nj\r", 0, 1, 0},      // hidden offered with "j"; answered "n"
        {"*.*", 0, 1, 1, "\r\r", 0, 1, 1},      // defaults follow the flags
        {"*.*", 0, 0, 0, "j\r", 0, 1, 0},
    };
    for (auto& c : cases) {
        TransferSettings t{};
        settings_defaults(t);
        t.copy_hidden = c.hidden;
        t.copy_subdirs = c.subdirs;
        t.confirm_dirs = c.confirm;
        test_keys_type({RET});
        test_keys_type_text(c.pattern);
        test_keys_type({RET, RET});
        test_keys_type_text(c.answers);
        EXPECT_EQ(source_dialog(t), 0) << c.pattern << " " << c.answers;
        EXPECT_EQ(test_keys_pending(), 0) << c.pattern << " " << c.answers;
        EXPECT_EQ(t.copy_hidden, c.want_hidden) << c.pattern << " " << c.answers;
        EXPECT_EQ(t.copy_subdirs, c.want_subdirs) << c.pattern << " " << c.answers;
        EXPECT_EQ(t.confirm_dirs, c.want_confirm) << c.pattern << " " << c.answers;
        while (test_keys_pending()) kbd_get();
    }
}

TEST_F(DialogTest, DirectoriesAreFoldedAndThePlaceholderMeansCurrent) {
    // Left twice stands on the blank behind the placeholder in the 31-column
    // source field: what is typed there follows the placeholder, and the
    // field still means the current directory.
    test_keys_type({KEY_LEFT, KEY_LEFT, 'Z', RET, RET});
    test_keys_type_text("c: \\ dos\r");
    test_keys_type({RET});
    EXPECT_EQ(source_dialog(s), 0);
    EXPECT_EQ(test_keys_pending(), 0);
    EXPECT_STREQ(s.source_dir, "");
    EXPECT_STREQ(s.target_dir, "C:\\DOS");
}

TEST_F(DialogTest, MissingSourceIsAskedAgainAndEscKeepsWhatWasAnswered) {
    test_keys_type_text("nodir\r");
    test_keys_type({RET});                 // the message
    test_keys_type({KEY_CTRL_HOME, 'd', 'o', 's', RET});
    test_keys_type_text("*.txt\r");
    test_keys_type({ESC});                 // at the target directory
    EXPECT_EQ(source_dialog(s), -1);
    EXPECT_EQ(test_keys_pending(), 0);
    EXPECT_STREQ(s.source_dir, "DOS");
    EXPECT_STREQ(s.pattern, "*.TXT");
}

TEST_F(DialogTest, EscAtAQuestionEndsTheDialog) {
    s.copy_subdirs = 1;
    test_keys_type({RET, RET, RET, RET, ESC});   // Esc at the confirmation
    EXPECT_EQ(source_dialog(s), -1);
    EXPECT_EQ(s.copy_subdirs, 1);
}

}  // namespace

namespace {

TEST_F(DialogTest, HostPathsInTheSourceFieldAreTakenAsTheLauncherTakesThem) {
    // The scratch drive C: is the current host directory; beside it a home
    // directory outside every drive.
    std::string home = root + "-home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/project").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/docs").c_str(), 0755), 0);
    char cwd[4096];
    std::string saved_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    const char* h = std::getenv("HOME");
    std::string saved_home = h ? h : "";
    setenv("HOME", home.c_str(), 1);
    ASSERT_EQ(chdir(root.c_str()), 0);
    struct Case {
        std::string typed;
        const char* stored;
        bool refused_first;   // "bestaat niet" before the retyped DOS path
    };
    const Case cases[] = {
        {"docs/", "C:\\DOCS", false},
        {"ROOT/docs/", "C:\\DOCS", false},
        {"  ~/project/ ", "D:\\", false},
        {"~/project", "D:\\PROJECT", false},   // the directory above it mounted
        {"~/nosuch/", "C:\\DOS", true},
        {"c: \\ dos", "C:\\DOS", false},   // a DOS path as before
    };
    for (const Case& c : cases) {
        std::string typed = c.typed.compare(0, 4, "ROOT") == 0 ? root + c.typed.substr(4) : c.typed;
        test_keys_type({KEY_CTRL_HOME});
        test_keys_type_text((typed + "\r").c_str());
        if (c.refused_first) {
            test_keys_type({RET, KEY_CTRL_HOME});   // the message, then the field anew
            test_keys_type_text("C:\\DOS\r");
        }
        test_keys_type({ESC});
        TransferSettings t{};
        settings_defaults(t);
        std::strcpy(t.source_dir, "X");
        EXPECT_EQ(source_dialog(t), -1);
        EXPECT_STREQ(t.source_dir, c.stored) << c.typed;
        dos_unmount_all();
        test_platform_reset();
        root = test_scratch_drive('C');
        ASSERT_EQ(mkdir((root + "/docs").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/DOS").c_str(), 0755), 0);
        ASSERT_EQ(chdir(root.c_str()), 0);
        win_init();
        open_window(2, 10, 76, 13, " Zenden ");
    }
    if (chdir(saved_cwd.c_str()) != 0) ADD_FAILURE();
    setenv("HOME", saved_home.c_str(), 1);
    rmdir((home + "/project").c_str());
    rmdir(home.c_str());
}

}  // namespace

namespace {

// The target names a directory of the receiving computer: typed with
// slashes it takes backslashes, as on the command line; an absolute host
// path of this computer is refused and asked for again.
TEST_F(DialogTest, TheTargetFieldTakesSlashesAsTheCommandLineDoes) {
    struct Case {
        const char* typed;
        const char* stored;
        bool refused_first;   // the message, then SUB\ typed anew
    };
    const Case cases[] = {
        {"doel/sub/", "DOEL\\SUB\\", false},
        {" doel/sub ", "DOEL\\SUB", false},
        {"a:doel/", "A:DOEL\\", false},
        {"c:\\doel\\", "C:\\DOEL\\", false},
        {"/home/jan/in/", "SUB\\", true},
        {"~/in/", "SUB\\", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TransferSettings t{};
        settings_defaults(t);
        test_keys_type({RET, RET});   // the source and the pattern
        test_keys_type_text((std::string(c.typed) + "\r").c_str());
        if (c.refused_first) {
            test_keys_type({RET, KEY_CTRL_HOME});   // the message, then the field anew
            test_keys_type_text("sub\\\r");
        }
        test_keys_type({ESC});   // at the next question
        EXPECT_EQ(source_dialog(t), -1);
        EXPECT_EQ(test_keys_pending(), 0);
        EXPECT_STREQ(t.target_dir, c.stored);
    }
}

}  // namespace
