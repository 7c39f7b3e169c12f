// Transfer messages: every request and reply is one frame over the link.
#include "transfer/messages.h"

#include <cstring>

#include "link/connection.h"
#include "link/result_codes.h"
#include "transfer/paths.h"
#include "transfer/report.h"

namespace {

// Every frame waits as long as the settings of the transfer say.
int16_t frame_wait = DEFAULT_WAIT_TICKS;
uint16_t wait() { return static_cast<uint16_t>(frame_wait); }

// The link's results are told on their way up: a role clash, say, which
// the messages above the link no longer tell apart.
int16_t noted(int16_t result) {
    if (result != 0) transfer_events().link_result(result);
    return result;
}
int16_t send_frame(uint16_t type, const uint8_t* data, uint16_t length) {
    return noted(link_send(type, data, length, wait()));
}
int16_t receive_frame(uint16_t* type, uint8_t* data, uint16_t* length, uint16_t capacity) {
    return noted(link_receive(type, data, length, capacity, wait()));
}

constexpr size_t TEXT_PAYLOAD_MAX = PATH_SIZE;   // a path buffer, NUL included
constexpr uint16_t REPLY_SIZE = 2;
// A reply frame of any type and length up to a request's is taken, and only
// its first REPLY_SIZE bytes count.
constexpr uint16_t REPLY_CAPACITY = DATA_BLOCK_SIZE;

// Sends a request and takes whatever frame comes next as its reply.
int16_t await_reply(uint16_t type, const uint8_t* data, uint16_t length) {
    int16_t result = send_frame(type, data, length);
    if (result != 0) return result;
    uint16_t reply_type = 0;
    uint16_t reply_length = 0;
    uint8_t reply[REPLY_CAPACITY] = {0, 0};
    result = receive_frame(&reply_type, reply, &reply_length, REPLY_CAPACITY);
    if (result != 0) return result;
    // A reply too short to hold a result code cannot tell success.
    if (reply_length < REPLY_SIZE) return ERR_FAILED;
    return static_cast<int16_t>(static_cast<uint16_t>(reply[0] | (reply[1] << 8)));
}

int16_t text_request(uint16_t type, const char* path) {
    size_t length = std::strlen(path) + 1;
    // The other side keeps paths in PATH_SIZE buffers; a longer one is never
    // sent rather than cut into another name.
    if (length > TEXT_PAYLOAD_MAX) return ERR_FAILED;
    return await_reply(type, reinterpret_cast<const uint8_t*>(path), static_cast<uint16_t>(length));
}

}  // namespace

void messages_set_wait(int16_t ticks) { frame_wait = ticks; }

int16_t messages_wait() { return frame_wait; }

int16_t request_open_file(const char* path) { return text_request(MSG_OPEN_FILE, path); }
int16_t request_file_exists(const char* path) { return text_request(MSG_FILE_EXISTS, path); }
int16_t request_dir_exists(const char* path) { return text_request(MSG_DIR_EXISTS, path); }
int16_t request_make_dir(const char* path) { return text_request(MSG_MAKE_DIR, path); }

int16_t request_close_file(uint16_t date, uint16_t time, uint8_t attributes) {
    const uint8_t info[sizeof(CloseInfo)] = {
        static_cast<uint8_t>(date & 0xFF), static_cast<uint8_t>(date >> 8),
        static_cast<uint8_t>(time & 0xFF), static_cast<uint8_t>(time >> 8),
        attributes,                        0,
    };
    return await_reply(MSG_CLOSE_FILE, info, sizeof info);
}

int16_t send_file_data(const uint8_t* bytes, uint16_t count) {
    return send_frame(MSG_FILE_DATA, bytes, count);
}

int16_t request_quit() {
    const int16_t result = send_frame(MSG_QUIT, nullptr, 0);
    // Nothing follows it to tell whether the receiver took it.
    return result != 0 ? result : noted(link_settle(wait()));
}

int16_t send_reply(int16_t code) {
    auto word = static_cast<uint16_t>(code);
    const uint8_t bytes[REPLY_SIZE] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    return send_frame(MSG_REPLY, bytes, REPLY_SIZE);
}

int16_t get_request(uint16_t* type, uint8_t* buffer, uint16_t* length) {
    return receive_frame(type, buffer, length, DATA_BLOCK_SIZE);
}
