// The cable test between a master and a slave on a virtual cable.
#include <gtest/gtest.h>

#include <string>

#include "cable_pair.h"
#include "link/cable_test.h"
#include "link/port_access.h"
#include "platform/test_double.h"
#include "tui/keyboard.h"

namespace {

// The test window's inner area starts at column 2, row 2 of the screen.
constexpr int WINDOW_COLUMN = 2, WINDOW_ROW = 2;
std::string results;

// What the master shows for one port: the heading and the five verdicts.
std::string port_block(int first_row) {
    std::string out = screen_text(WINDOW_COLUMN + 18, WINDOW_ROW + first_row, 40) + "\n";
    for (int i = 1; i <= 5; ++i) out += screen_text(WINDOW_COLUMN + 2, WINDOW_ROW + first_row + i, 72) + "\n";
    return out;
}

// At the question after the test the results are on the screen; then the
// test is left with "a".
void capture_then_leave() {
    results = port_block(3) + port_block(9) + port_block(15);
    test_keys_on_idle(nullptr);
    test_keys_type({'a'});
}

std::string master() {
    test_keys_type({'M', KEY_RETURN});
    test_keys_on_idle(capture_then_leave);
    int closed = cable_test_mode();
    return std::to_string(closed) + "\n" + results;
}

std::string block(const char* port, const char* verdict) {
    std::string v = verdict;
    return std::string("--  Poort adres = ") + port + "  --\n" + "Strobe ( 1) -> Busy   (11)  --  " + v + "\n" +
           "Data 3 ( 5) -> Ack    (10)  --  " + v + "\n" + "Data 2 ( 4) -> PE     (12)  --  " + v + "\n" +
           "Data 1 ( 3) -> Select (13)  --  " + v + "\n" + "Data 0 ( 2) -> Error  (15)  --  " + v + "\n";
}

TEST(CableTest, OnlyThePluggedPortPasses) {
    CableSide master_side{0x378, master};
    master_side.scripted_keys = true;
    const CableSide slave = {0x378, [] {
                                 cable_test_slave();
                                 return std::string();
                             },
                             true};
    auto r = run_pair(master_side, slave);
    EXPECT_EQ(r.a, "0\n" + block("278", "Fout in verbinding") + block("378", "Ok") +
                       block("3BC", "Fout in verbinding"));
}

TEST(CableTest, WithoutASlaveNoLineHolds) {
    CableSide master_side{0x378, master};
    master_side.scripted_keys = true;
    auto r = run_pair(master_side, {0x378, [] { return std::string(); }});
    EXPECT_EQ(r.a, "0\n" + block("278", "Fout in verbinding") + block("378", "Fout in verbinding") +
                       block("3BC", "Fout in verbinding"));
}

}  // namespace
