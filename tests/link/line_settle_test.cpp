// How many reads a line takes before it is trusted: the read already made
// and as many more as the agreement wanted, each agreeing with the one
// before; a read that disagrees starts the count again from itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/line_reading.h"
#include "platform/backend.h"
#include "platform/pc/pc.h"

namespace {

constexpr uint16_t STATUS = 0x379;
constexpr uint8_t CLEAN = 0x87 | (5 << 3);
constexpr uint8_t DISTURBED = CLEAN ^ 0x10;

// The status reads to come, in order (then clean ones), and a count of
// those made.
std::vector<uint8_t> to_come;
size_t reads = 0;
uint8_t scripted_read(uint16_t) {
    const uint8_t value = reads < to_come.size() ? to_come[reads] : CLEAN;
    ++reads;
    return value;
}
void no_write(uint16_t, uint8_t) {}
void no_shutdown() {}
const PortBackend scripted_bus = {scripted_read, no_write, no_shutdown, nullptr};

TEST(LineSettle, TheFirstReadCountsOnceAndADisagreementStartsAgain) {
    struct Case {
        uint8_t first;               // the read the caller made
        std::vector<uint8_t> next;   // the reads line_settle makes, as the bus shows them
        size_t reads;                // how many it makes
    };
    // A program that has not yet seen a whole window wants three agreeing
    // reads: the first and two more.
    const Case cases[] = {
        {CLEAN, {}, 2},
        {DISTURBED, {}, 3},                      // the first disagrees with all after it
        {CLEAN, {DISTURBED}, 4},                 // one read in between disagrees
        {CLEAN, {CLEAN, DISTURBED}, 5},
    };
    platform_set_ports(&scripted_bus);
    for (const Case& c : cases) {
        line_reading_reset();
        ASSERT_EQ(line_agreement(), 3);
        to_come = c.next;
        reads = 0;
        EXPECT_EQ(line_settle(STATUS, c.first, false), CLEAN);
        EXPECT_EQ(reads, c.reads) << "first " << int(c.first) << ", " << c.next.size() << " scripted";
    }
    platform_set_ports(nullptr);
}

}  // namespace
