// The progress of a batch run: the live line fits its terminal and tells
// what is known, the records come at their interval, and the form follows
// the options and where standard error goes.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "control/batch_progress.h"
#include "platform/host/batch_output.h"

namespace {

std::vector<std::string> lines;
void keep_line(const char* line) { lines.emplace_back(line); }

ProgressState sending(const char* file, uint32_t bytes, uint32_t size, uint64_t done, uint64_t total,
                      uint64_t elapsed_ms) {
    return {true, file, bytes, size, done, total, elapsed_ms};
}

TEST(ProgressLine, TellsWhatIsKnownWithinTheTerminal) {
    const std::string long_name = "C:\\" + std::string(70, 'D') + "\\BIG.BIN";
    struct Case {
        ProgressState st;
        int columns;
        std::vector<std::string> shown;   // in this order
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        // Halfway through the one file of a send, at 1 MB a second.
        {sending("C:\\SRC\\BIG.BIN", 100000000, 200000000, 100000000, 200000000, 100000),
         80,
         {"C:\\SRC\\BIG.BIN", "100.0 MB of 200.0 MB", " 50%", "all 50%", "1.0 MB/s", "1:40 left"},
         {}},
        // The second of two files: the time left is the whole's.
        {sending("C:\\B", 1000, 4000, 5000, 8000, 5000), 80, {"1.0 kB of 4.0 kB", " 25%", "all 62%", "0:03 left"}, {}},
        // Too early for a rate, and a whole not known.
        {sending("C:\\A", 4096, 8192, 4096, 0, 100), 80, {"4.1 kB of 8.2 kB", " 50%"}, {"all", "/s", "left"}},
        // A receiver knows neither the file's size nor the whole.
        {{false, "C:\\IN.TXT", 3000000, 0, 3000000, 0, 2000}, 80, {"C:\\IN.TXT", "3.0 MB", "1.5 MB/s"}, {"%", "left"}},
        // A name too long for the line loses its front, never the figures.
        {sending(long_name.c_str(), 1, 2, 1, 2, 1000), 80, {"...", "\\BIG.BIN", " 50%", "all 50%"}, {"C:\\"}},
        {sending(long_name.c_str(), 1, 2, 1, 2, 1000), 40, {"..."}, {}},
    };
    for (const Case& c : cases) {
        char line[512];
        format_progress_line(c.st, c.columns, line, sizeof line);
        SCOPED_TRACE(line);
        EXPECT_LE(std::strlen(line), static_cast<size_t>(c.columns - 1)) << "a wrapped line is not rewritten";
        std::string text = line;
        size_t at = 0;
        for (const std::string& part : c.shown) {
            size_t found = text.find(part, at);
            EXPECT_NE(found, std::string::npos) << part;
            if (found != std::string::npos) at = found + part.size();
        }
        for (const std::string& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part;
    }
}

TEST(ProgressRecord, HasEveryFieldWithADashWhereNotKnown) {
    char line[512];
    format_progress_record(sending("C:\\SRC\\BIG.BIN", 50, 200, 150, 400, 1000), line, sizeof line);
    EXPECT_STREQ(line,
                 "PROGRESS\tC:\\SRC\\BIG.BIN\tbytes=50\tsize=200\tpercent=25\tdone=150\ttotal=400\ttotal_percent=37"
                 "\trate=150\tseconds_left=2");
    format_progress_record({false, "C:\\X\tY", 7, 0, 7, 0, 100}, line, sizeof line);
    EXPECT_STREQ(line,
                 "PROGRESS\tC:\\X?Y\tbytes=7\tsize=-\tpercent=-\tdone=7\ttotal=-\ttotal_percent=-\trate=-"
                 "\tseconds_left=-");
}

TEST(ProgressForm, FollowsTheOptionsAndWhereStandardErrorGoes) {
    struct Case {
        int asked;
        ProgressPlace place;   // sending, quiet, on a terminal, in its foreground
        ProgressForm form;
    };
    const Case cases[] = {
        {-1, {true, false, true, true}, PROGRESS_LINE},
        {-1, {true, false, false, false}, PROGRESS_OFF},
        {-1, {true, true, true, true}, PROGRESS_OFF},
        // A receiver, or a job beside another on the same terminal: asked only.
        {-1, {false, false, true, true}, PROGRESS_OFF},
        {-1, {true, false, true, false}, PROGRESS_OFF},
        {1, {false, false, true, false}, PROGRESS_LINE},
        {1, {true, false, false, false}, PROGRESS_RECORDS},
        {1, {false, true, false, false}, PROGRESS_RECORDS},
        {1, {true, true, true, true}, PROGRESS_LINE},
        {0, {true, false, true, true}, PROGRESS_OFF},
        {0, {true, false, false, false}, PROGRESS_OFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_form(c.asked, c.place), c.form)
            << c.asked << " sending " << c.place.sending << " quiet " << c.place.quiet << " terminal "
            << c.place.on_terminal << " foreground " << c.place.foreground;
}

class ProgressSteps : public ::testing::Test {
protected:
    void SetUp() override {
        lines.clear();
        batch_output_set_sink(keep_line);
    }
    void TearDown() override { batch_output_set_sink(nullptr); }
    TitleState state{TITLE_SENDING, "C:\\BIG.BIN", 10000000, 0, 0, 0, 0};
};

TEST_F(ProgressSteps, RecordsComeAtTheirIntervalWhileBytesFlow) {
    ProgressReport report;
    report.form = PROGRESS_RECORDS;
    report.total = 10000000;
    progress_step(report, TITLE_STEP_START, state, 0);
    // The search for the other computer takes 30 s: no part of the rate.
    progress_step(report, TITLE_STEP_FILE, state, 30000);
    for (unsigned long long ms = 30000; ms <= 30000 + 12000; ms += 100) {
        state.file_bytes = static_cast<uint32_t>((ms - 30000) * 100);   // 100 kB a second
        progress_step(report, TITLE_STEP_BYTES, state, ms);
    }
    ASSERT_EQ(lines.size(), 2u) << "one record each 5 seconds";
    EXPECT_NE(lines[0].find("\tbytes=500000\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\trate=100000\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\ttotal_percent=10\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\tseconds_left=90"), std::string::npos) << lines[1];
}

TEST_F(ProgressSteps, TheLineShowsEachFileAtOnceThenAFewTimesASecond) {
    ProgressReport report;
    report.form = PROGRESS_LINE;
    progress_step(report, TITLE_STEP_START, state, 0);
    progress_step(report, TITLE_STEP_FILE, state, 0);
    for (unsigned long long ms = 10; ms <= 1000; ms += 10) progress_step(report, TITLE_STEP_BYTES, state, ms);
    progress_step(report, TITLE_STEP_FILE_DONE, state, 1000);
    state.file = "C:\\NEXT.BIN";
    progress_step(report, TITLE_STEP_FILE, state, 1001);
    ASSERT_EQ(lines.size(), 6u) << "the first file, four updates in its second, the next file";
    for (const std::string& l : lines) EXPECT_EQ(l[0], '\r') << "rewritten in place";
    EXPECT_NE(lines.back().find("NEXT.BIN"), std::string::npos);
}

// The live line on a real standard error: each one rewrites the one
// before, and a log line takes its place.
TEST(ProgressOutput, ALogLineTakesThePlaceOfTheLiveLine) {
    char path[] = "/tmp/kopel-progress-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    batch_output_set_sink(nullptr);
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    batch_output_live("abcdef");
    batch_output_live("xy");
    batch_output_line("SENT");
    batch_output_line("TOTAL");
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text(256, '\0');
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    close(fd);
    unlink(path);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(text, "\rabcdef\rxy    \rxy\r  \rSENT\nTOTAL\n");
}

}  // namespace
