// Transfer messages: the request/reply vocabulary of sender and receiver.
#pragma once

#include <cstdint>

// The frame types.  Every request but MSG_FILE_DATA and MSG_QUIT is answered
// with a MSG_REPLY that carries a result code.
constexpr uint16_t MSG_FILE_EXISTS = 1;   // a path: does the file exist?
constexpr uint16_t MSG_OPEN_FILE = 2;     // a path: create the file
constexpr uint16_t MSG_FILE_DATA = 3;     // the next bytes of the open file
constexpr uint16_t MSG_CLOSE_FILE = 4;    // a CloseInfo: the file is complete
constexpr uint16_t MSG_DIR_EXISTS = 5;    // a path: does the directory exist?
constexpr uint16_t MSG_MAKE_DIR = 6;      // a path: make the directory
constexpr uint16_t MSG_QUIT = 7;          // the receiving program ends
constexpr uint16_t MSG_REPLY = 8;         // the 16-bit result code of a request

constexpr uint16_t DATA_BLOCK_SIZE = 4096;   // the largest payload of a frame

#pragma pack(push, 1)
struct CloseInfo {
    uint16_t date;
    uint16_t time;
    uint8_t attributes;
    uint8_t padding;
};
#pragma pack(pop)
static_assert(sizeof(CloseInfo) == 6, "CloseInfo travels as 6 bytes");

// The wait of every frame from now on, in ticks (the settings' wait_ticks);
// and the wait in use.
void messages_set_wait(int16_t ticks);
int16_t messages_wait();

// The requests that carry a path; each returns the receiver's result code
// (0 for success), ERR_FAILED for a path that does not fit a path buffer,
// or the link's code.
int16_t request_open_file(const char* path);
// Whether a file of that path exists on the receiver: 0 when it does,
// ERR_FAILED when not.
int16_t request_file_exists(const char* path);
int16_t request_dir_exists(const char* path);
int16_t request_make_dir(const char* path);
// Closes the file being sent with its date, time and attributes; returns
// the receiver's result code or the link's.
int16_t request_close_file(uint16_t date, uint16_t time, uint8_t attributes);
// Sends count bytes of the open file (not answered); returns the link's result.
int16_t send_file_data(const uint8_t* bytes, uint16_t count);
// Answers a request with the code; returns the link's result.
int16_t send_reply(int16_t code);
// The quit request: the receiving program ends.  No answer comes; returns
// the result of the link.
int16_t request_quit();
// Waits for the next request into type, buffer (DATA_BLOCK_SIZE bytes) and
// length; returns the link's result.
int16_t get_request(uint16_t* type, uint8_t* buffer, uint16_t* length);
