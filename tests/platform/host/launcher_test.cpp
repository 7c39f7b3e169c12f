/*
 * Checks how the launcher turns a command line into a configuration and the program's own
 * arguments. Parsing comes first: it takes out the launcher's options and leaves the rest in
 * config.args. The path conversion then rewrites such a list in place and may mount a host
 * directory as a further DOS drive. The path tests therefore build a small host tree, mount C:
 * before converting and unmount the drives afterwards. The last test runs in a forked child,
 * because it closes the standard descriptors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/launcher.h"

namespace {

struct Parsed {
    int status;
    LaunchConfig config;
};

// Takes the arguments by value because argv needs writable characters, and the strings must
// outlive the call that reads them. Both output streams are captured and dropped, so usage and
// error texts stay out of the test log; a test that needs the text calls launcher_parse itself.
Parsed parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string name = "kopel";
    argv.push_back(name.data());
    for (auto& a : args) argv.push_back(a.data());
    Parsed p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = launcher_parse(static_cast<int>(argv.size()), argv.data(), p.config);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return p;
}

TEST(Launcher, ProgramArgumentsPassUntouched) {
    // The "--" ends the launcher's options and is itself removed. That is why --headless takes
    // effect, while --cable=x after it reaches the program and the cable name keeps its default.
    Parsed p = parse({"/Z", "-S", "EEN_DIR\\", "--headless", "--", "--cable=x", "/O"});
    ASSERT_EQ(p.status, LAUNCH_GO_ON);
    EXPECT_TRUE(p.config.headless);
    EXPECT_EQ(p.config.cable_name, "kopel");
    const std::vector<std::string> expected = {"kopel", "/Z", "-S", "EEN_DIR\\", "--cable=x", "/O"};
    EXPECT_EQ(p.config.args, expected);
}

TEST(Launcher, Options) {
    // Port addresses are read as hexadecimal without a prefix, so 3bc gives 0x3BC, and the drive
    // letter is stored in upper case. In --parport the part before the second equals sign is the
    // address and the rest is the device.
    Parsed p = parse({"--cable=lab", "--cable-port=3bc", "--cable-noise=0.01", "--drive=d:/tmp",
                      "--parport=278=/dev/parport1", "--parport=/dev/parport0"});
    ASSERT_EQ(p.status, LAUNCH_GO_ON);
    EXPECT_EQ(p.config.cable_name, "lab");
    EXPECT_EQ(p.config.cable_port, 0x3BCu);
    EXPECT_DOUBLE_EQ(p.config.cable_noise, 0.01);
    ASSERT_EQ(p.config.drives.size(), 1u);
    EXPECT_EQ(p.config.drives[0].letter, 'D');
    EXPECT_EQ(p.config.drives[0].host_dir, "/tmp");
    ASSERT_EQ(p.config.parports.size(), 2u);
    EXPECT_EQ(p.config.parports[0].address, 0x278u);
    EXPECT_EQ(p.config.parports[0].device, "/dev/parport1");
    // A device alone: the address is the one the kernel gives the port.
    EXPECT_EQ(p.config.parports[1].address, 0u);
    EXPECT_EQ(p.config.parports[1].device, "/dev/parport0");
}

// The long forms stand for the program's own switches, in their places
// among its arguments; the switches themselves pass as they are.
TEST(Launcher, LongOptionsJoinTheProgramsArgumentsAsItsSwitches) {
    // --wait and --dry-run end up in the configuration and leave nothing in the argument list. The
    // other long forms are replaced where they stand, so /S still comes before docs/ and /HI
    // before doel/.
    Parsed p = parse({"--send", "--subdirs", "docs/", "--hidden", "doel/", "--confirm", "--wait=30", "--dry-run",
                      "/W:2"});
    ASSERT_EQ(p.status, LAUNCH_GO_ON);
    const std::vector<std::string> expected = {"kopel", "/Z", "/S", "docs/", "/HI", "doel/", "/B", "/W:2"};
    EXPECT_EQ(p.config.args, expected);
    EXPECT_EQ(p.config.wait_seconds, 30);
    EXPECT_TRUE(p.config.dry_run);
    EXPECT_EQ(parse({"--receive"}).config.args, (std::vector<std::string>{"kopel", "/O"}));
    EXPECT_EQ(parse({"--cable-test"}).config.args, (std::vector<std::string>{"kopel", "/T"}));
    // The wait runs from 1 to 1800 seconds in plain digits: 0 and 1801 lie just outside, and even
    // +5 is refused for its sign. A switch without a value rejects one, as in --send=1, and a
    // shortened name such as --subdir does not match --subdirs.
    for (const char* bad : {"--wait=0", "--wait=1801", "--wait=abc", "--wait=", "--wait=-5", "--wait=+5", "--wait",
                            "--send=1", "--subdir"})
        EXPECT_EQ(parse({bad}).status, LAUNCH_FAILED) << bad;
    EXPECT_EQ(parse({"--wait=1800"}).config.wait_seconds, 1800);
}

TEST(Launcher, HelpAndVersionExitZero) {
    EXPECT_EQ(parse({"--help"}).status, LAUNCH_DONE);
    EXPECT_EQ(parse({"--version"}).status, LAUNCH_DONE);
    EXPECT_EQ(launcher_exit_status(LAUNCH_DONE), 0);
    testing::internal::CaptureStdout();
    std::vector<std::string> args = {"kopel", "--version"};
    std::vector<char*> argv = {args[0].data(), args[1].data()};
    LaunchConfig c;
    launcher_parse(2, argv.data(), c);
    // The version of the project, as the build gives it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KOPEL " KOPEL_PROJECT_VERSION "\n");
}

// The usage is read in an 80-column terminal: no line may wrap there.
TEST(Launcher, HelpFitsAnEightyColumnTerminal) {
    testing::internal::CaptureStdout();
    std::vector<std::string> args = {"kopel", "--help"};
    std::vector<char*> argv = {args[0].data(), args[1].data()};
    LaunchConfig c;
    launcher_parse(2, argv.data(), c);
    std::string text = testing::internal::GetCapturedStdout();
    size_t start = 0, number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends where the text ends; start then moves past the end
        // and the loop stops.
        if (end == std::string::npos) end = text.size();
        // The length leaves out the newline. The limit is 79 and not 80, so the last column stays
        // free.
        EXPECT_LE(end - start, 79u) << "line " << number << ": " << text.substr(start, end - start);
        start = end + 1;
        ++number;
    }
    // The counter starts at 1 and goes up after each line, so a value above 60 means at least 60
    // lines. Without this check an empty text would pass, as the loop would never run.
    EXPECT_GT(number, 60u) << "the whole usage";
}

TEST(Launcher, BadOptionsExitTwo) {
    // Some of these differ from a valid option in one detail: --parport=378 has an address but no
    // device, --parport=378= an empty device, and --headlessx shows that a known name must match
    // to its end.
    const char* bad[] = {"--bogus",          "--drive=",          "--drive=1:/tmp",
                         "--drive=Q:/no/such/dir/x", "--cable-port=400", "--cable-noise=2",
                         "--cable-noise=abc", "--parport=378",    "--parport=999=/dev/parport0", "--parport=", "--parport=378=",
                         "--cable=",         "--cable=a/b",       "--headlessx"};
    for (const char* arg : bad) EXPECT_EQ(parse({arg}).status, LAUNCH_FAILED) << arg;
    EXPECT_EQ(launcher_exit_status(LAUNCH_FAILED), 2);
}

TEST(Launcher, BadOptionMessageNamesIt) {
    std::vector<std::string> args = {"kopel", "--frobnicate"};
    std::vector<char*> argv = {args[0].data(), args[1].data()};
    LaunchConfig c;
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_parse(2, argv.data(), c), LAUNCH_FAILED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("--frobnicate"), std::string::npos);
    // One newline means that the error is a single line, without the usage text after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace

// The program's path arguments as the launcher hands them on, on a small
// host tree: the current directory mounted as C:, a home directory and a
// directory beside them outside every drive.
class LauncherPaths : public ::testing::Test {
protected:
    std::string base, saved_cwd, saved_home;
    void SetUp() override {
        char tmpl[] = "/tmp/kopel-launch-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        // Parents stand before their children because mkdir creates one level at a time.
        for (const char* d : {"/work", "/work/docs", "/work/docs/sub", "/home", "/home/post", "/beside"})
            ASSERT_EQ(mkdir((base + d).c_str(), 0755), 0);
        char cwd[4096];
        saved_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
        const char* home = std::getenv("HOME");
        saved_home = home ? home : "";
        setenv("HOME", (base + "/home").c_str(), 1);
        ASSERT_EQ(chdir((base + "/work").c_str()), 0);
    }
    void TearDown() override {
        dos_unmount_all();
        // The process leaves the tree before it is removed; otherwise later tests would run in a
        // directory that no longer exists.
        if (chdir(saved_cwd.c_str()) != 0) ADD_FAILURE();
        setenv("HOME", saved_home.c_str(), 1);
        std::filesystem::remove_all(base);
    }
};

// The first path is the source: it is turned into a full DOS path, and if it lies outside the
// mounted drives, its directory is mounted under a new letter. The second is the target, in which
// only the slashes are turned, as it names a place on the other computer. Host forms such as an
// absolute path or "~" are refused there.
TEST_F(LauncherPaths, SourceIsConvertedHereTheTargetIsLeftToTheReceiver) {
    struct Case {
        std::vector<std::string> args;   // after the program's name
        int status;                      // LAUNCH_GO_ON or LAUNCH_FAILED
        std::vector<std::string> expected;
        char mounted;                    // a drive that the conversion mounted, or 0
    };
    std::string long_target(80, 'x');
    constexpr int GO_ON = LAUNCH_GO_ON, FAILED = LAUNCH_FAILED;
    // BASE stands for the temporary directory and is filled in by the loop below. For example,
    // ~/post/brief.txt lies outside C:, so the post directory becomes D: and the argument
    // D:\brief.txt. With ../nosuch/x.txt there is no directory to mount, and the conversion fails.
    const Case cases[] = {
        // Sources: relative, absolute, "~", outside every drive.
        {{"/Z", "docs/", "A:"}, GO_ON, {"/Z", "C:\\docs\\", "A:"}, 0},
        {{"/Z", "docs/sub/brief.txt"}, GO_ON, {"/Z", "C:\\docs\\sub\\brief.txt"}, 0},
        {{"/Z", "BASE/work/docs/"}, GO_ON, {"/Z", "C:\\docs\\"}, 0},
        {{"/Z", "./"}, GO_ON, {"/Z", "C:\\"}, 0},
        {{"/Z", "~/post/"}, GO_ON, {"/Z", "D:\\"}, 'D'},
        {{"/Z", "~/post/brief.txt"}, GO_ON, {"/Z", "D:\\brief.txt"}, 'D'},
        {{"/Z", "~"}, GO_ON, {"/Z", "D:\\"}, 'D'},
        {{"/Z", "../beside/x.txt"}, GO_ON, {"/Z", "D:\\x.txt"}, 'D'},
        {{"/Z", "nosuch/dir/x.txt"}, GO_ON, {"/Z", "C:\\nosuch\\dir\\x.txt"}, 0},   // the send reports it
        {{"/Z", "../nosuch/x.txt"}, FAILED, {}, 0},
        // Targets: never looked up on this computer.
        {{"/Z", "A.TXT", "doel/sub/"}, GO_ON, {"/Z", "A.TXT", "doel\\sub\\"}, 0},
        {{"/Z", "A.TXT", "C:/ONTVANG/"}, GO_ON, {"/Z", "A.TXT", "C:\\ONTVANG\\"}, 0},
        {{"/Z", "A.TXT", "nosuch/here/"}, GO_ON, {"/Z", "A.TXT", "nosuch\\here\\"}, 0},
        {{"/Z", "A.TXT", "BASE/work/docs/"}, FAILED, {}, 0},
        {{"/Z", "A.TXT", "/home/jan/ontvangen/sub/"}, FAILED, {}, 0},
        {{"/Z", "A.TXT", "~/ontvangen/"}, FAILED, {}, 0},
        {{"/Z", "A.TXT", long_target}, FAILED, {}, 0},
        // Options do not count as paths; a mistyped one is the source.
        {{"-S", "/W:3", "docs/", "t/"}, GO_ON, {"-S", "/W:3", "C:\\docs\\", "t\\"}, 0},
        {{"/SUBDIRS", "docs/"}, GO_ON, {"/SUBDIRS", "docs\\"}, 0},
        {{"/QS", "doel/"}, GO_ON, {"/QS", "doel\\"}, 0},
        {{"/Z", "EEN_DIR\\", "\\DOEL\\"}, GO_ON, {"/Z", "EEN_DIR\\", "\\DOEL\\"}, 0},
    };
    for (const Case& c : cases) {
        // C: is mounted afresh because the end of the loop unmounts everything. A D: left over
        // from one case would push the next case's directory to another letter.
        ASSERT_EQ(dos_mount('C', (base + "/work").c_str()).value, 0);
        std::vector<std::string> args = {"kopel"};
        std::string shown;
        for (std::string a : c.args) {
            // On an argument shorter than four characters, such as /Z, compare uses what is there
            // and finds it unequal, so no length check is needed.
            if (a.compare(0, 4, "BASE") == 0) a = base + a.substr(4);
            args.push_back(a);
            shown += a + " ";
        }
        testing::internal::CaptureStderr();
        int status = launcher_convert_args(args);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << shown << err;
        if (c.status == LAUNCH_GO_ON) {
            std::vector<std::string> expected = {"kopel"};
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            // The list is compared only after a success; for a failure the status and the message
            // count.
            EXPECT_EQ(args, expected) << shown;
        } else {
            EXPECT_NE(err.find("kopel: "), std::string::npos) << shown;
        }
        // Checks both ways: the expected letter is mounted and the others from D to Z are not.
        // With 0 no letter matches, so a refused conversion must leave no drive behind either.
        for (char d = 'D'; d <= 'Z'; ++d)
            EXPECT_EQ(dos_drive_host_dir(d) != nullptr, d == c.mounted) << shown << " drive " << d;
        dos_unmount_all();
    }
}

TEST_F(LauncherPaths, AnAbsoluteTargetIsRefusedNamingTheFormsThatWork) {
    ASSERT_EQ(dos_mount('C', (base + "/work").c_str()).value, 0);
    std::vector<std::string> args = {"kopel", "/Z", "A.TXT", "/home/jan/ontvangen/sub/"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_convert_args(args), LAUNCH_FAILED);
    std::string err = testing::internal::GetCapturedStderr();
    // The message must repeat the refused path, say that the target belongs to the receiving
    // computer, and show a relative, a rooted and a full DOS form.
    for (const char* form : {"/home/jan/ontvangen/sub/", "receiving computer", "SUB\\", "\\SUB\\", "C:\\SUB\\"})
        EXPECT_NE(err.find(form), std::string::npos) << form << " in " << err;
}

namespace {

// Closed standard descriptors (kopel 1>&- 2>&-) are opened on /dev/null
// first, so that no file opened later (the cable) takes descriptor 2 and
// receives the log.
TEST(Launcher, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    // The descriptors are closed in a child so that the test process keeps its own output. The
    // child leaves through _exit, which skips the exit handlers and does not write out buffers
    // copied from the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct stat null_st;
        if (stat("/dev/null", &null_st) != 0) _exit(1);
        close(0);
        close(1);
        close(2);
        launcher_fill_standard_fds();
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st;
            // st_rdev identifies the device behind a descriptor, so equality with that of
            // /dev/null shows what was opened. The exit status tells which descriptor failed: 3
            // stands for descriptor 1.
            if (fstat(fd, &st) != 0 || st.st_rdev != null_st.st_rdev) _exit(2 + fd);
        }
        // open returns the lowest free descriptor, so a number above 2 proves that 0, 1 and 2 are
        // all taken.
        int next = open("/dev/null", O_RDONLY);
        _exit(next > 2 ? 0 : 9);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
