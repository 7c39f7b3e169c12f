// The batch log's lines as they reach standard error: the PC's characters
// of DOS names turned into UTF-8, a host path left as the host spells it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/host/batch_output.h"

namespace {

// What batch_output_line writes for line, read back from standard error.
std::string written_for(const std::string& line) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    if (!capture) return "(no file)";
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    batch_output_line(line.c_str());
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::rewind(capture);
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) out.append(buffer, n);
    std::fclose(capture);
    return out;
}

TEST(BatchOutput, DosNamesBecomeUtf8AndHostPathsStayAsTheHostSpellsThem) {
    struct Case {
        std::string line;
        std::string written;
    };
    const Case cases[] = {
        // 0x82 is the PC's e acute; the host path's is UTF-8 already.
        {"SENT\tC:\\CAF\x82.TXT\t2\t" + std::string(BATCH_HOST_FIELD) + "/tmp/caf\xC3\xA9.txt",
         "SENT\tC:\\CAF\xC3\xA9.TXT\t2\t/tmp/caf\xC3\xA9.txt\n"},
        // A control character in a host name would split the record.
        {"DIR\tC:\\D\t" + std::string(BATCH_HOST_FIELD) + "/tmp/a\tb\nc", "DIR\tC:\\D\t/tmp/a?b?c\n"},
        {"FAILED\tC:\\\x8E\x84.TXT\t-", "FAILED\tC:\\\xC3\x84\xC3\xA4.TXT\t-\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(written_for(c.line), c.written) << c.line;
}

}  // namespace
