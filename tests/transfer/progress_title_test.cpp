// The title text of a transfer in progress.
#include <gtest/gtest.h>

#include <string>

#include "transfer/progress_title.h"

namespace {

TEST(ProgressTitle, ShowsFileShareRateTimeLeftAndTotals) {
    struct Case {
        TitleState state;
        const char* text;
    };
    const Case cases[] = {
        {{TITLE_SENDING, "C:\\GROOT.BIN", 40000000, 10000000, 4000, 2, 1500000},
         "KOPEL zenden: C:\\GROOT.BIN 25% (10.0 MB van 40.0 MB), 2.5 MB/s, nog 0:12 | 2 files, 11.5 MB"},
        // Too early for a rate: neither rate nor time left.
        {{TITLE_SENDING, "A.TXT", 5000, 0, 100, 0, 0}, "KOPEL zenden: A.TXT 0% (0 B van 5.0 kB) | 0 files, 0 B"},
        // An empty file is done as soon as it begins; an hour and more left.
        {{TITLE_SENDING, "LEEG.DAT", 0, 0, 900, 1, 999}, "KOPEL zenden: LEEG.DAT 100% (0 B van 0 B) | 1 file, 999 B"},
        {{TITLE_SENDING, "D:\\BAND.IMG", 4000000000u, 1000000, 1000, 0, 0},
         "KOPEL zenden: D:\\BAND.IMG 0% (1.0 MB van 4.00 GB), 1.0 MB/s, nog 1:06:39 | 0 files, 1.0 MB"},
        {{TITLE_RECEIVING, "C:\\SUB\\X.TXT", 0, 300000, 2000, 3, 4000000},
         "KOPEL ontvangen: C:\\SUB\\X.TXT 300.0 kB, 150.0 kB/s | 3 files, 4.3 MB"},
    };
    for (const Case& c : cases) {
        char out[256];
        format_progress_title(c.state, out, sizeof out);
        EXPECT_EQ(std::string(out), c.text);
    }
    // A small buffer holds the beginning, never more.
    char small[16];
    format_progress_title(cases[0].state, small, sizeof small);
    EXPECT_EQ(std::string(small), "KOPEL zenden: C");
}

}  // namespace
