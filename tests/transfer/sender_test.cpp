// The sender on the test double: what it says when it finds nothing to
// send, and the question before it makes a directory on the other side.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "cable_pair.h"
#include "control/batch.h"
#include "control/startup.h"
#include "fixture.h"
#include "link/result_codes.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_host_calls.h"
#include "platform/host/batch_output.h"
#include "transfer/messages.h"
#include "transfer/receiver.h"
#include "transfer/report.h"
#include "transfer/sender.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"

namespace {

// The receiving side of a test: answers every request, its drive `letter`
// on the host directory `dir`.
CableSide receiver_on(char letter, std::string dir) {
    // The drive letter and the directory are captured by value, so the returned side stays usable
    // after the call. Its only return value is "no drive", when the mount fails; the request loop
    // has no exit of its own, so an empty result for this side means that the mount worked.
    return {0x378,
            [letter, dir] {
                if (dos_mount(letter, dir.c_str()).value != 0) return std::string("no drive");
                open_window(2, 10, 76, 13, " Ontvangen ");
                for (;;) receive_request();
            },
            true};
}

// Holds the first screen that answer_return saw with the message on it. Since that function fills
// it only while it is empty, a test clears it before each send; otherwise it would check the
// screen of the case before.
std::string screen_at_question;

// A key wait with the message on the screen: the screen as the user sees
// it, then Return.  Before the message, no key comes.
void answer_return() {
    std::string screen = test_screen_text();
    // Leaving without a key is what makes a missing message visible: the text stays empty and the
    // expectations of the test fail on it.
    if (screen.find("Type <Return>") == std::string::npos) return;
    // Only the first such screen is kept, while Return is typed at every wait that shows the
    // message, so a later question cannot replace what the test wants to look at.
    if (screen_at_question.empty()) screen_at_question = screen;
    test_keys_type({KEY_RETURN});
}

// Each row runs send_mode by itself, with no second side started by run_pair. The screen kept by
// answer_return then has to hold the note and the request for Return, and must not hold the text
// about looking for a connection.
TEST(Sender, ASendThatFindsNothingSaysSoAndAsksNothingOfTheReceiver) {
    struct Case {
        const char* source_dir;
        const char* pattern;
        int16_t copy_subdirs;
        // A part of the screen text, not all of it, so a row may give a shorter piece of the
        // message.
        const char* note;
    };
    // The name in the message is the pattern alone when the source directory is empty, and
    // otherwise both joined by a backslash: "C:\TREE" with "NOPE.TXT" reads "C:\TREE\NOPE.TXT". A
    // source directory that does not exist has a message of its own, which names only the
    // directory.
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
        // The loop changes the drive, the screen, the keys and the global settings, so each row
        // starts from a fresh platform and builds its drive again.
        test_platform_reset();
        std::string root = test_scratch_drive('C');
        // Parents stand before their children in the list, because mkdir makes one level at a
        // time.
        for (const char* d : {"/TREE", "/TREE/SUB", "/EMPTY", "/HIDDEN"}) mkdir((root + d).c_str(), 0755);
        // The leading dot is what makes the file hidden on the host. It is created empty; the row
        // needs only its name.
        FILE* f = std::fopen((root + "/HIDDEN/.secret").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // The defaults come first: they would overwrite the mode, the pattern and the other fields
        // set below.
        settings_defaults(settings);
        settings.mode = RUN_SEND;
        settings.auto_start = 1;
        std::strcpy(settings.source_dir, c.source_dir);
        std::strcpy(settings.pattern, c.pattern);
        settings.copy_subdirs = c.copy_subdirs;
        win_init();
        screen_at_question.clear();
        // The hook is in place only around send_mode. Taking it out afterwards keeps it from
        // typing Return into a later test.
        test_keys_on_idle(answer_return);
        send_mode(settings);
        test_keys_on_idle(nullptr);
        // When no question was seen the kept screen is empty, so this check and the next fail. The
        // third would pass on an empty screen and means something only together with them.
        EXPECT_NE(screen_at_question.find(c.note), std::string::npos) << c.pattern << "\n" << screen_at_question;
        EXPECT_NE(screen_at_question.find("Type <Return>"), std::string::npos) << c.pattern;
        EXPECT_EQ(screen_at_question.find("Zoek naar verbinding"), std::string::npos) << c.pattern;
    }
}

TEST(Sender, NothingSentStaysUntilAKeyTypedAfterIt) {
    // Keys typed ahead for a question that does not come (Return, "n",
    // the blank) are not taken as the answer: the message waits.
    test_platform_reset();
    // The drive is left empty, so nothing on it can match the pattern set below.
    test_scratch_drive('C');
    settings_defaults(settings);
    settings.mode = RUN_SEND;
    settings.auto_start = 1;
    std::strcpy(settings.pattern, "NOPE.TXT");
    win_init();
    screen_at_question.clear();
    // These keys are queued before the send starts. If one of them were taken as the answer, the
    // message would be gone before answer_return could see it, and the kept screen would stay
    // empty.
    test_keys_type({KEY_RETURN, 'n', ' '});
    test_keys_on_idle(answer_return);
    send_mode(settings);
    test_keys_on_idle(nullptr);
    EXPECT_NE(screen_at_question.find("Niets verzonden: geen files gevonden"), std::string::npos)
        << screen_at_question;
    // Nothing may be left over: neither the three keys typed ahead nor the Return that the hook
    // added.
    EXPECT_EQ(test_keys_pending(), 0);
}

// The key given once the directory question is on the screen (0: none).
uint16_t directory_answer = 0;
// Gives its key once. Setting the answer back to 0 after typing keeps a second call, with the
// question still on the screen, from queueing the same key again for some later question.
void answer_directory_question() {
    if (directory_answer != 0 && test_screen_text().find("aan te maken?") != std::string::npos) {
        test_keys_type({directory_answer});
        directory_answer = 0;
    }
}

// The sending side calls check_remote_dir directly and then asks the receiver whether the
// directory is there. Both numbers come back in one string, so a row checks the decision and its
// effect on the other drive together.
TEST(Sender, TheDirectoryQuestionMakesTheDirectorySkipsItOrEndsTheSend) {
    // A receiver whose drive lacks the directory: "j" makes it, "n" goes on
    // without it, Esc ends the send; without the question it is made.
    struct Case {
        int16_t confirm;
        uint16_t key;
        int16_t decision;
        // The value request_dir_exists returns afterwards: 0 when the directory is there,
        // ERR_NOT_FOUND when it is not.
        int16_t exists_after;
    };
    // The rows for "n" and Esc leave the same drive behind and differ only in the decision. The
    // rows for "j" and for no question agree in both results and differ only in how they get
    // there.
    const Case cases[] = {{1, 'j', DECIDE_CONTINUE, 0},
                          {1, 'n', DECIDE_CONTINUE, ERR_NOT_FOUND},
                          {1, KEY_ESC, DECIDE_ABORT, ERR_NOT_FOUND},
                          {0, 0, DECIDE_CONTINUE, 0}};
    // The receiver's drive, made here so that the test can remove it.
    std::string drive = (std::filesystem::temp_directory_path() / "kopel-sender-test.XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the writable buffer of the
    // string.
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    // Built after mkdtemp on purpose: receiver_on copies the path, and an earlier copy would still
    // hold the X's.
    const CableSide receiver = receiver_on('C', drive);
    for (const Case& c : cases) {
        // The first row makes the directory, and the next expects it to be missing. Removing a
        // path that does not exist is no error, so the first pass needs no special case.
        std::filesystem::remove_all(drive + "/NEWDIR");
        auto r = run_pair({0x378,
                           [c] {
                               open_window(2, 10, 76, 13, " Zenden ");
                               TransferSettings s;
                               settings_defaults(s);
                               std::strcpy(s.target_dir, "C:\\");
                               s.confirm_dirs = c.confirm;
                               // The answer has to be set before the hook goes in and the question
                               // is asked, as the hook does nothing while it is 0.
                               directory_answer = c.key;
                               test_keys_on_idle(answer_directory_question);
                               // The decision gets a statement of its own because the question to
                               // the receiver below must come after it; within one sum of strings
                               // that order would be less plain to see.
                               const int16_t decision = check_remote_dir(s, "NEWDIR");
                               return std::to_string(decision) + " " +
                                      std::to_string(request_dir_exists("C:\\NEWDIR"));
                           },
                           false, true},
                          receiver);
        // For the row with "j" the expected text is the number of DECIDE_CONTINUE, a blank and 0.
        EXPECT_EQ(r.a, std::to_string(c.decision) + " " + std::to_string(c.exists_after))
            << "confirm " << c.confirm << ", key " << c.key;
        // Text here would be "no drive", the one thing receiver_on can return.
        EXPECT_EQ(r.b, "") << "the receiver";
    }
    std::filesystem::remove_all(drive);
}

// Hidden files and system files go only when the settings ask for them; a
// plain file always.  The receiver's drive shows what arrived.
TEST(Sender, HiddenAndSystemFilesGoOnlyWhenAskedFor) {
    std::string drive = (std::filesystem::temp_directory_path() / "kopel-sender-hidden.XXXXXX").string();
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    const CableSide receiver = receiver_on('D', drive);
    for (int16_t copy_hidden : {0, 1}) {
        SCOPED_TRACE(copy_hidden);
        // Only the contents go, not the directory itself, since the receiver mounts the same path
        // again in the second round. Without this a file from one round could count as arrived in
        // the next.
        for (const auto& e : std::filesystem::directory_iterator(drive)) std::filesystem::remove_all(e.path());
        auto r = run_pair({0x378,
                           [copy_hidden] {
                               std::string root = test_scratch_drive('C');
                               for (const char* name : {"/PLAIN.TXT", "/HIDDEN.TXT", "/BOOT.SYS"}) {
                                   // Empty files are enough, as the test looks only at which names
                                   // arrive.
                                   FILE* f = std::fopen((root + name).c_str(), "w");
                                   // The ASSERT macros of GoogleTest return without a value and
                                   // cannot be used in a function that returns a string. A failed
                                   // set-up is therefore returned as text, which the check after
                                   // run_pair then reports.
                                   if (!f) return std::string("no file");
                                   std::fclose(f);
                               }
                               // A hidden file, and a system file that is not hidden.
                               if (dos_set_attributes("C:\\HIDDEN.TXT", DOS_ATTR_HIDDEN).value != 0 ||
                                   dos_set_attributes("C:\\BOOT.SYS", DOS_ATTR_SYSTEM).value != 0)
                                   return std::string("no attributes");
                               // Reads the attributes back before relying on them. The search lets
                               // both kinds through, and the result must have the system bit set
                               // and the hidden bit clear; otherwise BOOT.SYS would not test the
                               // system case by itself.
                               FindRecord record;
                               if (find_first(&record, "C:\\BOOT.SYS", DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM).value != 0 ||
                                   (record.attrib & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM)) != DOS_ATTR_SYSTEM)
                                   return std::string("skip: this file system keeps no DOS attributes");
                               TransferSettings s;
                               settings_defaults(s);
                               s.mode = RUN_SEND;
                               s.auto_start = 1;
                               std::strcpy(s.source_dir, "C:\\");
                               std::strcpy(s.pattern, "*.*");
                               std::strcpy(s.target_dir, "D:\\");
                               s.copy_hidden = copy_hidden;
                               send_mode(s);
                               // This says only that send_mode came back. What was really sent is
                               // judged from the receiver's drive.
                               return std::string("sent");
                           },
                           false},
                          receiver);
        // rfind with start 0 can match only at the beginning, so this tests for the prefix
        // "skip:". It has to come before the check for "sent", which would turn the skip into a
        // failure.
        if (r.a.rfind("skip:", 0) == 0) GTEST_SKIP() << r.a;
        ASSERT_EQ(r.a, "sent");
        // The names are tried in a fixed order, so the joined string does not depend on the order
        // in which the files were sent or are listed.
        std::string arrived;
        for (const char* name : {"PLAIN.TXT", "HIDDEN.TXT", "BOOT.SYS"})
            if (std::filesystem::exists(drive + "/" + name)) arrived += std::string(arrived.empty() ? "" : " ") + name;
        EXPECT_EQ(arrived, copy_hidden ? "PLAIN.TXT HIDDEN.TXT BOOT.SYS" : "PLAIN.TXT");
    }
    std::filesystem::remove_all(drive);
}

// What the sender told: the files sent and left out, in order.
std::string told;
// The events are appended to one string, so comparing it checks the order as well as the names.
// The second name and the number are left out of it.
void tell_sent(const char* source, const char*, uint32_t) { told += std::string("sent ") + source + "; "; }
void tell_skipped(const char* path, const char* reason) {
    told += std::string("skipped ") + path + " (" + reason + "); ";
}

// With skip_existing the sender asks first, and a file that the receiver
// has is left out: its copy there stays as it was, the rest goes.
TEST(Sender, AFileTheReceiverHasIsLeftOutWhenAskedTo) {
    std::string drive = (std::filesystem::temp_directory_path() / "kopel-sender-skip.XXXXXX").string();
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    const CableSide receiver = receiver_on('D', drive);
    struct Case {
        int16_t skip_existing;
        const char* told;
    };
    // The second row runs with the same files on the receiver, so the setting alone makes the
    // difference between two skipped files and four sent.
    const Case cases[] = {
        {1, "sent C:\\A.TXT; skipped C:\\B.TXT (the receiver has it already); skipped C:\\SUB\\C.TXT (the "
            "receiver has it already); sent C:\\SUB\\D.TXT; "},
        {0, "sent C:\\A.TXT; sent C:\\B.TXT; sent C:\\SUB\\C.TXT; sent C:\\SUB\\D.TXT; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip_existing);
        // Puts the receiver back to the same start for each row: A.TXT and SUB\D.TXT missing,
        // B.TXT and SUB\C.TXT present with the old text. B.TXT needs no removal, because opening
        // it with "w" empties it.
        std::filesystem::remove_all(drive + "/SUB");
        std::filesystem::remove(drive + "/A.TXT");
        std::filesystem::create_directory(drive + "/SUB");
        for (const char* name : {"/B.TXT", "/SUB/C.TXT"}) {
            FILE* f = std::fopen((drive + name).c_str(), "w");
            ASSERT_NE(f, nullptr);
            // "old" and "new" have the same length, so only the contents tell whether a file was
            // replaced, not its size.
            std::fputs("old", f);
            std::fclose(f);
        }
        auto r = run_pair({0x378,
                           [c] {
                               std::string root = test_scratch_drive('C');
                               mkdir((root + "/SUB").c_str(), 0755);
                               for (const char* name : {"/A.TXT", "/B.TXT", "/SUB/C.TXT", "/SUB/D.TXT"}) {
                                   FILE* f = std::fopen((root + name).c_str(), "w");
                                   if (!f) return std::string("no file");
                                   std::fputs("new", f);
                                   std::fclose(f);
                               }
                               // Starts from the screen events and replaces two of them, so the
                               // others stay as they are in normal use.
                               TransferEvents events = transfer_screen_events();
                               events.file_sent = tell_sent;
                               events.skipped = tell_skipped;
                               transfer_events_install(&events);
                               TransferSettings s;
                               settings_defaults(s);
                               s.mode = RUN_SEND;
                               s.auto_start = 1;
                               std::strcpy(s.source_dir, "C:\\");
                               std::strcpy(s.pattern, "*.*");
                               std::strcpy(s.target_dir, "D:\\");
                               s.copy_subdirs = 1;
                               s.skip_existing = c.skip_existing;
                               told.clear();
                               send_mode(s);
                               // Taken out again before the local events structure goes out of
                               // scope.
                               transfer_events_install(nullptr);
                               return told;
                           },
                           false},
                          receiver);
        EXPECT_EQ(r.a, c.told);
        for (const char* name : {"/A.TXT", "/B.TXT", "/SUB/C.TXT", "/SUB/D.TXT"}) {
            // A file that is missing reads as empty text, which is neither "old" nor "new", so
            // this also proves that each file is there.
            std::ifstream in(drive + name);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // With skip_existing 1, B.TXT and SUB\C.TXT must still read "old" and the other two
            // "new"; with 0 all four read "new".
            bool kept = c.skip_existing && (std::string(name) == "/B.TXT" || std::string(name) == "/SUB/C.TXT");
            EXPECT_EQ(text, kept ? "old" : "new") << name;
        }
    }
    std::filesystem::remove_all(drive);
}

std::string log_lines;
// The line end added here lets the tests match whole lines and count the lines that begin with a
// given word.
void keep_log_line(const char* line) { log_lines += std::string(line) + "\n"; }

// A receiver whose disk is full answers the open request so: an unattended
// send ends there, with the status of a full disk, and sends nothing more.
TEST(Sender, AFullReceivingDiskEndsABatchSendWithItsOwnStatus) {
    // A receiver made by hand from get_request and send_reply, with no drive behind it. It agrees
    // to every request it answers except the opening of a file, so that is the only place where
    // the send can meet the full disk.
    const CableSide full_receiver = {0x378,
                                     [] {
                                         std::string asked;
                                         for (;;) {
                                             uint16_t type = 0, length = 0;
                                             uint8_t block[DATA_BLOCK_SIZE];
                                             // A request that did not come through is dropped and
                                             // the wait starts again, so type and length are used
                                             // only after a good one.
                                             if (get_request(&type, block, &length) != 0) continue;
                                             asked += std::to_string(type);
                                             // File data and the quit message get no reply here;
                                             // the loop goes straight on to the next request.
                                             if (type == MSG_FILE_DATA || type == MSG_QUIT) continue;
                                             send_reply(type == MSG_OPEN_FILE ? ERR_DISK_FULL : 0);
                                         }
                                         return asked;
                                     },
                                     true};
    auto r = run_pair({0x378,
                       [] {
                           std::string root = test_scratch_drive('C');
                           for (const char* name : {"/A.TXT", "/B.TXT"}) {
                               FILE* f = std::fopen((root + name).c_str(), "w");
                               if (!f) return std::string("no file");
                               std::fputs("inhoud", f);
                               std::fclose(f);
                           }
                           TransferSettings s;
                           settings_defaults(s);
                           s.mode = RUN_SEND;
                           s.auto_start = 1;
                           std::strcpy(s.source_dir, "C:\\");
                           std::strcpy(s.pattern, "*.*");
                           std::strcpy(s.target_dir, "C:\\DOEL");
                           // The order matters: the sink is in place before the batch begins, so
                           // that its lines are kept from the start, and the status is taken from
                           // batch_finish before batch_reset clears the batch.
                           log_lines.clear();
                           batch_output_set_sink(keep_log_line);
                           batch_begin(BatchOptions{}, RUN_SEND);
                           send_mode(s);
                           const int status = batch_finish();
                           batch_output_set_sink(nullptr);
                           batch_reset();
                           // The status stands on the first line and the log follows, so one
                           // string carries both back to the test.
                           return std::to_string(status) + "\n" + log_lines;
                       },
                       false},
                      full_receiver);
    // Two characters are compared, the status and the line end, so this works only for a status of
    // one digit.
    EXPECT_EQ(r.a.substr(0, 2), std::to_string(BATCH_EXIT_DISK_FULL) + "\n") << r.a;
    // The name before ".TXT" is left open, so the check does not depend on which of the two files
    // comes first.
    EXPECT_NE(r.a.find(".TXT\tthe receiving disk is full or has no such drive\t"), std::string::npos) << r.a;
    // The walk's first file meets the full disk; the other is not tried.
    size_t files = 0;
    // Counts every ".TXT" in the log. One match means that one file was named, and named once.
    for (size_t at = r.a.find(".TXT"); at != std::string::npos; at = r.a.find(".TXT", at + 1)) ++files;
    EXPECT_EQ(files, 1u) << r.a;
    EXPECT_EQ(r.a.find("SENT"), std::string::npos) << r.a;
}

// Links are followed, but each directory is entered once: a link back up
// the tree and a second way into a directory already sent are skipped,
// each with a line; so is every entry that is no file or directory.
TEST(Sender, EachDirectoryIsSentOnceAndEveryEntryNotSentIsTold) {
    std::string drive = (std::filesystem::temp_directory_path() / "kopel-sender-links.XXXXXX").string();
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    auto r = run_pair({0x378,
                       [] {
                           std::string root = test_scratch_drive('C');
                           for (const char* d : {"/T", "/T/docs", "/T/docs/x", "/T/a"}) mkdir((root + d).c_str(), 0755);
                           for (const char* f : {"/T/docs/x/f.txt", "/T/plain.txt"}) {
                               FILE* out = std::fopen((root + f).c_str(), "w");
                               if (!out) return std::string("no file");
                               std::fputs("inhoud", out);
                               std::fclose(out);
                           }
                           // A relative link is resolved from the directory that holds it: ".." in
                           // T\a leads back to T, and "docs" in T leads to T\docs. "nowhere" has
                           // no target, "/" lies outside the scratch drive, and the pipe is
                           // neither a file nor a directory.
                           if (symlink("..", (root + "/T/a/up").c_str()) != 0 ||
                               symlink("docs", (root + "/T/Documents").c_str()) != 0 ||
                               symlink("nowhere", (root + "/T/dangling").c_str()) != 0 ||
                               symlink("/", (root + "/T/out").c_str()) != 0 ||
                               mkfifo((root + "/T/fifo").c_str(), 0644) != 0)
                               return std::string("no links");
                           TransferSettings s;
                           settings_defaults(s);
                           s.mode = RUN_SEND;
                           s.auto_start = 1;
                           s.copy_subdirs = 1;
                           std::strcpy(s.source_dir, "C:\\T");
                           std::strcpy(s.pattern, "*.*");
                           std::strcpy(s.target_dir, "D:\\");
                           log_lines.clear();
                           batch_output_set_sink(keep_log_line);
                           batch_begin(BatchOptions{}, RUN_SEND);
                           send_mode(s);
                           const int status = batch_finish();
                           batch_output_set_sink(nullptr);
                           batch_reset();
                           return std::to_string(status) + "\n" + log_lines;
                       },
                       false},
                      receiver_on('D', drive));
    // Skipped entries do not count as a failure: the status is 0 although five lines report
    // something not sent.
    EXPECT_EQ(r.a.substr(0, 2), "0\n") << r.a;
    // Host names in byte order: "Documents" (DOCUME~1) comes before "docs".
    for (const char* line : {"SKIPPED\tC:\\T\\A\\UP\ta link back to a directory that holds it: it would never end",
                             "SKIPPED\tC:\\T\\DOCS\ta directory already sent, reached again through a link",
                             "SKIPPED\tC:\\T\\dangling\ta link that leads nowhere",
                             "SKIPPED\tC:\\T\\fifo\ta named pipe",
                             "SKIPPED\tC:\\T\\out\ta link that leads out of the drive"})
        EXPECT_NE(r.a.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.a;
    // The lines above were looked for one by one; the counts make sure that there are no others.
    // The two files sent are plain.txt and the f.txt that is reached through Documents.
    size_t skipped = 0, sent = 0;
    for (size_t at = r.a.find("SKIPPED"); at != std::string::npos; at = r.a.find("SKIPPED", at + 1)) ++skipped;
    // The line end in front ties the match to the start of a line. The first log line has one too,
    // because the status line comes before it.
    for (size_t at = r.a.find("\nSENT"); at != std::string::npos; at = r.a.find("\nSENT", at + 1)) ++sent;
    EXPECT_EQ(skipped, 5u) << r.a;
    EXPECT_EQ(sent, 2u) << r.a;
    // "D" sorts before "d", so the link is entered first and its contents arrive under its short
    // name. The real directory then counts as the repeat and is not made on the receiver.
    EXPECT_TRUE(std::filesystem::exists(drive + "/DOCUME~1/X/F.TXT"));
    EXPECT_FALSE(std::filesystem::exists(drive + "/DOCS"));
    EXPECT_FALSE(std::filesystem::exists(drive + "/A/UP"));
    std::filesystem::remove_all(drive);
}

// The progress line counts every block once it has gone: after the last
// one it shows the whole file, for a file of whole blocks and one with a
// short last block.
TEST(Sender, TheProgressLineShowsEveryByteSentOnceItHasGone) {
    std::string drive = (std::filesystem::temp_directory_path() / "kopel-sender-progress.XXXXXX").string();
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    // The second size ends in a block of 100 bytes. A count that went up by a full block each time
    // would be right for the first size and too high for this one.
    for (size_t size : {size_t{3 * DATA_BLOCK_SIZE}, size_t{2 * DATA_BLOCK_SIZE + 100}}) {
        SCOPED_TRACE(size);
        auto r = run_pair({0x378,
                           [size] {
                               std::string root = test_scratch_drive('C');
                               FILE* f = std::fopen((root + "/A.TXT").c_str(), "w");
                               if (!f) return std::string("no file");
                               const std::string content(size, 'p');
                               std::fwrite(content.data(), 1, content.size(), f);
                               std::fclose(f);
                               open_window(2, 10, 76, 13, " Zenden ");
                               TransferSettings s;
                               settings_defaults(s);
                               std::strcpy(s.source_dir, "C:\\");
                               std::strcpy(s.pattern, "*.*");
                               std::strcpy(s.target_dir, "D:\\");
                               // send_file is called without the walk of send_mode, so the record
                               // of the file has to be looked up here.
                               FindRecord record;
                               if (find_first(&record, "C:\\A.TXT", 0).value != 0) return std::string("no record");
                               const int16_t result = send_file(s, "A.TXT", record);
                               // The line is read right after send_file returns, while the window
                               // still shows the count as the last block left it.
                               return std::to_string(result) + " " + screen_text(4, 14, 16);
                           },
                           false},
                          receiver_on('D', drive));
        // The leading 1 is the result of send_file; the rest is the progress text with the full
        // size of the file.
        EXPECT_EQ(r.a, "1 #Bytes = " + std::to_string(size));
    }
    std::filesystem::remove_all(drive);
}

// A source directory that cannot be read (its permission taken away in
// the middle of a send): a failure with the host's reason, the rest sent,
// and the batch status of a source not sent whole.
namespace unreadable {
// A copy of the calls as they were before the test put its own in. The replacements pass every
// other path on to it.
DosHostCalls real{};
// Looks for the name anywhere in the path, so the directory itself and whatever is opened below it
// by a longer path are both refused.
bool named(const char* path) { return std::strstr(path, "ZSUB") != nullptr; }
// Fails the way the system call does, with -1 and the reason in errno; the message expected in the
// log ends in the text for EACCES. openat below refuses the same paths, so the directory cannot be
// opened through the one call when the other refuses.
long openat2(int at, const char* path, const struct open_how* how, size_t size) {
    if (named(path)) {
        errno = EACCES;
        return -1;
    }
    return real.openat2(at, path, how, size);
}
int openat(int at, const char* path, int flags, mode_t mode) {
    if (named(path)) {
        errno = EACCES;
        return -1;
    }
    return real.openat(at, path, flags, mode);
}
}  // namespace unreadable

TEST(Sender, ASourceDirectoryThatCannotBeReadIsAFailureNotAnEmptyOne) {
    std::string drive = (std::filesystem::temp_directory_path() / "kopel-sender-unreadable.XXXXXX").string();
    ASSERT_NE(mkdtemp(drive.data()), nullptr);
    auto r = run_pair({0x378,
                       [] {
                           std::string root = test_scratch_drive('C');
                           // The directory is made with normal permissions and filled with a file.
                           // The refusal comes from the replaced calls alone, so it also works for
                           // a user whom permissions do not stop.
                           for (const char* d : {"/T", "/T/ZSUB"}) mkdir((root + d).c_str(), 0755);
                           for (const char* f : {"/T/A.TXT", "/T/ZSUB/F.TXT"}) {
                               FILE* out = std::fopen((root + f).c_str(), "w");
                               if (!out) return std::string("no file");
                               std::fputs("inhoud", out);
                               std::fclose(out);
                           }
                           TransferSettings s;
                           settings_defaults(s);
                           s.mode = RUN_SEND;
                           s.auto_start = 1;
                           s.copy_subdirs = 1;
                           std::strcpy(s.source_dir, "C:\\T");
                           std::strcpy(s.pattern, "*.*");
                           std::strcpy(s.target_dir, "D:\\");
                           log_lines.clear();
                           batch_output_set_sink(keep_log_line);
                           batch_begin(BatchOptions{}, RUN_SEND);
                           // The copy must be taken before the two entries are replaced; taken
                           // later, it would hold the replacements, and they would call themselves
                           // without end. All of this waits until the files exist and the batch
                           // has begun, so that only the send meets the refusal.
                           unreadable::real = dos_host_calls();
                           dos_host_calls().openat2 = unreadable::openat2;
                           dos_host_calls().openat = unreadable::openat;
                           send_mode(s);
                           // The real calls come back as soon as the send is over, before the
                           // batch is closed and the drive is used again.
                           dos_host_calls_restore();
                           const int status = batch_finish();
                           batch_output_set_sink(nullptr);
                           batch_reset();
                           return std::to_string(status) + "\n" + log_lines;
                       },
                       false},
                      receiver_on('D', drive));
    EXPECT_EQ(r.a.substr(0, 2), std::to_string(BATCH_EXIT_SOURCE_FAULT) + "\n") << r.a;
    // The line names the directory, not the file inside it, as the sender could not learn what the
    // directory holds.
    EXPECT_NE(r.a.find("FAILED\tC:\\T\\ZSUB\tcannot read the source directory, its entries not sent "
                       "(look-up of the path: Permission denied)\t"),
              std::string::npos)
        << r.a;
    // A.TXT lies beside the refused directory and must still go: it is checked in the log here and
    // on the receiver's drive below.
    EXPECT_NE(r.a.find("SENT\tC:\\T\\A.TXT\t"), std::string::npos) << r.a;
    EXPECT_TRUE(std::filesystem::exists(drive + "/A.TXT"));
    std::filesystem::remove_all(drive);
}

}  // namespace
