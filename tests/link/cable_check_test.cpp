// Recognising the PLIP cable by the other side's strobe at rest,
// and what the connection search shows then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cable_pair.h"
#include "fixture.h"
#include "link/cable_check.h"
#include "tui/prompts.h"

namespace {

TEST(CableCheck, OnlyAStrobeHighAtEveryRestingReadIsTheData4Cable) {
    const struct {
        std::vector<uint8_t> reads;
        bool data4;
    } cases[] = {
        {std::vector<uint8_t>(16, 0x87), true},                      // bit 7 at 1 throughout
        {std::vector<uint8_t>(16, 0x07), false},                     // the right cable: 0
        {std::vector<uint8_t>(CABLE_CHECK_READS - 1, 0x87), false},  // too few reads to tell
        {{0x87, 0x8F, 0x97, 0x9F, 0xA7, 0xAF, 0xB7, 0x3F, 0xC7}, false},   // one at 0
        {{0x87, 0x8F, 0x97, 0x9F, 0xA7, 0xAF, 0xB7, 0xBF, 0xC7}, true},
    };
    for (const auto& c : cases) {
        StrobeAtRest seen;
        for (uint8_t status : c.reads) strobe_at_rest_note(seen, status);
        EXPECT_EQ(strobe_at_rest_data4_cable(seen), c.data4) << c.reads.size() << " reads";
    }
}

class CableCheckScreen : public TuiTest {};

TEST_F(CableCheckScreen, TheSearchSaysWhatToDoAndClearsItOnceTheCableIsRight) {
    // A window as the transfer modes open it.
    open_window(2, 10, 76, 13, " Ontvangen ");
    auto row = [] { return screen_text(2 + 2, 10 + CABLE_CHECK_ROW, 74); };
    StrobeAtRest data4, right;
    for (int i = 0; i < 16; ++i) strobe_at_rest_note(data4, 0x87), strobe_at_rest_note(right, 0x07);
    EXPECT_TRUE(cable_check_refuses(data4));
    EXPECT_EQ(row(), "PLIP-kabel: verplaats in beide stekkers de draad van pen 6 naar pen 1");
    EXPECT_FALSE(cable_check_refuses(right));
    EXPECT_EQ(row(), "");
    // The text fits the test window's and the transfer windows' rows.
    EXPECT_LE(std::string(CABLE_DATA4_TEXT).size(), 72u);
}

}  // namespace
