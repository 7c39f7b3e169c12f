// The connection search, the role check and the repetition of damaged
// frames between two programs on a virtual cable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>
#include <unistd.h>

#include "cable_pair.h"
#include "raw_wire.h"
#include "link/result_codes.h"
#include "link/cable_check.h"
#include "link/connection.h"
#include "link/port_access.h"
#include "link/timing.h"
#include "platform/backend.h"
#include "platform/test_double.h"
#include "platform/bus/virtual_cable.h"
#include "tui/prompts.h"

namespace {

constexpr int LINK_WINDOW_COLUMN = 4, LINK_WINDOW_ROW = 5;
void open_link_window() { open_window(LINK_WINDOW_COLUMN, LINK_WINDOW_ROW, 60, 6, " Link "); }

// Where the link stands after a call, with the search line if the window
// layer shows one.
std::string state(int16_t result) {
    return text("result %ld port %lX attempts %ld retries %ld", result, link_port, port_attempts,
                link_retry_total);
}

// The status line: row 2 of the link window, from column 2 on.
std::string status_line() { return screen_text(LINK_WINDOW_COLUMN + 2, LINK_WINDOW_ROW + 2, 58); }

std::string send_one() {
    const uint8_t data[5] = {'K', 'O', 'P', 'E', 'L'};
    return state(link_send(3, data, sizeof data));
}

std::string receive_one() {
    uint8_t buffer[16] = {};
    uint16_t type = 0, length = 0;
    int16_t result = link_receive(&type, buffer, &length, sizeof buffer);
    return state(result) + text(" frame %ld ", type) + std::string(reinterpret_cast<char*>(buffer), length);
}

TEST(Connection, BothOn378ConnectAtTheFirstAttempt) {
    auto r = run_pair({0x378, [] {
                           open_link_window();
                           std::string result = send_one();
                           return result + " / " + status_line();
                       }},
                      {0x378, [] {
                           open_link_window();
                           std::string result = receive_one();
                           return result + " / " + status_line();
                       }});
    EXPECT_EQ(r.a, "result 0 port 378 attempts 1 retries 0 / Verbinding geslaagd, poort adr = 378");
    EXPECT_EQ(r.b, "result 0 port 378 attempts 1 retries 0 frame 3 KOPEL / Verbinding geslaagd, poort adr = 378");
}

TEST(Connection, SearchFindsThePortsThatTheCableIsOn) {
    auto r = run_pair({0x3BC, [] {
                           std::string first = send_one();
                           // Once found, the port stays fixed.
                           link_disconnect();
                           return first.substr(0, 17) + " / " + send_one().substr(0, 17) +
                                  (port_searching ? " searching" : "");
                       }},
                      {0x278, [] {
                           std::string first = receive_one();
                           link_disconnect();
                           return first.substr(0, 17) + " / " + receive_one().substr(0, 17);
                       }});
    EXPECT_EQ(r.a, "result 0 port 3BC / result 0 port 3BC");
    EXPECT_EQ(r.b, "result 0 port 278 / result 0 port 278");
}


TEST(Connection, BothSendingIsARoleClash) {
    auto both_send = [] {
        open_link_window();
        const uint8_t data[1] = {0};
        int16_t result = link_send(1, data, 1);
        return text("result %ld connected %ld / ", result, link_connected) + status_line();
    };
    auto r = run_pair({0x378, both_send}, {0x378, both_send});
    const std::string expected =
        text("result %ld connected 0 / ", ERR_ROLE_CLASH) + "Beide computers proberen te zenden";
    EXPECT_EQ(r.a, expected);
    EXPECT_EQ(r.b, expected);
}

// On the PLIP cable the two sides connect and are refused again and again,
// each starting anew at its own moment; this side's role on the other
// side's lines is then no proof of a clash (a count of the other's new
// attempt looks the same), and the search goes on, the advice kept, until
// the user (or the batch's wait) gives it up.  Here the other side does
// send, and ends on the clash it sees.
long plip_give_up_at = 0;
long monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}
TEST(Connection, OnAPlipCableThisSidesRoleSeenIsSearchedOnNotAClash) {
    auto r = run_pair({0x378,
                       [] {
                           open_link_window();
                           StrobeAtRest data4;
                           for (int i = 0; i < 16; ++i) strobe_at_rest_note(data4, 0x87);
                           cable_check_refuses(data4);
                           plip_give_up_at = monotonic_ms() + 2500;
                           test_keys_on_idle([] {
                               if (monotonic_ms() >= plip_give_up_at && test_keys_pending() == 0)
                                   test_keys_type({27});
                           });
                           const uint8_t data[1] = {0};
                           const int16_t result = link_send(1, data, 1);
                           return text("result %ld PLIP %ld", result, cable_check_data4_found());
                       },
                       false, true},
                      {0x378, [] {
                           open_link_window();
                           const uint8_t data[1] = {0};
                           return text("result %ld", link_send(1, data, 1));
                       }});
    EXPECT_EQ(r.a, text("result %ld PLIP 1", ERR_ABORTED));
    EXPECT_EQ(r.b, text("result %ld", ERR_ROLE_CLASH));
}

// Once a frame has passed, both computers in one role are two sides of a
// frame that one took and the other did not: the call fails as a frame
// does (and the caller's next request brings the roles back), three times
// in a row, and only then is it reported as a clash.
TEST(Connection, AClashAfterAFramePassedFailsTheFrameThreeTimesBeforeItIsAClash) {
    auto clashes = [] {
        // Each searches anew, as after a frame that failed.
        link_disconnect();
        std::string out;
        const uint8_t data[1] = {0};
        for (int i = 0; i <= LINK_CLASHES_SURVIVED; ++i) out += text(" %ld", link_send(1, data, 1));
        return out;
    };
    auto r = run_pair({0x378,
                       [&] {
                           const std::string first = send_one().substr(0, 8);
                           return first + clashes();
                       }},
                      {0x378, [&] {
                           const std::string first = receive_one().substr(0, 8);
                           return first + clashes();
                       }});
    const std::string expected =
        text("result 0 %ld %ld %ld", ERR_TIMEOUT, ERR_TIMEOUT, ERR_TIMEOUT) + text(" %ld", ERR_ROLE_CLASH);
    EXPECT_EQ(r.a, expected);
    EXPECT_EQ(r.b, expected);
}

// A bus that lets a rest go by without reads, as a real port does, and
// counts the rests it was given and those longer than a step.
int rests = 0;
int rests_too_long = 0;
uint8_t resting_read(uint16_t port) { return virtual_cable_bus.read(port); }
void resting_rest(long ns) {
    ++rests;
    if (ns > REST_STEP_NS) ++rests_too_long;
    timespec ts{ns / 1000000000L, ns % 1000000000L};
    nanosleep(&ts, nullptr);
    platform_port_calls |= 0xFF;
}
void resting_shutdown() { virtual_cable_bus.shutdown(); }
const PortBackend resting_bus = {resting_read,    virtual_cable_bus.write, resting_shutdown, virtual_cable_bus.pause,
                                 false,           nullptr,                 resting_rest};

TEST(Connection, TheRestBetweenAttemptsIsLeftToABusThatLetsItGoByWithoutReads) {
    // The port found, the other side goes away for a while: the attempts
    // without an answer rest in between, and the connection is made once
    // it is back.
    auto r = run_pair({0x378,
                       [] {
                           platform_set_ports(&resting_bus);
                           std::string first = receive_one();
                           link_disconnect();
                           rests = 0;
                           std::string second = receive_one();
                           return first + " / " + second + text(" / rests %ld, too long %ld", rests > 0, rests_too_long);
                       }},
                      {0x378, [] {
                           std::string first = send_one();
                           link_disconnect();
                           usleep(1200000);
                           return first + " / " + send_one();
                       }});
    EXPECT_EQ(r.a,
              "result 0 port 378 attempts 1 retries 0 frame 3 KOPEL / "
              "result 0 port 378 attempts 1 retries 0 frame 3 KOPEL / rests 1, too long 0");
    EXPECT_EQ(r.b, "result 0 port 378 attempts 1 retries 0 / result 0 port 378 attempts 1 retries 0");
}

// The sender's port spoils the first data nibble of its first frame.
int data_writes = -1;
uint8_t spoil_read(uint16_t port) { return virtual_cable_bus.read(port); }
void spoil_write(uint16_t port, uint8_t value) {
    // The frame begins with its strobe up, the type's low nibble already on
    // the lines; then come the rest of the type (3 writes) and the length
    // (4 writes), and the first data nibble.
    if (port == 0x37A && value == 1 && data_writes < 0) data_writes = 0;
    if (port == 0x378 && data_writes >= 0 && ++data_writes == 8) value ^= 4;
    virtual_cable_bus.write(port, value);
}
void spoil_shutdown() { virtual_cable_bus.shutdown(); }
const PortBackend spoil_bus = {spoil_read, spoil_write, spoil_shutdown, nullptr};

TEST(Connection, DamagedFrameIsRepeatedOnBothSides) {
    auto r = run_pair({0x378,
                       [] {
                           platform_set_ports(&spoil_bus);
                           std::string first = send_one();
                           return first + " / " + send_one();
                       }},
                      {0x378, [] {
                           std::string first = receive_one();
                           return first + " / " + receive_one();
                       }});
    EXPECT_EQ(r.a, "result 0 port 378 attempts 1 retries 1 / result 0 port 378 attempts 1 retries 1");
    EXPECT_EQ(r.b,
              "result 0 port 378 attempts 1 retries 1 frame 3 KOPEL / "
              "result 0 port 378 attempts 1 retries 1 frame 3 KOPEL");
}

TEST(Connection, AFrameDamagedEveryTimeIsRepeatedTenTimesAndThenGivenUp) {
    // Five bytes for a receiver with room for two: every attempt is answered
    // as damaged, on a connection made anew each time.  Both sides make the
    // first attempt and ten repetitions, and stop together.
    auto r = run_pair({0x378, [] { return send_one(); }},
                      {0x378, [] {
                           uint8_t buffer[2] = {};
                           uint16_t type = 0, length = 0;
                           return state(link_receive(&type, buffer, &length, sizeof buffer));
                       }});
    const std::string expected = text("result %ld port 378 attempts 1 retries 10", ERR_CHECKSUM);
    EXPECT_EQ(r.a, expected);
    EXPECT_EQ(r.b, expected);
}

}  // namespace
