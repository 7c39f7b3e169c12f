// The dry run of a send: the walk of the send, and a line for each entry
// in place of a request to the other computer.
#include "transfer/dry_run.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/host/batch_output.h"
#include "transfer/paths.h"
#include "transfer/sender.h"
#include "transfer/settings.h"
#include "transfer/tree_walker.h"

namespace {

// Turns each entry that the tree walker returns into a tab-separated line and adds up the files,
// directories and bytes. Both entry points run walk_send: dry_run_send with lines, dry_run_count
// with `listing` off, so that listing_line drops them and the totals come from the same decisions.
// Source and target are joined first, and an entry is counted only when both fit. The walker's
// position and `listing` are shared state, so one walk must end before another begins.
constexpr int NOTHING_TO_SEND = 5;
constexpr int HOST_PATH_SIZE = 4096;
// Room for the longest line: one host path, up to three DOS paths, and the tag, tabs and number.
constexpr size_t LINE_SIZE = HOST_PATH_SIZE + 3 * PATH_SIZE + 64;

// The host path a DOS path of this computer names, or "-".
const char* host_path_of(const char* dos_path, char* out) {
    // The buffer must hold HOST_PATH_SIZE bytes; it is returned so that the call can stand among
    // the arguments of a line.
    if (dos_failed(dos_host_path(dos_path, out, HOST_PATH_SIZE))) std::snprintf(out, HOST_PATH_SIZE, "-");
    return out;
}

// False while the walk only counts (dry_run_count).
bool listing = true;

void listing_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void listing_line(const char* format, ...) {
    if (!listing) return;
    char line[LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    batch_output_listing_line(line);
}

void list_unshown(const char* name, const char* reason, void* context) {
    const char* dir = static_cast<const char*>(context);
    const size_t length = std::strlen(dir);
    // "C:\" and "C:" take the name directly, "C:\DOCS" needs a backslash first, and an empty
    // directory gets none.
    const char* separator = length > 0 && dir[length - 1] != '\\' && dir[length - 1] != ':' ? "\\" : "";
    listing_line("SKIPPED\t%s%s%.*s\t%s", dir, separator, PATH_SIZE, name, reason);
}

// The entries of a source directory that no search shows, as the send
// tells them: a SKIPPED line each.
void list_unshown_entries(const TransferSettings& s, const char* relative_dir) {
    char dir[PATH_SIZE], spec[PATH_SIZE];
    if (path_join(s.source_dir, relative_dir, dir) != 0) return;
    path_qualify(dir);
    if (path_join(dir, "*.*", spec) != 0) return;
    // `dir` goes along as the context, so list_unshown prints the qualified directory before each
    // name.
    dos_unshown_entries(spec, list_unshown, dir);
}

// The walk of the send: a line for each entry while listing; the files,
// directories and bytes it would take.  False when the source and pattern
// do not fit a path.
bool walk_send(const TransferSettings& s, uint32_t& files, uint32_t& dirs, uint64_t& bytes) {
    char host[HOST_PATH_SIZE];
    char spec[PATH_SIZE];
    if (path_join(s.source_dir, s.pattern, spec) != 0) {
        listing_line("TOO LONG\t%s\\%s", s.source_dir, s.pattern);
        return false;
    }
    int kind = ENTRY_END;
    char relative[PATH_SIZE];
    FindRecord record;
    // The 1 starts a new walk; the 0 at the end of the loop continues it.
    int more = walk_next(s.source_dir, s.pattern, 1, WALK_DESCEND, &kind, relative, &record);
    if (more && (std::strcmp(s.pattern, "*.*") == 0 || s.pattern[0] == '\0')) list_unshown_entries(s, "");
    while (more) {
        // Set afresh for each entry, since it tells the next walk_next whether to enter the
        // directory just returned.
        int mode = s.copy_subdirs ? WALK_DESCEND : WALK_STAY;
        bool shown_kind = file_is_sent(s, record.attrib);
        char source[PATH_SIZE], target[PATH_SIZE];
        bool fits = path_join(s.source_dir, relative, source) == 0;
        if (fits) path_qualify(source);
        if (kind == ENTRY_FILE && shown_kind && fits) {
            // The target name applies only to a pattern without wildcards: A.TXT with target name
            // B.TXT goes to B.TXT, but under *.TXT each file keeps its own name, or they would all
            // share one target.
            const char* name = (has_wildcards(s.pattern) || s.target_name[0] == '\0') ? relative : s.target_name;
            if (path_join(s.target_dir, name, target) != 0) {
                listing_line("TOO LONG\t%s\\%s", s.target_dir, name);
            } else if (is_root_system_file(source)) {
                listing_line("SKIPPED\t%s\tsystem file (asked before it is sent; a batch send skips it)", source);
            } else {
                listing_line("FILE\t%s\t%s\t%" PRIu32 "\t%s%s", source, target, record.size, BATCH_HOST_FIELD,
                             host_path_of(source, host));
                ++files;
                // The sum has 64 bits because sizes have 32: two files of 3,000,000,000 bytes
                // already pass 4,294,967,295.
                bytes += record.size;
            }
        } else if (kind == ENTRY_DIR && s.copy_subdirs && fits) {
            if (path_join(s.target_dir, relative, target) == 0) {
                listing_line("DIR\t%s\t%s\t%s%s", target, source, BATCH_HOST_FIELD, host_path_of(source, host));
                ++dirs;
                // Comes right after the DIR line, before the walk goes on to the directory's own
                // entries.
                if (tree_walker.level < WALK_MAX_LEVEL) list_unshown_entries(s, relative);
            } else {
                listing_line("TOO LONG\t%s\\%s", s.target_dir, relative);
                // Anything below this directory would have a longer target still, so the walk does
                // not enter it.
                mode = WALK_STAY;
            }
        } else if ((kind == ENTRY_LOOP || kind == ENTRY_SEEN) && s.copy_subdirs && fits) {
            listing_line("SKIPPED\t%s\t%s", source, walk_skip_reason(kind));
        } else if ((kind == ENTRY_TOO_LONG || !fits) && (kind != ENTRY_FILE || shown_kind)) {
            // Only ENTRY_TOO_LONG needs the record's name added; 12 characters hold a full 8.3
            // name.
            listing_line("TOO LONG\t%s\\%s%.12s", s.source_dir, relative, kind == ENTRY_TOO_LONG ? record.name : "");
        }
        more = walk_next(s.source_dir, s.pattern, 0, mode, &kind, relative, &record);
    }
    return true;
}

}  // namespace

void dry_run_count(const TransferSettings& s, uint32_t& files, uint64_t& bytes) {
    uint32_t dirs = 0;
    files = 0;
    bytes = 0;
    listing = false;
    // The result can be ignored: when source and pattern do not fit, both counts stay 0.
    walk_send(s, files, dirs, bytes);
    listing = true;
}

int dry_run_send(const TransferSettings& s) {
    uint32_t files = 0, dirs = 0;
    uint64_t bytes = 0;
    char host[HOST_PATH_SIZE];
    if (!walk_send(s, files, dirs, bytes)) return NOTHING_TO_SEND;
    listing_line("TOTAL\tfiles=%" PRIu32 "\tdirs=%" PRIu32 "\tbytes=%" PRIu64, files, dirs, bytes);
    // Directories alone count as something to send; a walk that gave only SKIPPED or TOO LONG
    // lines does not.
    if (files == 0 && dirs == 0) {
        char source_of_nothing[PATH_SIZE];
        // An empty source directory is not tested as a directory and falls through to the "nothing
        // to send" messages.
        if (s.source_dir[0] != '\0' && !is_directory(s.source_dir))
            std::snprintf(host, sizeof host, "kopel: %s: no such source directory", s.source_dir);
        else if (path_join(s.source_dir, s.pattern[0] ? s.pattern : "*.*", source_of_nothing) == 0)
            std::snprintf(host, sizeof host, "kopel: %s: nothing to send", source_of_nothing);
        else
            std::snprintf(host, sizeof host, "kopel: nothing to send");
        batch_output_line(host);
        return NOTHING_TO_SEND;
    }
    return 0;
}
