/*
 * Checks how command-line arguments are matched to the entries of PROGRAM_OPTIONS. A table of
 * sample arguments goes through the lookup, and the text after a colon is read separately. The
 * last test walks the option table itself and looks every entry up again by its own names, so a
 * new entry that clashes with an existing one shows up here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/host/program_options.h"

namespace {

// Stands for a null lookup result, so that the case table can hold "no option" next to real kinds.
constexpr int NONE = -1;

int kind_of(const char* argument) {
    const ProgramOption* option = program_option_find(argument);
    return option ? option->kind : NONE;
}

TEST(ProgramOptions, AnArgumentNamesAnOptionByALeadingPartOfItsKeyword) {
    const std::pair<const char*, int> cases[] = {
        {"/z", OPTION_SEND},         {"-Ze", OPTION_SEND},          {"/zend", OPTION_SEND},
        {"/ZEND:9", OPTION_SEND},    {"/ZENDX", NONE},              {"/H", OPTION_HELP},
        {"/HE", OPTION_HELP},        {"/HI", OPTION_HIDDEN},        {"/HIDDEN", OPTION_HIDDEN},
        {"/hid", OPTION_HIDDEN},     {"/SU", OPTION_SUBDIRS},       {"/W5", NONE},
        {"/W:5", OPTION_WAIT},       {"-wacht:180", OPTION_WAIT},   {"ZEND", NONE},
        {"/", NONE},                 {"-", NONE},                   {"/:", NONE},
        {"/bevestiging", OPTION_CONFIRM}, {"/O", OPTION_RECEIVE},   {"/t", OPTION_CABLE_TEST},
        {"/X", NONE},                {"--send", NONE},
    };
    for (const auto& [argument, kind] : cases) EXPECT_EQ(kind_of(argument), kind) << argument;
    // 201 characters: it begins like the Z option but runs on far past ZEND, so it must match
    // nothing.
    const std::string longer = "/" + std::string(200, 'Z');
    EXPECT_EQ(kind_of(longer.c_str()), NONE);
}

TEST(ProgramOptions, TheValueIsWhatFollowsTheColon) {
    EXPECT_STREQ(program_option_value("/W:12"), "12");
    // A colon with nothing after it gives an empty string, while no colon at all gives null;
    // callers can tell the two apart.
    EXPECT_STREQ(program_option_value("/W:"), "");
    EXPECT_EQ(program_option_value("/W"), nullptr);
}

// Every option is named by its short form and by its keyword, the help
// shows the short form in capitals, and no two share a name.
TEST(ProgramOptions, TheTableIsConsistent) {
    std::set<std::string> long_forms;
    for (const ProgramOption& option : PROGRAM_OPTIONS) {
        const std::string short_form = std::string("/") + option.short_form;
        const std::string keyword = std::string("-") + option.keyword;
        // Addresses are compared, not kinds: if an earlier entry also matched the name, the lookup
        // would return that one and fail here.
        EXPECT_EQ(program_option_find(short_form.c_str()), &option) << short_form;
        EXPECT_EQ(program_option_find(keyword.c_str()), &option) << keyword;
        EXPECT_EQ(&program_option_of(option.kind), &option) << option.keyword;
        // Counts the leading capitals: a shown text of "ABcd" would give 2, and so the short form
        // "AB".
        const size_t capitals = std::strspn(option.shown, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
        EXPECT_EQ(std::string(option.shown, capitals), option.short_form) << option.shown;
        if (option.long_form) {
            EXPECT_TRUE(long_forms.insert(option.long_form).second) << option.long_form;
        }
    }
    EXPECT_EQ(WAIT_MOST_SECONDS, 10 * WAIT_MOST_TENS);
}

}  // namespace
