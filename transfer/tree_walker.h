// The directory tree walker: depth first, one entry a call.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "transfer/paths.h"

constexpr int WALK_MAX_LEVEL = 32;   // the deepest level entered
// What walk_next reports in *kind.
constexpr int ENTRY_END = 0;    // the walk is over
constexpr int ENTRY_FILE = 1;
constexpr int ENTRY_DIR = 2;
// An entry whose path does not fit a path buffer: the relative path holds
// its directory part only, the record the entry.  The walk skips it (and
// its contents) on the next call.
constexpr int ENTRY_TOO_LONG = 3;
// A directory that is not entered, reached through a link: one the walk is
// inside of (ENTRY_LOOP: entering it would never end), or one already
// entered elsewhere in the walk (ENTRY_SEEN).  The record is the
// directory's; nothing in it is reported.
constexpr int ENTRY_LOOP = 4;
constexpr int ENTRY_SEEN = 5;
// What the next call of walk_next does with a directory just reported.
constexpr int WALK_DESCEND = 1;   // enter it
constexpr int WALK_STAY = 2;      // go on beside it

// The walk's state: a DOS search per level.
struct TreeWalker {
    int16_t level;
    FindRecord records[WALK_MAX_LEVEL + 1];          // index 1..32
    char prefixes[WALK_MAX_LEVEL + 1][PATH_SIZE];   // index 1..32
    char base[PATH_SIZE];
    int16_t blocked;   // the entry just reported cannot be entered
    // Each directory is entered once: what the host knows it by (device
    // and inode), for each level's directory and for every one entered.
    std::pair<uint64_t, uint64_t> level_ids[WALK_MAX_LEVEL + 1];
    std::pair<uint64_t, uint64_t> reported_id;   // of the directory just reported
    std::set<std::pair<uint64_t, uint64_t>> entered;
};

extern TreeWalker tree_walker;

// The next entry of the walk of base_dir for pattern (which holds at the
// top level; below it every entry counts); start = 1 begins the walk anew.
// Fills *kind, the path relative to base_dir (in capitals) and the record.
// Returns 1 for an entry, 0 once the walk is over (*kind = ENTRY_END).
int walk_next(const char* base_dir, const char* pattern, int start, int mode, int* kind,
              char* relative_path, FindRecord* record);
