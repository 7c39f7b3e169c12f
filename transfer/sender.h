// The sender: send mode walks the source and sends files and directories.
// Every call that meets a failure asks the user (the error dialog) and
// returns the decision: DECIDE_CONTINUE, DECIDE_RETRY or DECIDE_ABORT.
#pragma once

#include <cstdint>

#include "transfer/paths.h"

struct TransferSettings;

// True for a qualified source path that names one of the DOS system files
// in the root of its drive (asked about before it is sent).
bool is_root_system_file(const char* display_name);
// True when a file of these attributes is sent: hidden and system files
// only when the settings ask for them.
bool file_is_sent(const TransferSettings& s, uint8_t attributes);
// Why a directory the walk reports as ENTRY_LOOP or ENTRY_SEEN is not sent
// (nullptr for any other kind).
const char* walk_skip_reason(int kind);
// The send mode of the settings: the source dialog (unless started from
// the command line, else it fills them in), then every file and directory
// of the source.
void send_mode(TransferSettings& s);
// Sends one file of the source, relative_path under the source directory,
// to its target; DECIDE_CONTINUE once sent (or skipped).
int16_t send_file(TransferSettings& s, const char* relative_path, const FindRecord& record);
// send_file, again after a new connection and the target directory made
// sure of, as long as the user answers "Opnieuw".
int16_t send_file_retrying(TransferSettings& s, const char* relative_path, const FindRecord& record);
// Makes sure that the target directory of relative_dir exists on the other
// computer, asking to make it where it does not; DECIDE_CONTINUE when it
// exists, is made, or is left alone.
int16_t check_remote_dir(TransferSettings& s, const char* relative_dir);
// check_remote_dir, again after a new connection as long as the user
// answers "Opnieuw".
int16_t ensure_remote_dir(TransferSettings& s, const char* relative_dir);
// Asks the other computer to make the directory; DECIDE_CONTINUE once made.
int16_t create_remote_dir(const char* target);
// The question whether to make the directory, when the settings ask for it:
// the key 'j', 'n' or Esc ('j' without the question).
int16_t confirm_create_dir(TransferSettings& s, const char* target);
