// The batch mode: its answers to the dialogue helpers, its log records, its
// exit status, the search it gives up, and a run that ends instead of
// showing the main menu.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "control/batch.h"
#include "control/command_line.h"
#include "control/startup.h"
#include "link/connection.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "platform/dos/dos.h"
#include "platform/host/batch_output.h"
#include "support/fixture.h"
#include "transfer/report.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"

namespace {

std::vector<std::string> lines;
void keep_line(const char* line) { lines.emplace_back(line); }

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// A failure of the sender as the transfer reports it; returns the decision.
int16_t fail(FailureKind kind, const char* path = "C:\\A") { return transfer_events().failed({kind, path, nullptr}); }

std::string text_of(FailureKind kind, const char* path) {
    char text[FAILURE_TEXT_SIZE];
    return failure_text({kind, path, nullptr}, text, sizeof text);
}

// A search going on for n ticks: the link's service points come all the time.
void search_for(unsigned ticks) {
    for (unsigned i = 0; i < ticks; ++i) {
        test_ticks_advance(1);
        batch_search_watch();
    }
}

class BatchTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        kbd_reset();
        batch_reset();
        settings_defaults(settings);
        link_connected = false;
        link_retry_total = 0;
        lines.clear();
        batch_output_set_sink(keep_line);
        ASSERT_EQ(win_init(), 0);
        open_window(2, 10, 76, 13, " Zenden ");
    }
    void TearDown() override { batch_reset(); }
    void begin(bool quiet = false, int16_t mode = RUN_SEND) {
        BatchOptions options;
        options.quiet = quiet;
        batch_begin(options, mode);
    }
};

TEST_F(BatchTest, QuestionsKeepTheirDefaultWithoutWaitingForAKey) {
    begin();
    // No key is scripted: a question that waited would stop the test.
    EXPECT_EQ(ask_key(2, 6, "Ok om directory \"A:\\X\"aan te maken? ", 'j', "jn\r\033", 1), 'j');
    EXPECT_EQ(ask_key(2, 6, "Zeker weten om \"C:\\COMMAND.COM\" te verzenden (j/n)? ", 'n', "jn\r\033", 1), 'n');
    EXPECT_EQ(test_keys_pending(), 0);
}

TEST_F(BatchTest, EachKindOfFailureIsRetriedThenGivenUpOrEndsTheSend) {
    struct Case {
        FailureKind kind;
        std::vector<int16_t> decisions;   // one error dialog each
        const char* gloss;
    };
    const std::vector<int16_t> twice_then_on = {DECIDE_RETRY, DECIDE_RETRY, DECIDE_CONTINUE};
    const Case cases[] = {
        {FAIL_OPEN_FILE, twice_then_on, "cannot open the file"},
        {FAIL_SENDING, twice_then_on, "error while sending the file"},
        {FAIL_CHECK_DIR, twice_then_on, "cannot check the directory"},
        {FAIL_MAKE_DIR, twice_then_on, "cannot create the directory"},
        // Nothing to try again, and no one to put another disk in.
        {FAIL_PATH_TOO_LONG, {DECIDE_CONTINUE}, "path too long"},
        {FAIL_DISK_FULL, {DECIDE_ABORT}, "the receiving disk is full or has no such drive"},
        // A source that was not read as it was: told, not tried again.
        {FAIL_SOURCE_READ, {DECIDE_CONTINUE}, "cannot read the source file, not sent"},
        {FAIL_SOURCE_CHANGED, {DECIDE_CONTINUE}, "the source file changed while it was read, not sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gloss);
        batch_reset();
        lines.clear();
        begin();
        for (int16_t expected : c.decisions) EXPECT_EQ(fail(c.kind, "C:\\ITEM"), expected);
        ASSERT_EQ(lines.size(), 1u) << "one record, when the item is given up";
        // The log takes the screen's message as the dialog shows it.
        EXPECT_EQ(fields(lines[0]),
                  (std::vector<std::string>{"FAILED", "C:\\ITEM", c.gloss, text_of(c.kind, "C:\\ITEM")}));
        EXPECT_EQ(batch_totals().failed, 1u);
        const bool source = c.kind == FAIL_SOURCE_READ || c.kind == FAIL_SOURCE_CHANGED;
        EXPECT_EQ(batch_finish(), c.kind == FAIL_DISK_FULL ? BATCH_EXIT_DISK_FULL
                                  : source                 ? BATCH_EXIT_SOURCE_FAULT
                                                           : BATCH_EXIT_SOME_FAILED);
    }
}

TEST_F(BatchTest, AFileThatWentThroughStartsTheRetriesAfresh) {
    begin();
    EXPECT_EQ(fail(FAIL_SENDING), DECIDE_RETRY);
    EXPECT_EQ(fail(FAIL_CHECK_DIR, "D"), DECIDE_RETRY);
    EXPECT_EQ(fail(FAIL_SENDING), DECIDE_RETRY) << "another failure between does not reset the count";
    EXPECT_EQ(fail(FAIL_SENDING), DECIDE_CONTINUE);
    batch_log_sent("C:\\B", "B", 10);
    EXPECT_EQ(fail(FAIL_SENDING), DECIDE_RETRY);
}

TEST_F(BatchTest, RecordsHaveTheirFieldsInOrderAndQuietKeepsFailuresAndTotals) {
    link_retry_total = 65530;
    // The paths of this computer are followed by the host paths they name.
    const std::string root = test_scratch_drive('C');
    ASSERT_EQ(dos_mkdir("C:\\SRC").value, 0);
    ASSERT_EQ(dos_mkdir("C:\\DOEL").value, 0);
    begin();
    batch_log_dir("DOEL\\SUB");
    batch_log_sent("C:\\SRC\\A.TXT", "DOEL\\A.TXT", 4097);
    link_retry_total = 4;   // the link's 16-bit count wrapped: 10 repetitions
    batch_log_received("DOEL\\B.TXT", "C:\\DOEL\\B.TXT", 0);
    batch_log_skipped("C:\\COMMAND.COM", "system file");
    batch_log_failure("C:\\X\tY\r\n", "cannot create the file", nullptr);
    batch_log_failure(nullptr, "gloss", "");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "DIR\tDOEL\\SUB");
    EXPECT_EQ(lines[1], "SENT\tC:\\SRC\\A.TXT\tDOEL\\A.TXT\t4097\t" + root + "/SRC/A.TXT");
    EXPECT_EQ(lines[2], "RECEIVED\tDOEL\\B.TXT\tC:\\DOEL\\B.TXT\t0\t" + root + "/DOEL/B.TXT");
    EXPECT_EQ(lines[3], "SKIPPED\tC:\\COMMAND.COM\tsystem file");
    EXPECT_EQ(lines[4], "FAILED\tC:\\X?Y??\tcannot create the file\t-") << "a field never splits a record";
    EXPECT_EQ(lines[5], "FAILED\t-\tgloss\t-");
    EXPECT_EQ(batch_finish(), BATCH_EXIT_SOME_FAILED);
    ASSERT_EQ(lines.size(), 7u);
    std::vector<std::string> total = fields(lines[6]);
    ASSERT_EQ(total.size(), 10u);
    const char* keys[] = {"TOTAL", "files=2", "failed=2", "dirs=1", "bytes=4097", "seconds=", "rate=",
                          "repetitions=10", "status=1", "skipped=1"};
    for (size_t i = 0; i < total.size(); ++i) EXPECT_EQ(total[i].rfind(keys[i], 0), 0u) << total[i];
    EXPECT_EQ(batch_finish(), BATCH_EXIT_SOME_FAILED);
    EXPECT_EQ(lines.size(), 7u) << "the totals are written once";

    batch_reset();
    lines.clear();
    begin(true);
    batch_log_dir("D");
    batch_log_sent("A", "B", 1);
    batch_log_skipped("C", "system file");
    batch_log_failure("E", "gloss", "Kan directory \"E\" niet aanmaken");
    batch_finish();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fields(lines[0])[0], "FAILED");
    EXPECT_EQ(fields(lines[1])[0], "TOTAL");
}

TEST_F(BatchTest, ExitStatusTellsTheWorstOutcome) {
    struct Case {
        const char* name;
        int16_t mode;
        bool failed, disk_full, not_found;
        int signal;
        int status;
        bool in_flight = false;   // a file begun and not confirmed when the run ends
        bool quit = true;         // a receiver got the quit request
    };
    const Case cases[] = {
        {"all done", RUN_SEND, false, false, false, 0, BATCH_EXIT_DONE},
        {"some failed", RUN_SEND, true, false, false, 0, BATCH_EXIT_SOME_FAILED},
        {"disk full", RUN_SEND, true, true, false, 0, BATCH_EXIT_DISK_FULL},
        {"not found", RUN_SEND, true, false, true, 0, BATCH_EXIT_NOT_FOUND},
        {"signal", RUN_SEND, true, true, false, 15, BATCH_EXIT_SIGNAL_BASE + 15},
        // A receiver's broken attempts do not make its session a failure.
        {"receiver ended by the sender", RUN_RECEIVE, true, false, false, 0, BATCH_EXIT_DONE},
        {"receiver ended by SIGINT", RUN_RECEIVE, false, false, false, 2, BATCH_EXIT_SIGNAL_BASE + 2, false, false},
        // A cable cut: the file being sent did not arrive, and the link failed.
        {"cut in the middle of a file", RUN_SEND, false, false, false, 0, BATCH_EXIT_NOT_FOUND, true},
        {"signal in the middle of a file", RUN_SEND, false, false, false, 15, BATCH_EXIT_SIGNAL_BASE + 15, true},
        {"receiver ended without the quit request", RUN_RECEIVE, false, false, false, 0, BATCH_EXIT_NOT_FOUND, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        batch_reset();
        batch_output_signal(true);
        begin(false, c.mode);
        if (c.failed) batch_log_failure("A", "gloss", nullptr);
        if (c.disk_full) fail(FAIL_DISK_FULL);
        if (c.not_found) {
            tick_timers_init();
            batch_search_watch();
            search_for(2 * DEFAULT_WAIT_TICKS + 1);
            tick_timers_remove();
        }
        if (c.signal) batch_output_note_signal(c.signal);
        if (c.in_flight) batch_file_started("C:\\HALF.BIN");
        if (c.mode == RUN_RECEIVE && c.quit) batch_quit_received();
        const uint32_t failed_before = batch_totals().failed;
        EXPECT_EQ(batch_finish(), c.status);
        if (c.in_flight) {
            EXPECT_EQ(batch_totals().failed, failed_before + 1) << "the file not confirmed is no FAILED line";
        }
    }
}

// The file in hand when a send ends without its confirmation (a cable cut,
// a signal) is named in a FAILED line of its own, before the quit request
// is tried; a failure of that request names no file and settles none.
TEST_F(BatchTest, AFileNotConfirmedIsNamedBeforeTheQuitRequestFails) {
    begin();
    batch_file_started("C:\\HALF.BIN");
    batch_log_failure(nullptr, "the receiver was not told to end", nullptr);
    EXPECT_EQ(batch_finish(), BATCH_EXIT_NOT_FOUND);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(fields(lines[1]), (std::vector<std::string>{"FAILED", "C:\\HALF.BIN",
                                                          "the link failed before the receiver confirmed the file", "-"}));
}

TEST_F(BatchTest, SearchIsGivenUpWithEscAfterTwiceTheWaitWithoutConnection) {
    settings.wait_ticks = 20;
    begin();
    tick_timers_init();
    batch_search_watch();
    search_for(30);
    link_connected = true;   // found: the count starts again
    search_for(1);
    link_connected = false;
    search_for(30);
    // Busy away from the link for long (no service point): not searching.
    test_ticks_advance(500);
    search_for(41);
    EXPECT_FALSE(esc_pressed()) << "40 ticks since the search began again: not more than twice the wait";
    search_for(1);
    EXPECT_TRUE(esc_pressed());
    // From now on every failure ends the send.
    EXPECT_EQ(fail(FAIL_OPEN_FILE), DECIDE_ABORT);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(fields(lines.back())[2], "the other computer did not answer within the wait");
    EXPECT_EQ(batch_finish(), BATCH_EXIT_NOT_FOUND);
    tick_timers_remove();
}

TEST_F(BatchTest, AnEscNotYetReadIsTakenBackWhenTheLinkConnects) {
    settings.wait_ticks = 5;
    begin();
    tick_timers_init();
    batch_search_watch();
    search_for(11);
    link_connected = true;
    batch_search_watch();
    EXPECT_FALSE(esc_pressed());
    EXPECT_EQ(fail(FAIL_SENDING), DECIDE_RETRY);
    tick_timers_remove();
}

TEST(BatchCommand, OnlyASendOrAReceiveRunsWithoutAPerson) {
    struct Case {
        std::vector<std::string> args;
        bool end_receiver;
        bool fine;
    };
    const std::vector<Case> cases = {
        {{"/Z", "SRC\\"}, true, true},
        {{"/O"}, false, true},
        {{"/O"}, true, false},
        {{"/T"}, false, false},
        {{"/H"}, false, false},
        {{"SRC\\"}, false, false},
        {{"/Z", "/O"}, false, true},   // the later mode wins
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"KOPEL"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        TransferSettings s;
        settings_defaults(s);
        parse_command_line(static_cast<int>(argv.size()), argv.data(), s);
        EXPECT_EQ(batch_command_problem(s, c.end_receiver) == nullptr, c.fine) << args[1];
    }
}

using BatchRunTest = PlatformTest;

// A send run through to its end in a process of its own: the source is
// looked at before anything is asked of the receiver, so no cable is needed.
[[noreturn]] void send_run(const std::vector<std::string>& arguments) {
    kbd_reset();
    const std::string root = test_scratch_drive('C');
    dos_mkdir("C:\\LEEG");
    int h = dos_open("C:\\LEEG\\VERBORG.TXT", DOS_OPEN_WRITE).value;
    dos_close(h);
    dos_set_attributes("C:\\LEEG\\VERBORG.TXT", DOS_ATTR_HIDDEN);
    static std::vector<std::string> args;
    args = {"KOPEL", "/Z"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    static std::vector<char*> argv;
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    batch_begin(BatchOptions{}, RUN_SEND);
    // No key is scripted: the main menu would stop the program with a
    // message about an empty script instead.
    kopel_main(static_cast<int>(args.size()), argv.data());
}

// A send that finds nothing to send is a failure of its own, with the
// screen's message in its FAILED line, whatever the reason.
TEST_F(BatchRunTest, ASendWithNothingToSendEndsWithItsOwnStatusInsteadOfTheMainMenu) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
    };
    const Case cases[] = {
        {{"NOSUCH\\"}, "FAILED\tNOSUCH\tno such source directory\tBron-directory \"NOSUCH\" bestaat niet"},
        {{"NOSUCH\\*.TXT", "DOEL\\"},
         "FAILED\tNOSUCH\tno such source directory\tBron-directory \"NOSUCH\" bestaat niet"},
        {{"*.XYZ"}, "FAILED\t\\*\\.XYZ\tno files to send for the pattern\tNiets verzonden: geen files gevonden voor "
                    "\"\\*\\.XYZ\""},
        {{"NIETS.TXT"}, "FAILED\tNIETS\\.TXT\tno such file to send\tNiets verzonden"},
        // Only a hidden file, and no /HI: nothing goes.
        {{"LEEG\\"}, "FAILED\tLEEG\\\\\\*\\.\\*\tno files to send for the pattern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EXIT(send_run(c.args), ::testing::ExitedWithCode(BATCH_EXIT_NOTHING_TO_SEND),
                    std::string(c.line) + ".*\nTOTAL\tfiles=0\tfailed=1\t.*status=5");
    }
}

// The failures that end a send (or a receive) before its end: each has its
// FAILED line and its status.
TEST_F(BatchTest, FailuresThatEndTheRunNameTheirCauseAndStatus) {
    struct Case {
        const char* name;
        int16_t mode;
        std::function<void()> happen;
        const char* gloss;
        int status;
    };
    const Case cases[] = {
        {"both send", RUN_SEND,
         [] {
             batch_note_link_result(ERR_ROLE_CLASH);
             EXPECT_EQ(fail(FAIL_OPEN_FILE, "C:\\A.TXT"), DECIDE_ABORT);
         },
         "the other computer is sending too", BATCH_EXIT_ROLE_CLASH},
        {"both receive", RUN_RECEIVE, [] { EXPECT_EQ(transfer_events().link_failed(ERR_ROLE_CLASH), DECIDE_ABORT); },
         "the other computer is receiving too", BATCH_EXIT_ROLE_CLASH},
        // ...and then the sender's quit request ends the session.
        {"a receiver's other link failures", RUN_RECEIVE,
         [] {
             EXPECT_EQ(transfer_events().link_failed(ERR_TIMEOUT), DECIDE_RETRY);
             batch_quit_received();
         },
         nullptr, BATCH_EXIT_DONE},
        {"full disk or no such drive", RUN_SEND,
         [] { EXPECT_EQ(fail(FAIL_DISK_FULL), DECIDE_ABORT); },
         "the receiving disk is full or has no such drive", BATCH_EXIT_DISK_FULL},
        {"a refused send that ends its receiver", RUN_SEND, [] { batch_refuse("/X: unknown option"); },
         "usage error, nothing sent", BATCH_EXIT_USAGE},
        {"nothing to send", RUN_SEND,
         [] { transfer_events().nothing_sent({FAIL_NO_SOURCE_DIR, "NOSUCH", nullptr}); },
         "no such source directory", BATCH_EXIT_NOTHING_TO_SEND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        batch_reset();
        lines.clear();
        begin(false, c.mode);
        c.happen();
        EXPECT_EQ(batch_finish(), c.status);
        std::vector<std::string> failed;
        for (const std::string& l : lines)
            if (l.rfind("FAILED\t", 0) == 0) failed.push_back(fields(l)[2]);
        if (c.gloss) EXPECT_EQ(failed, std::vector<std::string>{c.gloss});
        else EXPECT_TRUE(failed.empty());
        EXPECT_EQ(fields(lines.back())[8], "status=" + std::to_string(c.status));
    }
}

TEST(BatchCommand, ArgumentsTheProgramDoesNotKnowAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* problem;   // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {{"/Z", "SRC\\", "/X"}, "/X: unknown option"},
        {{"/Z", "/Y", "SRC\\"}, "/Y: unknown option"},
        {{"-r", "/Z", "SRC\\"}, "-r: unknown option"},
        {{"/Z", "/ZENDX"}, "/ZENDX: unknown option"},
        {{"/Z", "/W5"}, "/W5: unknown option"},
        {{"/Z", "/W:abc"}, "/W:abc: the wait is a number of 10 seconds from 0 to 180"},
        {{"/Z", "/W:"}, "/W:: the wait is a number of 10 seconds from 0 to 180"},
        {{"/Z", "/W:-3"}, "/W:-3: the wait is a number of 10 seconds from 0 to 180"},
        {{"/Z", "/W:181"}, "/W:181: the wait is a number of 10 seconds from 0 to 180"},
        {{"/Z", "/W:12abc"}, "/W:12abc: the wait is a number of 10 seconds from 0 to 180"},
        {{"/Z", "/W:180", "/W", "-wacht:0"}, nullptr},
        {{"-z", "-SU", "/hi", "/b", "EEN_DIR\\", "A:"}, nullptr},
        {{"/QS", "C:\\DOEL\\", "/Z"}, nullptr},      // the marker of an absent source
        {{"/Z", "SRC\\", "/QS"}, "/QS: unknown option"},
        {{"/Z", "/home/jan/post/", "doel/sub/"}, nullptr},   // host paths
        {{"/O"}, nullptr},
        // A pattern the shell expanded: the second file would be the target.
        {{"/Z", "p/a.txt", "p/ro.txt", "p/z.txt"},
         "p/z.txt: a third path; KOPEL takes a source and a target (quote a pattern such as 'p/*.txt', so that "
         "the shell leaves it to KOPEL)"},
        {{"/Z", "SRC\\", "DOEL\\", "/S", "NEW.TXT"}, "NEW.TXT: a third path; KOPEL takes a source and a target "
                                                    "(quote a pattern such as 'p/*.txt', so that the shell leaves "
                                                    "it to KOPEL)"},
        {{"/QS", "DOEL\\", "/Z"}, nullptr},
        // Two files of that directory, as `p/*.txt` gives them: the target
        // would be overwritten with the source.
        {{"/Z", "p/a.txt", "p/ro.txt"},
         "p/ro.txt: names a file of this computer beside the source p/a.txt, as a pattern that the shell "
         "expanded does; quote the pattern ('p/*.txt'), or give the target as the receiver sees it (P\\RO.TXT)"},
        {{"/Z", "a.txt", "ro.txt"}, "ro.txt: names a file of this computer beside the source a.txt, as a pattern "
                                    "that the shell expanded does; quote the pattern ('p/*.txt'), or give the "
                                    "target as the receiver sees it (RO.TXT)"},
        {{"/Z", "p/a.txt", "P\\RO.TXT"}, nullptr},   // the receiver's name
        {{"/Z", "p/a.txt", "p/new.txt"}, nullptr},   // no such file here
        {{"/Z", "p/a.txt", "p/a.txt"}, nullptr},     // the same name there
        {{"/Z", "p/a.txt", "ro.txt"}, nullptr},      // another directory
    };
    // The files of those cases, in a directory of the test's own.
    const std::filesystem::path here = std::filesystem::current_path();
    std::string dir = (std::filesystem::temp_directory_path() / "kopel-glob.XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::filesystem::create_directory(dir + "/p");
    for (const char* name : {"/p/a.txt", "/p/ro.txt", "/p/z.txt", "/a.txt", "/ro.txt"}) {
        FILE* f = std::fopen((dir + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    std::filesystem::current_path(dir);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"KOPEL"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        const char* problem = batch_arguments_problem(static_cast<int>(argv.size()), argv.data());
        if (c.problem) EXPECT_STREQ(problem, c.problem) << args[1];
        else EXPECT_EQ(problem, nullptr) << args[1] << ": " << problem;
    }
    std::filesystem::current_path(here);
    std::filesystem::remove_all(dir);
}

}  // namespace
