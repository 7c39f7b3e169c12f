// The cable test between a master and a slave on a virtual cable.
#include <gtest/gtest.h>

#include <string>

#include "cable_pair.h"
#include "link/cable_test.h"
#include "link/port_access.h"
#include "platform/test_double.h"

namespace {

// Each line of the three ports, as the master finds it: O for a line that
// holds at both levels, F for one that does not.
std::string master_lines() {
    struct Line {
        uint16_t driven;
        int bit_driven;
        uint16_t read;
        int bit_read;
    };
    const Line lines[5] = {{2, 0, 1, 7}, {0, 3, 1, 6}, {0, 2, 1, 5}, {0, 1, 1, 4}, {0, 0, 1, 3}};
    std::string out;
    for (uint16_t port : {PORT_278, PORT_378, PORT_3BC}) {
        for (const Line& l : lines) {
            bool ok = cable_line_holds(static_cast<uint16_t>(port + l.driven), l.bit_driven,
                                       static_cast<uint16_t>(port + l.read), l.bit_read, 1) &&
                      cable_line_holds(static_cast<uint16_t>(port + l.driven), l.bit_driven,
                                       static_cast<uint16_t>(port + l.read), l.bit_read, 0);
            out += ok ? 'O' : 'F';
        }
        out += ' ';
    }
    return out;
}

TEST(CableTest, OnlyThePluggedPortPasses) {
    const CableSide slave = {0x378, [] {
                                 cable_test_slave();
                                 return std::string();
                             },
                             true};
    auto r = run_pair({0x378, master_lines}, slave);
    EXPECT_EQ(r.a, "FFFFF OOOOO FFFFF ");
    // Without a slave no line holds.
    r = run_pair({0x378, master_lines}, {0x378, [] { return std::string(); }});
    EXPECT_EQ(r.a, "FFFFF FFFFF FFFFF ");
}

}  // namespace
