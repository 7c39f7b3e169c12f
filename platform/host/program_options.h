// The program's own options, declared once: each DOS switch (its short form
// and keyword), the long form a Linux hand types for it, and its line of
// --help.  The launcher, the command line and the batch mode's check of the
// arguments are all made from this table.
#pragma once

#include <cstdint>

enum ProgramOptionKind : uint8_t {
    OPTION_SEND,
    OPTION_RECEIVE,
    OPTION_CABLE_TEST,
    OPTION_HELP,
    OPTION_HIDDEN,
    OPTION_SUBDIRS,
    OPTION_CONFIRM,
    OPTION_WAIT,   // the only one with a value: /W:n
};

struct ProgramOption {
    ProgramOptionKind kind;
    const char* short_form;   // the least of the keyword that names it ("HI")
    const char* keyword;      // the whole of it ("HIDDEN")
    const char* shown;        // as --help shows it, the short form in capitals ("HIdden")
    const char* long_form;    // the launcher's long form ("--hidden"), nullptr for none
    const char* help;         // what it does, for --help
};

// In the order they are tried; the first match wins.
inline constexpr ProgramOption PROGRAM_OPTIONS[] = {
    {OPTION_SEND, "Z", "ZEND", "Zend", "--send", "start in send mode"},
    {OPTION_RECEIVE, "O", "ONTVANG", "Ontvang", "--receive", "start in receive mode"},
    {OPTION_CABLE_TEST, "T", "TEST", "Test", "--cable-test", "test the cable"},
    {OPTION_HELP, "H", "HELP", "Help", nullptr, "the help screens"},
    {OPTION_HIDDEN, "HI", "HIDDEN", "HIdden", "--hidden", "also send hidden and system files"},
    {OPTION_SUBDIRS, "S", "SUBDIR", "Subdir", "--subdirs", "also send subdirectories"},
    {OPTION_CONFIRM, "B", "BEVESTIGING", "Bevestiging", "--confirm", "ask before creating directories"},
    {OPTION_WAIT, "W", "WACHT", "Wacht:n", "--wait", "wait n x 10 seconds for each frame (default 5 seconds)"},
};

// The longest wait of a frame: /W:180, in tens of seconds, is the most
// the 16-bit tick count holds; --wait=SECONDS takes as much, in seconds.
constexpr int WAIT_MOST_TENS = 180;
constexpr int WAIT_MOST_SECONDS = 10 * WAIT_MOST_TENS;

// The option that the argument names, or nullptr: "/" or "-", then (in any
// case) a leading part of the keyword no shorter than its short form, and
// an optional ":" with a value ("/hi", "-Subd", "/W:12").
const ProgramOption* program_option_find(const char* argument);
// The entry of that kind.
const ProgramOption& program_option_of(ProgramOptionKind kind);
// The value after the option's ":", or nullptr when it has none.
const char* program_option_value(const char* argument);
