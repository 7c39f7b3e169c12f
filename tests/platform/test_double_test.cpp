#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/test_double.h"

namespace {

namespace fs = std::filesystem;

// A scratch drive goes with the next reset of the process that made it,
// with all it holds (a read-only directory too), but not what a link in
// it leads to, and not at the reset of a forked child.
TEST(TestDouble, ScratchDrivesGoWithTheResetOfTheirMaker) {
    test_platform_reset();
    char outside_name[] = "/tmp/kopel-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside_name), nullptr);
    const std::string outside = outside_name;
    std::ofstream(outside + "/KEEP.TXT") << "keep";

    const std::string root = test_scratch_drive('C');
    ASSERT_EQ(mkdir((root + "/RO").c_str(), 0755), 0);
    std::ofstream(root + "/RO/IN.TXT") << "in";
    ASSERT_EQ(symlink(outside.c_str(), (root + "/RO/OUT").c_str()), 0);
    ASSERT_EQ(chmod((root + "/RO").c_str(), 0555), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        test_platform_reset();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(fs::exists(root + "/RO/IN.TXT")) << "the child's reset removed its parent's drive";

    test_platform_reset();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(outside + "/KEEP.TXT"));
    fs::remove_all(outside);
}

}  // namespace
