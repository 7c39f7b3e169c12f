// The receiver: serves the sender's requests one at a time and writes what
// arrives under the receiver's own current drive and directory.
#include "transfer/receiver.h"

#include <cerrno>
#include <cstring>

#include "link/connection.h"
#include "link/frame.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "platform/backend.h"
#include "platform/base/clock.h"
#include "platform/base/hooks.h"
#include "platform/dos/dos.h"
#include "transfer/paths.h"
#include "transfer/progress_title.h"
#include "transfer/report.h"
#include "transfer/settings.h"
#include "tui/prompts.h"
#include "tui/text.h"
#include "tui/window.h"
#include "tui/window_output.h"

ReceiveState receive_state = {-1, {0}, 0, 0};

namespace {

constexpr uint8_t KEPT_ATTRIBUTES = DOS_ATTR_KEPT_ON_ARRIVAL;
constexpr uint8_t STAMPED_ATTRIBUTES = DOS_ATTR_NOT_OF_ITSELF;
constexpr int16_t NO_ANSWER = 1;              // not a result code: nothing to send
constexpr int HOST_NAME_ROOM = 4096;          // a host path

// The name of the file being received as the sender gave it, for the log.
char requested_name[PATH_SIZE] = "";
// Set by the sender's quit request, until the next receive mode.
bool quit_requested = false;
// The first write of the open file that fell short, with the host's
// reason (a success of 0: none, or none known).
DosResult write_failure{};

void give_up(FailureKind kind, const char* path, const char* reason = nullptr) {
    transfer_events().receive_failed({kind, path, reason});
}

// The host call that failed a DOS call and its reason, in out, or nullptr
// for a failure of the DOS services' own rule.
const char* host_reason(const DosResult& result, char (&out)[DOS_REASON_SIZE]) {
    return result.host_errno != 0 ? dos_host_reason(result, out, sizeof out) : nullptr;
}

// The name a text request carries: it must end within the payload and fit
// a path buffer.  nullptr for a malformed one.
const char* request_text(const uint8_t* block, uint16_t length) {
    const void* nul = std::memchr(block, '\0', length);
    if (!nul) return nullptr;
    size_t text_length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - block);
    if (text_length >= PATH_SIZE) return nullptr;
    return reinterpret_cast<const char*>(block);
}

// Copies the name into out and qualifies it.  0, or -1 when the full form
// does not fit (out is then emptied, never left as a cut name).
int qualify_into(const char* name, char* out) {
    std::strcpy(out, name);
    if (path_qualify_checked(out) != 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// The name of the file just written as this computer shows it: the
// request's directory and the name the file took, which DOS rules may
// have made of the one asked for ("AUX" for "AUX.", "ABC.DEF" for
// "ABC.DEFG").  The qualified request where it cannot be told.
void written_name(const char* qualified, char* out) {
    std::strcpy(out, qualified);
    char host[HOST_NAME_ROOM];
    if (dos_failed(dos_host_path(qualified, host, sizeof host))) return;
    const char* slash = std::strrchr(host, '/');
    const char* name = slash ? slash + 1 : host;
    const char* backslash = std::strrchr(qualified, '\\');
    const size_t directory = backslash ? static_cast<size_t>(backslash - qualified) + 1 : 0;
    const size_t length = std::strlen(name);
    if (length == 0 || directory + length >= PATH_SIZE) return;
    for (size_t i = 0; i < length; ++i)
        out[directory + i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    out[directory + length] = '\0';
}

// What a disk with no room to answer (the -7 of a full disk) means here:
// a full disk, or a drive this computer lacks.
FailureKind full_kind(const char* path) {
    uint16_t free_clusters = 0, bytes_per_sector = 0, total_clusters = 0;
    uint8_t drive = is_drive_letter(path[0]) ? drive_number(char_upper(path[0])) : 0;
    bool missing = dos_failed(dos_get_free_space(drive, &free_clusters, &bytes_per_sector, &total_clusters));
    return missing ? FAIL_NO_SUCH_DRIVE : FAIL_RECEIVER_FULL;
}

int16_t answer_file_exists(const char* name) {
    if (!name) return ERR_FAILED;
    char check[PATH_SIZE];
    if (qualify_into(name, check) != 0) return ERR_FAILED;
    return file_exists(name) ? 0 : ERR_FAILED;
}

int16_t answer_open_file(ReceiveState& st, const char* name) {
    if (!name || qualify_into(name, st.current_path) != 0) {
        give_up(FAIL_CREATE_FILE, name);
        return ERR_FAILED;
    }
    // The file takes its name only once it is whole (dos_commit); until then
    // a file of that name stays as it was.
    const DosResult opened = dos_open_new(st.current_path);
    if (dos_failed(opened)) {
        char reason[DOS_REASON_SIZE];
        bool full = disk_free_bytes(st.current_path) == 0;
        if (full) give_up(full_kind(st.current_path), st.current_path);
        else give_up(FAIL_CREATE_FILE, st.current_path, host_reason(opened, reason));
        return full ? ERR_DISK_FULL : ERR_FAILED;
    }
    st.open_file = opened.value;
    write_failure = DosResult{};
    std::strcpy(requested_name, name);
    show_status("Ontvang file \"%s\"", st.current_path);
    st.bytes_received = 0;
    st.bytes_written = 0;
    show_progress(0, link_retry_total);
    title_file_start(st.current_path, 0);
    return 0;
}

void take_file_data(ReceiveState& st, const uint8_t* block, uint16_t length) {
    if (st.open_file < 0) return;
    if (length > 0) {
        const DosResult wrote = dos_write(st.open_file, block, length);
        if (wrote.value != length && write_failure.host_errno == 0) write_failure = wrote;
        if (wrote.value > 0) st.bytes_written += static_cast<uint32_t>(wrote.value);
    }
    st.bytes_received += length;
    show_progress(st.bytes_written, link_retry_total);
    title_file_bytes(st.bytes_written);
}

// Closes the file and answers; the attributes are set after the answer.
int16_t close_file(ReceiveState& st, const uint8_t* block, uint16_t length) {
    if (st.open_file < 0) return send_reply(ERR_FAILED);
    if (length < sizeof(CloseInfo)) {
        // Without its date, time and attributes the file cannot be finished.
        int16_t sent = send_reply(ERR_FAILED);
        discard_partial_file();
        return sent;
    }
    const uint16_t date = static_cast<uint16_t>(block[0] | (block[1] << 8));
    const uint16_t time = static_cast<uint16_t>(block[2] | (block[3] << 8));
    const uint8_t attributes = block[4];

    if (st.bytes_received == st.bytes_written) {
        file_set_datetime(st.open_file, date, time);
        // A file that could not take its name (removed under the receiver,
        // or the close failed) is gone: that is a failure, and the
        // attributes belong to no file of ours.
        const DosResult commit = dos_commit(st.open_file);
        const bool committed = !dos_failed(commit);
        // A disk that fills only as the data goes onto it (at the sync) is full too.
        const bool full = !committed && commit.host_errno == ENOSPC;
        st.open_file = -1;
        char reason[DOS_REASON_SIZE];
        if (committed) {
            title_file_done();
            char written[PATH_SIZE];
            written_name(st.current_path, written);
            transfer_events().file_received(requested_name, written, st.bytes_written);
        } else {
            give_up(full ? FAIL_FULL_WRITE : FAIL_CLOSE_FILE, st.current_path,
                    full ? nullptr : host_reason(commit, reason));
        }
        int16_t sent = send_reply(committed ? 0 : full ? ERR_DISK_FULL : ERR_FAILED);
        if (committed && (attributes & STAMPED_ATTRIBUTES)) file_set_attributes(st.current_path, attributes);
        if (!committed) st.current_path[0] = '\0';
        return sent;
    }
    // The free space is taken while the partial file still holds its room;
    // then it goes (it never takes its name).
    uint32_t lost = st.bytes_received - st.bytes_written;
    int16_t answer = disk_free_bytes(st.current_path) >= lost ? ERR_FAILED : ERR_DISK_FULL;
    dos_close(st.open_file);
    st.open_file = -1;
    int16_t sent = send_reply(answer);
    char reason[DOS_REASON_SIZE];
    give_up(answer == ERR_FAILED ? FAIL_WRITE : FAIL_FULL_WRITE, st.current_path,
            answer == ERR_FAILED ? host_reason(write_failure, reason) : nullptr);
    st.current_path[0] = '\0';
    return sent;
}

int16_t answer_dir_exists(const char* name) {
    if (!name) return ERR_NOT_FOUND;
    char check[PATH_SIZE];
    if (qualify_into(name, check) != 0) return ERR_NOT_FOUND;
    return is_directory(name) ? 0 : ERR_NOT_FOUND;
}

int16_t answer_make_dir(ReceiveState& st, const char* name) {
    if (!name || qualify_into(name, st.current_path) != 0) {
        give_up(FAIL_CREATE_DIR, name);
        return ERR_NOT_FOUND;
    }
    if (const DosResult made = make_path(st.current_path); dos_failed(made)) {
        char reason[DOS_REASON_SIZE];
        bool full = disk_free_bytes(st.current_path) == 0;
        if (full) give_up(full_kind(st.current_path), st.current_path);
        else give_up(FAIL_CREATE_DIR, st.current_path, host_reason(made, reason));
        return full ? ERR_DISK_FULL : ERR_NOT_FOUND;
    }
    transfer_events().dir_made(st.current_path, true);
    show_status("Maak directory \"%s\"", st.current_path);
    return 0;
}

}  // namespace

bool file_exists(const char* name) {
    FindRecord record;
    const int error = dos_error(find_first(&record, name, DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM));
    return !(error == DOS_ERR_FILE_NOT_FOUND || error == DOS_ERR_NO_MORE_FILES);
}

uint32_t disk_free_bytes(const char* path) {
    uint8_t drive = 0;
    if (path && path[0] != '\0') {
        if (is_drive_letter(path[0])) drive = drive_number(char_upper(path[0]));
    }
    uint16_t free_clusters = 0, bytes_per_sector = 0, total_clusters = 0;
    const DosResult space = dos_get_free_space(drive, &free_clusters, &bytes_per_sector, &total_clusters);
    if (dos_failed(space)) return 0;
    const auto sectors_per_cluster = static_cast<uint16_t>(space.value);
    // Kept from wrapping: a huge disk must never read as a full one.
    uint64_t bytes = uint64_t{free_clusters} * sectors_per_cluster * bytes_per_sector;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

void file_set_datetime(int file, uint16_t date, uint16_t time) {
    dos_set_file_datetime(file, time, date);
}

void file_set_attributes(const char* path, uint8_t attributes) {
    dos_set_attributes(path, static_cast<uint16_t>(attributes & KEPT_ATTRIBUTES));
}

namespace {
// When the link last had a connection while a file was half received (0:
// it has one, or no file is open).
unsigned long long link_lost_ms = 0;
constexpr unsigned long long MS_PER_TICK = 55;
// The sender's link gives a connection up after twice the wait of its
// search; the receiver waits a wait longer before it takes it as gone.
constexpr unsigned long long GIVE_UP_WAITS = 3;
// How often the bus is asked whether anybody is at the other end at all
// (a cable in memory knows; the question costs a look at the process).
constexpr unsigned long long GONE_LOOK_MS = 50;
unsigned long long gone_looked_ms = 0;

// True when the bus knows that no program is at the other end any more;
// looked at only where nobody is there to decide (batch and headless
// mode): a person sees the search and chooses.
bool other_end_gone(unsigned long long now) {
    if (!frame_unattended() || now - gone_looked_ms < GONE_LOOK_MS) return false;
    gone_looked_ms = now;
    const PortBackend* bus = platform_ports();
    return bus && bus->gone && bus->gone(link_port);
}
}  // namespace

void receive_watch_link() {
    if (receive_state.open_file < 0) {
        link_lost_ms = 0;
        return;
    }
    const unsigned long long now = host_monotonic_ms();
    const bool gone = other_end_gone(now);
    if (link_connected && !gone) {
        link_lost_ms = 0;
        return;
    }
    if (link_lost_ms == 0) link_lost_ms = now;
    const unsigned long long limit = GIVE_UP_WAITS * static_cast<uint16_t>(messages_wait()) * MS_PER_TICK;
    if (gone || now - link_lost_ms >= limit) {
        // Nobody will finish this file: it goes now, not when the next
        // sender comes (or never).
        const unsigned long long lost = now - link_lost_ms;
        link_lost_ms = 0;
        char path[sizeof receive_state.current_path];
        std::memcpy(path, receive_state.current_path, sizeof path);
        discard_partial_file();
        transfer_events().sender_stopped(path, gone, lost);
    }
}

void discard_partial_file() {
    ReceiveState& st = receive_state;
    if (st.open_file < 0) return;
    // Closing a file that has not taken its name deletes it; a file of
    // that name from before stays.
    dos_close(st.open_file);
    st.open_file = -1;
    st.bytes_written = 0;
    give_up(FAIL_INCOMPLETE, st.current_path);
    st.current_path[0] = '\0';
}

int16_t serve_request(uint16_t type, const uint8_t* block, uint16_t length) {
    ReceiveState& st = receive_state;
    if (length > DATA_BLOCK_SIZE) length = DATA_BLOCK_SIZE;   // never beyond the buffer
    if (type != MSG_FILE_DATA && type != MSG_CLOSE_FILE) discard_partial_file();

    int16_t answer = NO_ANSWER;
    int16_t sent = 0;
    // A name from the other computer names a host entry by its own name
    // only: an alias on this side stands for another file, which is never
    // written through it.
    dos_set_exact_names(true);
    switch (type) {
    case MSG_FILE_EXISTS: answer = answer_file_exists(request_text(block, length)); break;
    case MSG_OPEN_FILE:
        answer = answer_open_file(st, request_text(block, length));
        sent = send_reply(answer);
        // A file the sender was not told about is not kept.
        if (sent != 0) discard_partial_file();
        answer = NO_ANSWER;
        break;
    case MSG_FILE_DATA: take_file_data(st, block, length); break;
    case MSG_CLOSE_FILE: sent = close_file(st, block, length); break;
    case MSG_DIR_EXISTS: answer = answer_dir_exists(request_text(block, length)); break;
    case MSG_MAKE_DIR: answer = answer_make_dir(st, request_text(block, length)); break;
    case MSG_QUIT: quit_requested = true; break;
    default: break;
    }
    dos_set_exact_names(false);
    if (answer != NO_ANSWER) sent = send_reply(answer);
    return sent;
}

int16_t receive_request() {
    uint16_t type = 0;
    uint16_t length = 0;
    uint8_t block[DATA_BLOCK_SIZE];
    int16_t result = get_request(&type, block, &length);
    if (result != 0) {
        discard_partial_file();
        return transfer_events().link_failed(result);
    }
    int16_t sent = serve_request(type, block, length);
    if (sent != 0) return transfer_events().link_failed(sent);
    return quit_requested ? DECIDE_ABORT : DECIDE_RETRY;
}

bool receive_quit_requested() { return quit_requested; }

int receive_mode(const TransferSettings& s) {
    quit_requested = false;
    messages_set_wait(s.wait_ticks);
    open_window(2, 10, 76, 13, " Ontvangen ");
    show_esc_hint();
    link_retry_total = 0;
    link_disconnect();
    title_transfer_start(TITLE_RECEIVING);
    host_on_service(receive_watch_link);
    while (receive_request() == DECIDE_RETRY) {
    }
    host_on_service(nullptr);
    title_transfer_end();
    win_close();
    return quit_requested ? 1 : 0;
}
