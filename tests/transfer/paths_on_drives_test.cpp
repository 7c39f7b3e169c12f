// The path functions on top of the drives' file services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixture.h"
#include "transfer/paths.h"

namespace fs = std::filesystem;

namespace {

// Scratch drive C holds WORK\SUB and a one-byte WORK\FILE.TXT, made on the host in lower case, so
// the upper-case DOS paths below also test that lookups ignore case.
class PathsOnDrives : public PlatformTest {
protected:
    std::string root;
    void SetUp() override {
        PlatformTest::SetUp();
        root = test_scratch_drive('C');
        fs::create_directories(root + "/work/sub");
        std::ofstream(root + "/work/file.txt") << "x";
    }
    // Drives are unmounted before their host directory goes; the error_code form keeps a failed
    // removal from throwing out of the teardown.
    void TearDown() override {
        dos_unmount_all();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST_F(PathsOnDrives, IsDirectory) {
    struct Case {
        const char* path;
        int expected;
    };
    // A wildcard in the last part stands for the directory holding it, so C:\WORK\*.* gives 1,
    // while a missing parent or drive gives 0.
    const Case cases[] = {{"C:\\", 1},          {"C:\\WORK", 1},          {"c:\\work\\sub", 1},
                          {"C:\\WORK\\FILE.TXT", 0}, {"C:\\WORK\\NONE", 0}, {"C:\\NONE\\SUB", 0},
                          {"C:\\WORK\\*.*", 1},  {"Q:\\WORK", 0}};
    for (const Case& c : cases) EXPECT_EQ(is_directory(c.path), c.expected) << c.path;
    ASSERT_EQ(dos_chdir("C:\\WORK").value, 0);
    EXPECT_EQ(is_directory("SUB"), 1);
    EXPECT_EQ(is_directory("."), 1);
    EXPECT_EQ(is_directory("FILE.TXT"), 0);
}

TEST_F(PathsOnDrives, MakePathCreatesTheWholeChain) {
    EXPECT_EQ(make_path("C:\\WORK\\A\\B\\C").value, 0);
    EXPECT_TRUE(fs::is_directory(root + "/work/A/B/C"));
    // Making a chain that already exists succeeds too.
    EXPECT_EQ(make_path("C:\\WORK\\A\\B\\C").value, 0);
    EXPECT_EQ(make_path("C:\\NEW\\CHAIN").value, 0);
    EXPECT_TRUE(fs::is_directory(root + "/NEW/CHAIN"));
    // A file in the way cannot become a directory.
    EXPECT_TRUE(dos_failed(make_path("C:\\WORK\\FILE.TXT\\X")));
    EXPECT_TRUE(dos_failed(make_path("Q:\\X")));
}

TEST_F(PathsOnDrives, FindEntryAndQualifyFollowTheDrive) {
    FindRecord rec;
    EXPECT_EQ(find_entry("C:\\WORK\\FILE.TXT", &rec), 1);
    EXPECT_STREQ(rec.name, "FILE.TXT");
    // The plus hands EXPECT_EQ a promoted copy, not a reference to the record's field.
    EXPECT_EQ(+rec.size, 1u);
    // S* can match only SUB here; 0x10 is the DOS directory attribute.
    EXPECT_EQ(find_entry("C:\\WORK\\S*", &rec), 1);
    EXPECT_EQ(+rec.attrib, 0x10);
    EXPECT_EQ(find_entry("C:\\WORK\\NONE.TXT", &rec), 0);
    EXPECT_EQ(find_entry("C:\\NONE\\*.*", &rec), 0);
    ASSERT_EQ(dos_chdir("C:\\WORK\\SUB").value, 0);
    // From C:\WORK\SUB, .. leads to C:\WORK.
    char path[PATH_SIZE] = "..\\FILE.TXT";
    EXPECT_STREQ(path_qualify(path), "C:\\WORK\\FILE.TXT");
    char d[PATH_SIZE] = "d:x";
    EXPECT_STREQ(path_qualify(d), "D:\\X");
}

}  // namespace
