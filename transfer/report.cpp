// What a transfer reports: the texts of its failures, made here once from
// their kind, and the screen's answers to them.
#include "transfer/report.h"

#include <cstdio>

#include "link/result_codes.h"
#include "tui/prompts.h"

namespace {

// One row ties a kind to everything shown or decided about it. The message is used as a printf
// format, so a literal percent sign in it must be doubled.
struct KindText {
    FailureKind kind;
    const char* message;   // with one %s for the path; nullptr: none shown
    const char* gloss;
    bool retry;
};

// Rows are found by their kind, not by position, so their order is free. A kind without a row gets
// an empty message, the gloss "failure" and no retry.
constexpr KindText KIND_TEXTS[] = {
    {FAIL_OPEN_FILE, "File \"%s\" kan niet geopend worden", "cannot open the file", true},
    {FAIL_SENDING, "Fout tijdens verzenden file \"%s\"", "error while sending the file", true},
    {FAIL_DISK_FULL, "Disk vol, vervang door een nieuwe", "the receiving disk is full or has no such drive", false},
    {FAIL_CHECK_DIR, "Fout tijdens het bepalen van aanwezig directory \"%s\"", "cannot check the directory", true},
    {FAIL_MAKE_DIR, "Kan directory \"%s\" niet aanmaken", "cannot create the directory", true},
    {FAIL_PATH_TOO_LONG, "Pad \"%s\" is te lang", "path too long", false},
    {FAIL_NO_SOURCE_DIR, "Bron-directory \"%s\" bestaat niet", "no such source directory", false},
    {FAIL_NO_MATCH, "Niets verzonden: geen files gevonden voor \"%s\"", "no files to send for the pattern", false},
    {FAIL_NO_SUCH_FILE, "Niets verzonden: geen files gevonden voor \"%s\"", "no such file to send", false},
    {FAIL_CREATE_FILE, nullptr, "cannot create the file", false},
    {FAIL_RECEIVER_FULL, nullptr, "receiving disk full", false},
    {FAIL_NO_SUCH_DRIVE, nullptr, "no such drive", false},
    {FAIL_CLOSE_FILE, nullptr, "cannot close the file", false},
    {FAIL_WRITE, nullptr, "write error, incomplete file deleted", false},
    {FAIL_FULL_WRITE, nullptr, "receiving disk full, incomplete file deleted", false},
    {FAIL_CREATE_DIR, nullptr, "cannot create the directory", false},
    {FAIL_INCOMPLETE, nullptr, "incomplete file deleted", false},
    {FAIL_SOURCE_READ, "Fout tijdens verzenden file \"%s\"", "cannot read the source file, not sent", false},
    {FAIL_SOURCE_CHANGED, "Fout tijdens verzenden file \"%s\"", "the source file changed while it was read, not sent",
     false},
    {FAIL_SOURCE_DIR, "Fout tijdens verzenden file \"%s\"", "cannot read the source directory, its entries not sent",
     false},
};

const KindText* text_of(FailureKind kind) {
    for (const KindText& k : KIND_TEXTS)
        if (k.kind == kind) return &k;
    return nullptr;
}

// The dialog's return value goes straight back to the sender as its decision. The failure's reason
// is not part of the text.
int16_t screen_failed(const Failure& failure) {
    char message[FAILURE_TEXT_SIZE];
    return error_dialog(failure_text(failure, message, sizeof message));
}

// A send that found nothing to send says so before its window closes.
void screen_nothing_sent(const Failure& failure) {
    // Two buffers, because snprintf must not read from the buffer it writes to.
    char text[FAILURE_TEXT_SIZE];
    char message[FAILURE_TEXT_SIZE];
    std::snprintf(message, sizeof message, "  %s\r\n  Type <Return> ", failure_text(failure, text, sizeof text));
    acknowledge(0, 10, message);
}

// Empty handlers fill the slots the screen has no use for, since the sender calls through the
// table without testing for nullptr.
void ignore_failure(const Failure&) {}
void ignore_code(int16_t) {}
void ignore_path(const char*) {}
void ignore_file(const char*, const char*, uint32_t) {}
void ignore_dir(const char*, bool) {}
void ignore_skip(const char*, const char*) {}
// A person (or headless mode) waits for the next sender.
void ignore_stopped(const char*, bool, unsigned long long) {}

// The entries are matched to TransferEvents by position. Neighbours of the same type, such as
// nothing_sent and receive_failed, could be swapped without a compile error.
constexpr TransferEvents SCREEN_EVENTS = {
    screen_failed, screen_nothing_sent, ignore_failure, ignore_code, link_error_prompt,
    ignore_path,   ignore_file,         ignore_file,    ignore_dir,  ignore_skip,
    ignore_stopped,
};

// Borrowed, not owned; nullptr selects SCREEN_EVENTS.
const TransferEvents* installed = nullptr;

}  // namespace

const char* failure_text(const Failure& failure, char* out, size_t size) {
    const KindText* k = text_of(failure.kind);
    if (!k || !k->message) {
        // With a size of 0 not even the terminator may be written.
        if (size > 0) out[0] = '\0';
        return out;
    }
    // A null path becomes an empty string, as %s must not be given nullptr. A message without %s,
    // like that of FAIL_DISK_FULL, ignores the extra argument. FAIL_PATH_TOO_LONG with path C:\A
    // gives: Pad "C:\A" is te lang.
    std::snprintf(out, size, k->message, failure.path ? failure.path : "");
    return out;
}

const char* failure_gloss(FailureKind kind) {
    const KindText* k = text_of(kind);
    return k ? k->gloss : "failure";
}

// An unlisted kind counts as not worth a retry.
bool failure_worth_retry(FailureKind kind) {
    const KindText* k = text_of(kind);
    return k && k->retry;
}

void transfer_events_install(const TransferEvents* events) { installed = events; }

// The pointer is looked at on every call, so a newly installed table serves the next event.
const TransferEvents& transfer_events() { return installed ? *installed : SCREEN_EVENTS; }

const TransferEvents& transfer_screen_events() { return SCREEN_EVENTS; }

int16_t link_error_prompt(int16_t code) {
    // The decision is kept in a variable so that the hint is drawn only after the question has
    // been answered.
    int16_t decision = code == ERR_ABORTED ? back_to_menu_prompt() : DECIDE_RETRY;
    show_esc_hint();
    return decision;
}
