// The dry run of a send: every entry the send would take, in its order,
// with sizes, DOS names and host paths, and nothing to send as a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "control/startup.h"
#include "fixture.h"
#include "platform/host/batch_output.h"
#include "platform/dos/dos.h"
#include "transfer/dry_run.h"

namespace {

// The sink takes a bare function without a context argument, so the lines it receives are gathered
// here, outside the fixture.
std::vector<std::string> listed;
void keep(const char* line) { listed.emplace_back(line); }

class DryRunTest : public PlatformTest {
protected:
    std::string root;
    void SetUp() override {
        PlatformTest::SetUp();
        // Expected host paths are built from this string and compared as text, so links and dot
        // parts in the scratch path are resolved first.
        root = std::filesystem::canonical(test_scratch_drive('C')).string();
        std::filesystem::create_directories(root + "/SRC/SUB");
        std::ofstream(root + "/SRC/A.TXT") << "abc";
        std::ofstream(root + "/SRC/long name.txt") << "12345";
        std::ofstream(root + "/SRC/SUB/B.BIN") << std::string(5000, 'b');
        std::ofstream(root + "/SRC/HIDDEN.TXT") << "h";
        // The attribute keeps this file's single byte out of a listing unless /HI is given.
        dos_set_attributes("C:\\SRC\\HIDDEN.TXT", DOS_ATTR_HIDDEN);
        listed.clear();
        batch_output_set_sink(keep);
    }
    void TearDown() override { batch_output_set_sink(nullptr); }
    // Passes the arguments through the real command line parser, with the program name as argv[0],
    // and returns the dry run's status; the printed lines end up in listed.
    int run(const std::vector<std::string>& arguments) {
        std::vector<std::string> args = {"KOPEL", "/Z"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // These pointers lead into the strings of args, so args must not grow or change until
        // parsing is over.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        TransferSettings s;
        settings_from_command_line(static_cast<int>(argv.size()), argv.data(), s);
        return dry_run_send(s);
    }
};

TEST_F(DryRunTest, ListsWhatTheSendWouldTakeInItsOrder) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;   // ROOT stands for the drive's host directory
    };
    // FILE lines give the source before the target, DIR lines the target before the source. The
    // expected order follows the bytes of the host names: "SUB" comes before "long name.txt"
    // because capitals sort before small letters. SUB's own file follows its DIR line at once. The
    // first total is 3 + 5000 + 5 = 5008 bytes. With nothing to send, the status is 5 and the
    // TOTAL line still comes before the message.
    const Case cases[] = {
        {{"/S", "SRC\\", "DOEL\\"},
         0,
         {"FILE\tC:\\SRC\\A.TXT\tDOEL\\A.TXT\t3\tROOT/SRC/A.TXT",
          "DIR\tDOEL\\SUB\tC:\\SRC\\SUB\tROOT/SRC/SUB",
          "FILE\tC:\\SRC\\SUB\\B.BIN\tDOEL\\SUB\\B.BIN\t5000\tROOT/SRC/SUB/B.BIN",
          "FILE\tC:\\SRC\\LONGNA~1.TXT\tDOEL\\LONGNA~1.TXT\t5\tROOT/SRC/long name.txt",
          "TOTAL\tfiles=3\tdirs=1\tbytes=5008"}},
        // Without /S a directory is not entered; with /HI the hidden file goes.
        {{"/HI", "SRC\\*.TXT"},
         0,
         {"FILE\tC:\\SRC\\A.TXT\tA.TXT\t3\tROOT/SRC/A.TXT",
          "FILE\tC:\\SRC\\HIDDEN.TXT\tHIDDEN.TXT\t1\tROOT/SRC/HIDDEN.TXT",
          "FILE\tC:\\SRC\\LONGNA~1.TXT\tLONGNA~1.TXT\t5\tROOT/SRC/long name.txt", "TOTAL\tfiles=3\tdirs=0\tbytes=9"}},
        // A single file under the name the target gives it.
        {{"SRC\\A.TXT", "A:BRIEF.TXT"},
         0,
         {"FILE\tC:\\SRC\\A.TXT\tA:BRIEF.TXT\t3\tROOT/SRC/A.TXT", "TOTAL\tfiles=1\tdirs=0\tbytes=3"}},
        {{"SRC\\HIDDEN.TXT"}, 5, {"TOTAL\tfiles=0\tdirs=0\tbytes=0", "kopel: SRC\\HIDDEN.TXT: nothing to send"}},
        {{"NOSUCH\\"}, 5, {"TOTAL\tfiles=0\tdirs=0\tbytes=0", "kopel: NOSUCH: no such source directory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The sink only appends, so lines of the previous case would otherwise count against this
        // one.
        listed.clear();
        EXPECT_EQ(run(c.args), c.status);
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            size_t at = line.find("ROOT");
            while (at != std::string::npos) {
                line.replace(at, 4, root);
                // The search resumes behind the inserted path; a scratch path that itself contains
                // ROOT would otherwise be replaced without end.
                at = line.find("ROOT", at + root.size());
            }
            expected.push_back(line);
        }
        EXPECT_EQ(listed, expected);
    }
}

// Entries that no send takes are listed as the send logs them: a link
// that leads nowhere and a pipe, in the base and in a directory entered.
TEST_F(DryRunTest, EntriesThatAreNeverSentAreListedAsSkipped) {
    ASSERT_EQ(symlink("nowhere", (root + "/SRC/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/SRC/SUB/fifo").c_str(), 0644), 0);
    EXPECT_EQ(run({"/S", "SRC\\", "DOEL\\"}), 0);
    std::vector<std::string> skipped;
    for (const std::string& line : listed)
        if (line.rfind("SKIPPED", 0) == 0) skipped.push_back(line);
    EXPECT_EQ(skipped, (std::vector<std::string>{"SKIPPED\tC:\\SRC\\dangling\ta link that leads nowhere",
                                                 "SKIPPED\tC:\\SRC\\SUB\\fifo\ta named pipe"}));
}

}  // namespace
