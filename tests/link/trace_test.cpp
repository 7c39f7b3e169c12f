// Where a failed exchange stood, as the link tells the batch log and the
// trace: against a hand-made other side that stops at a chosen place.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cable_pair.h"
#include "raw_wire.h"
#include "link/result_codes.h"
#include "link/connection.h"
#include "link/frame.h"
#include "link/trace.h"

namespace {

constexpr uint16_t PORT = RAW_PORT;

// The text of the last stop, up to the status value (which shows lines
// that the cable does not carry).
std::string stop_text() {
    char text[256];
    link_stop_text(link_stop, text, sizeof text);
    const std::string all = text;
    return all.substr(0, all.find(" (status"));
}

// The other side takes `bytes` bytes of a frame and then, with
// `low_acknowledged`, the low nibble of the next; then it stops.
std::string listen_and_stop(int bytes, bool low_acknowledged) {
    for (int i = 0; i < bytes; ++i)
        if (raw_listen() < 0) return "stalled";
    if (low_acknowledged) {
        if (!raw_wait(1)) return "stalled";
        pc_outp(RAW_PORT + 2, 1);
    }
    nap_ms(800);
    return "stopped";
}

// The other side drives `bytes` of these bytes and then stops.
std::string drive_and_stop(const std::vector<uint8_t>& frame, int bytes) {
    for (int i = 0; i < bytes; ++i)
        if (!raw_drive(frame[static_cast<size_t>(i)])) return "stalled";
    nap_ms(800);
    return "stopped";
}

TEST(LinkTrace, ATimeOutSaysWhichFieldByteAndLevelItStoodAtAndWhatTheLinesShowed) {
    // Ten data bytes of 0x21, 0x43, 0x65, ...; a wait of 5 ticks.
    std::vector<uint8_t> data;
    for (int i = 0; i < 10; ++i) data.push_back(static_cast<uint8_t>(0x21 + 0x22 * i));
    auto send = [&] {
        const int16_t result = frame_send(PORT, 3, data.data(), static_cast<uint16_t>(data.size()), 5);
        return text("result %ld: ", result) + stop_text();
    };
    auto receive = [] {
        uint8_t buffer[16];
        uint16_t type = 0, length = 0;
        const int16_t result = frame_receive(PORT, &type, buffer, &length, 5, sizeof buffer);
        return text("result %ld: ", result) + stop_text();
    };
    const std::vector<uint8_t> bytes = frame_bytes(3, data);
    struct Case {
        const char* what;
        std::function<std::string()> ours, theirs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nobody answers the frame", send, [] { return drive_and_stop({}, 0); },
         "sender, port 378: time-out at type byte 0 of 2, waiting for the acknowledgement of the low nibble "
         "(strobe 1); the lines showed strobe 0, data 15"},
        {"the receiver stops in the data", send, [] { return listen_and_stop(4 + 4, false); },
         "sender, port 378: time-out at data byte 4 of 10, waiting for the acknowledgement of the low nibble "
         "(strobe 1); the lines showed strobe 0, data 15"},
        {"the receiver stops after a low nibble", send, [] { return listen_and_stop(4 + 6, true); },
         "sender, port 378: time-out at data byte 6 of 10, waiting for the acknowledgement of the high nibble "
         "(strobe 0); the lines showed strobe 1, data 15"},
        {"the sender stops in the data", receive, [&] { return drive_and_stop(bytes, 4 + 3); },
         "receiver, port 378: time-out at data byte 3 of 10, waiting for the low nibble (strobe 1); the lines "
         "showed strobe 0, data 6"},
        {"the sender stops in the length", receive, [&] { return drive_and_stop(bytes, 2 + 1); },
         "receiver, port 378: time-out at length byte 1 of 2, waiting for the low nibble (strobe 1); the "
         "lines showed strobe 0, data 0"},
        {"no frame begins", receive, [] { return drive_and_stop({}, 0); },
         "receiver, port 378: time-out waiting for a frame to begin (its type's low nibble, strobe 1); the "
         "lines showed strobe 0, data 15"},
    };
    for (const Case& c : cases) {
        auto r = run_pair({PORT, c.ours, false, false, true}, {PORT, c.theirs, false, false, true});
        EXPECT_EQ(r.a, text("result %ld: ", ERR_TIMEOUT) + c.expected) << c.what;
        EXPECT_EQ(r.b, "stopped") << c.what;
    }
}

}  // namespace
