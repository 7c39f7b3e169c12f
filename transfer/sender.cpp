// The sender: walks the source and sends each file and directory to the
// receiving computer, asking the user at every failure.
#include "transfer/sender.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "link/connection.h"
#include "link/result_codes.h"
#include "platform/dos/dos.h"
#include "transfer/messages.h"
#include "transfer/paths.h"
#include "transfer/progress_title.h"
#include "transfer/report.h"
#include "transfer/settings.h"
#include "transfer/source_dialog.h"
#include "transfer/tree_walker.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"
#include "tui/window.h"
#include "tui/window_output.h"

namespace {

// Room for the longest message with a full path.
constexpr size_t MESSAGE_SIZE = FAILURE_TEXT_SIZE;
// A path shown in a message: at most two parts of PATH_SIZE characters.
constexpr size_t SHOWN_SIZE = 2 * PATH_SIZE + 4;
constexpr const char* YES_NO_KEYS = "jn\r\033";

constexpr const char* SYSTEM_FILES[] = {"\\COMMAND.COM", "\\IBMBIO.COM", "\\IBMDOS.COM"};

int16_t failed(FailureKind kind, const char* path, const char* reason = nullptr) {
    return transfer_events().failed({kind, path, reason});
}

// The file open on the receiver is not to be finished: a request other
// than data or close makes the receiver drop what it has of it (a DOS
// receiver does the same).  Its answer tells nothing here.
void drop_remote_file(const char* target) { request_dir_exists(target); }

// A source file that could not be sent as it was read: the receiver
// drops it, and the failure carries the reason.
int16_t source_failure(FailureKind kind, const char* target, const char* display_name, const char* reason) {
    drop_remote_file(target);
    return failed(kind, display_name, reason);
}

// Whether the source file is still what it was when it was opened, with
// every byte of it read; else the reason, in out.
bool read_as_it_was(const DosFileState& before, int handle, uint64_t bytes_read, char* out, size_t size) {
    DosFileState after{};
    if (const DosResult looked = dos_file_state(handle, &after); dos_failed(looked)) {
        char reason[DOS_REASON_SIZE];
        std::snprintf(out, size, "cannot be looked at after reading: %s",
                      dos_host_reason(looked, reason, sizeof reason));
        return false;
    }
    const bool same_time = after.changed_sec == before.changed_sec && after.changed_nsec == before.changed_nsec;
    if (after.size == before.size && bytes_read == before.size && same_time) return true;
    std::snprintf(out, size, "%" PRIu64 " bytes when opened, %" PRIu64 " read, %" PRIu64 " now%s", before.size,
                  bytes_read, after.size, same_time ? "" : ", modified meanwhile");
    return false;
}

// A path that does not fit a path buffer is reported, never cut.  There
// is nothing to try again, so "Opnieuw" goes on like "Doorgaan".
int16_t path_too_long(const char* directory, const char* name) {
    char shown[SHOWN_SIZE];
    const char* separator = (directory[0] != '\0' && name[0] != '\0') ? "\\" : "";
    std::snprintf(shown, sizeof shown, "%.*s%s%.*s", PATH_SIZE, directory, separator, PATH_SIZE, name);
    int16_t decision = failed(FAIL_PATH_TOO_LONG, shown);
    return decision == DECIDE_ABORT ? DECIDE_ABORT : DECIDE_CONTINUE;
}

// The walker's entry that did not fit: its directory part and its name.
int16_t entry_too_long(const char* directory_part, const FindRecord& record) {
    char shown[SHOWN_SIZE];
    std::snprintf(shown, sizeof shown, "%.*s%.12s", PATH_SIZE, directory_part, record.name);
    int16_t decision = failed(FAIL_PATH_TOO_LONG, shown);
    return decision == DECIDE_ABORT ? DECIDE_ABORT : DECIDE_CONTINUE;
}

// The directory part of a relative path: up to its last backslash.
void directory_part(const char* relative_path, char* out) {
    const char* last = std::strrchr(relative_path, '\\');
    size_t length = last ? static_cast<size_t>(last - relative_path) : 0;
    std::memcpy(out, relative_path, length);
    out[length] = '\0';
}

// A send that found nothing to send says so before its window closes: the
// source directory does not exist, or nothing in it matches.
void report_nothing_sent(const TransferSettings& s) {
    char shown[SHOWN_SIZE];
    FailureKind kind;
    if (s.source_dir[0] != '\0' && !is_directory(s.source_dir)) {
        std::snprintf(shown, sizeof shown, "%s", s.source_dir);
        kind = FAIL_NO_SOURCE_DIR;
    } else {
        // No pattern is every file, as the walk takes it.
        const char* pattern = s.pattern[0] != '\0' ? s.pattern : "*.*";
        std::snprintf(shown, sizeof shown, "%s", s.source_dir);
        path_join(s.source_dir, pattern, shown);
        kind = has_wildcards(pattern) ? FAIL_NO_MATCH : FAIL_NO_SUCH_FILE;
    }
    transfer_events().nothing_sent({kind, shown, nullptr});
}

// The name an entry of the source is shown by: the source directory
// joined with its relative path, qualified.
void shown_source(const TransferSettings& s, const char* relative_path, char* out) {
    if (path_join(s.source_dir, relative_path, out) != 0) {
        std::snprintf(out, SHOWN_SIZE, "%.*s\\%.*s", PATH_SIZE, s.source_dir, PATH_SIZE, relative_path);
        return;
    }
    path_qualify(out);
}

void skip_entry(const TransferSettings& s, const char* relative_path, const char* reason) {
    char shown[SHOWN_SIZE];
    shown_source(s, relative_path, shown);
    transfer_events().skipped(shown, reason);
}

void skip_unshown(const char* name, const char* reason, void* context) {
    char shown[SHOWN_SIZE];
    const char* dir = static_cast<const char*>(context);
    const size_t length = std::strlen(dir);
    const char* separator = length > 0 && dir[length - 1] != '\\' && dir[length - 1] != ':' ? "\\" : "";
    std::snprintf(shown, sizeof shown, "%s%s%.*s", dir, separator, PATH_SIZE, name);
    transfer_events().skipped(shown, reason);
}

// The entries of a source directory that are never sent because no
// search shows them (a link that leads nowhere, a pipe, a device), each
// told as skipped.  A directory that cannot be read at all shows no entry
// to a search either: that is a failure of its own, and its decision is
// returned (DECIDE_CONTINUE otherwise).
int16_t skip_unshown_entries(const TransferSettings& s, const char* relative_dir) {
    char dir[SHOWN_SIZE];
    shown_source(s, relative_dir, dir);
    char spec[PATH_SIZE];
    if (path_join(dir, "*.*", spec) != 0) return DECIDE_CONTINUE;
    // Gone meanwhile (no host error) is as empty.
    const DosResult listed = dos_unshown_entries(spec, skip_unshown, dir);
    if (!dos_failed(listed) || listed.host_errno == 0) return DECIDE_CONTINUE;
    char reason[DOS_REASON_SIZE];
    dos_host_reason(listed, reason, sizeof reason);
    // Nothing to try again without a person to mend it.
    const int16_t decision = failed(FAIL_SOURCE_DIR, dir, reason);
    return decision == DECIDE_ABORT ? DECIDE_ABORT : DECIDE_CONTINUE;
}

// A failed request: a full disk of the receiver is a failure of its own.
int16_t send_failure(int16_t code, FailureKind kind, const char* display_name) {
    return failed(code == ERR_DISK_FULL ? FAIL_DISK_FULL : kind, display_name);
}

// With --skip-existing: asks the receiver whether the target is there.
// SEND_IT when it is not; DECIDE_CONTINUE when it is (the file is left
// out); a failed question is the error dialog's decision.
constexpr int16_t SEND_IT = 0;
int16_t skip_if_there(const char* target, const char* display_name, uint32_t size) {
    int16_t result = request_file_exists(target);
    if (result == ERR_FAILED) return SEND_IT;
    if (result != 0) return send_failure(result, FAIL_SENDING, display_name);
    show_status("File \"%s\" is er al", display_name);
    title_file_skipped(size);
    transfer_events().skipped(display_name, "the receiver has it already");
    return DECIDE_CONTINUE;
}

}  // namespace

int16_t confirm_create_dir(TransferSettings& s, const char* target) {
    if (s.confirm_dirs == 0) return 'j';
    char prompt[MESSAGE_SIZE];
    std::snprintf(prompt, sizeof prompt, "Ok om directory \"%s\"aan te maken? ", target);
    return ask_key(2, 6, prompt, 'j', YES_NO_KEYS, 1);
}

int16_t create_remote_dir(const char* target) {
    show_status("Maak directory \"%s\"", target);
    int16_t result = request_make_dir(target);
    if (result == 0) {
        transfer_events().dir_made(target, false);
        return DECIDE_CONTINUE;
    }
    return send_failure(result, FAIL_MAKE_DIR, target);
}

int16_t check_remote_dir(TransferSettings& s, const char* relative_dir) {
    char target[PATH_SIZE];
    if (path_join(s.target_dir, relative_dir, target) != 0) return path_too_long(s.target_dir, relative_dir);
    if (target[0] == '\0') return DECIDE_CONTINUE;
    int16_t result = request_dir_exists(target);
    if (result == 0) return DECIDE_CONTINUE;
    if (result == ERR_NOT_FOUND) {
        int16_t answer = confirm_create_dir(s, target);
        if (answer == KEY_ESC) return DECIDE_ABORT;
        if (answer == 'j') return create_remote_dir(target);
        return DECIDE_CONTINUE;
    }
    return failed(FAIL_CHECK_DIR, target);
}

int16_t ensure_remote_dir(TransferSettings& s, const char* relative_dir) {
    int16_t result = check_remote_dir(s, relative_dir);
    while (result == DECIDE_RETRY) {
        link_disconnect();
        result = check_remote_dir(s, relative_dir);
    }
    return result;
}

int16_t send_file(TransferSettings& s, const char* relative_path, const FindRecord& record) {
    char source[PATH_SIZE];
    if (path_join(s.source_dir, relative_path, source) != 0) return path_too_long(s.source_dir, relative_path);
    char display_name[PATH_SIZE];
    std::strcpy(display_name, source);
    path_qualify(display_name);

    // Without a name of its own (no target on the command line) a single
    // file keeps the name it has.
    const char* target_name =
        (has_wildcards(s.pattern) || s.target_name[0] == '\0') ? relative_path : s.target_name;
    char target[PATH_SIZE];
    if (path_join(s.target_dir, target_name, target) != 0) return path_too_long(s.target_dir, target_name);

    if (is_root_system_file(display_name)) {
        char prompt[MESSAGE_SIZE];
        std::snprintf(prompt, sizeof prompt, "Zeker weten om \"%s\" te verzenden (j/n)? ", display_name);
        if (ask_key(2, 6, prompt, 'n', YES_NO_KEYS, 1) == 'n') {
            transfer_events().skipped(display_name, "system file");
            return DECIDE_CONTINUE;
        }
    }

    if (s.skip_existing) {
        int16_t skip = skip_if_there(target, display_name, record.size);
        if (skip != SEND_IT) return skip;
    }

    const DosResult opening = dos_open(source, DOS_OPEN_READ);
    if (dos_failed(opening)) return failed(FAIL_OPEN_FILE, display_name);
    const int file = opening.value;
    // What the file is as it is opened: it is sent only if it is so still
    // when it has been read to its end.
    DosFileState opened{};
    if (const DosResult looked = dos_file_state(file, &opened); dos_failed(looked)) {
        char reason[DOS_REASON_SIZE];
        dos_host_reason(looked, reason, sizeof reason);
        dos_close(file);
        return failed(FAIL_SOURCE_READ, display_name, reason);
    }

    transfer_events().file_started(display_name);
    int16_t result = request_open_file(target);
    if (result != 0) {
        dos_close(file);
        return send_failure(result, FAIL_OPEN_FILE, display_name);
    }

    show_status("Verzend file \"%s\"", display_name);
    show_progress(0, link_retry_total);
    title_file_start(display_name, record.size);

    uint8_t block[DATA_BLOCK_SIZE];
    uint32_t bytes_sent = 0;
    uint64_t bytes_read = 0;
    char reason[MESSAGE_SIZE];
    for (;;) {
        const DosResult got = dos_read(file, block, DATA_BLOCK_SIZE);
        const int count = got.value;
        if (dos_failed(got)) {
            // A read that failed is no end of the file.
            dos_host_reason(got, reason, sizeof reason);
            dos_close(file);
            return source_failure(FAIL_SOURCE_READ, target, display_name, reason);
        }
        if (count == 0) break;
        bytes_read += static_cast<uint64_t>(count);
        result = send_file_data(block, static_cast<uint16_t>(count));
        if (result != 0) {
            dos_close(file);
            return send_failure(result, FAIL_SENDING, display_name);
        }
        bytes_sent += static_cast<uint32_t>(count);
        show_progress(bytes_sent, link_retry_total);
        title_file_bytes(bytes_sent);
        // A block that came short was the end of the file.
        if (count < DATA_BLOCK_SIZE) break;
    }
    const bool whole = read_as_it_was(opened, file, bytes_read, reason, sizeof reason);
    dos_close(file);
    if (!whole) return source_failure(FAIL_SOURCE_CHANGED, target, display_name, reason);

    result = request_close_file(record.wr_date, record.wr_time, record.attrib);
    if (result == 0) {
        title_file_done();
        transfer_events().file_sent(display_name, target, bytes_sent);
        return DECIDE_CONTINUE;
    }
    return send_failure(result, FAIL_SENDING, display_name);
}

int16_t send_file_retrying(TransferSettings& s, const char* relative_path, const FindRecord& record) {
    int16_t result = send_file(s, relative_path, record);
    while (result == DECIDE_RETRY) {
        link_disconnect();
        char relative_dir[PATH_SIZE];
        directory_part(relative_path, relative_dir);
        ensure_remote_dir(s, relative_dir);
        result = send_file(s, relative_path, record);
    }
    return result;
}

bool is_root_system_file(const char* display_name) {
    if (std::strlen(display_name) < 2) return false;
    for (const char* name : SYSTEM_FILES)
        if (std::strcmp(display_name + 2, name) == 0) return true;
    return false;
}

const char* walk_skip_reason(int kind) {
    if (kind == ENTRY_LOOP) return "a link back to a directory that holds it: it would never end";
    if (kind == ENTRY_SEEN) return "a directory already sent, reached again through a link";
    return nullptr;
}

bool file_is_sent(const TransferSettings& s, uint8_t attributes) {
    return s.copy_hidden || (attributes & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM)) == 0;
}

void send_mode(TransferSettings& s) {
    messages_set_wait(s.wait_ticks);
    open_window(2, 10, 76, 13, " Zenden ");
    if (s.auto_start == 0 && source_dialog(s) == -1) {
        win_close();
        return;
    }
    show_esc_hint();
    link_retry_total = 0;
    link_disconnect();
    title_transfer_start(TITLE_SENDING);

    char spec[PATH_SIZE];
    if (path_join(s.source_dir, s.pattern, spec) != 0) {
        path_too_long(s.source_dir, s.pattern);
        win_close();
        return;
    }
    // The source is looked at first: where it holds nothing, nothing is
    // asked of the receiver either.
    int kind = ENTRY_END;
    char relative_path[PATH_SIZE];
    FindRecord record;
    int more = walk_next(s.source_dir, s.pattern, 1, WALK_DESCEND, &kind, relative_path, &record);
    if (!more) {
        report_nothing_sent(s);
        win_close();
        return;
    }
    if (ensure_remote_dir(s, "") == DECIDE_ABORT) {
        win_close();
        return;
    }

    // What the base holds that is never sent: only where every name of it
    // is asked for.
    if (std::strcmp(s.pattern, "*.*") == 0 || s.pattern[0] == '\0') skip_unshown_entries(s, "");

    int sent = 0;
    int16_t last = DECIDE_CONTINUE;
    while (more) {
        int mode = s.copy_subdirs ? WALK_DESCEND : WALK_STAY;
        int16_t result = DECIDE_CONTINUE;
        if (kind == ENTRY_FILE) {
            if (file_is_sent(s, record.attrib)) {
                result = send_file_retrying(s, relative_path, record);
                ++sent;
            } else {
                skip_entry(s, relative_path, "a hidden or system file, without /HIDDEN");
            }
        } else if (kind == ENTRY_DIR && s.copy_subdirs) {
            result = ensure_remote_dir(s, relative_path);
            ++sent;
            // Only a directory that exists on the receiver now is entered.
            // After an abort nothing more is asked of the receiver.
            if (result != DECIDE_ABORT) {
                char target[PATH_SIZE];
                if (path_join(s.target_dir, relative_path, target) != 0 ||
                    request_dir_exists(target) == ERR_NOT_FOUND)
                    mode = WALK_STAY;
                if (mode == WALK_DESCEND && tree_walker.level < WALK_MAX_LEVEL)
                    result = skip_unshown_entries(s, relative_path);
            }
        } else if ((kind == ENTRY_DIR || kind == ENTRY_LOOP || kind == ENTRY_SEEN) && !s.copy_subdirs) {
            skip_entry(s, relative_path, "a directory, without /SUBDIR");
        } else if (kind == ENTRY_LOOP || kind == ENTRY_SEEN) {
            skip_entry(s, relative_path, walk_skip_reason(kind));
        } else if (kind == ENTRY_TOO_LONG) {
            // Reported only when it would have been sent or entered.
            bool wanted = (record.attrib & DOS_ATTR_DIRECTORY) ? s.copy_subdirs != 0 : file_is_sent(s, record.attrib);
            if (wanted) result = entry_too_long(relative_path, record);
        }
        last = result;
        if (result == DECIDE_ABORT) break;
        more = walk_next(s.source_dir, s.pattern, 0, mode, &kind, relative_path, &record);
    }
    // Entries were there, but none of them was to be sent (hidden files,
    // or directories without the subdirectory choice).
    if (sent == 0 && last != DECIDE_ABORT) report_nothing_sent(s);
    title_transfer_end();
    win_close();
}
