// The directory tree walker: depth first, one entry a call.
#pragma once

#include <cstdint>

#include "transfer/paths.h"

constexpr int WALK_MAX_LEVEL = 32;
constexpr int ENTRY_END = 0;
constexpr int ENTRY_FILE = 1;
constexpr int ENTRY_DIR = 2;
// An entry whose path does not fit a path buffer: the relative
// path holds its directory part only, the record the entry.  The walk
// skips it (and its contents) on the next call.
constexpr int ENTRY_TOO_LONG = 3;
constexpr int WALK_DESCEND = 1;
constexpr int WALK_STAY = 2;

struct TreeWalker {
    int16_t level;
    FindRecord records[WALK_MAX_LEVEL + 1];   // index 1..32
    char prefixes[WALK_MAX_LEVEL + 1][PATH_SIZE];   // index 1..32
    char base[PATH_SIZE];
    int16_t blocked;   // the entry just reported cannot be entered
};

extern TreeWalker tree_walker;

int walk_next(const char* base_dir, const char* pattern, int start, int mode, int* kind,
              char* relative_path, FindRecord* record);
