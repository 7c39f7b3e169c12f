// The receiver: receive mode serves the sender's requests.
#pragma once

#include <cstdint>

#include "transfer/messages.h"
#include "transfer/paths.h"

struct TransferSettings;

struct ReceiveState {
    int open_file;                 // DOS handle, -1 for none
    char current_path[PATH_SIZE];  // the qualified name of the file or directory in hand
    uint32_t bytes_received;       // of the open file, from the sender
    uint32_t bytes_written;        // of the open file, to the disk
};

// The one receive state of the run.
extern ReceiveState receive_state;

// Carries out the request of the type whose payload is the block (length
// bytes, at most DATA_BLOCK_SIZE of them taken) and answers it; returns 0,
// or the link's code when the answer could not be sent.
int16_t serve_request(uint16_t type, const uint8_t* block, uint16_t length);
// The receive mode, each frame waiting the settings' wait: serves requests
// until the user goes back to the menu (0) or the sender's quit request
// comes (1: the receiving program is to end).
int receive_mode(const TransferSettings& s);
// Waits for one request and serves it; DECIDE_RETRY to go on, DECIDE_ABORT
// after the sender's quit request, else the decision of the link-error
// handling (DECIDE_ABORT: back to the main menu).
int16_t receive_request();
// True once the sender's quit request has come in this receive mode.
bool receive_quit_requested();
// Discards the file being received, if any: it is deleted and never takes
// its name, and a file of that name from before stays.  Every way out of
// the program calls it.
void discard_partial_file();
// Run at every service point of the receive mode: a file half received
// whose link has had no connection for three times the wait of the
// settings (a wait more than the sender's own search takes before it gives
// up) is discarded, its sender having given the link up.  The wait is the
// frames' (messages_set_wait).
void receive_watch_link();
// True unless a search for the name (hidden and system included) finds nothing.
bool file_exists(const char* name);
// Free bytes of the drive that the path's first character names (0 for an
// invalid drive).
uint32_t disk_free_bytes(const char* path);
// Date and time that an open file takes at its close.
void file_set_datetime(int file, uint16_t date, uint16_t time);
// Sets a file's attributes, read-only, volume and directory bits dropped.
void file_set_attributes(const char* path, uint8_t attributes);
