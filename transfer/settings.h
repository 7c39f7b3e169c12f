// The settings of a transfer: what to send, where to, and how long a frame
// waits.  The program fills them (command line, dialog) and hands them in.
#pragma once

#include <cstdint>

#include "transfer/paths.h"   // PATH_SIZE

struct TransferSettings {
    int16_t mode;            // what the program runs next (a menu item value)
    int16_t auto_start;      // 1: the mode named on the command line runs without the menu
    int16_t wait_ticks;      // the wait of one frame (/W), in ticks
    char source_dir[PATH_SIZE];
    char pattern[PATH_SIZE];       // the files of source_dir to send
    char target_dir[PATH_SIZE];
    char target_name[PATH_SIZE];   // the name a single file takes
    int16_t copy_hidden;     // 1: hidden and system files too
    int16_t copy_subdirs;    // 1: the subdirectories too
    int16_t confirm_dirs;    // 1: ask before a directory is made
    int16_t skip_existing;   // 1: a file that the receiver has already is not sent
};
