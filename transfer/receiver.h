// The receiver: receive mode serves the sender's requests.
#pragma once

#include <cstdint>

#include "transfer/messages.h"

struct ReceiveState {
    int open_file;          // DOS handle, -1 for none
    char current_path[80];
    uint32_t bytes_received;
    uint32_t bytes_written;
    uint8_t request[DATA_BLOCK_SIZE];
};

extern ReceiveState receive_state;

int receive_mode();
int16_t receive_request();
// Carries out the request already in the request buffer and answers it;
// returns 0, or the link's code when the answer could not be sent.
int16_t serve_request(uint16_t type, uint16_t length);
void discard_partial_file();
bool file_exists(const char* name);
uint32_t disk_free_bytes(const char* path);
void file_set_datetime(int file, uint16_t date, uint16_t time);
void file_set_attributes(const char* path, uint8_t attributes);
