// What a transfer reports on its way: failures as values (a kind, the path,
// the host's reason), the texts made from them, and the table of events
// through which sender and receiver tell what happens.  The screen's table
// is used until the program installs another (the batch log).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tui/prompts.h"

// The kinds of failure.  The sender's kinds reach the error dialog (or the
// report that nothing was sent); the receiver's are told to the log only.
enum FailureKind : int16_t {
    // The sender's.
    FAIL_OPEN_FILE,          // the source file, or the receiver's file, cannot be opened
    FAIL_SENDING,            // the file could not be sent whole
    FAIL_DISK_FULL,          // the receiving disk is full or lacks the drive
    FAIL_CHECK_DIR,          // whether the target directory exists is unknown
    FAIL_MAKE_DIR,           // the receiver cannot make the directory
    FAIL_PATH_TOO_LONG,      // a path does not fit a path buffer
    FAIL_NO_SOURCE_DIR,      // nothing sent: no such source directory
    FAIL_NO_MATCH,           // nothing sent: nothing matches the pattern
    FAIL_NO_SUCH_FILE,       // nothing sent: the single file named is not there
    // The receiver's.
    FAIL_CREATE_FILE,        // the file cannot be created
    FAIL_RECEIVER_FULL,      // the disk has no room
    FAIL_NO_SUCH_DRIVE,      // the drive named does not exist
    FAIL_CLOSE_FILE,         // the file could not be finished
    FAIL_WRITE,              // a write fell short: the file deleted
    FAIL_FULL_WRITE,         // a write fell short on a full disk: the file deleted
    FAIL_CREATE_DIR,         // the directory cannot be made
    FAIL_INCOMPLETE,         // a file half received deleted
    // The sender's again: a source that could not be sent as it was.  The
    // receiver was made to drop what it had of the file.
    FAIL_SOURCE_READ,        // a read of the source file failed
    FAIL_SOURCE_CHANGED,     // the source file changed while it was read
    FAIL_SOURCE_DIR,         // a source directory cannot be read: its entries not sent
};

struct Failure {
    FailureKind kind;
    const char* path;     // the item it is about (nullptr: none)
    const char* reason;   // the host's reason text (nullptr: none known)
};

// Room for the longest message with a full path: as many characters as
// the error dialog shows of a message.
constexpr size_t FAILURE_TEXT_SIZE = ERROR_DIALOG_MESSAGE_ROOM;

// The user's message of a failure, as the error dialog shows it (empty for
// the receiver's kinds, which show none); returns out.
const char* failure_text(const Failure& failure, char* out, size_t size);
// The short English gloss of the kind, for the log.
const char* failure_gloss(FailureKind kind);
// False for a failure that a second try cannot mend (a path too long, a
// full disk), or that is to be reported rather than tried again (a source
// that could not be read whole, or changed while it was read).
bool failure_worth_retry(FailureKind kind);

// The events.  A failure of the sender is answered with a decision
// (DECIDE_ABORT, _RETRY or _CONTINUE); the rest are told.
struct TransferEvents {
    // A failure of the sender: returns the decision on it.
    int16_t (*failed)(const Failure& failure);
    // A send found nothing to send (the kinds FAIL_NO_*); the screen shows it.
    void (*nothing_sent)(const Failure& failure);
    // The receiver gave an item up.
    void (*receive_failed)(const Failure& failure);
    // Every result of the link other than 0, as it passes.
    void (*link_result)(int16_t code);
    // The receiver's link failed: DECIDE_ABORT (back to the menu) or
    // DECIDE_RETRY (go on).
    int16_t (*link_failed)(int16_t code);
    // A file's open request goes out; it counts as not arrived until sent.
    void (*file_started)(const char* path);
    // A file sent whole (the receiver confirmed it), or received whole.
    void (*file_sent)(const char* source, const char* target, uint32_t bytes);
    void (*file_received)(const char* requested, const char* written, uint32_t bytes);
    // A directory made: on the other computer, or (here) on this one.
    void (*dir_made)(const char* path, bool here);
    // A file left out on purpose (a system file the user kept back).
    void (*skipped)(const char* path, const char* reason);
    // The receiver gave a half-received file up because its sender stopped
    // in the middle of it (`gone`: the bus saw that no program holds the
    // other end any more; else no connection for `lost_ms`).  The file's
    // own FAILED report has been made.
    void (*sender_stopped)(const char* path, bool gone, unsigned long long lost_ms);
};

// Installs the table (nullptr: the screen's again); it must outlive its use.
void transfer_events_install(const TransferEvents* events);
// The table in use.
const TransferEvents& transfer_events();
// The screen's table: the error dialog, the Esc question after a link
// failure, the report of nothing sent; nothing for the rest.
const TransferEvents& transfer_screen_events();

// The screen's answer to a failure of the link: for an Esc (ERR_ABORTED)
// the question whether to go back to the main menu, else DECIDE_RETRY;
// the Esc hint shown again.
int16_t link_error_prompt(int16_t code);
