/*
 * Checks how an argument vector is turned into transfer settings, and on their own the 16-bit
 * number parser and the length-limited string comparison. The settings tests go through one helper
 * that fills in the defaults first and then lets the parser write over them, so a field that no
 * argument touches shows its default. Expected results stand in tables with one row per command
 * line. Each call builds fresh settings, so neither rows nor tests depend on an earlier one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/startup.h"

namespace {

// Takes the arguments by value because the parser wants writable char pointers; they point into
// args and name, which both live until the call is over.
TransferSettings parse(std::vector<std::string> args) {
    TransferSettings s;
    settings_defaults(s);
    std::vector<char*> argv;
    std::string name = "KOPEL";
    argv.push_back(name.data());
    // The reference matters: a copy would die at the end of each turn and leave its pointer
    // dangling.
    for (auto& a : args) argv.push_back(a.data());
    parse_command_line(static_cast<int>(argv.size()), argv.data(), s);
    return s;
}

TEST(ParseNumber, SixteenBitArithmetic) {
    // Only a minus counts as a sign, so "+3" gives 0, and reading stops at the first character
    // that is no digit. Larger values keep their low 16 bits: 70000 - 65536 = 4464.
    const std::pair<const char*, int16_t> cases[] = {
        {"12", 12},     {"  \t7", 7},    {"-3", -3},      {"+3", 0},   {"", 0},
        {"12abc", 12},  {"-", 0},        {"32767", 32767}, {"32768", -32768},
        {"65536", 0},   {"70000", 4464}, {"-32768", -32768},
    };
    for (auto& [text, expected] : cases) EXPECT_EQ(parse_number(text), expected) << text;
}

TEST(BoundedCompare, SignedCharactersAndShortStrings) {
    EXPECT_EQ(bounded_compare("abc", "abd", 3), -1);
    EXPECT_EQ(bounded_compare("abd", "abc", 3), 1);
    EXPECT_EQ(bounded_compare("abc", "abd", 2), 0);
    EXPECT_EQ(bounded_compare("ab", "abc", 3), -1);
    EXPECT_EQ(bounded_compare("abc", "ab", 3), 1);   // NUL of b is smaller than 'c'
    EXPECT_EQ(bounded_compare("", "", 5), 0);
    EXPECT_EQ(bounded_compare("x", "y", 0), 0);
    // 0x89 is negative as a signed 8-bit value, so it sorts below 'a'.
    EXPECT_EQ(bounded_compare("\x89", "a", 1), -1);
}

TEST(ParseCommandLine, DefaultsWithoutArguments) {
    TransferSettings s = parse({});
    EXPECT_EQ(s.mode, RUN_HELP);
    EXPECT_EQ(s.auto_start, 0);
    EXPECT_EQ(s.wait_ticks, 91);
    EXPECT_STREQ(s.source_dir, "");
    EXPECT_STREQ(s.pattern, "");
    EXPECT_STREQ(s.target_dir, "");
    EXPECT_STREQ(s.target_name, "");
    EXPECT_EQ(s.copy_hidden + s.copy_subdirs + s.confirm_dirs, 0);
}

struct LineCase {
    std::vector<std::string> args;
    int mode, auto_start;
    const char *source_dir, *pattern, *target_dir, *target_name;
    int hidden, subdirs, confirm;
};

TEST(ParseCommandLine, Examples) {
    // The last mode option wins, yet auto_start stays set: "/T" "/h" gives 5 and 1. A trailing
    // backslash marks a directory and brings the pattern "*.*", but a root such as "D:\" keeps its
    // backslash. A target without a name takes over the source pattern, and a third path replaces
    // the second. "/QS" in capitals fills the source, so that the next path is the target; "/qs",
    // like "/ZENDX", is taken as a file name.
    const LineCase cases[] = {
        {{"/Z"}, 1, 1, "", "", "", "", 0, 0, 0},
        {{"ANSI.SYS", "A:", "/ZEND"}, 1, 1, "", "ANSI.SYS", "A:", "ANSI.SYS", 0, 0, 0},
        {{"-Z", "-SU", "EEN_DIR\\"}, 1, 1, "EEN_DIR", "*.*", "", "", 0, 1, 0},
        {{"/Z", "/HI", "*.COM"}, 1, 1, "", "*.COM", "", "", 1, 0, 0},
        {{"/QS", "C:\\DOEL\\", "/Z"}, 1, 1, "", "*.*", "C:\\DOEL", "*.*", 0, 0, 0},
        {{"/qs"}, 5, 0, "", "/qs", "", "", 0, 0, 0},
        {{"/Z", "/O"}, 2, 1, "", "", "", "", 0, 0, 0},
        {{"/T", "/h"}, 5, 1, "", "", "", "", 0, 0, 0},
        {{"/B", "/S", "/HIDDEN"}, 5, 0, "", "", "", "", 1, 1, 1},
        {{"/"}, 5, 0, "", "/", "", "", 0, 0, 0},
        {{"-"}, 5, 0, "", "-", "", "", 0, 0, 0},
        {{"/ZENDX"}, 5, 0, "", "/ZENDX", "", "", 0, 0, 0},
        {{"A:WP42\\"}, 5, 0, "A:WP42", "*.*", "", "", 0, 0, 0},
        {{"A:\\WP42", "B:NEW.TXT", "C:\\LAST\\X.Y"}, 5, 0, "A:\\", "WP42", "C:\\LAST", "X.Y", 0, 0, 0},
        {{"SRC\\", "D:\\"}, 5, 0, "SRC", "*.*", "D:\\", "*.*", 0, 0, 0},
        {{"/Z:4", "x"}, 1, 1, "", "x", "", "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        TransferSettings s = parse(c.args);
        std::string what = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(s.mode, c.mode) << what;
        EXPECT_EQ(s.auto_start, c.auto_start) << what;
        EXPECT_STREQ(s.source_dir, c.source_dir) << what;
        EXPECT_STREQ(s.pattern, c.pattern) << what;
        EXPECT_STREQ(s.target_dir, c.target_dir) << what;
        EXPECT_STREQ(s.target_name, c.target_name) << what;
        EXPECT_EQ(s.copy_hidden, c.hidden) << what;
        EXPECT_EQ(s.copy_subdirs, c.subdirs) << what;
        EXPECT_EQ(s.confirm_dirs, c.confirm) << what;
        EXPECT_EQ(s.wait_ticks, 91) << what;
    }
}

TEST(ParseCommandLine, WaitTicks) {
    // The value is n x 182, as in 7 x 182 = 1274. A missing number, a lone "-" and 0 all fall back
    // to 5, giving 910. 180 is the largest n that fits: 32760.
    const std::pair<const char*, int16_t> cases[] = {
        {"/W", 910},        {"/W:5", 910},     {"/W:1", 182},       {"/W:-", 910},
        {"/W:0", 910},      {"/W:12abc", 2184}, {"/WACHT:7", 1274}, {"-wacht:180", 32760},
        // 181 x 182 = 32942 no longer fits: the low 16 bits are stored.
        {"/W:181", -32594}, {"/W:-1", -182},
    };
    for (auto& [arg, ticks] : cases) EXPECT_EQ(parse({arg}).wait_ticks, ticks) << arg;
}

TEST(ParseCommandLine, OverlongPathIsHeldWithinItsField) {
    // 251 characters, with both the directory part and the name part longer than a field. A length
    // below 80 leaves room for the closing NUL in 80 bytes.
    std::string path = std::string(150, 'A') + "\\" + std::string(100, 'B');
    TransferSettings s = parse({path, path});
    EXPECT_LT(std::string(s.source_dir).size(), 80u);
    EXPECT_LT(std::string(s.pattern).size(), 80u);
    EXPECT_LT(std::string(s.target_dir).size(), 80u);
    EXPECT_LT(std::string(s.target_name).size(), 80u);
}

}  // namespace
