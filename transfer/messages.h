// Transfer messages: the request/reply vocabulary of sender and receiver.
#pragma once

#include <cstdint>

constexpr uint16_t MSG_FILE_EXISTS = 1;
constexpr uint16_t MSG_OPEN_FILE = 2;
constexpr uint16_t MSG_FILE_DATA = 3;
constexpr uint16_t MSG_CLOSE_FILE = 4;
constexpr uint16_t MSG_DIR_EXISTS = 5;
constexpr uint16_t MSG_MAKE_DIR = 6;
constexpr uint16_t MSG_QUIT = 7;
constexpr uint16_t MSG_REPLY = 8;

constexpr uint16_t DATA_BLOCK_SIZE = 4096;

#pragma pack(push, 1)
struct CloseInfo {
    uint16_t date;
    uint16_t time;
    uint8_t attributes;
    uint8_t padding;
};
#pragma pack(pop)
static_assert(sizeof(CloseInfo) == 6, "CloseInfo travels as 6 bytes");

int16_t request_open_file(const char* path);
int16_t request_dir_exists(const char* path);
int16_t request_make_dir(const char* path);
int16_t request_close_file(uint16_t date, uint16_t time, uint8_t attributes);
int16_t send_file_data(const uint8_t* bytes, uint16_t count);
int16_t send_reply(int16_t code);
// The quit request: the receiving program ends.  No answer comes; returns
// the result of the link.
int16_t request_quit();
// buffer: DATA_BLOCK_SIZE bytes.
int16_t get_request(uint16_t* type, uint8_t* buffer, uint16_t* length);
