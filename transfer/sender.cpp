// The sender: walks the source and sends each file and directory to the
// receiving computer, asking the user at every failure.
#include "transfer/sender.h"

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

int16_t failed(FailureKind kind, const char* path) { return transfer_events().failed({kind, path, nullptr}); }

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
        if (path_join_fits(s.source_dir, pattern)) path_join(s.source_dir, pattern, shown);
        kind = has_wildcards(pattern) ? FAIL_NO_MATCH : FAIL_NO_SUCH_FILE;
    }
    transfer_events().nothing_sent({kind, shown, nullptr});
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
    if (!path_join_fits(s.target_dir, relative_dir)) return path_too_long(s.target_dir, relative_dir);
    char target[PATH_SIZE];
    path_join(s.target_dir, relative_dir, target);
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
    if (!path_join_fits(s.source_dir, relative_path)) return path_too_long(s.source_dir, relative_path);
    char source[PATH_SIZE];
    path_join(s.source_dir, relative_path, source);
    char display_name[PATH_SIZE];
    std::strcpy(display_name, source);
    path_qualify(display_name);

    // Without a name of its own (no target on the command line) a single
    // file keeps the name it has.
    const char* target_name =
        (has_wildcards(s.pattern) || s.target_name[0] == '\0') ? relative_path : s.target_name;
    if (!path_join_fits(s.target_dir, target_name)) return path_too_long(s.target_dir, target_name);
    char target[PATH_SIZE];
    path_join(s.target_dir, target_name, target);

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

    int file = dos_open(source, DOS_OPEN_READ);
    if (file < 0) return failed(FAIL_OPEN_FILE, display_name);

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
    for (;;) {
        int count = dos_read(file, block, DATA_BLOCK_SIZE);
        if (count <= 0) break;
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
    dos_close(file);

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

    if (!path_join_fits(s.source_dir, s.pattern)) {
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

    int sent = 0;
    int16_t last = DECIDE_CONTINUE;
    while (more) {
        int mode = s.copy_subdirs ? WALK_DESCEND : WALK_STAY;
        int16_t result = DECIDE_CONTINUE;
        if (kind == ENTRY_FILE) {
            if (file_is_sent(s, record.attrib)) {
                result = send_file_retrying(s, relative_path, record);
                ++sent;
            }
        } else if (kind == ENTRY_DIR && s.copy_subdirs) {
            result = ensure_remote_dir(s, relative_path);
            ++sent;
            // Only a directory that exists on the receiver now is entered.
            // After an abort nothing more is asked of the receiver.
            if (result != DECIDE_ABORT) {
                char target[PATH_SIZE];
                if (!path_join_fits(s.target_dir, relative_path)) {
                    mode = WALK_STAY;
                } else if (request_dir_exists(path_join(s.target_dir, relative_path, target)) == ERR_NOT_FOUND) {
                    mode = WALK_STAY;
                }
            }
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
