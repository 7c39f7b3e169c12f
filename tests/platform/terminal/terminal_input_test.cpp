/*
 * Checks the three kinds of result of terminal_read_input: a count of bytes, 0 when nothing has
 * come, and -1 when the other end is gone. Pipes and a pseudo-terminal stand in for the real
 * terminal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/terminal/terminal.h"

namespace {

TEST(TerminalInput, BytesThatCameAreReadAndNoneIsNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    uint8_t buffer[8];
    EXPECT_EQ(terminal_read_input(fds[0], 0, buffer, sizeof buffer), 0);
    ASSERT_EQ(write(fds[1], "ab\x1b", 3), 3);
    ASSERT_EQ(terminal_read_input(fds[0], 0, buffer, sizeof buffer), 3);
    EXPECT_EQ(buffer[2], 0x1B);
    EXPECT_EQ(terminal_read_input(fds[0], 0, buffer, sizeof buffer), 0);
    close(fds[0]);
    close(fds[1]);
}

// A hang-up with nothing to read comes without a read, so whatever errno
// an earlier call left must not make it look like an interrupted read.
TEST(TerminalInput, AHangUpWithNothingToReadIsTheEnd) {
    for (int stale : {0, EINTR, EAGAIN}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        // The byte written before the close is still in the pipe, so the first read must return it
        // and the second must report the end.
        close(fds[1]);
        uint8_t buffer[8];
        errno = stale;
        EXPECT_EQ(terminal_read_input(fds[0], 0, buffer, sizeof buffer), 1) << stale;
        // Set again because the first call may have changed errno.
        errno = stale;
        EXPECT_EQ(terminal_read_input(fds[0], 1000, buffer, sizeof buffer), -1) << stale;
        close(fds[0]);
    }
}

TEST(TerminalInput, ATerminalWhoseWindowClosedIsTheEnd) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process, which closing the master could otherwise hang up.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    close(master);
    uint8_t buffer[8];
    errno = EAGAIN;
    EXPECT_EQ(terminal_read_input(terminal, 1000, buffer, sizeof buffer), -1);
    close(terminal);
}

}  // namespace
