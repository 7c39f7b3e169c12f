/*
 * Checks the path and string helpers that need no drive, mostly as tables of input and expected
 * result. Joining and splitting cover backslashes, drive prefixes and empty parts, and the length
 * limits are tried from both sides. The table loops print the row's input on failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "transfer/paths.h"

namespace {

// path_qualify rewrites its argument, so the input is first copied into a writable buffer;
// returning a std::string lets the result outlive that buffer.
std::string qualify(const char* in) {
    char buf[PATH_SIZE];
    std::snprintf(buf, sizeof buf, "%s", in);
    return path_qualify(buf);
}

TEST(PathJoin, Table) {
    // A backslash goes between the parts unless one is empty or the directory ends in a colon or
    // backslash.
    const char* cases[][3] = {
        {"A:", "X.TXT", "A:X.TXT"},   {"A:\\", "X.TXT", "A:\\X.TXT"}, {"SUB", "X.TXT", "SUB\\X.TXT"},
        {"", "X.TXT", "X.TXT"},       {"SUB", "", "SUB"},             {"", "", ""},
        {"C:\\A\\", "B", "C:\\A\\B"},
    };
    for (auto& c : cases) {
        char out[PATH_SIZE];
        ASSERT_EQ(path_join(c[0], c[1], out), 0) << c[0] << " + " << c[1];
        EXPECT_STREQ(out, c[2]) << c[0] << " + " << c[1];
    }
}

// A join that would not fit is refused whole: the output keeps what it
// held, never a cut path that names another file.
TEST(PathJoin, RefusesAPathThatWouldNotFitAndLeavesTheOutputAlone) {
    const std::string d73(73, 'D'), d74(74, 'D');
    struct Case {
        std::string directory, name, joined;   // joined "" when it does not fit
    };
    // The longest path that fits has 79 characters. After a drive colon no backslash is added, so
    // 2 + 77 fits and 2 + 78 is refused.
    const Case cases[] = {
        {std::string(70, 'D'), std::string(20, 'N'), ""},
        {d74, "X.TXT", ""},                               // 74 + 1 + 5 = 80
        {d73, "X.TXT", d73 + "\\X.TXT"},                  // 79
        {d73 + "\\", "X.TXT", d73 + "\\X.TXT"},           // no second backslash: 79
        {"A:", std::string(77, 'N'), "A:" + std::string(77, 'N')},
        {"A:", std::string(78, 'N'), ""},
    };
    for (const Case& c : cases) {
        char out[PATH_SIZE] = "KEPT";
        const int result = path_join(c.directory.c_str(), c.name.c_str(), out);
        EXPECT_EQ(result, c.joined.empty() ? -1 : 0) << c.directory << " + " << c.name;
        EXPECT_EQ(std::string(out), c.joined.empty() ? "KEPT" : c.joined) << c.directory << " + " << c.name;
    }
    // The output may be the directory itself.
    char path[PATH_SIZE] = "C:\\SUB";
    ASSERT_EQ(path_join(path, "F.TXT", path), 0);
    EXPECT_STREQ(path, "C:\\SUB\\F.TXT");
}

TEST(PathSplit, Table) {
    // The backslash between the parts is dropped unless it marks a root: SUB\DEEP\F.TXT gives
    // SUB\DEEP, but A:\WP42 keeps A:\. A drive without a backslash splits after the colon.
    const char* cases[][3] = {
        {"\\", "\\", ""},        {"D:\\", "D:\\", ""},       {"\\FOO", "\\", "FOO"},
        {"FOO", "", "FOO"},      {"A:WP42\\", "A:WP42", ""}, {"A:\\WP42", "A:\\", "WP42"},
        {"A:WP42", "A:", "WP42"}, {"A:", "A:", ""},          {"SUB\\DEEP\\F.TXT", "SUB\\DEEP", "F.TXT"},
        {"C:\\DOEL\\", "C:\\DOEL", ""},
    };
    for (auto& c : cases) {
        char dir[PATH_SIZE], name[PATH_SIZE];
        path_split(c[0], dir, name);
        EXPECT_STREQ(dir, c[1]) << c[0];
        EXPECT_STREQ(name, c[2]) << c[0];
    }
}

TEST(PathQualify, AbsolutePaths) {
    const char* cases[][2] = {
        {"D:\\A\\B\\..", "D:\\A"},    {"D:\\A\\.\\B\\", "D:\\A\\B"}, {"d: \\ a", "D:\\A"},
        {"D:\\", "D:\\"},             {"d:\\x\\y.txt", "D:\\X\\Y.TXT"},
        // ".." never climbs above the root.
        {"D:\\..\\..\\X", "D:\\X"},   {"D:\\A\\..\\..", "D:\\"},
    };
    for (auto& c : cases) EXPECT_EQ(qualify(c[0]), c[1]) << c[0];
}

TEST(PathQualify, StaysInsideItsBufferAndReportsCutting) {
    // 3 + 70 = 73 characters fit the buffer but not a qualified path, so the result is cut to at
    // most 65 and reported; 3 + 60 = 63 passes.
    std::string longer = "C:\\" + std::string(70, 'X');
    char buf[PATH_SIZE];
    std::snprintf(buf, sizeof buf, "%s", longer.c_str());
    EXPECT_EQ(path_qualify_checked(buf), -1);
    EXPECT_LT(std::strlen(buf), 66u);
    std::snprintf(buf, sizeof buf, "C:\\%s", std::string(60, 'X').c_str());
    EXPECT_EQ(path_qualify_checked(buf), 0);
}

TEST(StringHelpers, Table) {
    char out[PATH_SIZE];
    // Items count from 0, so a,b has items 0 and 1 and item 2 is empty.
    EXPECT_STREQ(list_item(2, "a,b", out), "");
    EXPECT_STREQ(list_item(0, "", out), "");
    EXPECT_STREQ(list_item(1, "12,1,1,1 - Verzenden,1", out), "1");
    EXPECT_STREQ(list_item(3, "12,1,1,1 - Verzenden,1", out), "1 - Verzenden");
    EXPECT_EQ(char_index("abc", 'c'), 2);
    EXPECT_EQ(char_index("abc", 'x'), -1);
    // The terminating zero is not found, unlike with strchr.
    EXPECT_EQ(char_index("abc", '\0'), -1);
    char s[] = " c: \\ dos ";
    EXPECT_STREQ(remove_char(s, ' '), "c:\\dos");
    EXPECT_EQ(char_upper('a'), 'A');
    // Bytes above 0x7F are not treated as letters: \x89 stays as it is and \x8E is not upper case.
    EXPECT_EQ(char_upper('\x89'), '\x89');
    EXPECT_EQ(char_lower('Z'), 'z');
    EXPECT_EQ(is_upper('\x8E'), 0);
    EXPECT_EQ(is_lower('q'), 1);
    EXPECT_EQ(has_wildcards("*.COM"), 1);
    EXPECT_EQ(has_wildcards("A?.TXT"), 1);
    EXPECT_EQ(has_wildcards("LETTER.TXT"), 0);
}

}  // namespace
