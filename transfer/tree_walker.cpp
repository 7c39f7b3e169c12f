// The directory tree walker: depth first, directories before their
// contents, one DOS search open per level.
#include "transfer/tree_walker.h"

#include <cstring>

#include "tui/text.h"

// Walks a directory tree one entry per call, keeping its place between calls in this one global
// state, so a new start abandons the walk before it. walk_next first moves the position (a fresh
// search, a step down or a step on), then walk_report describes the entry it landed on. Each level
// has its own search record and path prefix, so when a subdirectory is done its parent's search
// goes on where it stopped. Level 0 means the walk is over, and further calls keep reporting
// ENTRY_END.
TreeWalker tree_walker;

namespace {

constexpr const char* ALL_FILES = "*.*";

bool search_ended(const DosResult& result) {
    const int error = dos_error(result);
    return error == DOS_ERR_FILE_NOT_FOUND || error == DOS_ERR_PATH_NOT_FOUND || error == DOS_ERR_NO_MORE_FILES;
}

bool is_dot_entry(const FindRecord& r) {
    return std::strcmp(r.name, ".") == 0 || std::strcmp(r.name, "..") == 0;
}

bool is_dir(const FindRecord& r) { return (r.attrib & DOS_ATTR_DIRECTORY) != 0; }

// The entry's name, never read past its 13 bytes.
size_t name_length(const FindRecord& r) { return strnlen(r.name, sizeof r.name - 1); }

// Several levels can close in one call: when a search has ended, the loop drops to the parent and
// goes on with the parent's own record.
void walk_advance(TreeWalker& w) {
    while (w.level > 0) {
        if (search_ended(find_next(&w.records[w.level]))) {
            --w.level;
            continue;
        }
        if (is_dot_entry(w.records[w.level])) continue;
        break;
    }
}

void walk_search(TreeWalker& w, const char* pattern) {
    if (pattern[0] == '\0') pattern = ALL_FILES;
    const char* prefix = w.prefixes[w.level];
    bool exhausted;
    if (std::strlen(w.base) + std::strlen(prefix) + std::strlen(pattern) >= PATH_SIZE) {
        // A specification that does not fit matches nothing.
        exhausted = true;
    } else {
        char spec[PATH_SIZE];
        std::strcpy(spec, w.base);
        std::strcat(spec, prefix);
        std::strcat(spec, pattern);
        exhausted = search_ended(find_first(&w.records[w.level], spec, SEARCH_ALL_ENTRIES));
    }
    if (exhausted) --w.level;
    // After a drop the parent's record still holds the directory just left, and a subdirectory's
    // search usually opens with "."; both need a step on before there is an entry to report.
    if (w.level > 0 && (exhausted || is_dot_entry(w.records[w.level]))) walk_advance(w);
}

// What the directory at this path is to the host; {0, 0} when unknown.
std::pair<uint64_t, uint64_t> identity_of(const char* path) {
    uint64_t device = 0, inode = 0;
    if (dos_failed(dos_identity(path, &device, &inode))) return {0, 0};
    return {device, inode};
}

// Goes into the directory just reported; 0, or -1 when its entries would
// not fit a path buffer (the level is then unchanged).
int walk_descend(TreeWalker& w) {
    const FindRecord& dir = w.records[w.level];
    const char* prefix = w.prefixes[w.level];
    // Counts the search to come: base "C:\SRC\" (7), no prefix, "DOCS" (4), a backslash and "*.*"
    // (3) make 15, which must stay below PATH_SIZE to leave room for the terminator.
    size_t spec_length = std::strlen(w.base) + std::strlen(prefix) + name_length(dir) + 1 + std::strlen(ALL_FILES);
    if (spec_length >= PATH_SIZE) return -1;
    char* next = w.prefixes[w.level + 1];
    size_t prefix_length = std::strlen(prefix);
    size_t length = name_length(dir);
    std::memcpy(next, prefix, prefix_length);
    std::memcpy(next + prefix_length, dir.name, length);
    next[prefix_length + length] = '\\';
    next[prefix_length + length + 1] = '\0';
    ++w.level;
    // walk_report set reported_id for this very directory, so the descent must come directly after
    // that report.
    w.level_ids[w.level] = w.reported_id;
    // Noted on entering, not on reporting: a directory passed by with WALK_STAY can still be
    // entered through another path.
    if (w.reported_id.second != 0) w.entered.insert(w.reported_id);
    walk_search(w, ALL_FILES);
    return 0;
}

int walk_report(TreeWalker& w, int too_long, int* kind, char* relative_path, FindRecord* record) {
    if (w.level <= 0) {
        *kind = ENTRY_END;
        relative_path[0] = '\0';
        return 0;
    }
    const FindRecord& entry = w.records[w.level];
    const char* prefix = w.prefixes[w.level];
    // The sender joins the base with the relative path, so both must fit.
    if (std::strlen(w.base) + std::strlen(prefix) + name_length(entry) >= PATH_SIZE) too_long = 1;
    size_t prefix_length = std::strlen(prefix);
    // The terminator is copied too, so an entry that is too long leaves just its directory part.
    std::memcpy(relative_path, prefix, prefix_length + 1);
    if (too_long) {
        *kind = ENTRY_TOO_LONG;
        w.blocked = 1;
    } else {
        *kind = is_dir(entry) ? ENTRY_DIR : ENTRY_FILE;
        size_t length = name_length(entry);
        std::memcpy(relative_path + prefix_length, entry.name, length);
        relative_path[prefix_length + length] = '\0';
        if (*kind == ENTRY_DIR) {
            char path[PATH_SIZE];
            std::strcpy(path, w.base);
            std::strcat(path, relative_path);
            w.reported_id = identity_of(path);
            if (w.reported_id.second != 0) {
                // The open levels are checked before the entered set, which holds them as well;
                // the other way round a loop would be reported as ENTRY_SEEN.
                for (int16_t level = 1; level <= w.level && *kind == ENTRY_DIR; ++level)
                    if (w.level_ids[level] == w.reported_id) *kind = ENTRY_LOOP;
                if (*kind == ENTRY_DIR && w.entered.count(w.reported_id)) *kind = ENTRY_SEEN;
            }
            if (*kind != ENTRY_DIR) w.blocked = 1;
        }
    }
    for (char* c = relative_path; *c; ++c) *c = char_upper(*c);
    *record = entry;
    return 1;
}

}  // namespace

int walk_next(const char* base_dir, const char* pattern, int start, int mode, int* kind,
              char* relative_path, FindRecord* record) {
    TreeWalker& w = tree_walker;
    int too_long = 0;
    if (start) {
        w.level = 1;
        w.blocked = 0;
        w.prefixes[1][0] = '\0';
        w.entered.clear();
        w.reported_id = {0, 0};
        size_t length = std::strlen(base_dir);
        // "C:\SRC" becomes "C:\SRC\", but "C:" and an empty base stay as they are: a backslash
        // there would turn the current directory into the root.
        bool add_backslash = length > 0 && base_dir[length - 1] != '\\' && base_dir[length - 1] != ':';
        if (length + (add_backslash ? 1 : 0) >= PATH_SIZE) {
            w.level = 0;   // a base that does not fit names no directory
            w.base[0] = '\0';
        } else {
            std::strcpy(w.base, base_dir);
            if (add_backslash) std::strcat(w.base, "\\");
            w.level_ids[1] = identity_of(w.base);
            if (w.level_ids[1].second != 0) w.entered.insert(w.level_ids[1]);
            walk_search(w, pattern);
        }
    } else if (w.blocked) {
        w.blocked = 0;
        walk_advance(w);
    } else if (mode == WALK_DESCEND && w.level > 0 && is_dir(w.records[w.level]) && w.level < WALK_MAX_LEVEL) {
        // On failure the level is unchanged, so the same directory is reported a second time, now
        // as ENTRY_TOO_LONG, and the call after that moves past it.
        if (walk_descend(w) != 0) too_long = 1;
    } else {
        walk_advance(w);
    }
    return walk_report(w, too_long, kind, relative_path, record);
}
