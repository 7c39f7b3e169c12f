// The Ctrl-F1 escape to a command interpreter or to WP-SHELL, and the
// WP-SHELL calls of the start-up and the exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "control/shell_escape.h"
#include "control/startup.h"
#include "fixture.h"
#include "link/port_access.h"
#include "platform/backend.h"
#include "platform/dos/dos.h"
#include "platform/pc/pc.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"

namespace {

// "$_" is the DOS prompt code for a new line. The recording script prints PROMPT as plain text, so
// the codes are compared unexpanded.
const char MESSAGE[] = "Type EXIT <Return> om weer in KOPEL te komen$_";

// A file that does not exist gives an empty string, which is how runs() arrives at 0 when no
// interpreter was started.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the environment variables a test changes and puts them back.
struct SavedEnv {
    // Copies of the values, since the pointer from getenv need not survive a later setenv.
    std::vector<std::pair<std::string, std::string>> saved;
    // Names that were absent at the start; they are removed again, because an empty variable is
    // not the same as a missing one.
    std::vector<std::string> unset;
    explicit SavedEnv(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            if (v)
                saved.emplace_back(n, v);
            else
                unset.emplace_back(n);
        }
    }
    ~SavedEnv() {
        for (auto& [n, v] : saved) setenv(n.c_str(), v.c_str(), 1);
        for (auto& n : unset) unsetenv(n.c_str());
    }
};

class ShellEscapeTest : public PlatformTest {
protected:
    // As a member it is built before SetUp changes the environment and destroyed after TearDown,
    // so the old values return even when a test fails halfway.
    SavedEnv env{"PROMPT", "COMSPEC", "SHELL"};
    std::string tmp;
    std::string script;   // records PROMPT and the directory, one line each
    std::string drive;    // a scratch drive C:, when a test mounts one

    std::string scratch_drive() {
        drive = test_scratch_drive('C');
        return drive;
    }

    // The handle is a global of the program, so it is put back to -1 by hand; otherwise a handle
    // from an earlier test would let service calls through.
    void SetUp() override {
        PlatformTest::SetUp();
        wpshell_handle = -1;
        // A window to be current, as in the running program.
        win_init();
        open_window(10, 10, 20, 3, " Test ");
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/kopel-shell-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        tmp = templ;
        script = tmp + "/record";
        std::ofstream out(script);
        // "${PROMPT-<unset>}" prints "<unset>" only if the variable is missing; an empty PROMPT
        // gives an empty line. Both files are appended to, so several runs in one test stay
        // visible in order.
        out << "#!/bin/sh\n"
               "printf '%s\\n' \"${PROMPT-<unset>}\" >> '" << tmp << "/prompt'\n"
               "pwd >> '" << tmp << "/pwd'\n";
        // Closed before it is run: the text must be on disk, and a file still open for writing can
        // be refused for execution.
        out.close();
        chmod(script.c_str(), 0755);
        setenv("COMSPEC", script.c_str(), 1);
        unsetenv("PROMPT");
    }
    void TearDown() override {
        // Whatever a test took, it gives back.
        tick_timers_remove();
        ports_restore();
        std::string cmd = "rm -rf '" + tmp + "'" + (drive.empty() ? "" : " '" + drive + "'");
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string prompts() { return read_file(tmp + "/prompt"); }
    // Each run of the script adds one line to the prompt file, so the number of line ends is the
    // number of runs. This holds as long as PROMPT itself contains no line end.
    int runs() {
        std::string p = prompts();
        int n = 0;
        for (char c : p) n += c == '\n';
        return n;
    }
};

// The high byte 0x17 is the colour and the low byte the letter. 80 is not a multiple of 26, so
// each row starts two letters further than the one above (A, C, E, ...), and a screen put back one
// row off is noticed.
void fill_screen() {
    uint16_t* video = pc_video_memory(0xB800);
    for (int i = 0; i < 80 * 25; ++i) video[i] = static_cast<uint16_t>(0x1700 | ('A' + i % 26));
}

bool screen_is_filled() {
    for (int i = 0; i < 80 * 25; ++i)
        if (test_screen_cell(i % 80, i / 80) != static_cast<uint16_t>(0x1700 | ('A' + i % 26))) return false;
    return true;
}

// ---- The WP-SHELL service wrappers -----------------------------------------

TEST_F(ShellEscapeTest, PresenceFollowsTheSignature) {
    EXPECT_EQ(wpshell_present(), 0);
    test_wpshell_install(WpShellScript{});
    EXPECT_EQ(wpshell_present(), 1);
}

// Installing the task shell is not enough: until service 50h has been called the handle is -1, and
// the wrappers answer -1 without reaching the service.
TEST_F(ShellEscapeTest, WithoutHandleNoServiceIsCalled) {
    test_wpshell_install(WpShellScript{});
    EXPECT_EQ(wpshell_call_51(), -1);
    EXPECT_EQ(wpshell_call_55(), -1);
    EXPECT_EQ(wpshell_call_57(), -1);
    EXPECT_EQ(test_wpshell_calls(0x51) + test_wpshell_calls(0x55) + test_wpshell_calls(0x57), 0);
}

// The first script answers AH 1, so the call reports -1, but AL 200 is stored as the handle all
// the same. The second call replaces it by 7, which must then be passed in AL to service 55h.
TEST_F(ShellEscapeTest, Service50TakesTheHandleWhateverItAnswers) {
    WpShellScript s;
    s.ah_50 = 1;
    s.al_50 = 200;
    test_wpshell_install(s);
    EXPECT_EQ(wpshell_call_50(), -1);
    EXPECT_EQ(wpshell_handle, 200);
    s.ah_50 = 0;
    s.al_50 = 7;
    test_wpshell_install(s);
    EXPECT_EQ(wpshell_call_50(), 0);
    EXPECT_EQ(wpshell_handle, 7);
    wpshell_call_55();
    EXPECT_EQ(test_wpshell_last_al(0x55), 7);
}

TEST_F(ShellEscapeTest, ServiceAnswersBecomeResults) {
    struct Case {
        uint8_t ah, al;
        int16_t r51, r55, r57;
    };
    // Service 51h turns AH 1 into -1 and passes other values on, so 0xFF becomes 255 and not -1.
    // Service 55h gives 0 for AH 0 and 1 for anything else. Service 57h gives -1 for a nonzero AH;
    // with AH 0 it gives 1 only for AL 1, so AL 2 counts as 0.
    const Case cases[] = {
        {0, 0, 0, 0, 0},   {0, 1, 0, 0, 1},     {0, 2, 0, 0, 0},     {1, 0, -1, 1, -1},
        {1, 1, -1, 1, -1}, {2, 0, 2, 1, -1},    {3, 1, 3, 1, -1},    {0xFF, 0, 255, 1, -1},
    };
    for (const Case& c : cases) {
        WpShellScript s;
        s.ah_51 = c.ah;
        s.ah_55[0] = c.ah;
        s.ah_57 = c.ah;
        s.al_57 = c.al;
        test_wpshell_install(s);
        wpshell_handle = 9;
        SCOPED_TRACE(testing::Message() << "AH=" << int(c.ah) << " AL=" << int(c.al));
        EXPECT_EQ(wpshell_call_51(), c.r51);
        EXPECT_EQ(wpshell_call_55(), c.r55);
        EXPECT_EQ(wpshell_call_57(), c.r57);
        EXPECT_EQ(test_wpshell_last_al(0x51), 9);
        EXPECT_EQ(test_wpshell_last_al(0x57), 9);
    }
}

// ---- Start-up check and exit wait --------------------------------------------

char arg0[] = "kopel";
char* argv_none[] = {arg0, nullptr};

// Runs as the exit hook in the child process of a death test. The parent cannot see the child's
// counters, so they are printed to stderr, the stream EXPECT_EXIT matches against.
void print_calls(int code) {
    std::fprintf(stderr, "code=%d 50=%d 51=%d 55=%d 57=%d\n", code, test_wpshell_calls(0x50),
                 test_wpshell_calls(0x51), test_wpshell_calls(0x55), test_wpshell_calls(0x57));
}

TEST_F(ShellEscapeTest, StartCheckCallsWhatTheAnswersAskFor) {
    struct Case {
        bool present;
        uint8_t ah_50, ah_57, al_57, ah_51;
        int calls_57, calls_51;
    };
    const Case cases[] = {
        {false, 0, 0, 2, 0, 0, 0},   // no task shell: nothing
        {true, 1, 1, 0, 0, 0, 0},    // 50h fails: nothing more
        {true, 0, 0, 0, 0, 1, 0},    // 57h: AH 0, AL not 1: nothing to do
        {true, 0, 0, 2, 0, 1, 0},
        {true, 0, 0, 1, 0, 1, 1},    // 57h: AL 1: 51h, which lets KOPEL go on
        {true, 0, 5, 0, 0, 1, 1},    // 57h: AH not 0: 51h
        {true, 0, 0, 1, 1, 1, 1},    // 51h answering 1 goes on as well
        {true, 0, 0, 1, 4, 1, 1},
    };
    for (const Case& c : cases) {
        // The call counters have to start from zero for each row, and the handle is cleared along
        // with them so that a row without a task shell does not inherit one.
        test_platform_reset();
        wpshell_handle = -1;
        SCOPED_TRACE(testing::Message() << "50h AH=" << int(c.ah_50) << " 57h " << int(c.ah_57) << "/"
                                        << int(c.al_57) << " 51h " << int(c.ah_51));
        if (c.present) {
            WpShellScript s;
            s.ah_50 = c.ah_50;
            s.ah_57 = c.ah_57;
            s.al_57 = c.al_57;
            s.ah_51 = c.ah_51;
            test_wpshell_install(s);
        }
        program_init(1, argv_none);
        // The start-up is run once per row, so the tick and the ports are given back before the
        // next row begins.
        tick_timers_remove();
        ports_restore();
        EXPECT_EQ(test_wpshell_calls(0x50), c.present ? 1 : 0);
        EXPECT_EQ(test_wpshell_calls(0x57), c.calls_57);
        EXPECT_EQ(test_wpshell_calls(0x51), c.calls_51);
        EXPECT_EQ(settings.mode, RUN_HELP);   // the start-up went on
    }
}

using ShellEscapeDeathTest = ShellEscapeTest;

// AH 1 from service 57h leads the start-up to service 51h, whose answer 2 or 3 ends the program
// with code 0. The scripted 55h answers 0, 0, 1 make the exit ask three times, since it waits for
// a nonzero answer; hence 55=3.
TEST_F(ShellEscapeDeathTest, Service51Answering2Or3EndsTheStart) {
    for (uint8_t answer : {uint8_t{2}, uint8_t{3}}) {
        test_platform_reset();
        wpshell_handle = -1;
        WpShellScript s;
        s.ah_57 = 1;
        s.ah_51 = answer;
        s.ah_55[0] = 0;
        s.ah_55[1] = 0;
        s.ah_55[2] = 1;
        s.ah_55_count = 3;
        test_wpshell_install(s);
        test_set_exit_hook(print_calls);
        // The exit waits through two answers 0 of service 55h.
        EXPECT_EXIT(program_init(1, argv_none), ::testing::ExitedWithCode(0),
                    "code=0 50=1 51=1 55=3 57=1");
    }
}

// The calls must be the same as in a normal start that 51h ends. No answers are scripted for 55h
// here, and a single call already ends the wait.
TEST_F(ShellEscapeDeathTest, StartCheckCallsTheTaskShellEvenWithoutTheReservedBlock) {
    WpShellScript s;
    s.ah_57 = 1;
    s.ah_51 = 3;
    test_wpshell_install(s);
    test_mem_fail_after(0);
    test_set_exit_hook(print_calls);
    EXPECT_EXIT(program_init(1, argv_none), ::testing::ExitedWithCode(0), "code=0 50=1 51=1 55=1 57=1");
}

// The first exit has no task shell at all; the second has one, but no handle was taken. In neither
// case may service 55h be called, or the exit could wait for an answer.
TEST_F(ShellEscapeDeathTest, ExitWaitEndsOnAMissingHandleOrNoTaskShell) {
    test_set_exit_hook(print_calls);
    EXPECT_EXIT(program_exit(), ::testing::ExitedWithCode(0), "code=0 50=0 51=0 55=0 57=0");
    test_wpshell_install(WpShellScript{});
    EXPECT_EXIT(program_exit(), ::testing::ExitedWithCode(0), "code=0 50=0 51=0 55=0 57=0");
}

// ---- The switch to WP-SHELL ------------------------------------------------

TEST_F(ShellEscapeTest, SwitchComesBackToTheSameScreen) {
    WpShellScript s;
    s.ah_51 = 0;
    test_wpshell_install(s);
    // Without a handle wpshell_switch returns at once and the screen checks below would pass
    // without any switch, so the test stops here if this fails.
    ASSERT_EQ(wpshell_call_50(), 0);
    fill_screen();
    wpshell_switch();
    EXPECT_EQ(test_wpshell_calls(0x51), 1);
    EXPECT_TRUE(screen_is_filled());
    EXPECT_TRUE(test_cursor_hidden());
}

TEST_F(ShellEscapeTest, SwitchWithoutHandleJustReturns) {
    test_wpshell_install(WpShellScript{});
    fill_screen();
    wpshell_switch();
    EXPECT_EQ(test_wpshell_calls(0x51), 0);
    EXPECT_TRUE(screen_is_filled());
}

// The program leaves through the normal exit, which is why 55h is called once. The 50=1 comes from
// the call made before the switch; 57h belongs to the start-up and stays at 0.
TEST_F(ShellEscapeDeathTest, SwitchAnswered2Or3EndsKopel) {
    for (uint8_t answer : {uint8_t{2}, uint8_t{3}}) {
        test_platform_reset();
        wpshell_handle = -1;
        WpShellScript s;
        s.ah_51 = answer;
        test_wpshell_install(s);
        wpshell_call_50();
        test_set_exit_hook(print_calls);
        EXPECT_EXIT(wpshell_switch(), ::testing::ExitedWithCode(0), "code=0 50=1 51=1 55=1 57=0");
    }
}

// ---- The DOS shell -----------------------------------------------------------

TEST_F(ShellEscapeTest, PromptTellsTheWayBackAndIsRestored) {
    dos_shell();
    setenv("PROMPT", "$p$g", 1);
    dos_shell();
    // The caller's own text must be back, without the message in front; otherwise the next escape
    // would add the message a second time.
    EXPECT_STREQ(std::getenv("PROMPT"), "$p$g");
    // The restored text stays valid for the next escape.
    dos_shell();
    EXPECT_STREQ(std::getenv("PROMPT"), "$p$g");
    unsetenv("PROMPT");
    dos_shell();
    // A variable that did not exist must be removed again, not left empty.
    EXPECT_EQ(std::getenv("PROMPT"), nullptr);
    std::string m = MESSAGE;
    // Four escapes give four lines. Without a PROMPT the message is followed by "$n$g", the DOS
    // codes for the drive letter and ">".
    EXPECT_EQ(prompts(), m + "$n$g\n" + m + "$p$g\n" + m + "$p$g\n" + m + "$n$g\n");
}

// 5002 characters, to show that the message and the old prompt are joined without a fixed length
// limit.
TEST_F(ShellEscapeTest, LongPromptIsNeitherCutNorOverflowing) {
    std::string long_prompt(5000, 'x');
    long_prompt += "$g";
    setenv("PROMPT", long_prompt.c_str(), 1);
    dos_shell();
    EXPECT_EQ(prompts(), MESSAGE + long_prompt + "\n");
    EXPECT_EQ(std::getenv("PROMPT"), long_prompt);
}

TEST_F(ShellEscapeTest, ShellStartsInKopelsDirectoryAndLeavesItCurrent) {
    std::string root = scratch_drive();
    ASSERT_EQ(mkdir((root + "/SUB").c_str(), 0755), 0);
    ASSERT_EQ(dos_chdir("C:\\SUB").value, 0);
    fill_screen();
    dos_shell();
    char real[4096];
    // The script's directory is compared with the resolved path, so that a symbolic link on the
    // way to the scratch drive makes no difference.
    ASSERT_NE(realpath((root + "/SUB").c_str(), real), nullptr);
    EXPECT_EQ(read_file(tmp + "/pwd"), std::string(real) + "\n");
    char cwd[64];
    // Drive 0 means the current drive here, and DOS returns the path without drive letter or
    // leading backslash: "SUB", not "C:\SUB".
    ASSERT_EQ(dos_getcwd(0, cwd).value, 0);
    EXPECT_STREQ(cwd, "SUB");
    // DOS counts drives from 0 for A:, so 2 is C:.
    EXPECT_EQ(dos_get_current_drive(), 2);
    EXPECT_TRUE(screen_is_filled());
    EXPECT_TRUE(test_cursor_hidden());
}

// A port bus that logs every write and whether the tick was hooked then.
struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool hooked;
};
std::vector<PortWrite> port_writes;
TickVector hooked_tick = nullptr;
uint8_t log_read(uint16_t) { return 0xFF; }
// Compares the tick vector at the moment of the write with the one noted after hooking. That makes
// the order of port writes and tick hooking visible afterwards.
void log_write(uint16_t port, uint8_t value) {
    port_writes.push_back({port, value, pc_get_tick_vector() == hooked_tick});
}
void log_shutdown() {}
const PortBackend logging_bus = {log_read, log_write, log_shutdown, nullptr};

// Ports and tick taken as at start-up, then the log cleared.
void take_ports_and_tick() {
    platform_set_ports(&logging_bus);
    ports_init();
    tick_timers_init();
    // Has to be read after tick_timers_init; read earlier it would hold the vector from before the
    // hook, and the hooked flags would mean the opposite.
    hooked_tick = pc_get_tick_vector();
    port_writes.clear();
}

// The control registers were given back while the tick was still hooked;
// then, with the tick hooked again, the data lines were set up anew.
void expect_ports_given_back_and_taken_again() {
    // Two writes for each of three ports. The assertion also guards the loop, which reads up to
    // index i + 3 = 5.
    ASSERT_EQ(port_writes.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        // The low two bits of the address tell the registers of a parallel port apart: with base
        // 0x378 the data register ends in 0 and the control register, 0x37A, in 2.
        EXPECT_EQ(port_writes[i].port & 3, 2) << i;
        EXPECT_TRUE(port_writes[i].hooked) << i;
        EXPECT_EQ(port_writes[i + 3].port & 3, 0) << i;
        EXPECT_EQ(port_writes[i + 3].value, 0x0F) << i;
        EXPECT_TRUE(port_writes[i + 3].hooked) << i;
    }
    EXPECT_EQ(pc_get_tick_vector(), hooked_tick);
}

TEST_F(ShellEscapeTest, PortsAndTickAreGivenBackAndTakenAgain) {
    take_ports_and_tick();
    int slot = tick_timer_alloc(10);
    ASSERT_GE(slot, 0);
    dos_shell();
    expect_ports_given_back_and_taken_again();
    // The tick timers keep their counts and count on.
    EXPECT_EQ(tick_timer_read(slot), 10u);
    test_ticks_advance(1);
    EXPECT_EQ(tick_timer_read(slot), 9u);

    test_wpshell_install(WpShellScript{});
    wpshell_call_50();
    // Drops the six writes of the DOS shell, so that the second check counts those of the switch
    // alone.
    port_writes.clear();
    wpshell_switch();
    EXPECT_EQ(test_wpshell_calls(0x51), 1);
    expect_ports_given_back_and_taken_again();
}

TEST_F(ShellEscapeTest, WithoutComspecTheUsersShellRuns) {
    unsetenv("COMSPEC");
    setenv("SHELL", script.c_str(), 1);
    dos_shell();
    EXPECT_EQ(runs(), 1);
}

std::string warning_screen;
// Called while the program waits for a key, so the warning is on the screen at that moment. It
// must type the Return itself, as nothing else ends the wait.
void answer_warning() {
    warning_screen = test_screen_text();
    // The directory changes while KOPEL is away.
    dos_chdir("C:\\");
    test_keys_type({KEY_RETURN});
}

TEST_F(ShellEscapeTest, MissingInterpreterIsReportedAndAllComesBack) {
    std::string root = scratch_drive();
    ASSERT_EQ(mkdir((root + "/SUB").c_str(), 0755), 0);
    ASSERT_EQ(dos_chdir("C:\\SUB").value, 0);
    setenv("COMSPEC", (tmp + "/missing").c_str(), 1);
    fill_screen();
    warning_screen.clear();
    test_keys_on_idle(answer_warning);
    dos_shell();
    EXPECT_NE(warning_screen.find("Kan COMMAND.COM niet vinden"), std::string::npos) << warning_screen;
    // The warning stands on the cleared screen.
    EXPECT_EQ(warning_screen.find("ABCDEFGHIJ"), std::string::npos);
    // Both the old screen and the directory SUB must be back, although the callback has moved to
    // the root in the meantime.
    EXPECT_TRUE(screen_is_filled());
    char cwd[64];
    ASSERT_EQ(dos_getcwd(0, cwd).value, 0);
    EXPECT_STREQ(cwd, "SUB");
}

// ---- The hot key -------------------------------------------------------------

TEST_F(ShellEscapeTest, HotKeyAnswers) {
    struct Case {
        const char* keys;
        int runs;
    };
    // "n" and Esc (octal 033) decline; "j", "1", Return and space accept. In "xJ" the x is read
    // and passed over, and the capital J accepts.
    const Case cases[] = {{"n", 0}, {"\033", 0}, {"j", 1}, {"1", 1}, {"\r", 1}, {" ", 1}, {"xJ", 1}};
    for (const Case& c : cases) {
        test_platform_reset();
        // Removes the record of the previous case, so that runs() counts this one alone.
        unlink((tmp + "/prompt").c_str());
        SCOPED_TRACE(testing::Message() << "keys \"" << c.keys << "\"");
        test_keys_type_text(c.keys);
        EXPECT_EQ(shell_hotkey(KEY_CTRL_F1), 0);
        EXPECT_EQ(runs(), c.runs);
        EXPECT_EQ(test_keys_pending(), 0);
    }
}

// The handler is registered, so the queued Ctrl-F1 reaches it again while its question is still
// open. That second call must do nothing and leave the "j" for the first question, which gives one
// run. The later press shows that the block is lifted once the handler has returned.
TEST_F(ShellEscapeTest, HotKeyDuringItsOwnQuestionIsIgnored) {
    hotkey_set(KEY_CTRL_F1, shell_hotkey);
    test_keys_type({KEY_CTRL_F1, 'j'});
    EXPECT_EQ(shell_hotkey(KEY_CTRL_F1), 0);
    EXPECT_EQ(runs(), 1);
    // Idle again: the next Ctrl-F1 asks once more.
    test_keys_type({'1'});
    shell_hotkey(KEY_CTRL_F1);
    EXPECT_EQ(runs(), 2);
}

std::string question_screen;
// Takes the screen while the question waits for its answer, then types the "j" that lets the
// handler go on.
void capture_question() {
    question_screen = test_screen_text();
    test_keys_type({'j'});
}

// Once a handle is held, accepting leads to service 51h, and the recording script must not run at
// all.
TEST_F(ShellEscapeTest, WithTaskShellOnlyTheSwitchIsOffered) {
    test_wpshell_install(WpShellScript{});
    wpshell_call_50();
    question_screen.clear();
    test_keys_on_idle(capture_question);
    shell_hotkey(KEY_CTRL_F1);
    EXPECT_NE(question_screen.find("Ga naar WP-SHELL (j/n)? "), std::string::npos) << question_screen;
    EXPECT_EQ(test_wpshell_calls(0x51), 1);
    EXPECT_EQ(runs(), 0);
}

TEST_F(ShellEscapeTest, WithoutTaskShellTheDosShellIsOffered) {
    question_screen.clear();
    test_keys_on_idle(capture_question);
    shell_hotkey(KEY_CTRL_F1);
    EXPECT_NE(question_screen.find("Ga naar DOS (j/n)? "), std::string::npos) << question_screen;
    EXPECT_EQ(runs(), 1);
}

}  // namespace
