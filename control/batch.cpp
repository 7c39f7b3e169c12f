// The batch mode: automatic answers, the log on standard error and the
// exit status of a run without a person.
#include "control/batch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/startup.h"
#include "link/cable_check.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/port_access.h"
#include "link/result_codes.h"
#include "link/trace.h"
#include "platform/base/clock.h"
#include "platform/base/hooks.h"
#include "platform/dos/dos.h"
#include "platform/host/batch_output.h"
#include "platform/host/host_paths.h"
#include "platform/host/program_options.h"
#include "platform/pc/bios.h"
#include "transfer/messages.h"
#include "transfer/paths.h"
#include "transfer/report.h"
#include "tui/keyboard.h"
#include "tui/prompts.h"

namespace {

constexpr size_t LINE_SIZE = 600 + 4096;
constexpr int HOST_PATH_SIZE = 4096;
constexpr size_t ITEM_SIZE = 170;
constexpr size_t MESSAGE_KEY_SIZE = 260;
constexpr int REMEMBERED_FAILURES = 8;
constexpr uint32_t WATCH_START = 0xFFFFFF00u;
// While the link works, service points come many times a tick (or at
// least once in every pause of a waiting cable); a pause as long as the wait
// means the program was busy elsewhere, and a search starts afresh.
constexpr uint32_t WATCH_GAP_TICKS = 4;

constexpr const char* NOT_FOUND_GLOSS = "the other computer did not answer within the wait";
constexpr const char* CABLE_GLOSS = "a PLIP cable: move the wire from pin 6 to pin 1 in both plugs";
constexpr const char* SEND_CLASH_GLOSS = "the other computer is sending too";
constexpr const char* RECEIVE_CLASH_GLOSS = "the other computer is receiving too";
constexpr const char* USAGE_GLOSS = "usage error, nothing sent";
constexpr const char* STOPPED_GLOSS = "the other computer stopped in the middle of a frame";
// Esc as the keyboard gives it: scan code 1, character 27.
constexpr uint16_t BIOS_ESC_KEY = 0x011B;
constexpr const char* STOPPED_IN_FILE_GLOSS = "the other computer stopped in the middle of a file";

struct Remembered {
    char message[MESSAGE_KEY_SIZE];
    int answered;
};

struct BatchState {
    bool active = false;
    BatchOptions options;
    int16_t mode = 0;
    BatchTotals totals;
    unsigned long long started_ms = 0;
    uint16_t retry_seen = 0;
    char item[ITEM_SIZE] = "";
    // The file being sent: not yet confirmed by the receiver.
    char in_flight[ITEM_SIZE] = "";
    bool link_failed = false;
    bool quit_received = false;
    bool quit_sent = false;     // the receiver has been told to end (or it was tried)
    // Failures answered "Opnieuw" since the last file that went through.
    Remembered failures[REMEMBERED_FAILURES] = {};
    int failure_count = 0;
    uint32_t skipped = 0;
    bool search_given_up = false;
    bool sender_stopped = false;   // a receiver: its sender stopped in the middle of a file
    bool role_clash = false;
    bool refused = false;
    bool nothing_sent = false;
    bool disk_full = false;
    bool source_fault = false;   // a source file was not sent as it was read
    bool finished = false;
    int status = 0;
    // The search watch: a tick count-down that never ends, and the count it
    // showed when the link was last seen connected.
    int watch_slot = -1;
    uint32_t last_connected = 0;
    uint32_t last_watch = 0;
    bool esc_pending = false;
    bool watching = false;
};

BatchState state;

// Fields are separated by tabs: a tab or line end inside one would split
// the record, so control characters become "?".
void append_field(char* line, size_t size, const char* text) {
    size_t at = std::strlen(line);
    if (at + 1 >= size) return;
    if (at > 0) line[at++] = '\t';
    if (!text || !*text) text = "-";
    for (; *text && at + 1 < size; ++text) {
        auto c = static_cast<unsigned char>(*text);
        line[at++] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    line[at] = '\0';
}

void append_number(char* line, size_t size, uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    append_field(line, size, text);
}

// Frame repetitions, counted in 32 bits from the link's 16-bit count.
void take_repetitions() {
    auto now = static_cast<uint16_t>(link_retry_total);
    state.totals.repetitions += static_cast<uint16_t>(now - state.retry_seen);
    state.retry_seen = now;
}

// The last field, when given, is a host path.
void write_record(bool always, const char* name, const char* a, const char* b = nullptr,
                  const char* c = nullptr, const uint64_t* number = nullptr, const char* last = nullptr) {
    take_repetitions();
    if (!always && state.options.quiet) return;
    char line[LINE_SIZE] = "";
    append_field(line, sizeof line, name);
    append_field(line, sizeof line, a);
    if (b) append_field(line, sizeof line, b);
    if (c) append_field(line, sizeof line, c);
    if (number) append_number(line, sizeof line, *number);
    if (last) {
        // A host path: the host's own bytes, as the user's names are.
        const size_t at = std::strlen(line);
        std::snprintf(line + at, sizeof line - at, "\t%s%s", BATCH_HOST_FIELD, *last ? last : "-");
    }
    batch_output_line(line);
}

// The host path a DOS path of this computer names, for the log: screens
// show DOS names, and an alias such as AVERYL~1.TXT must be traceable.
// "-" when it names none.
const char* host_path_of(const char* dos_path, char* out, int size) {
    if (!dos_path || dos_failed(dos_host_path(dos_path, out, size))) std::snprintf(out, static_cast<size_t>(size), "-");
    return out;
}

// How often this failure has been answered "Opnieuw"; -1 when the table is
// full (then no more retries).
int* answered_count(const char* message) {
    for (int i = 0; i < state.failure_count; ++i)
        if (std::strncmp(state.failures[i].message, message, MESSAGE_KEY_SIZE - 1) == 0)
            return &state.failures[i].answered;
    if (state.failure_count == REMEMBERED_FAILURES) return nullptr;
    Remembered& f = state.failures[state.failure_count++];
    std::snprintf(f.message, sizeof f.message, "%s", message);
    f.answered = 0;
    return &f.answered;
}

// How long a batch send searches for the other computer: twice the wait,
// since the other side may itself spend one wait on a frame that does not
// come before it looks for a new connection.
uint32_t search_limit() { return 2u * static_cast<uint16_t>(settings.wait_ticks); }

// Why the search was given up: the other computer answered on a cable
// whose frames would stall, or it never answered.
const char* search_gloss() { return cable_check_data4_found() ? CABLE_GLOSS : NOT_FOUND_GLOSS; }

void give_up(const char* gloss, const char* message) {
    batch_log_failure(state.item, gloss, message);
    state.item[0] = '\0';
}

// The batch log's side of the transfer's events.
int16_t failed_event(const Failure& failure) {
    int16_t decision = batch_answer_failure(failure);
    show_esc_hint();
    return decision;
}

void nothing_sent_event(const Failure& failure) {
    char message[FAILURE_TEXT_SIZE];
    batch_log_nothing_sent(failure.path, failure_gloss(failure.kind), failure_text(failure, message, sizeof message));
    transfer_screen_events().nothing_sent(failure);
}

// The receiver shows no message: the log's last field names the host's
// reason instead, where there is one.
void receive_failed_event(const Failure& failure) {
    batch_log_failure(failure.path, failure_gloss(failure.kind), failure.reason);
}

int16_t link_failed_event(int16_t code) {
    // The Esc that ends a receiver whose sender stopped in a file ends it.
    if (code == ERR_ABORTED && state.sender_stopped) {
        state.esc_pending = false;
        return DECIDE_ABORT;
    }
    // An Esc (the search watch's own, say) is answered as on the screen.
    if (code == ERR_ABORTED) return transfer_screen_events().link_failed(code);
    int16_t decision = batch_answer_link_error(code);
    show_esc_hint();
    return decision;
}

void file_started_event(const char* path) { batch_file_started(path); }
void file_sent_event(const char* source, const char* target, uint32_t bytes) { batch_log_sent(source, target, bytes); }
void file_received_event(const char* requested, const char* written, uint32_t bytes) {
    batch_log_received(requested, written, bytes);
}
void dir_made_event(const char* path, bool here) { batch_log_dir(path, here); }
void skipped_event(const char* path, const char* reason) { batch_log_skipped(path, reason); }

// Nobody will finish the file: the receiver ends (status 3) instead of
// waiting for a sender that does not come back.  The wait it is in sees
// the Esc that a person would press.
void sender_stopped_event(const char* path, bool gone, unsigned long long lost_ms) {
    if (state.mode != RUN_RECEIVE || state.sender_stopped) return;
    char why[ITEM_SIZE + 64];
    if (gone) std::snprintf(why, sizeof why, "receiving %s; its program has ended", path);
    else
        std::snprintf(why, sizeof why, "receiving %s; no connection for %.1f s", path,
                      static_cast<double>(lost_ms) / 1000.0);
    batch_log_failure(nullptr, STOPPED_IN_FILE_GLOSS, why);
    state.sender_stopped = true;
    state.link_failed = true;
    // Into the type-ahead buffer, where the frame's waits look as well as
    // the search.
    if (!state.esc_pending) state.esc_pending = bios_kbd_stuff(BIOS_ESC_KEY) > 0;
}

constexpr TransferEvents BATCH_EVENTS = {
    failed_event,       nothing_sent_event,  receive_failed_event, batch_note_link_result, link_failed_event,
    file_started_event, file_sent_event,     file_received_event,  dir_made_event,         skipped_event,
    sender_stopped_event,
};

}  // namespace

const char* batch_command_problem(const TransferSettings& s, bool end_receiver) {
    if (s.auto_start == 0 || (s.mode != RUN_SEND && s.mode != RUN_RECEIVE))
        return "--batch runs a send (/Z) or a receive (/O): name one of them";
    if (end_receiver && s.mode != RUN_SEND) return "--end-receiver belongs to a send (/Z)";
    return nullptr;
}

namespace {
// The directory part of a path as typed, up to its last "/".
std::string typed_directory(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

// Whether a source and a target look like two files that the shell found
// for a pattern: two other files of this computer in one directory.  A
// target is a name on the receiving computer, which names a file here only
// by chance.
bool shell_expanded(const char* source, const char* target) {
    return std::strcmp(source, target) != 0 && typed_directory(source) == typed_directory(target) &&
           host_regular_file(source) && host_regular_file(target);
}

// The target as the receiver sees it: upper case, "/" as "\".
std::string as_receiver_sees(const char* target) {
    std::string dos(target);
    for (char& c : dos) c = c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return dos;
}
}  // namespace

const char* batch_arguments_problem(int argc, char** argv) {
    static char problem[4 * PATH_SIZE + 300];
    bool first_path = true;
    int paths = 0;
    const char* source = nullptr;
    const char* target = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool option_like = (arg[0] == '/' || arg[0] == '-') && arg[1] != '\0' && !host_path_typed(arg);
        const ProgramOption* option = program_option_find(arg);
        const char* digits = option && option->kind == OPTION_WAIT ? program_option_value(arg) : nullptr;
        if (digits) {
            // A value is digits, and no more than the tick count holds.
            size_t n = std::strspn(digits, "0123456789");
            if (n == 0 || digits[n] != '\0' || n > 3 || std::atoi(digits) > WAIT_MOST_TENS) {
                std::snprintf(problem, sizeof problem, "%.*s: the wait is a number of 10 seconds from 0 to %d",
                              PATH_SIZE, arg, WAIT_MOST_TENS);
                return problem;
            }
        }
        if (option) continue;
        // The marker of an absent source, as the program reads it.
        if (first_path && std::strcmp(arg, "/QS") == 0) option_like = false;
        if (option_like) {
            std::snprintf(problem, sizeof problem, "%.*s: unknown option", PATH_SIZE, arg);
            return problem;
        }
        first_path = false;
        // A source and a target: a third path would silently take the
        // target's place (a pattern the shell expanded, most often).
        if (++paths > 2) {
            std::snprintf(problem, sizeof problem,
                          "%.*s: a third path; KOPEL takes a source and a target (quote a pattern such as "
                          "'p/*.txt', so that the shell leaves it to KOPEL)",
                          PATH_SIZE, arg);
            return problem;
        }
        if (paths == 1) source = arg;
        if (paths == 2) target = arg;
    }
    if (source && target && shell_expanded(source, target)) {
        std::snprintf(problem, sizeof problem,
                      "%.*s: names a file of this computer beside the source %.*s, as a pattern that the "
                      "shell expanded does; quote the pattern ('p/*.txt'), or give the target as the "
                      "receiver sees it (%.*s)",
                      PATH_SIZE, target, PATH_SIZE, source, PATH_SIZE, as_receiver_sees(target).c_str());
        return problem;
    }
    return nullptr;
}

namespace {
// Where a frame of the link timed out: a LINK record.
void log_link_stop(const char* where) { write_record(false, "LINK", where); }
}  // namespace

void batch_begin(const BatchOptions& options, int16_t mode) {
    batch_reset();
    link_report_set(log_link_stop);
    state.active = true;
    state.options = options;
    state.mode = mode;
    state.started_ms = host_monotonic_ms();
    state.retry_seen = link_retry_total;
    prompts_set_unattended(true);
    frame_set_unattended(true);
    transfer_events_install(&BATCH_EVENTS);
    if (mode == RUN_SEND) host_on_service(batch_search_watch);
}

void batch_reset() {
    if (state.watch_slot >= 0) tick_timer_free(state.watch_slot);
    if (state.active) {
        host_on_service(nullptr);
        prompts_set_unattended(false);
        frame_set_unattended(false);
        transfer_events_install(nullptr);
    }
    link_report_set(nullptr);
    state = BatchState{};
}

bool batch_active() { return state.active; }

const BatchTotals& batch_totals() { return state.totals; }

int16_t batch_answer_failure(const Failure& failure) {
    std::snprintf(state.item, sizeof state.item, "%s", failure.path ? failure.path : "");
    char text[FAILURE_TEXT_SIZE];
    const char* message = failure_text(failure, text, sizeof text);
    if (state.role_clash) {
        give_up(state.mode == RUN_SEND ? SEND_CLASH_GLOSS : RECEIVE_CLASH_GLOSS, message);
        return DECIDE_ABORT;
    }
    if (state.search_given_up) {
        give_up(search_gloss(), message);
        return DECIDE_ABORT;
    }
    const char* english = failure_gloss(failure.kind);
    char explained[ITEM_SIZE + FAILURE_TEXT_SIZE];
    if (failure.kind == FAIL_SOURCE_READ || failure.kind == FAIL_SOURCE_CHANGED || failure.kind == FAIL_SOURCE_DIR) {
        state.source_fault = true;
        if (failure.reason && failure.reason[0]) {
            std::snprintf(explained, sizeof explained, "%s (%s)", english, failure.reason);
            english = explained;
        }
    }
    if (failure.kind == FAIL_DISK_FULL) {
        // No one is there to put another disk in.
        state.disk_full = true;
        give_up(english, message);
        return DECIDE_ABORT;
    }
    int* answered = failure_worth_retry(failure.kind) ? answered_count(message) : nullptr;
    if (answered && *answered < BATCH_RETRIES) {
        ++*answered;
        return DECIDE_RETRY;
    }
    give_up(english, message);
    return DECIDE_CONTINUE;
}

void batch_note_link_result(int16_t code) {
    if (state.active && code == ERR_ROLE_CLASH) state.role_clash = true;
}

int16_t batch_answer_link_error(int16_t code) {
    batch_note_link_result(code);
    if (code == ERR_OTHER_GONE) {
        // Nobody is there to wait for: the run ends (the LINK record says
        // where the frame stood).
        state.link_failed = true;
        batch_log_failure(state.in_flight[0] ? state.in_flight : nullptr, STOPPED_GLOSS, nullptr);
        return DECIDE_ABORT;
    }
    if (!state.role_clash) return DECIDE_RETRY;
    batch_log_failure(nullptr, state.mode == RUN_SEND ? SEND_CLASH_GLOSS : RECEIVE_CLASH_GLOSS, nullptr);
    return DECIDE_ABORT;
}

void batch_log_nothing_sent(const char* path, const char* gloss, const char* message) {
    if (!state.active) return;
    state.nothing_sent = true;
    batch_log_failure(path, gloss, message);
}

void batch_refuse(const char* problem) {
    if (!state.active) return;
    state.refused = true;
    batch_log_failure(nullptr, USAGE_GLOSS, problem);
}

bool batch_refused() { return state.active && state.refused; }

void batch_file_started(const char* path) {
    if (!state.active) return;
    std::snprintf(state.in_flight, sizeof state.in_flight, "%s", path ? path : "");
}

void batch_quit_received() { state.quit_received = true; }

void batch_log_dir(const char* path, bool here) {
    if (!state.active) return;
    ++state.totals.dirs;
    char host[HOST_PATH_SIZE];
    write_record(false, "DIR", path, nullptr, nullptr, nullptr, here ? host_path_of(path, host, sizeof host) : nullptr);
}

void batch_log_sent(const char* source, const char* target, uint32_t bytes) {
    if (!state.active) return;
    ++state.totals.files;
    state.totals.bytes += bytes;
    // This file is done: its failures need no more remembering.
    state.failure_count = 0;
    state.in_flight[0] = '\0';
    uint64_t count = bytes;
    char host[HOST_PATH_SIZE];
    write_record(false, "SENT", source, target, nullptr, &count, host_path_of(source, host, sizeof host));
}

void batch_log_received(const char* requested, const char* written, uint32_t bytes) {
    if (!state.active) return;
    ++state.totals.files;
    state.totals.bytes += bytes;
    uint64_t count = bytes;
    char host[HOST_PATH_SIZE];
    write_record(false, "RECEIVED", requested, written, nullptr, &count, host_path_of(written, host, sizeof host));
}

void batch_log_skipped(const char* path, const char* reason) {
    if (!state.active) return;
    ++state.skipped;
    write_record(false, "SKIPPED", path, reason);
}

namespace {
// A file the receiver did not confirm did not arrive, whatever ended the
// run or the mode (a cable cut in its middle, a signal): its FAILED line,
// before anything else is tried.
void log_unconfirmed() {
    if (state.mode != RUN_SEND || state.in_flight[0] == '\0') return;
    char path[ITEM_SIZE];
    std::snprintf(path, sizeof path, "%s", state.in_flight);
    batch_log_failure(path, "the link failed before the receiver confirmed the file", nullptr);
    state.link_failed = true;
}
}  // namespace

void batch_log_failure(const char* path, const char* gloss, const char* message) {
    if (!state.active) return;
    ++state.totals.failed;
    // A failure of the file in hand settles it; one of nothing in
    // particular (the quit request) does not.
    if (path) state.in_flight[0] = '\0';
    write_record(true, "FAILED", path ? path : "", gloss ? gloss : "", message ? message : "");
}

void batch_mode_ended() {
    if (!state.active || state.mode != RUN_SEND || state.quit_sent) return;
    if (!state.options.end_receiver || state.search_given_up || state.role_clash) return;
    log_unconfirmed();
    state.quit_sent = true;
    int16_t result = request_quit();
    if (result != 0) {
        batch_log_failure(nullptr, state.search_given_up ? search_gloss() : "the receiver was not told to end",
                          nullptr);
    }
}

void batch_terminating() {
    if (!state.active || state.mode != RUN_SEND || state.quit_sent || !state.options.end_receiver) return;
    // Never connected: nobody is there to tell.
    if (port_searching) return;
    // Whatever exchange the signal came in: the quit request begins with a
    // handshake of its own, which the receiver joins once it has given
    // that exchange up; the search is bounded as every other.
    link_disconnect();
    batch_mode_ended();
}

int batch_finish() {
    if (!state.active || state.finished) return state.status;
    state.finished = true;
    host_on_service(nullptr);
    log_unconfirmed();
    // A receiver ends otherwise only on the sender's quit request.
    if (state.mode == RUN_RECEIVE && !state.quit_received) state.link_failed = true;
    int signal_number = batch_output_signal();
    if (signal_number > 0) state.status = BATCH_EXIT_SIGNAL_BASE + signal_number;
    else if (state.role_clash) state.status = BATCH_EXIT_ROLE_CLASH;
    else if (state.refused) state.status = BATCH_EXIT_USAGE;
    else if (state.search_given_up && cable_check_data4_found()) state.status = BATCH_EXIT_CABLE;
    else if (state.search_given_up || state.link_failed) state.status = BATCH_EXIT_NOT_FOUND;
    // A receiver that the sender's quit request ended: the session is
    // over, and what the sender could not bring over is its own status (a
    // file sent again after a broken attempt arrived all the same).
    else if (state.mode == RUN_RECEIVE) state.status = BATCH_EXIT_DONE;
    else if (state.disk_full) state.status = BATCH_EXIT_DISK_FULL;
    else if (state.nothing_sent) state.status = BATCH_EXIT_NOTHING_TO_SEND;
    else if (state.source_fault) state.status = BATCH_EXIT_SOURCE_FAULT;
    else if (state.totals.failed > 0) state.status = BATCH_EXIT_SOME_FAILED;
    else state.status = BATCH_EXIT_DONE;

    take_repetitions();
    unsigned long long elapsed_ms = host_monotonic_ms() - state.started_ms;
    uint64_t rate = elapsed_ms ? state.totals.bytes * 1000u / elapsed_ms : 0;
    char line[LINE_SIZE];
    std::snprintf(line, sizeof line,
                  "TOTAL\tfiles=%" PRIu32 "\tfailed=%" PRIu32 "\tdirs=%" PRIu32 "\tbytes=%" PRIu64
                  "\tseconds=%llu.%02llu\trate=%" PRIu64 "\trepetitions=%" PRIu32 "\tstatus=%d"
                  "\tskipped=%" PRIu32,
                  state.totals.files, state.totals.failed, state.totals.dirs, state.totals.bytes,
                  elapsed_ms / 1000, (elapsed_ms % 1000) / 10, rate, state.totals.repetitions, state.status,
                  state.skipped);
    batch_output_line(line);
    return state.status;
}

void batch_search_watch() {
    if (!state.active || state.watching) return;
    state.watching = true;
    if (state.watch_slot < 0) {
        state.watch_slot = tick_timer_alloc(WATCH_START);
        state.last_connected = state.last_watch = WATCH_START;
    }
    uint32_t now = tick_timer_read(state.watch_slot);
    if (state.watch_slot >= 0 && now != TICK_FREE) {
        uint32_t gap = std::max<uint32_t>(WATCH_GAP_TICKS, static_cast<uint16_t>(settings.wait_ticks));
        if (state.last_watch - now > gap) state.last_connected = now;
        state.last_watch = now;
        if (link_connected) {
            state.last_connected = now;
            if (state.esc_pending) {
                // Found after all, before the Esc was read: take it back.
                if (kbd_hit()) kbd_get();
                state.esc_pending = false;
                state.search_given_up = false;
            }
        } else if (state.last_connected - now > search_limit() && !state.esc_pending) {
            state.search_given_up = true;
            state.esc_pending = kbd_push(KEY_ESC) > 0;
            state.last_connected = now;
        }
    }
    state.watching = false;
}
