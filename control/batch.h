// The batch mode: the mode named on the command line runs without a person.
// Questions take the answers a careful user gives, every directory made,
// file sent or received and failure becomes one log line, and the program
// ends with an exit status that tells a script how the run went.
#pragma once

#include <cstdint>

struct Failure;
struct TransferSettings;

// Exit statuses of a batch run (2 is also every usage error of the launcher).
constexpr int BATCH_EXIT_DONE = 0;          // everything sent; receiving: the sender ended the session
constexpr int BATCH_EXIT_SOME_FAILED = 1;   // some files or directories failed, the rest went on
constexpr int BATCH_EXIT_USAGE = 2;
constexpr int BATCH_EXIT_NOT_FOUND = 3;     // the link failed: the other computer did not answer
                                            // within the wait, or the cable was cut (a receiver:
                                            // the run ended without the sender's quit request)
constexpr int BATCH_EXIT_DISK_FULL = 4;     // the receiving disk is full or has no such drive: the send ended
constexpr int BATCH_EXIT_NOTHING_TO_SEND = 5; // no such source directory, or nothing in it to send
constexpr int BATCH_EXIT_ROLE_CLASH = 6;    // both computers send, or both receive
constexpr int BATCH_EXIT_SOURCE_FAULT = 7;  // a source file could not be read whole, or changed while it
                                            // was read: not sent (the receiver dropped it); or a source
                                            // directory could not be read; the rest went on
constexpr int BATCH_EXIT_CABLE = 8;         // the other computer answered on a PLIP cable, whose
                                            // frames would stall: the search was given up
constexpr int BATCH_EXIT_SIGNAL_BASE = 128; // plus the number of the signal that ended the run

// How often the error dialog's question is answered "Opnieuw" for one
// failure before the batch goes on with the next item.
constexpr int BATCH_RETRIES = 2;

struct BatchOptions {
    bool quiet = false;          // log only failures and the totals
    bool end_receiver = false;   // after the send, tell the receiver to end
};

struct BatchTotals {
    uint32_t files = 0;        // files sent or received whole
    uint32_t failed = 0;       // files and directories given up
    uint32_t dirs = 0;         // directories made
    uint64_t bytes = 0;        // bytes of the files counted in files
    uint32_t repetitions = 0;  // frame repetitions of the link
};

// Why a command line cannot run in batch mode (a text for the usage error),
// or nullptr when it can: it must name /Z or /O, and --end-receiver a send.
const char* batch_command_problem(const TransferSettings& s, bool end_receiver);
// The first argument that batch mode refuses, as a text for the usage
// error, or nullptr: an option that matches none of KOPEL's ("/X", "-r"),
// which the program would otherwise take as a path or drop, a /WACHT value
// that is not a number from 0 to 180, and a path after the source and the
// target (which would take the target's place).  The text lives until the next call.
const char* batch_arguments_problem(int argc, char** argv);
// A send that cannot run (its usage error already told) but is to end its
// receiver: no mode runs, a FAILED line names the problem, the quit request
// goes out, and the status is the usage error's.  After batch_begin.
void batch_refuse(const char* problem);
// True after batch_refuse.
bool batch_refused();
// Turns the batch mode on for a run of the mode RUN_SEND or RUN_RECEIVE:
// every question keeps its default, the transfer's events go to the log;
// the clock of the totals starts here.
void batch_begin(const BatchOptions& options, int16_t mode);
// Turns the batch mode off and forgets its counts (tests).
void batch_reset();
// True while the batch mode is on.
bool batch_active();
// The counts so far.
const BatchTotals& batch_totals();

// The decision a careful user takes at the error dialog of this failure:
// "Opnieuw" up to BATCH_RETRIES times for one failure worth a second try,
// then "Doorgaan" (the item counts as failed); "Afbreken" for a full
// receiving disk and once the other computer was not found within the
// wait.  Logs the failure it gives up on.
int16_t batch_answer_failure(const Failure& failure);
// A result of the link, seen by the transfer messages: a role clash makes
// every later failure end the run with its own status.
void batch_note_link_result(int16_t code);
// The decision of the link-error handling in batch mode: DECIDE_ABORT (with
// a FAILED line) once the two computers clashed in their roles, else
// DECIDE_RETRY as a user gives it.
int16_t batch_answer_link_error(int16_t code);
// A send that found nothing to send (no such source directory, nothing
// that matches): a FAILED line, and the status BATCH_EXIT_NOTHING_TO_SEND.
void batch_log_nothing_sent(const char* path, const char* gloss, const char* message);

// The sender begins a file (its open request): until batch_log_sent or a
// failure, the file counts as not arrived, and a run that ends meanwhile
// logs it as FAILED with the status of a failed link.
void batch_file_started(const char* path);
// The receiver got the sender's quit request: the session ended as it should.
void batch_quit_received();

// Log records.  Each is one line of tab-separated fields, the record's name
// first; "quiet" keeps only FAILED and TOTAL.  A path of this computer is
// followed (SENT, RECEIVED: at the end of the line) by the host path it
// names.
// A directory made: on the other computer, or (here) on this one.
void batch_log_dir(const char* path, bool here = false);
void batch_log_sent(const char* source, const char* target, uint32_t bytes);
void batch_log_received(const char* requested, const char* written, uint32_t bytes);
void batch_log_skipped(const char* path, const char* reason);
// A failure with its English gloss and the message of the screen (for the
// receiver, which shows none: the host's reason; nullptr for neither);
// counts one failed item.
void batch_log_failure(const char* path, const char* gloss, const char* message);

// The named mode has returned: after a send with end_receiver, sends the
// quit request (unless the other computer was lost, or is a sender too).
void batch_mode_ended();
// The program is ending on a signal: a send with end_receiver that has
// found its receiver tells it to end first (at most once).
void batch_terminating();
// Writes the totals line once and returns the run's exit status (the same
// status on every later call).
int batch_finish();
// The service-point watcher of a batch send: once the link has searched
// without connection for longer than twice the wait of the settings, it
// gives the search up as a user would, with Esc.  Time spent away from the
// link (no service point for as long as the wait) does not count.
void batch_search_watch();
