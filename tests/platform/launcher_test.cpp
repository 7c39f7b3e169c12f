/*
 * Checks launcher_parse, which sorts a command line into launcher settings and arguments for the
 * program. Its result is -1 when the program should go on; otherwise it is 0 after help or version
 * text and 2 after a bad option. Most tests go through parse(), which hides the printed text; the
 * two that examine that text build their own argv and capture the output themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace {

struct Parsed {
    int status;
    LaunchConfig config;
};

// The argv entries point into name and args, which stay alive until the call is over. Both
// captures are ended after it, so the next test can start its own.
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
    // --headless is taken out and "--" is dropped, while --cable=x behind it passes on as an
    // argument.
    Parsed p = parse({"/Z", "-S", "EEN_DIR\\", "--headless", "--", "--cable=x", "/O"});
    ASSERT_EQ(p.status, -1);
    EXPECT_TRUE(p.config.headless);
    EXPECT_EQ(p.config.cable_name, "kopel");
    const std::vector<std::string> expected = {"kopel", "/Z", "-S", "EEN_DIR\\", "--cable=x", "/O"};
    EXPECT_EQ(p.config.args, expected);
}

TEST(Launcher, Options) {
    // The port numbers are hexadecimal without a prefix, and the lower-case drive letter is stored
    // as 'D'.
    Parsed p = parse({"--cable=lab", "--cable-port=3bc", "--cable-noise=0.01", "--drive=d:/tmp",
                      "--parport=278=/dev/parport1"});
    ASSERT_EQ(p.status, -1);
    EXPECT_EQ(p.config.cable_name, "lab");
    EXPECT_EQ(p.config.cable_port, 0x3BCu);
    EXPECT_DOUBLE_EQ(p.config.cable_noise, 0.01);
    ASSERT_EQ(p.config.drives.size(), 1u);
    EXPECT_EQ(p.config.drives[0].letter, 'D');
    EXPECT_EQ(p.config.drives[0].host_dir, "/tmp");
    ASSERT_EQ(p.config.parports.size(), 1u);
    EXPECT_EQ(p.config.parports[0].address, 0x278u);
    EXPECT_EQ(p.config.parports[0].device, "/dev/parport1");
}

TEST(Launcher, HelpAndVersionExitZero) {
    EXPECT_EQ(parse({"--help"}).status, 0);
    EXPECT_EQ(parse({"--version"}).status, 0);
    testing::internal::CaptureStdout();
    std::vector<std::string> args = {"kopel", "--version"};
    std::vector<char*> argv = {args[0].data(), args[1].data()};
    LaunchConfig c;
    launcher_parse(2, argv.data(), c);
    // The comparison is with the complete output, so any extra line would fail it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "KOPEL 4.10\n");
}

TEST(Launcher, BadOptionsExitTwo) {
    const char* bad[] = {"--bogus",          "--drive=",          "--drive=1:/tmp",
                         "--drive=Q:/no/such/dir/x", "--cable-port=400", "--cable-noise=2",
                         "--cable-noise=abc", "--parport=378",    "--parport=999=/dev/parport0",
                         "--cable=",         "--cable=a/b",       "--headlessx"};
    // The argument is added to the failure text, as the loop would not otherwise show which one
    // was accepted.
    for (const char* arg : bad) EXPECT_EQ(parse({arg}).status, 2) << arg;
}

TEST(Launcher, BadOptionMessageNamesIt) {
    std::vector<std::string> args = {"kopel", "--frobnicate"};
    std::vector<char*> argv = {args[0].data(), args[1].data()};
    LaunchConfig c;
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_parse(2, argv.data(), c), 2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("--frobnicate"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
