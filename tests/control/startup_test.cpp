/*
 * Drives the program's entry point and its settings parser. The startup tests each run in a death
 * test's child process, because the program ends by exiting: keys are queued first, then the
 * program starts, and an exit hook prints the final state to stderr for the parent to match. The
 * settings tests run in the test process itself and compare wait times in ticks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "control/startup.h"
#include "fixture.h"
#include "link/connection.h"
#include "platform/pc/pc.h"
#include "tui/keyboard.h"

namespace {

// What a death test's child reports as it ends: was the tick handed back,
// are the control registers as they were, where is the cursor.
void report_state(int code) {
    std::fprintf(stderr, "exit=%d tick=%s cursor=%d,%d\n", code,
                 pc_get_tick_vector() == pc_bios_tick_handler() ? "bios" : "hooked", test_cursor_column(),
                 test_cursor_row());
}

// Takes the arguments by value, so the pointers in argv lead to writable strings that stay alive
// until the process ends.
[[noreturn]] void run(std::vector<std::string> args) {
    std::vector<char*> argv;
    static std::string name = "KOPEL";
    argv.push_back(name.data());
    for (auto& a : args) argv.push_back(a.data());
    kopel_main(static_cast<int>(argv.size()), argv.data());
}

using StartupTest = PlatformTest;

TEST_F(StartupTest, EscInTheMainMenuEndsWithExitCodeZeroAndGivesTheTickBack) {
    EXPECT_EXIT(
        {
            test_set_exit_hook(report_state);
            test_keys_type({KEY_ESC});
            run({});
        },
        ::testing::ExitedWithCode(0), "exit=0 tick=bios cursor=0,24");
}

TEST_F(StartupTest, QuitItemEndsTheProgram) {
    // The pattern need only match part of the child's output, so the cursor position reported
    // after it is not checked here.
    EXPECT_EXIT(
        {
            test_set_exit_hook(report_state);
            test_keys_type({'4'});
            run({});
        },
        ::testing::ExitedWithCode(0), "exit=0 tick=bios");
}

TEST_F(StartupTest, F7InTheMenuEndsAtOnceWithAClearedScreen) {
    EXPECT_EXIT(
        {
            test_set_exit_hook([](int code) {
                std::string screen = test_screen_text();
                // Blank means nothing but spaces and the line breaks between rows.
                bool blank = screen.find_first_not_of(" \n") == std::string::npos;
                std::fprintf(stderr, "exit=%d blank=%d cursor=%d,%d\n", code, blank ? 1 : 0, test_cursor_column(),
                             test_cursor_row());
            });
            test_keys_type({KEY_F7});
            run({});
        },
        ::testing::ExitedWithCode(0), "exit=0 blank=1 cursor=0,24");
}

TEST(Settings, Defaults) {
    TransferSettings s;
    settings_defaults(s);
    EXPECT_EQ(s.mode, RUN_HELP);
    EXPECT_EQ(s.auto_start, 0);
    EXPECT_EQ(s.wait_ticks, DEFAULT_WAIT_TICKS);
}

}  // namespace

// The launcher's --wait=SECONDS comes after the command line's /W.
TEST(Settings, AWaitSetForTheRunOutweighsTheCommandLine) {
    std::string name = "KOPEL", wait = "/W:2";
    std::vector<char*> argv = {name.data(), wait.data()};
    TransferSettings s;
    settings_from_command_line(2, argv.data(), s);
    // At 546 ticks for 30 seconds, 364 ticks are 20 seconds.
    EXPECT_EQ(s.wait_ticks, 364);
    settings_set_wait_ticks(546);   // 30 seconds
    settings_from_command_line(2, argv.data(), s);
    EXPECT_EQ(s.wait_ticks, 546);
    // Zero withdraws the override; with argc 1 the /W:2 is not seen either, which leaves the
    // default.
    settings_set_wait_ticks(0);
    settings_from_command_line(1, argv.data(), s);
    EXPECT_EQ(s.wait_ticks, DEFAULT_WAIT_TICKS);
}
